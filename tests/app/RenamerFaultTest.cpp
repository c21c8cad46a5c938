// What a failing file operation does to a book: the renamer run inside the
// test process on a book in memory, with chosen operations on chosen files
// made to fail. Nothing here needs the system, so these tests run in the
// Windows build as well.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/RenamerTestSupport.h"
#include "app/Trelmo.h"
#include "common/FaultFileSystem.h"
#include "common/MemoryFileSystem.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

using namespace apptest;
using test::TFault;
using test::TFaultFileSystem;
using test::TMemoryFileSystem;
using F = TFileOperation;
using K = TErrorKind;

const std::string kLoaded = "Lade \"ncc.html\"...OK." + LineBreak();

TFault Fail(F operation, const char16_t* path, K kind, int64_t occurrence = 1) {
  return {operation, path, occurrence, SystemErrorCode(kind)};
}

// One section "Anmerkungen" whose recording n.mp3 is also named by the
// note body in a.smil, which no anchor reaches.
void WriteNotesBook(TMemoryFileSystem& book) {
  book.AddFile("ncc.html", Ncc(Anchor("n.smil#x", "Anmerkungen")));
  book.AddFile("n.smil", Smil({"n.mp3"}));
  book.AddFile("a.smil", Smil({"a.mp3", "n.mp3"}));
  book.AddFile("n.mp3", Audio("n.mp3"));
  book.AddFile("a.mp3", Audio("a.mp3"));
}

TEST(RenamerFaults, AFailedSaveAfterTheRenameLeavesTheBookAsItWas) {
  const struct {
    const char* Name;
    TFault Fault;
    std::string FailingSmil;
  } cases[] = {
      {"the section's own SMIL file has no room", Fail(F::Replace, u"n.smil", K::NoSpace), "n.smil"},
      {"the section's own SMIL file cannot be flushed", Fail(F::Replace, u"n.smil", K::IoError), "n.smil"},
      {"the section's own SMIL file cannot replace the old one", Fail(F::Replace, u"n.smil", K::AccessDenied),
       "n.smil"},
      {"the quota is used up", Fail(F::Replace, u"n.smil", K::QuotaExceeded), "n.smil"},
      {"the note body's SMIL file has no room: the first is put back", Fail(F::Replace, u"a.smil", K::NoSpace),
       "a.smil"},
      {"the note body's SMIL file cannot replace the old one", Fail(F::Replace, u"a.smil", K::ReadOnly), "a.smil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryFileSystem book;
    WriteNotesBook(book);
    const auto before = book.Files();
    TFaultFileSystem files(book, {c.Fault});
    EXPECT_EQ(RunRenamerOn(files), kLoaded + SmilFailed(c.FailingSmil) + Summary(0, 1));
    EXPECT_EQ(book.Files(), before);
  }
}

// The journal cannot be written before the first change: the run reports
// it as a problem of its own, changes nothing and ends with a failure; it
// raises nothing. (An old journal that cannot be read is refused before
// the run begins: BookJournal.WhatIsNoJournalIsRefusedByEveryMode.)
TEST(RenamerFaults, AJournalThatCannotBeWrittenStopsTheRunBeforeAnyChange) {
  const struct {
    const char* Name;
    TFault Fault;
  } cases[] = {
      {"no room for the journal", Fail(F::Replace, u"trelmo-journal.txt", K::NoSpace)},
      {"the journal's name is busy", Fail(F::Replace, u"trelmo-journal.txt", K::Busy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryFileSystem book;
    WriteNotesBook(book);
    book.AddFile("trelmo-journal.txt", "Trelmo-Journal 1\n");
    const auto before = book.Files();
    TFaultFileSystem files(book, {c.Fault});
    EXPECT_EQ(RunRenamerOn(files),
              kLoaded + Problem("Das Journal \"trelmo-journal.txt\" konnte nicht geschrieben werden, (Taste)...") +
                  Summary(0, 1));
    EXPECT_EQ(book.Files(), before);
  }
}

TEST(RenamerFaults, WithoutHardLinksTheFileIsRenamedInstead) {
  for (const K kind : {K::NoHardLinks, K::CrossDevice, K::NotSupported, K::NotImplemented}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TMemoryFileSystem book;
    WriteNotesBook(book);
    TFaultFileSystem files(book, {Fail(F::Link, u"n.mp3", kind)});
    EXPECT_EQ(RunRenamerOn(files), kLoaded + Summary(1, 0));
    EXPECT_EQ(book.Bytes("1_Anmerkungen.mp3"), Audio("n.mp3"));
    EXPECT_FALSE(book.Has(u"n.mp3"));
    EXPECT_EQ(book.Bytes("a.smil"), Smil({"a.mp3", "1_Anmerkungen.mp3"}));
  }
  // The same on a volume that has no hard links at all.
  TMemoryFileSystem fat;
  fat.SetHardLinks(false);
  WriteNotesBook(fat);
  EXPECT_EQ(RunRenamerOn(fat), kLoaded + Summary(1, 0));
  EXPECT_EQ(fat.Bytes("1_Anmerkungen.mp3"), Audio("n.mp3"));
  EXPECT_FALSE(fat.Has(u"n.mp3"));
}

TEST(RenamerFaults, ALinkFailureOfAnotherKindIsARenameFailure) {
  TMemoryFileSystem book;
  WriteNotesBook(book);
  const auto before = book.Files();
  TFaultFileSystem files(book, {Fail(F::Link, u"n.mp3", K::IoError)});
  EXPECT_EQ(RunRenamerOn(files), kLoaded + RenameFailed("n.mp3", "1_Anmerkungen.mp3") + Summary(0, 1));
  EXPECT_EQ(book.Files(), before);
}

TEST(RenamerFaults, AnOldNameThatCannotBeRemovedStaysAsASecondName) {
  TMemoryFileSystem book;
  WriteNotesBook(book);
  TFaultFileSystem files(book, {Fail(F::Delete, u"n.mp3", K::Busy)});
  EXPECT_EQ(RunRenamerOn(files), kLoaded + Summary(1, 0));
  EXPECT_EQ(book.Bytes("n.mp3"), Audio("n.mp3"));
  EXPECT_EQ(book.Bytes("1_Anmerkungen.mp3"), Audio("n.mp3"));
  EXPECT_EQ(book.Inode(u"n.mp3"), book.Inode(u"1_Anmerkungen.mp3"));
  EXPECT_EQ(book.Bytes("n.smil"), Smil({"1_Anmerkungen.mp3"}));
}

// A book of three sections whose middle recording is also played by a note
// body in notes.smil, which no anchor reaches.
void WriteThreeSectionBook(TMemoryFileSystem& book) {
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Anfang") + Anchor("b.smil#x", "Mitte") +
                               Anchor("c.smil#x", "Schluss")));
  for (const std::string name : {"a", "b", "c"}) {
    book.AddFile(name + ".smil", Smil({name + ".mp3"}));
    book.AddFile(name + ".mp3", Audio(name + ".mp3"));
  }
  book.AddFile("notes.smil", Smil({"b.mp3"}));
}

// Every file operation of a run failing in turn, on the three-section book.
// A clean run reads the NCC file and, for the index, every SMIL file once;
// the renamer works from those bytes and reads a SMIL file again only when
// the index could not read it. Per section it links the new name, replaces
// the SMIL file(s) (b.smil, then notes.smil for the middle one) and deletes
// the old name.
TEST(RenamerFaults, EveryFailingOperationGivesItsMessageAndLeavesTheBookConsistent) {
  const std::string clean = kLoaded + Summary(3, 0);
  const std::string loadFailed =
      Lines({"Lade \"ncc.html\"...Fehler!", "Es trat ein Fehler beim Laden der Indatei \"ncc.html\" auf!"});
  const std::set<std::string> allRenamed = {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"};
  const std::set<std::string> firstKept = {"a.mp3", "1_Mitte.mp3", "2_Schluss.mp3"};
  const std::set<std::string> middleKept = {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"};
  const std::set<std::string> lastKept = {"1_Anfang.mp3", "2_Mitte.mp3", "c.mp3"};
  const struct {
    std::vector<TFault> Faults;
    std::string Output;
    std::set<std::string> Mp3Names;
  } cases[] = {
      // Attributes are cleared on the NCC file and each SMIL file; a failure goes unreported.
      {{Fail(F::SetAttributes, u"ncc.html", K::AccessDenied)}, clean, allRenamed},
      {{Fail(F::SetAttributes, u"b.smil", K::ReadOnly)}, clean, allRenamed},
      // Reads: the NCC file, then the index's read of each SMIL file, which
      // the renamer makes up for.
      {{Fail(F::Read, u"ncc.html", K::IoError)}, loadFailed, {"a.mp3", "b.mp3", "c.mp3"}},
      {{Fail(F::Read, u"a.smil", K::IoError)}, clean, allRenamed},
      {{Fail(F::Read, u"b.smil", K::IoError)}, clean, allRenamed},
      {{Fail(F::Read, u"c.smil", K::IoError)}, clean, allRenamed},
      {{Fail(F::Read, u"notes.smil", K::IoError)}, clean, allRenamed},
      // ... and when the renamer's own read fails, too. A SMIL file the
      // index could not read may name any recording, so every rename reads
      // it; when that read fails the rename is refused.
      {{Fail(F::Read, u"a.smil", K::IoError), Fail(F::Read, u"a.smil", K::AccessDenied, 2)},
       kLoaded + NoMp3("a.smil") + Summary(2, 1), firstKept},
      {{Fail(F::Read, u"c.smil", K::IoError), Fail(F::Read, u"c.smil", K::IoError, 2)},
       kLoaded + SmilFailed("c.smil") + Summary(2, 1), firstKept},
      {{Fail(F::Read, u"notes.smil", K::IoError), Fail(F::Read, u"notes.smil", K::IoError, 3)},
       kLoaded + SmilFailed("notes.smil") + Summary(2, 1), middleKept},
      // The new name as a second link.
      {{Fail(F::Link, u"b.mp3", K::IoError)}, kLoaded + RenameFailed("b.mp3", "2_Mitte.mp3") + Summary(2, 1),
       middleKept},
      {{Fail(F::Link, u"c.mp3", K::NoSpace)}, kLoaded + RenameFailed("c.mp3", "3_Schluss.mp3") + Summary(2, 1),
       lastKept},
      // Without hard links: a plain rename, and its failure.
      {{Fail(F::Link, u"b.mp3", K::NoHardLinks)}, clean, allRenamed},
      {{Fail(F::Link, u"b.mp3", K::NoHardLinks), Fail(F::Move, u"b.mp3", K::AccessDenied)},
       kLoaded + RenameFailed("b.mp3", "2_Mitte.mp3") + Summary(2, 1), middleKept},
      // ... and a failed save after it, undone by renaming back.
      {{Fail(F::Link, u"b.mp3", K::CrossDevice), Fail(F::Replace, u"notes.smil", K::NoSpace)},
       kLoaded + SmilFailed("notes.smil") + Summary(2, 1), middleKept},
      // The safe replace of each SMIL file, failing for every reason a
      // volume gives (no room, quota, I/O, write protection, access).
      {{Fail(F::Replace, u"a.smil", K::QuotaExceeded)}, kLoaded + SmilFailed("a.smil") + Summary(2, 1), firstKept},
      {{Fail(F::Replace, u"a.smil", K::IoError)}, kLoaded + SmilFailed("a.smil") + Summary(2, 1), firstKept},
      {{Fail(F::Replace, u"b.smil", K::NoSpace)}, kLoaded + SmilFailed("b.smil") + Summary(2, 1), middleKept},
      {{Fail(F::Replace, u"b.smil", K::ReadOnly)}, kLoaded + SmilFailed("b.smil") + Summary(2, 1), middleKept},
      {{Fail(F::Replace, u"notes.smil", K::NoSpace)}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       middleKept},
      {{Fail(F::Replace, u"notes.smil", K::IoError)}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       middleKept},
      {{Fail(F::Replace, u"notes.smil", K::AccessDenied)}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       middleKept},
      {{Fail(F::Replace, u"c.smil", K::IoError)}, kLoaded + SmilFailed("c.smil") + Summary(2, 1), lastKept},
      // notes.smil fails while every new text is still unnamed: nothing is
      // to be put back, so a failing second save of b.smil never comes.
      {{Fail(F::Replace, u"notes.smil", K::NoSpace), Fail(F::Replace, u"b.smil", K::NoSpace, 2)},
       kLoaded + SmilFailed("notes.smil") + Summary(2, 1), middleKept},
      // The new texts cannot be flushed, or one cannot be named over its
      // file: put back, as a failed save is.
      {{Fail(F::Flush, u"notes.smil", K::IoError)}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1), middleKept},
      {{Fail(F::Commit, u"notes.smil", K::AccessDenied)}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       middleKept},
      {{Fail(F::Commit, u"c.smil", K::IoError)}, kLoaded + SmilFailed("c.smil") + Summary(2, 1), lastKept},
      // notes.smil fails, b.smil is put back, but the new name cannot be
      // removed: the recording keeps both names, which loses nothing.
      {{Fail(F::Replace, u"notes.smil", K::NoSpace), Fail(F::Delete, u"2_Mitte.mp3", K::Busy)},
       kLoaded + SmilFailed("notes.smil") + Summary(2, 1), {"1_Anfang.mp3", "b.mp3", "2_Mitte.mp3", "2_Schluss.mp3"}},
      // The old name cannot be removed: it stays as a second name.
      {{Fail(F::Delete, u"b.mp3", K::Busy)}, clean, {"1_Anfang.mp3", "b.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const TFault& f : c.Faults)
      name += std::string(OperationName(f.Operation)) + " " + ToUtf8(f.Path) + " #" + std::to_string(f.Occurrence) +
              " code " + std::to_string(f.Code) + "; ";
    SCOPED_TRACE(name);
    TMemoryFileSystem book;
    WriteThreeSectionBook(book);
    const TBookState before(book, u"");
    TFaultFileSystem files(book, c.Faults);
    EXPECT_EQ(RunRenamerOn(files), c.Output);
    before.ExpectConsistent();
    EXPECT_EQ(NamesEndingIn(book, u"", ".mp3"), c.Mp3Names);
  }
}

// A read the renamer saves by keeping the bytes of the index is no read: a
// fault planned for a second read of a SMIL file the index could read is
// never hit, whatever the renamer keeps.
TEST(RenamerFaults, KeptBytesAreNoSecondRead) {
  TMemoryFileSystem book;
  WriteThreeSectionBook(book);
  TFaultFileSystem files(book, {Fail(F::Read, u"b.smil", K::IoError, 2)});
  EXPECT_EQ(RunRenamerOn(files), kLoaded + Summary(3, 0));
  // The NCC file, the four SMIL files and the journal looked for.
  EXPECT_EQ(files.CallCount(F::Read), 6);
}

}  // namespace
}  // namespace trelmo
