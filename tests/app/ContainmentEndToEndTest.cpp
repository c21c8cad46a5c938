// A book cannot reach outside its folder: symbolic links to files and
// folders elsewhere, and a folder swapped for a link while the run goes
// on, leave every file outside the book as it was, byte for byte. Links
// that stay inside keep working. And a SMIL file that cannot be decoded
// spoils only the renames of the names it holds.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/FaultFileSystem.h"
#include "common/TestUtil.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

// Every entry under `dir` with what it holds: a file's bytes, a link's
// target (never followed), a folder's mark.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink())
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[name] = "<dir>";
    else
      tree[name] = test::ReadAll(it->path());
  }
  return tree;
}

std::string Cause(const std::string& file, const std::string& cause) {
  return "\atrelmo: " + file + ": " + cause + "\n";
}

struct TContainCase {
  const char* Name;
  // Builds "book" and "outside" under the folder it is given.
  std::function<void(const fs::path&)> Setup;
  std::string Output;  // after the loading line
  std::string Err;
  // The MP3 files of the book afterwards (link or file), by name.
  std::set<std::string> Mp3After;
};

const std::string kLoaded = "Lade \"book/ncc.html\"...OK.\n";

void WriteFiles(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((dir / name).parent_path());
    test::WriteAll(dir / name, bytes);
  }
}

std::set<std::string> Mp3Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".mp3") names.insert(entry.path().filename().string());
  return names;
}

// Every audio source of a SMIL file of the book names a file that exists;
// links (which may lead out of the book) and files that cannot be decoded
// are no SMIL files of the book's own and are left out.
void ExpectBookSourcesExist(const fs::path& dir) {
  const std::regex source("<audio src=\"([^\"]*)\"");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".smil" || entry.is_symlink()) continue;
    TStringList list;
    try {
      list.LoadFromBytes(test::ReadAll(entry.path()));
    } catch (const std::exception&) {
      continue;
    }
    const std::string text = ToUtf8(list.Text());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), source); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(fs::is_regular_file(dir / (*it)[1].str())) << entry.path() << " names " << (*it)[1].str();
  }
}

TEST(Containment, LinksOutOfTheBookAreNeverFollowed) {
  const std::string one = Ncc(Anchor("a.smil#x", "Eins"));
  const TContainCase cases[] = {
      {"a SMIL file that is a link to a file outside",
       [&](const fs::path& d) {
         WriteFiles(d, {{"book/ncc.html", one}, {"book/a.mp3", Audio("a.mp3")}, {"outside/a.smil", Smil({"a.mp3"})}});
         fs::create_symlink("../outside/a.smil", d / "book/a.smil");
       },
       MissingSmil("book/a.smil") + Summary(0, 1, "book/ncc.html"), Cause("book/a.smil", "zeigt aus dem Buch hinaus"),
       {"a.mp3"}},
      {"a SMIL path through a link to a folder outside",
       [&](const fs::path& d) {
         WriteFiles(d, {{"book/ncc.html", Ncc(Anchor("sub/a.smil#x", "Eins"))},
                        {"book/a.mp3", Audio("a.mp3")},
                        {"outside/a.smil", Smil({"a.mp3"})}});
         fs::create_directory_symlink(d / "outside", d / "book/sub");
       },
       MissingSmil("book/sub/a.smil") + Summary(0, 1, "book/ncc.html"),
       Cause("book/sub/a.smil", "zeigt aus dem Buch hinaus"), {"a.mp3"}},
      {"a SMIL file that is a link inside the book is followed, the link kept",
       [&](const fs::path& d) {
         WriteFiles(d, {{"book/ncc.html", one}, {"book/a.mp3", Audio("a.mp3")}, {"book/in/a.smil", Smil({"a.mp3"})},
                        {"outside/x.txt", "x"}});
         fs::create_symlink("in/a.smil", d / "book/a.smil");
       },
       Summary(1, 0, "book/ncc.html"), "", {"1_Eins.mp3"}},
      {"a SMIL file of the folder linking outside is no part of the book",
       [&](const fs::path& d) {
         WriteFiles(d, {{"book/ncc.html", one},
                        {"book/a.mp3", Audio("a.mp3")},
                        {"book/a.smil", Smil({"a.mp3"})},
                        {"book/b.smil", Smil({"a.mp3"})},
                        {"outside/notes.smil", Smil({"a.mp3"})}});
         fs::create_symlink("../outside/notes.smil", d / "book/notes.smil");
       },
       Summary(1, 0, "book/ncc.html"), "", {"1_Eins.mp3"}},
      {"an MP3 file that is a link to a file outside",
       [&](const fs::path& d) {
         WriteFiles(d, {{"book/ncc.html", one}, {"book/a.smil", Smil({"a.mp3"})}, {"outside/a.mp3", Audio("a.mp3")}});
         fs::create_symlink(d / "outside/a.mp3", d / "book/a.mp3");
       },
       NoMp3("book/a.smil") + Summary(0, 1, "book/ncc.html"), Cause("book/a.mp3", "zeigt aus dem Buch hinaus"),
       {"a.mp3"}},
      {"an MP3 file that is a link inside the book",
       [&](const fs::path& d) {
         WriteFiles(d, {{"book/ncc.html", one}, {"book/a.smil", Smil({"a.mp3"})}, {"book/rec/a.mp3", Audio("a.mp3")},
                        {"outside/x.txt", "x"}});
         fs::create_symlink("rec/a.mp3", d / "book/a.mp3");
       },
       Summary(1, 0, "book/ncc.html"), "", {"1_Eins.mp3"}},
  };
  for (const TContainCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    c.Setup(dir.path());
    const auto outside = Tree(dir / "outside");
    const TProgramRun run = RunTrelmo({"book/ncc.html"}, dir.path());
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + c.Output);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.ExitCode, c.Err.empty() ? 0 : 1);
    EXPECT_EQ(Tree(dir / "outside"), outside);
    EXPECT_EQ(Mp3Names(dir / "book"), c.Mp3After);
    ExpectBookSourcesExist(dir / "book");
  }
}

TEST(Containment, LinksInsideTheBookKeepTheirTargetsRewritten) {
  test::TempDir dir;
  WriteFiles(dir.path(), {{"book/ncc.html", Ncc(Anchor("a.smil#x", "Eins"))},
                          {"book/a.mp3", Audio("a.mp3")},
                          {"book/in/a.smil", Smil({"a.mp3"})}});
  fs::create_symlink("in/a.smil", dir / "book/a.smil");
  RunTrelmo({"book/ncc.html"}, dir.path());
  EXPECT_TRUE(fs::is_symlink(dir / "book/a.smil"));
  EXPECT_NE(test::ReadAll(dir / "book/in/a.smil").find("\"1_Eins.mp3\""), std::string::npos);
  EXPECT_EQ(test::ReadAll(dir / "book/1_Eins.mp3"), Audio("a.mp3"));
}

// A folder swapped for a link to a copy outside between two sections:
// the run goes on in the folder it opened, or refuses; the copy outside
// stays as it was.
TEST(Containment, AFolderSwappedForALinkCannotRedirectTheRun) {
  struct TSwapCase {
    const char* Name;
    std::string Ncc;
    // The folder below the test's folder that is swapped.
    std::string Swapped;
  };
  const TSwapCase cases[] = {
      {"the book folder", Ncc(Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei")), "book"},
      {"a folder inside the book", Ncc(Anchor("a.smil#x", "Eins") + Anchor("sub/b.smil#x", "Zwei")), "book/sub"},
  };
  for (const TSwapCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    const std::map<std::string, std::string> book{{"ncc.html", c.Ncc},          {"a.smil", Smil({"a.mp3"})},
                                                  {"b.smil", Smil({"b.mp3"})},  {"sub/b.smil", Smil({"b.mp3"})},
                                                  {"a.mp3", Audio("a.mp3")},    {"b.mp3", Audio("b.mp3")}};
    for (const auto& [name, bytes] : book) {
      WriteFiles(dir / "book", {{name, bytes}});
      WriteFiles(dir / "outside", {{name, bytes}});
    }
    const auto outside = Tree(dir / "outside");
    const fs::path swapped = dir / c.Swapped;
    const fs::path target = c.Swapped == "book" ? dir / "outside" : dir / "outside/sub";
    const fs::path moved = swapped.string() + ".orig";
    TRealFileSystem real;
    test::TFaultFileSystem files(real);
    bool done = false;
    // The book folder: at the first removal of an old name, once the plan
    // is made and partly applied. A folder inside: right before the run
    // first looks at the second section's SMIL file there, while the plan
    // is made.
    files.SetBefore([&](const test::TFileCall& call) {
      const std::string path = ToUtf8(call.Path);
      const bool now = c.Swapped == "book" ? call.Operation == TFileOperation::Delete
                                           : path.size() >= 10 && path.compare(path.size() - 10, 10, "sub/b.smil") == 0;
      if (done || !now) return;
      done = true;
      fs::rename(swapped, moved);
      fs::create_directory_symlink(target, swapped);
    });
    const String directory = FromUtf8((dir / "book").string() + "/");
    TRecordingConsole console;
    RunRenamer(files, console, TRunOptions{.Book = BookIn(directory)});
    ASSERT_TRUE(done);
    EXPECT_EQ(Tree(dir / "outside"), outside);
    const fs::path realBook = c.Swapped == "book" ? moved : dir / "book";
    if (c.Swapped == "book") {
      // The book folder's handle still leads to the book: both sections
      // are renamed there.
      EXPECT_EQ(console.Err(), "");
      EXPECT_EQ(Mp3Names(realBook), (std::set<std::string>{"1_Eins.mp3", "2_Zwei.mp3"}));
      ExpectEverySourceExists(realBook);
    } else {
      // The SMIL file behind the swapped folder now lies outside.
      const std::string smil = ToUtf8(directory) + "sub/b.smil";
      EXPECT_EQ(console.Err(), "trelmo: " + smil + ": zeigt aus dem Buch hinaus\n");
      EXPECT_NE(console.Out().find(MissingSmil(smil)), std::string::npos) << console.Out();
      EXPECT_EQ(Mp3Names(realBook), (std::set<std::string>{"1_Eins.mp3", "b.mp3"}));
    }
  }
}

// A SMIL file that does not decode (a UTF-8 mark before Windows-1252
// bytes) among three sections: it spoils only the rename of the name it
// holds, whatever encoding the name is written in.
TEST(Containment, AnUndecodableSmilFileSpoilsOnlyTheNamesItHolds) {
  const std::string ncc = Ncc(Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei") + Anchor("c.smil#x", "Drei"));
  auto utf16le = [](const std::string& ascii) {
    std::string bytes;
    for (char ch : ascii) {
      bytes += ch;
      bytes += '\0';
    }
    return bytes;
  };
  const struct {
    const char* Name;
    std::string Bytes;
    bool NamesB;
    // Why the rename of b.mp3 is refused: the first thing wrong with the bytes.
    std::string Cause;
  } cases[] = {
      {"naming b.mp3 in UTF-8", "\xEF\xBB\xBF<audio src=\"b.mp3\"/> \xE4\xF6\xFC", true,
       "ung\xC3\xBCltige UTF-8-Bytes nach der UTF-8-Markierung"},
      {"naming b.mp3 in UTF-16", "\xEF\xBB\xBF" + utf16le("<audio src=\"b.mp3\"/>") + "\xE4", true,
       "enth\xC3\xA4lt ein NUL-Byte"},
      {"naming no MP3 file", "\xEF\xBB\xBF<audio src=\"x.mp3\"/> \xE4\xF6\xFC", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteFiles(dir.path(), {{"ncc.html", ncc},
                            {"a.smil", Smil({"a.mp3"})},
                            {"b.smil", Smil({"b.mp3"})},
                            {"c.smil", Smil({"c.mp3"})},
                            {"a.mp3", Audio("a.mp3")},
                            {"b.mp3", Audio("b.mp3")},
                            {"c.mp3", Audio("c.mp3")},
                            {"notes.smil", c.Bytes}});
    const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
    if (c.NamesB) {
      EXPECT_EQ(AfterBanner(run.Out), "Lade \"ncc.html\"...OK.\n" + SmilFailed("notes.smil") + Summary(2, 1));
      EXPECT_EQ(run.Err, Cause("notes.smil", c.Cause));
      EXPECT_EQ(Mp3Names(dir.path()), (std::set<std::string>{"1_Eins.mp3", "b.mp3", "2_Drei.mp3"}));
    } else {
      EXPECT_EQ(AfterBanner(run.Out), "Lade \"ncc.html\"...OK.\n" + Summary(3, 0));
      EXPECT_EQ(run.Err, "");
      EXPECT_EQ(Mp3Names(dir.path()), (std::set<std::string>{"1_Eins.mp3", "2_Zwei.mp3", "3_Drei.mp3"}));
    }
    EXPECT_EQ(test::ReadAll(dir / "notes.smil"), c.Bytes);
    ExpectBookSourcesExist(dir.path());
  }
}

}  // namespace
}  // namespace trelmo
