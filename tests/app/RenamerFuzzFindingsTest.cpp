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

// The section's own audio source written without double quotes, while the
// quoted name stands in a comment of the same file: the rename went ahead,
// the comment got the new name and the audio element kept naming the old
// one, which was gone. The entry fails instead and the book stays whole.
TEST(RenamerFuzzFindings, AnUnquotedSourceIsNotRenamedThroughAQuotedMentionElsewhere) {
  const std::string smil = Smil({"x"});
  for (const std::string& written : {std::string("src=a.mp3"), std::string("src=\"./a.mp3\"")}) {
    SCOPED_TRACE(written);
    std::string text = smil;
    text.replace(text.find("src=\"x\""), 7, written);
    text.insert(text.find("</seq>"), "<!-- \"a.mp3\" -->\r\n");
    TMemoryFileSystem book;
    book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Kapitel 1")));
    book.AddFile("a.smil", text);
    book.AddFile("a.mp3", Audio("a.mp3"));
    const auto before = book.Files();
    EXPECT_EQ(RunRenamerOn(book), kLoaded + SmilFailed("a.smil") + Summary(0, 1));
    EXPECT_EQ(book.Files(), before);
  }
}

// A symbolic link of the book leads to a section's MP3 file by its name,
// and a SMIL file names the link: renaming the file left the link, and the
// SMIL file, leading nowhere. The file keeps its name and the entry fails;
// a link that is a section's own source may itself take the title's name,
// since what it leads to stays where it is.
TEST(RenamerFuzzFindings, AFileASymbolicLinkLeadsToKeepsItsName) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Kapitel 1") + Anchor("b.smil#x", "Kapitel 2")));
  book.AddFile("a.smil", Smil({"a.mp3"}));
  book.AddFile("b.smil", Smil({"verweis.mp3"}));
  book.AddFile("a.mp3", Audio("a.mp3"));
  book.AddLink(u"verweis.mp3", u"a.mp3");
  const TBookState before(book, u"");
  const auto files = book.Files();
  // The second section reaches the same recording through the link: it
  // was the first section's, so it is passed over.
  EXPECT_EQ(RunRenamerOn(book), kLoaded + RenameFailed("a.mp3", "1_Kapitel_1.mp3") + Summary(0, 1));
  before.ExpectConsistent();
  EXPECT_EQ(book.Files(), files);

  TMemoryFileSystem linkOnly;
  linkOnly.AddFile("ncc.html", Ncc(Anchor("b.smil#x", "Kapitel 2")));
  linkOnly.AddFile("b.smil", Smil({"verweis.mp3"}));
  linkOnly.AddFile("a.mp3", Audio("a.mp3"));
  linkOnly.AddLink(u"verweis.mp3", u"a.mp3");
  const TBookState linkBefore(linkOnly, u"");
  EXPECT_EQ(RunRenamerOn(linkOnly), kLoaded + Summary(1, 0));
  linkBefore.ExpectConsistent();
  EXPECT_EQ(linkOnly.Bytes("a.mp3"), Audio("a.mp3"));
  EXPECT_EQ(linkOnly.Bytes("1_Kapitel_2.mp3"), Audio("a.mp3"));
  EXPECT_EQ(Sources(linkOnly.Bytes("b.smil")), std::vector<std::string>{"1_Kapitel_2.mp3"});
}

// The first section's name was taken by the recording of a later section,
// which the same run renamed away: the first section got the name with a
// collision mark, and every further run took the mark away again. A name
// with collision marks that a file already carries is its name.
TEST(RenamerFuzzFindings, ASecondRunKeepsANameWithCollisionMarks) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Kapitel 0") + Anchor("b.smil#x", "Kapitel 1") +
                               Anchor("c.smil#x", "Kapitel 2")));
  book.AddFile("a.smil", "<smil><body><seq></seq></body></smil>");
  book.AddFile("b.smil", Smil({"b.mp3"}));
  book.AddFile("c.smil", Smil({"1_Kapitel_1.mp3"}));
  book.AddFile("b.mp3", Audio("b.mp3"));
  book.AddFile("1_Kapitel_1.mp3", Audio("c.mp3"));
  const TBookState before(book, u"");
  const std::string out = kLoaded + NoMp3("a.smil") + Summary(2, 1);
  EXPECT_EQ(RunRenamerOn(book), out);
  before.ExpectConsistent();
  EXPECT_EQ(book.Bytes("1_Kapitel_1_.mp3"), Audio("b.mp3"));
  EXPECT_EQ(book.Bytes("2_Kapitel_2.mp3"), Audio("c.mp3"));
  const auto finished = book.Files();
  EXPECT_EQ(RunRenamerOn(book), out);
  EXPECT_EQ(book.Files(), finished);
}

// A SMIL file names a recording that is missing, under the very name a
// later section's title gives: the later section's recording took that
// name, so the broken reference played another section's recording, and
// a further run took the recording for the first section's and changed
// the book again. The name counts as taken.
TEST(RenamerFuzzFindings, ANameAMissingRecordingIsReferencedByIsTaken) {
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Kapitel 1") + Anchor("b.smil#x", "Kapitel 1")));
  book.AddFile("a.smil", Smil({"1_Kapitel_1.mp3"}));
  book.AddFile("b.smil", Smil({"b.mp3"}));
  book.AddFile("b.mp3", Audio("b.mp3"));
  const TBookState before(book, u"");
  EXPECT_EQ(RunRenamerOn(book), kLoaded + RenameFailed("1_Kapitel_1.mp3", "1_Kapitel_1_.mp3") + Summary(1, 1));
  before.ExpectConsistent();
  EXPECT_FALSE(book.Has(u"1_Kapitel_1.mp3"));
  EXPECT_EQ(book.Bytes("1_Kapitel_1_.mp3"), Audio("b.mp3"));
  EXPECT_EQ(book.Bytes("a.smil"), Smil({"1_Kapitel_1.mp3"}));
  // Again: the first section still fails (its name now one mark further,
  // past the second section's), and nothing changes.
  const auto finished = book.Files();
  EXPECT_EQ(RunRenamerOn(book), kLoaded + RenameFailed("1_Kapitel_1.mp3", "1_Kapitel_1__.mp3") + Summary(1, 1));
  EXPECT_EQ(book.Files(), finished);
}

// A SMIL file in Windows-1252 without a mark took a new name whose bytes
// there are valid UTF-8 ("\xC3\x9C" for "Ãœ"): read again, the file was
// UTF-8 and named another, missing file. Such a name is refused; one whose
// bytes read back the same ("Über") is written.
TEST(RenamerFuzzFindings, ANameWhoseWindows1252BytesReadAsUtf8IsRefused) {
  const std::string smil = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n" + Smil({"a.mp3"});
  {
    // The old name "\xE4.mp3" ties the file to Windows-1252, so it cannot
    // simply be labelled UTF-8; replaced, it leaves bytes that read as UTF-8.
    const std::string latin = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n" + Smil({"\xE4.mp3"});
    TMemoryFileSystem book;
    book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "\xC3\x83\xC5\x93" "ber")));  // "Ãœber"
    book.AddFile("a.smil", latin);
    book.AddFile("\xC3\xA4.mp3", Audio("a.mp3"));
    const auto before = book.Files();
    EXPECT_EQ(RunRenamerOn(book), kLoaded + SmilFailed("a.smil") + Summary(0, 1));
    EXPECT_EQ(book.Files(), before);
  }
  {
    // Of ASCII bytes alone, the same file takes the UTF-8 label instead.
    TMemoryFileSystem book;
    book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "\xC3\x83\xC5\x93" "ber")));
    book.AddFile("a.smil", smil);
    book.AddFile("a.mp3", Audio("a.mp3"));
    const TBookState before(book, u"");
    EXPECT_EQ(RunRenamerOn(book), kLoaded + Summary(1, 0));
    before.ExpectConsistent();
    EXPECT_EQ(book.Bytes(u"a.smil"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + Smil({"1_\xC3\x83\xC5\x93" "ber.mp3"}));
  }
  TMemoryFileSystem book;
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "\xC3\x9C" "ber")));  // "Über"
  book.AddFile("a.smil", smil);
  book.AddFile("a.mp3", Audio("a.mp3"));
  const TBookState before(book, u"");
  EXPECT_EQ(RunRenamerOn(book), kLoaded + Summary(1, 0));
  before.ExpectConsistent();
  EXPECT_EQ(book.Bytes(u"1_\u00DCber.mp3"), Audio("a.mp3"));
}

}  // namespace
}  // namespace trelmo
