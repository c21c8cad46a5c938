// One Trelmo per book, a journal that is only ever a journal, and an undo
// on a medium that cannot be written, on books in memory: the run, the
// preview and the undo inside the test process, another process's lock and
// failing operations made by the in-memory and fault file systems. Nothing
// here needs the system, so these tests run in the Windows build as well;
// the real binary and the real lock are in BookLockEndToEndTest.cpp.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/Journal.h"
#include "app/RenamerTestSupport.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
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

const std::string kJournal = "trelmo-journal.txt";

// Two sections and a note body that plays the first one's recording; the
// first SMIL file is write-protected, which a run would change first.
void WriteBook(TMemoryFileSystem& book) {
  book.AddFile("ncc.html", Ncc(Anchor("a.smil#x", "Anfang") + Anchor("b.smil#x", "Ende")));
  book.AddFile(u"a.smil", Smil({"a.mp3"}), 0100444);
  book.AddFile("b.smil", Smil({"b.mp3"}));
  book.AddFile("notes.smil", Smil({"a.mp3"}));
  book.AddFile("a.mp3", Audio("a.mp3"));
  book.AddFile("b.mp3", Audio("b.mp3"));
}

// Every file with its bytes and permission bits.
std::map<String, std::pair<std::string, uint32_t>> StateOf(const TMemoryFileSystem& book) {
  std::map<String, std::pair<std::string, uint32_t>> state;
  for (const auto& [path, bytes] : book.Files()) state[path] = {bytes, book.Permissions(path)};
  return state;
}

enum class TMode { Run, Preview, Undo, UndoPreview };

const char* NameOf(TMode mode) {
  switch (mode) {
    case TMode::Run: return "run";
    case TMode::Preview: return "preview";
    case TMode::Undo: return "undo";
    case TMode::UndoPreview: return "preview of the undo";
  }
  return "?";
}

struct TOutcome {
  bool Ok = false;
  std::string Out;
  std::string Err;
  int Beeps = 0;
  int KeyWaits = 0;
};

TOutcome RunIn(TMode mode, TFileSystem& files, bool playlist = false) {
  TRecordingConsole console;
  TOutcome outcome;
  switch (mode) {
    case TMode::Run:
    case TMode::Preview:
      outcome.Ok = RunRenamer(files, console,
                              TRunOptions{.Book = BookIn(), .Preview = mode == TMode::Preview, .Playlist = playlist});
      break;
    case TMode::Undo:
    case TMode::UndoPreview:
      outcome.Ok = RunUndo(files, console, BookIn(), mode == TMode::UndoPreview);
      break;
  }
  outcome.Out = console.Out();
  outcome.Err = console.Err();
  outcome.Beeps = console.Beeps();
  outcome.KeyWaits = console.KeyWaits();
  return outcome;
}

constexpr TMode kModes[] = {TMode::Run, TMode::Preview, TMode::Undo, TMode::UndoPreview};

// A book a run has renamed, with its journal, for the undo to find.
void WriteRenamedBook(TMemoryFileSystem& book, bool playlist = false) {
  WriteBook(book);
  ASSERT_TRUE(RunIn(TMode::Run, book, playlist).Ok);
  ASSERT_TRUE(book.Has(FromUtf8(kJournal)));
}

// While another Trelmo holds the book's lock, every mode refuses with one
// line after a beep, before it reads or changes anything: the lock is the
// only call it makes. Once the other is done, the same call goes through.
TEST(BookLock, ASecondTrelmoOnTheBookRefusesAtOnceInEveryMode) {
  for (const TMode mode : kModes) {
    SCOPED_TRACE(NameOf(mode));
    TMemoryFileSystem book;
    WriteRenamedBook(book);
    book.HoldLock(u"");
    const auto before = StateOf(book);
    TFaultFileSystem files(book);
    const TOutcome refused = RunIn(mode, files);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Out, Lines({"Ein anderes Trelmo bearbeitet gerade das Buch \"ncc.html\", bitte warten Sie, bis es "
                                  "fertig ist!"}));
    EXPECT_EQ(refused.Err, "");
    EXPECT_EQ(refused.Beeps, 1);
    EXPECT_EQ(refused.KeyWaits, 0);
    EXPECT_EQ(StateOf(book), before);
    ASSERT_EQ(files.Calls().size(), 1u);
    EXPECT_EQ(files.Calls()[0].Operation, F::Lock);
    EXPECT_FALSE(book.BookLocked());

    book.ReleaseLock(u"");
    const TOutcome alone = RunIn(mode, book);
    EXPECT_TRUE(alone.Ok) << alone.Out << alone.Err;
    EXPECT_EQ(alone.Beeps, 0);
  }
}

// The lock is taken before the first look at the book and held through
// every call of the run, the journal's writes included; the run gives it
// up when it ends.
TEST(BookLock, HeldFromBeforeTheFirstLookToTheEnd) {
  for (const TMode mode : {TMode::Run, TMode::Undo}) {
    SCOPED_TRACE(NameOf(mode));
    TMemoryFileSystem book;
    if (mode == TMode::Undo)
      WriteRenamedBook(book, true);
    else
      WriteBook(book);
    TFaultFileSystem files(book);
    int unlocked = 0;
    files.SetBefore([&](const test::TFileCall& call) {
      if (call.Operation != F::Lock && !book.BookLocked()) ++unlocked;
    });
    EXPECT_TRUE(RunIn(mode, files, true).Ok);
    EXPECT_EQ(files.CallCount(F::Lock), 1);
    ASSERT_FALSE(files.Calls().empty());
    EXPECT_EQ(files.Calls()[0].Operation, F::Lock);
    EXPECT_GT(files.Calls().size(), 10u);
    EXPECT_EQ(unlocked, 0);
    EXPECT_FALSE(book.BookLocked());
  }
}

// A volume that cannot lock at all (some network shares) is worked on as
// before there were locks.
TEST(BookLock, AVolumeWithoutLocksIsWorkedOnUnlocked) {
  for (const K kind : {K::NotSupported, K::NotImplemented, K::IoError}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TMemoryFileSystem book;
    WriteBook(book);
    TFaultFileSystem files(book, {{F::Lock, u"", 1, SystemErrorCode(kind)}});
    const TOutcome run = RunIn(TMode::Run, files);
    EXPECT_TRUE(run.Ok) << run.Out;
    EXPECT_TRUE(book.Has(u"1_Anfang.mp3"));
  }
}

// Whatever has the journal's name and is no journal a run wrote is
// refused by the run, the preview and the undo alike, before anything is
// read or changed (the write-protected SMIL file keeps its protection):
// one line naming the file after a beep, the cause line, failure.
TEST(BookJournal, WhatIsNoJournalIsRefusedByEveryMode) {
  const std::string noJournal = "beginnt nicht mit der Zeile \"Trelmo-Journal 2\" und ist kein Journal von Trelmo";
  std::string noise;
  for (uint32_t x = 7, i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>((x >> 16) & 0xFF);
  }
  struct TCase {
    const char* Name;
    void (*Make)(TMemoryFileSystem& book, const std::string& noise);
    std::string Cause;
  };
  const std::vector<TCase> cases = {
      {"a user's notes", [](TMemoryFileSystem& b, const std::string&) { b.AddFile(kJournal, "Einkaufsliste\nBrot\n"); },
       noJournal},
      {"random bytes", [](TMemoryFileSystem& b, const std::string& n) { b.AddFile(kJournal, n); }, noJournal},
      {"an empty file", [](TMemoryFileSystem& b, const std::string&) { b.AddFile(kJournal, ""); }, noJournal},
      {"a first line that only begins like the journal's",
       [](TMemoryFileSystem& b, const std::string&) { b.AddFile(kJournal, "Trelmo-Journal 10\nLauf\n"); }, noJournal},
      {"the journal's first line further down",
       [](TMemoryFileSystem& b, const std::string&) { b.AddFile(kJournal, "Notizen\nTrelmo-Journal 1\n"); }, noJournal},
      {"a symbolic link to a SMIL file of the book",
       [](TMemoryFileSystem& b, const std::string&) { b.AddLink(FromUtf8(kJournal), u"b.smil"); },
       "ist eine symbolische Verkn\xC3\xBCpfung; das Journal muss eine eigene Datei sein"},
      {"a symbolic link to a journal elsewhere",
       [](TMemoryFileSystem& b, const std::string&) {
         b.AddDirectory(u"alt");
         b.AddFile("alt/trelmo-journal.txt", JournalHeader());
         b.AddLink(FromUtf8(kJournal), u"alt/trelmo-journal.txt");
       },
       "ist eine symbolische Verkn\xC3\xBCpfung; das Journal muss eine eigene Datei sein"},
      {"a folder", [](TMemoryFileSystem& b, const std::string&) { b.AddDirectory(FromUtf8(kJournal)); },
       "ist keine regul\xC3\xA4re Datei"},
      {"a FIFO", [](TMemoryFileSystem& b, const std::string&) { b.AddSpecial(FromUtf8(kJournal)); },
       "ist keine regul\xC3\xA4re Datei"},
      {"a journal that cannot be read",
       [](TMemoryFileSystem& b, const std::string&) {
         b.AddFile(kJournal, JournalHeader());
         b.MakeUnreadable(FromUtf8(kJournal));
       },
       "kann nicht gelesen werden: Zugriff verweigert"},
  };
  for (const TCase& c : cases) {
    for (const TMode mode : kModes) {
      SCOPED_TRACE(std::string(c.Name) + ", " + NameOf(mode));
      TMemoryFileSystem book;
      WriteBook(book);
      c.Make(book, noise);
      const auto before = StateOf(book);
      const TOutcome refused = RunIn(mode, book);
      EXPECT_FALSE(refused.Ok);
      EXPECT_EQ(refused.Out, Lines({"Die Datei \"trelmo-journal.txt\" kann nicht als Journal dienen, das Buch wird nicht "
                                    "bearbeitet!"}));
      EXPECT_EQ(refused.Err, Lines({"trelmo: trelmo-journal.txt: " + c.Cause}));
      EXPECT_EQ(refused.Beeps, 1);
      EXPECT_EQ(refused.KeyWaits, 0);
      EXPECT_EQ(StateOf(book), before);
    }
  }
}

// A journal whose first line ends in CR LF (edited on Windows) or that is
// the first line alone is a journal: the run appends to it.
TEST(BookJournal, TheFirstLineInAnyLineEndIsAJournal) {
  for (const std::string& journal : {std::string("Trelmo-Journal 1\r\n"), std::string("Trelmo-Journal 1")}) {
    TMemoryFileSystem book;
    WriteBook(book);
    book.AddFile(kJournal, journal);
    EXPECT_TRUE(RunIn(TMode::Run, book).Ok);
    // Appended to, a version 1 journal says version 2.
    EXPECT_EQ(book.Bytes(kJournal).rfind("Trelmo-Journal 2" + journal.substr(16), 0), 0u);
    EXPECT_NE(book.Bytes(kJournal).find("\nLauf\n"), std::string::npos);
  }
  EXPECT_TRUE(StartsAsJournal("Trelmo-Journal 1\n"));
  EXPECT_TRUE(StartsAsJournal("Trelmo-Journal 2\r\n"));
  EXPECT_FALSE(StartsAsJournal("Trelmo-Journal 1 \n"));
  EXPECT_FALSE(StartsAsJournal("Trelmo-Journal"));
  EXPECT_FALSE(StartsAsJournal(""));
}

// The undo on a medium that refuses every write (a CD, a write-protected
// card): the first refused write is reported once, with its cause, and the
// undo ends there; no beep and key wait per change, failure, the book and
// its journal as they were.
TEST(UndoReadOnly, AMediumThatCannotBeWrittenIsReportedOnceAndEndsTheUndo) {
  const int64_t every = TFault::kEveryCall;
  const int readOnly = SystemErrorCode(K::ReadOnly);
  for (const bool playlist : {false, true}) {
    SCOPED_TRACE(playlist ? "renames and a playlist" : "renames");
    TMemoryFileSystem book;
    WriteRenamedBook(book, playlist);
    const auto before = StateOf(book);
    TFaultFileSystem files(book);
    for (const F operation : {F::Link, F::Move, F::Replace, F::Commit, F::Delete, F::Write, F::SetAttributes})
      files.Add({operation, u"", every, readOnly});
    const TOutcome undo = RunIn(TMode::Undo, files);
    EXPECT_FALSE(undo.Ok);
    EXPECT_EQ(undo.Beeps, 1);
    EXPECT_EQ(undo.KeyWaits, 1);
    EXPECT_EQ(undo.Out,
              Problem("Das Buch \"ncc.html\" liegt auf einem Datentr\xC3\xA4ger, der nicht beschrieben werden kann; "
                      "das R\xC3\xBC" "ckg\xC3\xA4ngigmachen endet hier, (Taste)...") +
                  Lines({"", "\xC3\x84nderungen r\xC3\xBC" "ckg\xC3\xA4ngig gemacht: 0",
                         "\xC3\x84nderungen abgelehnt: 1",
                         "Es traten Fehler beim R\xC3\xBC" "ckg\xC3\xA4ngigmachen der \xC3\x84nderungen an "
                         "\"ncc.html\" auf!"}));
    // One cause line: the file whose write was refused, and why.
    EXPECT_EQ(undo.Err.find("trelmo: "), 0u) << undo.Err;
    EXPECT_NE(undo.Err.find(": Der Datentr\xC3\xA4ger ist schreibgesch\xC3\xBCtzt" + LineBreak()), std::string::npos)
        << undo.Err;
    EXPECT_EQ(undo.Err.find('\n'), undo.Err.size() - 1) << undo.Err;
    EXPECT_EQ(StateOf(book), before);

    // Writable again, the undo goes through.
    const TOutcome again = RunIn(TMode::Undo, book);
    EXPECT_TRUE(again.Ok) << again.Out << again.Err;
    EXPECT_FALSE(book.Has(FromUtf8(kJournal)));
    EXPECT_TRUE(book.Has(u"a.mp3"));
  }
}

// A write refused for another reason (a read error of one file) is still
// refused change by change: the others are reverted.
TEST(UndoReadOnly, OtherRefusalsStayPerChange) {
  TMemoryFileSystem book;
  WriteRenamedBook(book);
  TFaultFileSystem files(book);
  files.Add({F::Link, u"b.mp3", TFault::kEveryCall, SystemErrorCode(K::IoError)});
  const TOutcome undo = RunIn(TMode::Undo, files);
  EXPECT_FALSE(undo.Ok);
  EXPECT_NE(undo.Out.find("\xC3\x84nderungen r\xC3\xBC" "ckg\xC3\xA4ngig gemacht: 1"), std::string::npos) << undo.Out;
  EXPECT_NE(undo.Out.find("\xC3\x84nderungen abgelehnt: 1"), std::string::npos) << undo.Out;
  EXPECT_TRUE(book.Has(u"a.mp3"));
  EXPECT_TRUE(book.Has(u"2_Ende.mp3"));
}

}  // namespace
}  // namespace trelmo
