// The renamer on a book in memory whose links lead out of its folder or
// stay inside: what lies outside is never read for the book, changed or
// made writable. Nothing here needs the system, so these tests run in the
// Windows build as well (the real binary's table is in
// ContainmentEndToEndTest.cpp).
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/RenamerTestSupport.h"
#include "app/Trelmo.h"
#include "common/MemoryFileSystem.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

using namespace apptest;
using test::TMemoryFileSystem;

// Everything outside the book, with its bytes and permissions.
std::map<String, std::string> Outside(const TMemoryFileSystem& files) {
  std::map<String, std::string> outside;
  for (const auto& [path, bytes] : files.Files())
    if (path.compare(0, 8, u"outside/") == 0) outside[path] = bytes;
  return outside;
}

TEST(RenamerContainment, LinksOutOfTheBookInMemory) {
  const struct {
    const char* Name;
    std::function<void(TMemoryFileSystem&)> Setup;
    std::string Output;  // after the loading line
    std::string Err;
    const char16_t* Mp3After;  // the section's recording afterwards
  } cases[] = {
      {"SMIL file linking to a file outside",
       [](TMemoryFileSystem& m) {
         m.AddFile(u"outside/a.smil", Smil({"a.mp3"}));
         m.AddLink(u"book/a.smil", u"../outside/a.smil");
       },
       MissingSmil("book/a.smil") + Summary(0, 1, "book/ncc.html"),
       "trelmo: book/a.smil: zeigt aus dem Buch hinaus" + LineBreak(), u"book/a.mp3"},
      {"SMIL path through a folder linked outside",
       [](TMemoryFileSystem& m) {
         m.AddFile(u"outside/a.smil", Smil({"a.mp3"}));
         m.AddLink(u"book/sub", u"/outside");
         m.AddFile(u"book/ncc.html", Ncc(Anchor("sub/a.smil#x", "Eins")));
       },
       MissingSmil("book/sub/a.smil") + Summary(0, 1, "book/ncc.html"),
       "trelmo: book/sub/a.smil: zeigt aus dem Buch hinaus" + LineBreak(), u"book/a.mp3"},
      {"SMIL file linking inside the book",
       [](TMemoryFileSystem& m) {
         m.AddDirectory(u"book/in");
         m.AddFile(u"book/in/a.smil", Smil({"a.mp3"}));
         m.AddLink(u"book/a.smil", u"in/a.smil");
       },
       Summary(1, 0, "book/ncc.html"), "", u"book/1_Eins.mp3"},
      {"another SMIL file of the folder linking outside",
       [](TMemoryFileSystem& m) {
         m.AddFile(u"book/a.smil", Smil({"a.mp3"}));
         m.AddFile(u"outside/notes.smil", Smil({"a.mp3"}));
         m.AddLink(u"book/notes.smil", u"../outside/notes.smil");
       },
       Summary(1, 0, "book/ncc.html"), "", u"book/1_Eins.mp3"},
      {"MP3 file linking outside",
       [](TMemoryFileSystem& m) {
         m.AddFile(u"book/a.smil", Smil({"a.mp3"}));
         m.Remove(u"book/a.mp3");
         m.AddFile(u"outside/a.mp3", Audio("a.mp3"));
         m.AddLink(u"book/a.mp3", u"../outside/a.mp3");
       },
       NoMp3("book/a.smil") + Summary(0, 1, "book/ncc.html"),
       "trelmo: book/a.mp3: zeigt aus dem Buch hinaus" + LineBreak(), u"outside/a.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryFileSystem files;
    files.AddDirectory(u"book");
    files.AddDirectory(u"outside");
    files.AddFile(u"book/ncc.html", Ncc(Anchor("a.smil#x", "Eins")));
    files.AddFile(u"book/a.mp3", Audio("a.mp3"));
    c.Setup(files);
    const auto outside = Outside(files);
    TRecordingConsole console;
    RunRenamer(files, console, TRunOptions{.Book = BookIn(u"book/")});
    EXPECT_EQ(console.Out(), "Lade \"book/ncc.html\"...OK." + LineBreak() + c.Output);
    EXPECT_EQ(console.Err(), c.Err);
    EXPECT_EQ(Outside(files), outside);
    EXPECT_EQ(files.Bytes(String(c.Mp3After)), Audio("a.mp3"));
  }
}

// A link inside the book is followed: its target takes the new text and
// the link stays a link.
TEST(RenamerContainment, ALinkInsideTheBookKeepsPointingAtItsRewrittenTarget) {
  TMemoryFileSystem files;
  files.AddDirectory(u"book");
  files.AddDirectory(u"book/in");
  files.AddFile(u"book/ncc.html", Ncc(Anchor("a.smil#x", "Eins")));
  files.AddFile(u"book/a.mp3", Audio("a.mp3"));
  files.AddFile(u"book/in/a.smil", Smil({"a.mp3"}));
  files.AddLink(u"book/a.smil", u"in/a.smil");
  RunRenamerOn(files, u"book/");
  EXPECT_EQ(files.Bytes(u"book/in/a.smil"), Smil({"1_Eins.mp3"}));
  EXPECT_EQ(files.Bytes(u"book/a.smil"), Smil({"1_Eins.mp3"}));
  EXPECT_EQ(files.Files().count(u"book/a.smil"), 0u) << "the link stays a link";
}

// Once the book is closed the file system is whole again: nothing stays
// confined after the run.
TEST(RenamerContainment, TheBookIsClosedAfterTheRun) {
  TMemoryFileSystem files;
  files.AddDirectory(u"book");
  files.AddFile(u"book/ncc.html", Ncc(""));
  files.AddFile(u"elsewhere.txt", "x");
  RunRenamerOn(files, u"book/");
  EXPECT_TRUE(files.FileExists(u"elsewhere.txt"));
  ASSERT_FALSE(files.OpenBook(u"book/").Failed());
  EXPECT_FALSE(files.FileExists(u"elsewhere.txt"));
  EXPECT_TRUE(files.LastError().OutsideBook);
}

}  // namespace
}  // namespace trelmo
