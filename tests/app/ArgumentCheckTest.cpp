// The argument check inside the process: which argument becomes the input
// file, and the directory every book file is looked up in.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/CommandLine.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

// Runs CheckArguments over a table of argument lists and compares its verdict, the parsed command
// line and the printed text with the expected row. The scratch folder built first supplies the
// files and folders the rows name, and each row runs with that folder as the current directory.
// Console output is captured only around the call, then checked in one of three ways: empty, usage
// text, or a closing error line. Switches are worked out again from the raw arguments, so a row
// does not spell them out.
TEST(ArgumentCheck, PathsAreTakenWholeAndSwitchesStaySwitches) {
  using R = TArgumentCheck;
  test::TempDir dir;
  fs::create_directory(dir / "buch");
  // A folder given as the argument must be refused like a missing file, so existence of the path
  // is not enough.
  fs::create_directory(dir / "leer");
  test::WriteAll(dir / "ncc.html", "<html></html>");
  test::WriteAll(dir / "buch" / "ncc.html", "<html></html>");
  // A file that looks like an option.
  test::WriteAll(dir / "-h", "<html></html>");
  const std::string abs = (dir / "buch" / "ncc.html").string();
  // The expected folder keeps its trailing slash, because the file name is appended to it
  // directly.
  const std::string absDir = (dir / "buch").string() + "/";
  const std::string noFile = "Es muss eine Indatei angegeben werden!\n";
  const std::string usage = "Beispiel: ";  // the usage text alone, no error line
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    TArgumentCheck Result;
    // Also filled for some rejected rows: a single name that does not exist stays in NccFile,
    // while two files or an unknown switch leave it empty.
    std::string File;
    // Empty for a bare name and for the rejected rows; "buch/ncc.html" gives "buch/" only once the
    // file is accepted.
    std::string Dir;
    std::string LastLine;  // the end of the output
    std::string CoverFile = "";
  } cases[] = {
      {"bare name", {"ncc.html"}, R::Accepted, "ncc.html", "", ""},
      {"relative path", {"buch/ncc.html"}, R::Accepted, "buch/ncc.html", "buch/", ""},
      {"absolute path", {abs}, R::Accepted, abs, absDir, ""},
      {"blank arguments count as nothing", {"  ", "buch/ncc.html", ""}, R::Accepted, "buch/ncc.html", "buch/", ""},
      {"an option-like name with a folder part is a file", {"./-h"}, R::Accepted, "./-h", "./", ""},
      {"a missing path is one file, not a file and switches", {"fehlt/ncc.html"}, R::Rejected, "fehlt/ncc.html", "",
       "Die Indatei \"fehlt/ncc.html\" existiert nicht!\n"},
      {"a folder is no input file", {"leer"}, R::Rejected, "leer", "", "Die Indatei \"leer\" existiert nicht!\n"},
      {"unknown switch", {"/x"}, R::Rejected, "", "", "Der Parameter \"/X\" existiert nicht!\n"},
      {"help beside a valid file", {"buch/ncc.html", "/h"}, R::UsageShown, "", "", usage},
      {"--help", {"--help"}, R::UsageShown, "", "", usage},
      {"-h, although a file of that name exists", {"-h"}, R::UsageShown, "", "", usage},
      {"--help beside a valid file", {"--help", "ncc.html"}, R::UsageShown, "", "", usage},
      {"--version", {"--version"}, R::VersionShown, "", "", ""},
      {"--version beside a valid file", {"ncc.html", "--version"}, R::VersionShown, "", "", ""},
      {"help wins: before an unknown switch", {"-h", "/x"}, R::UsageShown, "", "", usage},
      {"help wins: after --version", {"--version", "/?"}, R::UsageShown, "", "", usage},
      {"help wins: after an unknown switch", {"/x", "--help"}, R::UsageShown, "", "", usage},
      {"an unknown switch before --version", {"/x", "--version"}, R::Rejected, "", "",
       "Der Parameter \"/X\" existiert nicht!\n"},
      {"preview with one file", {"/V", "ncc.html"}, R::Accepted, "ncc.html", "", ""},
      {"preview in small letters after the file", {"buch/ncc.html", "/v"}, R::Accepted, "buch/ncc.html", "buch/", ""},
      {"--dry-run", {"--dry-run", "ncc.html"}, R::Accepted, "ncc.html", "", ""},
      {"preview without a file", {"/V"}, R::Rejected, "", "", noFile},
      {"preview with two files", {"/V", "ncc.html", "buch/ncc.html"}, R::Rejected, "", "", noFile},
      {"preview with an unknown switch", {"ncc.html", "/V", "/x"}, R::Rejected, "", "",
       "Der Parameter \"/X\" existiert nicht!\n"},
      {"playlist, tags and player names with a preview", {"/L", "/T", "/A", "/V", "ncc.html"}, R::Accepted,
       "ncc.html", "", ""},
      {"playlist, tags and player names in small letters", {"ncc.html", "/l", "/t", "/a"}, R::Accepted,
       "ncc.html", "", ""},
      {"tags with the undo", {"/R", "/T", "buch/ncc.html"}, R::Accepted, "buch/ncc.html", "buch/", ""},
      {"tags without a file", {"/T"}, R::Rejected, "", "", noFile},
      {"player names with two files", {"/A", "ncc.html", "buch/ncc.html"}, R::Rejected, "", "", noFile},
      {"a playlist switch with a letter too many", {"/LT", "ncc.html"}, R::Rejected, "", "",
       "Der Parameter \"/LT\" existiert nicht!\n"},
      {"options are whole arguments only", {"--helpme"}, R::Rejected, "--helpme", "",
       "Die Indatei \"--helpme\" existiert nicht!\n"},
      {"options keep their letter case", {"--HELP"}, R::Rejected, "--HELP", "",
       "Die Indatei \"--HELP\" existiert nicht!\n"},
      {"two files", {"ncc.html", "buch/ncc.html"}, R::Rejected, "", "", noFile},
      {"a cover from the book's folder", {"ncc.html", "/B"}, R::Accepted, "ncc.html", "", ""},
      {"a cover named after the switch", {"buch/ncc.html", "/b", "bild.jpg"}, R::Accepted, "buch/ncc.html", "buch/",
       "", "bild.jpg"},
      {"a cover named with a path, the switch last", {"ncc.html", "../bilder/a.png", "/T", "/B"}, R::Accepted,
       "ncc.html", "", "", "../bilder/a.png"},
      {"a cover with two more files", {"/B", "ncc.html", "a.jpg", "b.jpg"}, R::Rejected, "", "", noFile},
      {"a cover without a file", {"/B"}, R::Rejected, "", "", noFile},
      {"nothing", {}, R::Rejected, "", "", noFile},
      {"only blanks", {" ", "\t"}, R::Rejected, "", "", noFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Relative names such as "buch/ncc.html" resolve against the current directory, so the change
    // must be in force before CheckArguments runs; it ends with the loop pass.
    test::ScopedChdir here(dir.path());
    std::vector<String> args;
    for (const std::string& a : c.Args) args.push_back(FromUtf8(a));
    TCommandLine parsed;
    // Stale values go in on purpose: rows expecting an empty file name or no preview pass only if
    // CheckArguments resets what it was given.
    parsed.Run.Book.NccFile = u"left over";
    parsed.Run.Preview = true;
    TCapturedConsole console;
    const TArgumentCheck result = CheckArguments(args, parsed);
    // The capture has to end before the first expectation, or a failure message would land in the
    // scratch file instead of the test log.
    const std::string out = console.Finish();
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(ToUtf8(parsed.Run.Book.NccFile), c.File);
    EXPECT_EQ(ToUtf8(parsed.Run.Book.Folder), c.Dir);
    const bool preview = std::find(c.Args.begin(), c.Args.end(), "/V") != c.Args.end() ||
                         std::find(c.Args.begin(), c.Args.end(), "/v") != c.Args.end() ||
                         std::find(c.Args.begin(), c.Args.end(), "--dry-run") != c.Args.end();
    // A preview switch counts only in an accepted run: "/V" without a file is rejected and must
    // leave Preview false, although it was given.
    EXPECT_EQ(parsed.Run.Preview, preview && c.Result == R::Accepted);
    // /L, /T, /A, /B and /R in either letter case.
    const auto given = [&c](char letter) {
      // The length test keeps "/LT" from counting as "/L". The cast is needed because toupper is
      // undefined for negative char values, which bytes of non-ASCII arguments can have.
      for (const std::string& a : c.Args)
        if (a.size() == 2 && a[0] == '/' && std::toupper(static_cast<unsigned char>(a[1])) == letter) return true;
      return false;
    };
    EXPECT_EQ(parsed.Run.Playlist, given('L') && c.Result == R::Accepted);
    EXPECT_EQ(parsed.Run.Tags, given('T') && c.Result == R::Accepted);
    EXPECT_EQ(parsed.Run.PlayerNames, given('A') && c.Result == R::Accepted);
    EXPECT_EQ(parsed.Undo, given('R') && c.Result == R::Accepted);
    EXPECT_EQ(parsed.Run.Cover, given('B') && c.Result == R::Accepted);
    // Compared whatever the verdict, so a rejected row such as "/B" with three files must leave no
    // cover name behind.
    EXPECT_EQ(ToUtf8(parsed.Run.CoverFile), c.CoverFile);
    // Nothing may reach standard output here, even when the verdict is VersionShown.
    if (c.Result == R::Accepted || c.Result == R::VersionShown) {
      EXPECT_EQ(out, "");
    } else if (c.LastLine == usage) {
      // The usage rows look for their markers anywhere in the output, since LastLine is only a
      // fragment of that text and not its end.
      EXPECT_NE(out.find("Syntax: "), std::string::npos);
      EXPECT_NE(out.find(usage), std::string::npos);
      // Help has to suppress the complaint about another argument: "/x" with "--help" prints the
      // usage without the line about "/X".
      EXPECT_EQ(out.find("existiert nicht"), std::string::npos);
    } else {
      // Guards the subtraction below: with shorter output the unsigned difference would wrap and
      // substr would throw. Being an ASSERT, it ends the whole test, not just this row.
      ASSERT_GE(out.size(), c.LastLine.size());
      // Only the end is compared, so other text may come before the error line.
      EXPECT_EQ(out.substr(out.size() - c.LastLine.size()), c.LastLine);
    }
  }
}

}  // namespace
}  // namespace trelmo
