// The program shell as a user meets it: the real binary, run in a scratch
// folder with no keyboard, its output bytes and its exit status.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"
#include "platform/Strings.h"
#include "support/LumKonsole.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;

using apptest::RunTrelmo;
using apptest::TProgramRun;

std::string Line(const std::string& text) { return text + "\r\n"; }

// The empty line, the three banner lines and the empty line after them.
std::string Header(const std::string& exe) {
  return Line("") + Line(exe + " V1.02 (" + ToUtf8(BannerBuildTag) + ")") +
         Line(ToUtf8(BannerOwnerText) + ToUtf8(BannerMaker) + " 2009-2019") +
         Line("    E-Mail: " + ToUtf8(BannerEMail) + ", Internet: " + ToUtf8(BannerInternet)) + Line("");
}

std::string Usage(const std::string& exe) {
  return Line("Dieses Programm \xC3\xA4ndert MP3-Dateinamen einer DAISY-CD in Titelnamen.") + Line("") +
         Line("Syntax: " + exe + " <Indatei> [/?|/H]") + Line("") +
         Line("Indatei     =  Zu ladende NCC-Datei der DAISY-CD.") +
         Line("/? oder /H  =  Zeigt diese Hilfe.") + Line("") + Line("Beispiel: " + exe + " ncc.html") +
         Line("");
}

const std::string kNoInputFile = Line("Es muss eine Indatei angegeben werden!");
const char kBel[] = "\a";

std::string UnknownSwitch(const std::string& sw) { return Line("Der Parameter \"" + sw + "\" existiert nicht!"); }
std::string Missing(const std::string& path) { return Line("Die Indatei \"" + path + "\" existiert nicht!"); }

// A book without anchors: accepted, loaded, nothing to rename.
const char kEmptyNcc[] =
    "<html><head><title>Buch</title></head>\r\n<body><h1 class=\"title\">Buch</h1></body></html>\r\n";

// The scratch folder every case runs in: ncc.html, buch/ncc.html, two
// more files and an empty folder.
class EntryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(fDir / "buch");
    fs::create_directory(fDir / "leer");
    test::WriteAll(fDir / "ncc.html", kEmptyNcc);
    test::WriteAll(fDir / "buch" / "ncc.html", kEmptyNcc);
    test::WriteAll(fDir / "a.html", kEmptyNcc);
    test::WriteAll(fDir / "b.html", kEmptyNcc);
  }
  std::string Abs(const std::string& relative) const { return (fDir / relative).string(); }

  test::TempDir fDir;
};

enum class Launch { Direct, Symlink, Copy };

// Puts the binary under another name in `dir` and returns the path to run.
fs::path Prepare(Launch how, const fs::path& dir) {
  const fs::path binary = TRELMO_BINARY;
  switch (how) {
    case Launch::Direct:
      return binary;
    case Launch::Symlink: {
      const fs::path link = dir / "verknuepfung";
      fs::create_symlink(fs::absolute(binary), link);
      return link;
    }
    case Launch::Copy: {
      const fs::path copy = dir / "kopie";
      fs::copy_file(binary, copy);
      fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
      return copy;
    }
  }
  return binary;
}

TEST_F(EntryEndToEnd, ArgumentCheck) {
  const std::string T = "trelmo";
  const struct {
    const char* Name;
    Launch How;
    std::vector<std::string> Args;
    std::string ExpectedOut;
    std::string ExpectedErr;
  } cases[] = {
      {"no argument", Launch::Direct, {}, Header(T) + Usage(T) + kNoInputFile, kBel},
      {"argument of blanks", Launch::Direct, {"   "}, Header(T) + Usage(T) + kNoInputFile, kBel},
      {"empty argument", Launch::Direct, {""}, Header(T) + Usage(T) + kNoInputFile, kBel},
      {"two files", Launch::Direct, {"a.html", "b.html"}, Header(T) + Usage(T) + kNoInputFile, kBel},
      {"help /?", Launch::Direct, {"/?"}, Header(T) + Usage(T), ""},
      {"help /h", Launch::Direct, {"/h"}, Header(T) + Usage(T), ""},
      {"help /H", Launch::Direct, {"/H"}, Header(T) + Usage(T), ""},
      {"help with a valid file", Launch::Direct, {"ncc.html", "/?"}, Header(T) + Usage(T), ""},
      {"valid switch, then invalid", Launch::Direct, {"/h", "/x"}, Header(T) + Usage(T), ""},
      {"unknown switch", Launch::Direct, {"/x"}, Header(T) + Usage(T) + UnknownSwitch("/X"), kBel},
      {"unknown switch first", Launch::Direct, {"/x", "/h"}, Header(T) + Usage(T) + UnknownSwitch("/X"), kBel},
      {"long switch", Launch::Direct, {"/hilfe"}, Header(T) + Usage(T) + UnknownSwitch("/Hilfe"), kBel},
      {"umlaut switch", Launch::Direct, {"/\xC3\xA4"}, Header(T) + Usage(T) + UnknownSwitch("/\xC3\x84"), kBel},
      {"missing file", Launch::Direct, {"fehlt.html"}, Header(T) + Missing("fehlt.html"), kBel},
      {"missing file in a folder", Launch::Direct, {"b\xC3\xBC" "cher/ncc.html"},
       Header(T) + Missing("b\xC3\xBC" "cher/ncc.html"), kBel},
      {"folder as input file", Launch::Direct, {"leer"}, Header(T) + Missing("leer"), kBel},
      {"absolute folder as input file", Launch::Direct, {Abs("leer")}, Header(T) + Missing(Abs("leer")), kBel},
      {"missing absolute path", Launch::Direct, {Abs("fehlt/ncc.html")},
       Header(T) + Missing(Abs("fehlt/ncc.html")), kBel},
      // The name shown is that of the executable file actually running.
      {"symlink shows its target's name", Launch::Symlink, {}, Header(T) + Usage(T) + kNoInputFile, kBel},
      {"copy shows its own name", Launch::Copy, {"/?"}, Header("kopie") + Usage("kopie"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir binDir;
    const TProgramRun r = RunTrelmo(Prepare(c.How, binDir.path()), c.Args, fDir.path());
    EXPECT_EQ(r.Out, c.ExpectedOut);
    EXPECT_EQ(r.Err, c.ExpectedErr);
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 0);
  }
}

// An existing file goes on to the renamer, whatever its path looks like:
// the "/" of a POSIX path is not taken for a switch.
TEST_F(EntryEndToEnd, ExistingFileIsHandedToTheRenamer) {
  const std::vector<std::string> paths = {"ncc.html", "buch/ncc.html", Abs("buch/ncc.html"), Abs("ncc.html")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const TProgramRun r = RunTrelmo(TRELMO_BINARY, {path}, fDir.path());
    const std::string start = Header("trelmo") + "Lade \"" + path + "\"...";
    EXPECT_EQ(r.Out.substr(0, start.size()), start);
    EXPECT_EQ(r.Out.find("Syntax:"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("existiert nicht"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, "") << "a book without anchors has nothing to complain about";
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 0);
  }
}

// Standard output that cannot take a single byte: the write error reaches
// the entry's handler, and the process still ends normally with 0.
TEST_F(EntryEndToEnd, UnwritableOutputStillEndsWithZero) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"ncc.html"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    const TProgramRun r = RunTrelmo(TRELMO_BINARY, args, fDir.path(), "/dev/full");
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err.substr(0, 1), kBel) << "the handler beeps before it tries to write";
  }
}

}  // namespace
}  // namespace trelmo
