// The renamer stopped the way a power cut or Ctrl+C would stop it: run in a
// forked child on the real file system, behind a wrapper that kills the
// child at a chosen file operation. Afterwards every SMIL file names an MP3
// file that exists (with hard links), no recording is lost, and the next
// start takes back what the stopped run left half done, so that a second
// run completes the book and an undo gives it back as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
#include "common/FaultFileSystem.h"
#include "common/ForkedChild.h"
#include "common/TestUtil.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;
using test::TFault;
using test::TFaultFileSystem;
using F = TFileOperation;

const std::string kLoaded = "Lade \"ncc.html\"...OK." + LineBreak();

bool RunKilledAt(const fs::path& dir, const TFault& kill, bool after) {
  return KilledInChild(kill, after, [&](TFileSystem& files) { RunRenamerOn(files, BookDir(dir)); });
}

void WriteSmallBook(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html",
                 Ncc(Anchor("n.smil#x", "Anmerkungen") + Anchor("a.smil#x", "Kapitel") + Anchor("b.smil#x", "Ende")));
  test::WriteAll(dir / "n.smil", Smil({"n.mp3"}));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3", "n.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3", "n.mp3"}, "\n"));
  for (const std::string name : {"n.mp3", "a.mp3", "b.mp3"}) test::WriteAll(dir / name, Audio(name));
}

// Killed before and after every file operation in turn, on a small book.
TEST(RenamerKill, StoppedAtAnyOperationTheBookStaysConsistent) {
  for (const bool after : {false, true}) {
    int call = 1;
    for (; call < 500; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      WriteSmallBook(dir.path());
      const bool killed = RunKilledAt(dir.path(), {F::None, u"", call, 0}, after);
      ExpectEverySourceExists(dir.path());
      std::set<std::string> recordings;
      for (const std::string& name : FileNames(dir.path()))
        if (EndsWith(name, ".mp3")) recordings.insert(test::ReadAll(dir / name));
      EXPECT_EQ(recordings, (std::set<std::string>{Audio("a.mp3"), Audio("b.mp3"), Audio("n.mp3")}));
      if (!killed) {
        // The run outlived the plan: every operation has been interrupted once.
        EXPECT_TRUE(fs::exists(dir / "3_Ende.mp3"));
        break;
      }
    }
    EXPECT_GT(call, 20);
    EXPECT_LT(call, 500);
  }
}

// What the next start says before it loads the book: at most the line of a
// stopped run taken back. Returns the rest.
std::string AfterRecovery(const std::string& out) {
  const std::string line = "\xC3\x84nderungen eines abgebrochenen Laufs zur\xC3\xBC" "ckgenommen: ";
  if (out.compare(0, line.size(), line) != 0) return out;
  const size_t end = out.find('\n');
  return end == std::string::npos ? std::string() : out.substr(end + 1);
}

// Writes what TreeOf read into the empty folder `dir`.
void RestoreTree(const fs::path& dir, const std::map<std::string, std::pair<std::string, mode_t>>& tree) {
  for (const auto& [name, file] : tree) {
    test::WriteAll(dir / name, file.first);
    fs::permissions(dir / name, static_cast<fs::perms>(file.second & 07777));
  }
}

// The small book, after a run was stopped or failed: the run on `files`
// completes it, a further run changes nothing, and the undo gives back
// `before`. Returns what the first of those runs said.
std::string ExpectCompletedThenGivenBack(TFileSystem& files, const fs::path& dir,
                                         const std::map<std::string, std::pair<std::string, mode_t>>& before) {
  const String book = BookDir(dir);
  const std::string said = RunRenamerOn(files, book);
  EXPECT_TRUE(EndsWith(said, Summary(3, 0, dir.string() + "/ncc.html"))) << said;
  ExpectEverySourceExists(dir);
  EXPECT_EQ(NamesEndingIn(files, book, ".mp3"),
            (std::set<std::string>{"1_Anmerkungen.mp3", "2_Kapitel.mp3", "3_Ende.mp3"}));
  EXPECT_EQ(Sources(test::ReadAll(dir / "a.smil")), (std::vector<std::string>{"2_Kapitel.mp3", "1_Anmerkungen.mp3"}));
  const auto completed = TreeOf(dir);
  const std::string further = RunRenamerOn(files, book);
  EXPECT_TRUE(EndsWith(further, Summary(3, 0, dir.string() + "/ncc.html"))) << further;
  EXPECT_EQ(TreeOf(dir), completed);
  TRecordingConsole console;
  EXPECT_TRUE(RunUndo(files, console, BookIn(book))) << console.Out();
  EXPECT_EQ(TreeOf(dir), before);
  return said;
}

// A volume without hard links (FAT, exFAT): every link is refused as the
// kernel refuses it there, so the run moves each recording and then names
// the new SMIL text over its file. A stop between the two leaves the SMIL
// file naming a name that is gone; the next start takes the part back, the
// second run completes the book, and the undo gives back every byte, name
// and permission bit.
TEST(RenamerKill, WithoutHardLinksTheNextStartRepairsAStoppedRun) {
  const std::vector<TFault> noLinks{{F::Link, u"", TFault::kEveryCall, EPERM}};
  int repaired = 0;
  for (const bool after : {false, true}) {
    int call = 1;
    for (; call < 500; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      WriteSmallBook(dir.path());
      const auto before = TreeOf(dir.path());
      const String book = BookDir(dir.path());
      const bool killed = KilledInChild({F::None, u"", call, 0}, after,
                                        [&](TFileSystem& files) { RunRenamerOn(files, book); }, noLinks);
      std::set<std::string> recordings;
      for (const std::string& name : FileNames(dir.path()))
        if (EndsWith(name, ".mp3")) recordings.insert(test::ReadAll(dir / name));
      EXPECT_EQ(recordings, (std::set<std::string>{Audio("a.mp3"), Audio("b.mp3"), Audio("n.mp3")}));

      TRealFileSystem disk;
      TFaultFileSystem files(disk, noLinks);
      {
        // An undo straight after the stop, on a copy, gives the book back
        // as well.
        test::TempDir copy;
        RestoreTree(copy.path(), TreeOf(dir.path()));
        TRecordingConsole console;
        EXPECT_TRUE(RunUndo(files, console, BookIn(BookDir(copy.path())))) << console.Out();
        EXPECT_EQ(TreeOf(copy.path()), before);
      }
      const std::string second = ExpectCompletedThenGivenBack(files, dir.path(), before);
      if (second != AfterRecovery(second)) ++repaired;
      // Only the line of the part taken back comes before the run's own.
      EXPECT_EQ(AfterRecovery(second), "Lade \"" + dir.path().string() + "/ncc.html\"...OK." + LineBreak() +
                                           Summary(3, 0, dir.path().string() + "/ncc.html"));
      if (!killed || HasFailure()) break;
    }
    EXPECT_GT(call, 10);
    EXPECT_LT(call, 500);
  }
  // Some stops fell inside a journaled part.
  EXPECT_GT(repaired, 5);
}

// The preview only tells what the next start would take back; a stopped
// part whose files were changed by hand since is refused, not guessed at,
// and the book is then left alone.
TEST(RenamerKill, AStoppedPartIsShownByThePreviewAndRefusedWhenChangedSince) {
  const std::vector<TFault> noLinks{{F::Link, u"", TFault::kEveryCall, EPERM}};
  test::TempDir dir;
  WriteSmallBook(dir.path());
  const String book = BookDir(dir.path());
  // Stopped right after the first recording's move, before its SMIL
  // files were named over.
  ASSERT_TRUE(KilledInChild({F::Move, u"", 1, 0}, true, [&](TFileSystem& files) { RunRenamerOn(files, book); },
                            noLinks));
  ASSERT_TRUE(fs::exists(dir / "trelmo-journal.txt"));
  const auto stopped = TreeOf(dir.path());

  TRealFileSystem disk;
  TFaultFileSystem files(disk, noLinks);
  {
    TRecordingConsole console;
    RunRenamer(files, console, TRunOptions{.Book = BookIn(book), .Preview = true});
    // Each change it would take back, then the count, then the run's own
    // preview.
    const std::string out = console.Out();
    const size_t line = out.find("Vorschau: \xC3\x84nderungen eines abgebrochenen Laufs w\xC3\xBCrden zur\xC3\xBC"
                                 "ckgenommen: 1\n");
    EXPECT_LT(out.find("1_Anmerkungen.mp3\" -> \""), line) << out;
    EXPECT_LT(line, out.find("Lade ")) << out;
    // The run's preview looks at the book as the taking back leaves it:
    // every section can be renamed, none misses its recording.
    const std::string run = out.substr(line);
    EXPECT_EQ(run.find("(Taste)"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(run, Summary(3, 0, dir.path().string() + "/ncc.html"))) << out;
    EXPECT_EQ(TreeOf(dir.path()), stopped);
  }
  test::WriteAll(dir / "a.smil", Smil({"a.mp3", "n.mp3"}) + "<!-- von Hand -->");
  const auto edited = TreeOf(dir.path());
  TRecordingConsole console;
  EXPECT_FALSE(RunRenamer(files, console, TRunOptions{.Book = BookIn(book)}));
  EXPECT_NE(console.Out().find("Der abgebrochene Lauf kann nicht zur\xC3\xBC" "ckgenommen werden, das Buch \"" +
                               dir.path().string() + "/ncc.html\" wird nicht bearbeitet!\n"),
            std::string::npos)
      << console.Out();
  EXPECT_EQ(console.Out().find("Lade "), std::string::npos) << console.Out();
  EXPECT_EQ(TreeOf(dir.path()), edited);
}

// The taking back is stopped in turn, before and after each of its file
// operations: the start after that finds the same part in the journal and
// completes it, the run completes the book, and /R gives back every byte.
TEST(RenamerKill, ATakingBackStoppedAnywhereIsCompletedByTheNextStart) {
  const std::vector<TFault> noLinks{{F::Link, u"", TFault::kEveryCall, EPERM}};
  std::map<std::string, std::pair<std::string, mode_t>> original;
  std::map<std::string, std::pair<std::string, mode_t>> stopped;
  {
    test::TempDir dir;
    WriteSmallBook(dir.path());
    original = TreeOf(dir.path());
    // Two recordings moved, the second one's SMIL files not yet named over.
    ASSERT_TRUE(KilledInChild({F::Move, u"", 2, 0}, true,
                              [&](TFileSystem& files) { RunRenamerOn(files, BookDir(dir.path())); }, noLinks));
    stopped = TreeOf(dir.path());
  }
  for (const bool after : {false, true}) {
    int call = 1;
    for (; call < 300; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      RestoreTree(dir.path(), stopped);
      const String book = BookDir(dir.path());
      const bool killed = KilledInChild({F::None, u"", call, 0}, after,
                                        [&](TFileSystem& files) { RunRenamerOn(files, book); }, noLinks);
      TRealFileSystem disk;
      TFaultFileSystem files(disk, noLinks);
      ExpectCompletedThenGivenBack(files, dir.path(), original);
      if (!killed || HasFailure()) break;
    }
    EXPECT_GT(call, 10);
    EXPECT_LT(call, 300);
  }
}

// Not a stop but the same state: a SMIL file's save fails and the disk then
// refuses to give the moved recording its old name back. The run says so
// and ends with the part left in the journal; the next start takes it back
// and completes the book, and /R gives back every byte.
TEST(RenamerKill, APartThatCannotBeTakenBackIsLeftForTheNextStart) {
  test::TempDir dir;
  WriteSmallBook(dir.path());
  const auto before = TreeOf(dir.path());
  const String book = BookDir(dir.path());
  TRealFileSystem disk;
  // n.mp3 is moved, n.smil's save fails, and the move back (the second
  // move that names the new name) fails too.
  TFaultFileSystem failing(disk, {{F::Link, u"", TFault::kEveryCall, EPERM},
                                  {F::Commit, book + u"n.smil", 1, EIO},
                                  {F::Move, book + u"1_Anmerkungen.mp3", 2, EIO}});
  {
    TRecordingConsole console;
    EXPECT_FALSE(RunRenamer(failing, console, TRunOptions{.Book = BookIn(book)}));
    EXPECT_NE(console.Out().find("lie\xC3\x9F" "en sich nach einem Fehler nicht ganz zur\xC3\xBC" "cknehmen; der "
                                 "n\xC3\xA4" "chste Start nimmt sie zur\xC3\xBC" "ck, (Taste)..."),
              std::string::npos)
        << console.Out();
  }
  EXPECT_TRUE(fs::exists(dir / "1_Anmerkungen.mp3"));
  EXPECT_FALSE(fs::exists(dir / "n.mp3"));

  TFaultFileSystem files(disk, {{F::Link, u"", TFault::kEveryCall, EPERM}});
  const std::string second = ExpectCompletedThenGivenBack(files, dir.path(), before);
  EXPECT_NE(second, AfterRecovery(second));
}

// A scratch folder on tmpfs where there is one: the crash test below saves
// thousands of SMIL files, and each save is flushed to disk.
class TScratchBook {
 public:
  TScratchBook() {
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/trelmo-crash.XXXXXX"
                                                       : (fs::temp_directory_path() / "trelmo-crash.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TScratchBook() {
    std::error_code ec;
    fs::remove_all(fPath, ec);
  }
  TScratchBook(const TScratchBook&) = delete;
  TScratchBook& operator=(const TScratchBook&) = delete;
  const fs::path& path() const { return fPath; }

 private:
  fs::path fPath;
};

constexpr int kCrashSections = 200;

std::string SectionTitle(int k) { return "Kapitel " + std::to_string(k); }
std::string SectionName(int k) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", k);
  return std::string(number) + "_Kapitel_" + std::to_string(k) + ".mp3";
}

// "s001": formatted at once, since GCC 12's restrict check misreads a
// literal joined to a temporary string in an optimised build.
std::string SectionId(int k) {
  char id[8];
  std::snprintf(id, sizeof id, "s%03d", k);
  return id;
}

// Sections s001..s200; every tenth recording is also played by a note
// body in notes.smil. Every twentieth SMIL file and notes.smil are
// write-protected: the run makes them writable before it writes them.
void WriteLargeBook(const fs::path& dir) {
  std::string body;
  std::vector<std::string> notes;
  for (int k = 1; k <= kCrashSections; ++k) {
    const std::string id = SectionId(k);
    body += Anchor(id + ".smil#t", SectionTitle(k));
    test::WriteAll(dir / (id + ".smil"), Smil({id + ".mp3"}));
    test::WriteAll(dir / (id + ".mp3"), Audio(id + ".mp3"));
    if (k % 10 == 0) notes.push_back(id + ".mp3");
    if (k % 20 == 0) fs::permissions(dir / (id + ".smil"), fs::perms::owner_read | fs::perms::group_read);
  }
  test::WriteAll(dir / "ncc.html", Ncc(body));
  std::string noteText = Smil({});
  std::string pars;
  for (const std::string& n : notes) pars += "<par><audio src=\"" + n + "\" id=\"n\"/></par>\r\n";
  noteText.insert(noteText.find("</seq>"), pars);
  test::WriteAll(dir / "notes.smil", noteText);
  fs::permissions(dir / "notes.smil", fs::perms::owner_read);
}

// A run over a book of 200 sections killed at many moments (sampled over
// the whole run and at a middle call of each kind of operation that
// changes the book): after each kill the book is consistent, and a second
// run completes it.
TEST(RenamerKill, KilledAnywhereInALargeBookASecondRunCompletesIt) {
  const std::vector<F> kinds = {F::SetAttributes, F::Read, F::Link, F::Replace, F::Flush, F::Commit, F::Delete};
  std::map<F, int64_t> calls;
  int64_t all = 0;
  {
    TScratchBook probe;
    WriteLargeBook(probe.path());
    TRealFileSystem disk;
    TFaultFileSystem files(disk);
    EXPECT_EQ(RunRenamerOn(files, BookDir(probe.path())), "Lade \"" + probe.path().string() + "/ncc.html\"...OK." + LineBreak() +
                                                          Summary(kCrashSections, 0, probe.path().string() + "/ncc.html"));
    for (F kind : kinds) calls[kind] = files.CallCount(kind);
    all = static_cast<int64_t>(files.Calls().size());
  }
  ASSERT_GT(all, 4 * kCrashSections);

  struct TKill {
    TFault Fault;
    bool After;
  };
  std::vector<TKill> kills;
  constexpr int kSpread = 16;
  for (int i = 0; i < kSpread; ++i) kills.push_back({{F::None, u"", 1 + all * i / kSpread + i % 7, 0}, i % 2 == 1});
  for (F kind : kinds) kills.push_back({{kind, u"", calls[kind] / 2 + 1, 0}, false});
  for (F kind : kinds) kills.push_back({{kind, u"", calls[kind] / 2 + 1, 0}, true});

  int killed = 0;
  for (const TKill& kill : kills) {
    SCOPED_TRACE(std::string(OperationName(kill.Fault.Operation)) + ", call " + std::to_string(kill.Fault.Occurrence) +
                 (kill.After ? ", after it" : ", before it"));
    TScratchBook book;
    WriteLargeBook(book.path());
    TRealFileSystem disk;
    const TBookState before(disk, BookDir(book.path()));
    ASSERT_TRUE(RunKilledAt(book.path(), kill.Fault, kill.After));
    ++killed;
    before.ExpectConsistent();

    test::ScopedChdir here(book.path());
    // A stop inside a journaled part is taken back first, so that no
    // recording keeps the second name the stopped run gave it.
    EXPECT_EQ(AfterRecovery(RunRenamerOn(disk)), kLoaded + Summary(kCrashSections, 0));
    before.ExpectConsistent();
    EXPECT_EQ(NamesEndingIn(disk, String(), ".mp3").size(), static_cast<size_t>(kCrashSections));
    for (int k = 1; k <= kCrashSections; ++k) {
      const std::string id = SectionId(k);
      ASSERT_EQ(Sources(test::ReadAll(book.path() / (id + ".smil"))), std::vector<std::string>{SectionName(k)}) << id;
      EXPECT_EQ(test::ReadAll(book.path() / SectionName(k)), Audio(id + ".mp3"));
    }
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(killed, static_cast<int>(kills.size()));
}

}  // namespace
}  // namespace trelmo
