// Books the whole-book fuzz target (fuzz/fuzz_book.cpp) found the renamer
// mishandling, each kept small, on the in-memory file system.
#include <string>

#include <gtest/gtest.h>

#include "app/RenamerTestSupport.h"
#include "common/MemoryFileSystem.h"

namespace trelmo {
namespace {

using namespace apptest;
using test::TMemoryFileSystem;

const std::string kLoaded = "Lade \"ncc.html\"...OK." + LineBreak();

// An audio source that names the book's own text, the NCC file or a SMIL
// file, is no recording: renaming it after the title took the NCC file
// (or a section's SMIL file) away from the book.
TEST(RenamerFuzzFindings, AnAudioSourceNamingTheBooksTextIsNoRecording) {
  for (const std::string source : {"ncc.html", "NCC.HTML", "b.smil", "a.smil", "notes.htm"}) {
    SCOPED_TRACE(source);
    TMemoryFileSystem book;
    book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Kapitel 1") + Anchor("b.smil#x", "Kapitel 2")));
    book.AddFile("a.smil", Smil({source}));
    book.AddFile("b.smil", Smil({"b.mp3"}));
    book.AddFile("b.mp3", Audio("b.mp3"));
    book.AddFile("notes.htm", "<html></html>");
    const TBookState before(book, u"");
    const auto files = book.Files();
    EXPECT_EQ(RunRenamerOn(book), kLoaded + NoMp3("a.smil") + Summary(1, 1));
    before.ExpectConsistent();
    for (const auto& [name, bytes] : files) {
      if (name == u"b.smil" || name == u"b.mp3") continue;
      EXPECT_EQ(book.Bytes(name), bytes) << ToUtf8(name);
    }
    EXPECT_EQ(book.Bytes("1_Kapitel_2.mp3"), Audio("b.mp3"));
  }
}

}  // namespace
}  // namespace trelmo
