// The argument check inside the process: which argument becomes the input
// file, and the directory every book file is looked up in.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Trelmo.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

TEST(ArgumentCheck, PathsAreTakenWholeAndSwitchesStaySwitches) {
  test::TempDir dir;
  fs::create_directory(dir / "buch");
  fs::create_directory(dir / "leer");
  test::WriteAll(dir / "ncc.html", "<html></html>");
  test::WriteAll(dir / "buch" / "ncc.html", "<html></html>");
  const std::string abs = (dir / "buch" / "ncc.html").string();
  const std::string absDir = (dir / "buch").string() + "/";
  const std::string noFile = "Es muss eine Indatei angegeben werden!\r\n";
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool Accepted;
    std::string File;
    std::string Dir;
    std::string LastLine;  // the end of the output
  } cases[] = {
      {"bare name", {"ncc.html"}, true, "ncc.html", "", ""},
      {"relative path", {"buch/ncc.html"}, true, "buch/ncc.html", "buch/", ""},
      {"absolute path", {abs}, true, abs, absDir, ""},
      {"blank arguments count as nothing", {"  ", "buch/ncc.html", ""}, true, "buch/ncc.html", "buch/", ""},
      {"a missing path is one file, not a file and switches", {"fehlt/ncc.html"}, false, "fehlt/ncc.html", "",
       "Die Indatei \"fehlt/ncc.html\" existiert nicht!\r\n"},
      {"a folder is no input file", {"leer"}, false, "leer", "", "Die Indatei \"leer\" existiert nicht!\r\n"},
      {"unknown switch", {"/x"}, false, "", "", "Der Parameter \"/X\" existiert nicht!\r\n"},
      {"help beside a valid file", {"buch/ncc.html", "/h"}, false, "", "", "Beispiel: "},
      {"two files", {"ncc.html", "buch/ncc.html"}, false, "", "", noFile},
      {"nothing", {}, false, "", "", noFile},
      {"only blanks", {" ", "\t"}, false, "", "", noFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::ScopedChdir here(dir.path());
    std::vector<String> args;
    for (const std::string& a : c.Args) args.push_back(FromUtf8(a));
    InputFile.clear();
    InputDir.clear();
    TCapturedConsole console;
    const bool accepted = CheckArguments(args);
    const std::string out = console.Finish();
    EXPECT_EQ(accepted, c.Accepted);
    EXPECT_EQ(ToUtf8(InputFile), c.File);
    EXPECT_EQ(ToUtf8(InputDir), c.Dir);
    if (c.Accepted) {
      EXPECT_EQ(out, "");
    } else if (c.LastLine == "Beispiel: ") {
      EXPECT_NE(out.find("Beispiel: "), std::string::npos);
      EXPECT_EQ(out.find("existiert nicht"), std::string::npos);
    } else {
      ASSERT_GE(out.size(), c.LastLine.size());
      EXPECT_EQ(out.substr(out.size() - c.LastLine.size()), c.LastLine);
    }
  }
}

}  // namespace
}  // namespace trelmo
