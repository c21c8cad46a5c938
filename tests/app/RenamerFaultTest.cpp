// What a failing or interrupted file operation does to a book: the renamer
// run inside the test process with the platform's fault seam armed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Trelmo.h"
#include "common/ForkedChild.h"
#include "common/TestUtil.h"
#include "platform/FaultInjection.h"
#include "platform/StringList.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

const std::string kLoaded = "Lade \"ncc.html\"...OK.\r\n";

// One section "Anmerkungen" whose recording n.mp3 is also named by the
// note body in a.smil, which no anchor reaches.
void WriteNotesBook(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("n.smil#x", "Anmerkungen")));
  test::WriteAll(dir / "n.smil", Smil({"n.mp3"}));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3", "n.mp3"}));
  test::WriteAll(dir / "n.mp3", Audio("n.mp3"));
  test::WriteAll(dir / "a.mp3", Audio("a.mp3"));
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : FileNames(dir)) files[name] = test::ReadAll(dir / name);
  return files;
}

// Runs the renamer on ncc.html in `dir` with `plans` armed (several
// operations may fail in one run); returns the console output.
std::string RunArmedAll(const fs::path& dir, const std::vector<TFaultPlan>& plans) {
  test::ScopedChdir here(dir);
  InputFile = u"ncc.html";
  InputDir = u"";
  TCapturedConsole console;
  ArmFaults(plans);
  RunRenamer();
  DisarmFault();
  return console.Finish();
}

std::string RunArmed(const fs::path& dir, const TFaultPlan& plan) { return RunArmedAll(dir, {plan}); }

// The body of a child process (see test::RunInChild) that runs the renamer
// on ncc.html in `dir` until `plan` kills it; 0 when the run outlived the
// plan. The console goes nowhere: the child makes no folder to catch it in.
int RunKillable(const fs::path& dir, const TFaultPlan& plan) {
  if (chdir(dir.c_str()) != 0) return 3;
  InputFile = u"ncc.html";
  InputDir = u"";
  TCapturedConsole console("/dev/null");
  ArmFault(plan);
  RunRenamer();
  return 0;
}

TEST(RenamerFaults, AFailedSaveAfterTheRenameLeavesTheBookAsItWas) {
  const struct {
    const char* Name;
    TFaultPlan Plan;
    std::string FailingSmil;
  } cases[] = {
      {"the section's own SMIL file cannot be written", {TFileOperation::Write, 1, ENOSPC}, "n.smil"},
      {"the section's own SMIL file cannot be flushed", {TFileOperation::Flush, 1, EIO}, "n.smil"},
      {"the section's own SMIL file cannot replace the old one", {TFileOperation::Replace, 1, EACCES}, "n.smil"},
      {"the temporary file cannot be created", {TFileOperation::TempCreate, 1, EDQUOT}, "n.smil"},
      {"the note body's SMIL file cannot be written: the first is put back", {TFileOperation::Write, 2, ENOSPC},
       "a.smil"},
      {"the note body's SMIL file cannot replace the old one", {TFileOperation::Replace, 2, EROFS}, "a.smil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteNotesBook(dir.path());
    const auto before = Snapshot(dir.path());
    const std::string out = RunArmed(dir.path(), c.Plan);
    EXPECT_EQ(AfterBanner(out), kLoaded + SmilFailed(c.FailingSmil) + Summary(0, 1));
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(RenamerFaults, WithoutHardLinksTheFileIsRenamedInstead) {
  for (const int error : {EPERM, EXDEV, ENOTSUP, ENOSYS}) {
    SCOPED_TRACE(error);
    test::TempDir dir;
    WriteNotesBook(dir.path());
    const std::string out = RunArmed(dir.path(), {TFileOperation::Link, 1, error});
    EXPECT_EQ(AfterBanner(out), kLoaded + Summary(1, 0));
    EXPECT_EQ(test::ReadAll(dir / "1_Anmerkungen.mp3"), Audio("n.mp3"));
    EXPECT_FALSE(fs::exists(dir / "n.mp3"));
    EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({"a.mp3", "1_Anmerkungen.mp3"}));
  }
}

TEST(RenamerFaults, ALinkFailureOfAnotherKindIsARenameFailure) {
  test::TempDir dir;
  WriteNotesBook(dir.path());
  const auto before = Snapshot(dir.path());
  const std::string out = RunArmed(dir.path(), {TFileOperation::Link, 1, EIO});
  EXPECT_EQ(AfterBanner(out), kLoaded + RenameFailed("n.mp3", "1_Anmerkungen.mp3") + Summary(0, 1));
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(RenamerFaults, AnOldNameThatCannotBeRemovedStaysAsASecondName) {
  test::TempDir dir;
  WriteNotesBook(dir.path());
  const std::string out = RunArmed(dir.path(), {TFileOperation::Unlink, 1, EBUSY});
  EXPECT_EQ(AfterBanner(out), kLoaded + Summary(1, 0));
  EXPECT_EQ(test::ReadAll(dir / "n.mp3"), Audio("n.mp3"));
  EXPECT_EQ(test::ReadAll(dir / "1_Anmerkungen.mp3"), Audio("n.mp3"));
  EXPECT_EQ(test::ReadAll(dir / "n.smil"), Smil({"1_Anmerkungen.mp3"}));
}

// A book of three sections whose middle recording is also played by a note
// body in notes.smil, which no anchor reaches.
void WriteThreeSectionBook(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", "Anfang") + Anchor("b.smil#x", "Mitte") +
                                       Anchor("c.smil#x", "Schluss")));
  for (const std::string name : {"a", "b", "c"}) {
    test::WriteAll(dir / (name + ".smil"), Smil({name + ".mp3"}));
    test::WriteAll(dir / (name + ".mp3"), Audio(name + ".mp3"));
  }
  test::WriteAll(dir / "notes.smil", Smil({"b.mp3"}));
}

// What a book is before a run, to tell afterwards whether it is still
// consistent: the recordings (by inode and content) and, for every SMIL
// file, its text and the recording each of its audio sources plays.
class TBookState {
 public:
  explicit TBookState(const fs::path& dir) : fDir(dir) {
    for (const std::string& name : FileNames(dir)) {
      if (fs::path(name).extension() == ".mp3") {
        fRecordings.insert(Recording(dir / name));
      } else if (fs::path(name).extension() == ".smil") {
        const std::string text = test::ReadAll(dir / name);
        std::vector<std::string> played;
        for (const std::string& src : Sources(text)) played.push_back(test::ReadAll(dir / src));
        fSmil[name] = {text, played};
      }
    }
  }

  // Every SMIL file is whole and still plays its recordings in order (so it
  // is its old text or that text with names replaced), every name it gives
  // exists, no recording is lost and no temporary file is left.
  void ExpectConsistent() const {
    std::set<std::pair<uintmax_t, std::string>> recordings;
    for (const auto& entry : fs::directory_iterator(fDir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".trelmo-tmp"), std::string::npos) << "left behind: " << name;
      if (entry.path().extension() == ".mp3") recordings.insert(Recording(entry.path()));
    }
    EXPECT_EQ(recordings, fRecordings);
    for (const auto& [name, old] : fSmil) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::is_regular_file(fDir / name));
      const std::string text = test::ReadAll(fDir / name);
      TStringList list;
      ASSERT_NO_THROW(list.LoadFromBytes(text));
      EXPECT_EQ(MaskSources(text), MaskSources(old.Text));
      const std::vector<std::string> sources = Sources(text);
      ASSERT_EQ(sources.size(), old.Played.size());
      for (size_t i = 0; i < sources.size(); ++i) {
        ASSERT_TRUE(fs::is_regular_file(fDir / sources[i])) << "names the missing " << sources[i];
        EXPECT_EQ(test::ReadAll(fDir / sources[i]), old.Played[i]) << sources[i];
      }
    }
  }

  // The audio sources in order (found by hand: std::regex is slow enough
  // under the sanitizers to dominate the crash test).
  static std::vector<std::string> Sources(const std::string& text) {
    std::vector<std::string> found;
    const std::string mark = "<audio src=\"";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      at += mark.size();
      const size_t end = text.find('"', at);
      if (end == std::string::npos) break;
      found.push_back(text.substr(at, end - at));
      at = end;
    }
    return found;
  }

 private:
  struct TSmilFile {
    std::string Text;
    std::vector<std::string> Played;
  };

  static std::pair<uintmax_t, std::string> Recording(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return {static_cast<uintmax_t>(st.st_ino), test::ReadAll(path)};
  }
  static std::string MaskSources(const std::string& text) {
    std::string masked;
    const std::string mark = "<audio src=\"";
    size_t from = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, from)) {
      at += mark.size();
      const size_t end = text.find('"', at);
      if (end == std::string::npos) break;
      masked.append(text, from, at - from);
      from = end;
    }
    return masked + text.substr(from);
  }

  fs::path fDir;
  std::set<std::pair<uintmax_t, std::string>> fRecordings;
  std::map<std::string, TSmilFile> fSmil;
};

// Every file operation of a run failing in turn, on the three-section book
// (its clean run: a.smil, b.smil with notes.smil, c.smil, each linked,
// saved and unlinked in that order). Reads: 1 the NCC file, 2-5 the SMIL
// files for the index, then per section the audio lookup and the SMIL
// file(s) to change (6-7 a, 8-10 b, 11-12 c).
TEST(RenamerFaults, EveryFailingOperationGivesItsMessageAndLeavesTheBookConsistent) {
  const std::string clean = kLoaded + Summary(3, 0);
  const std::string loadFailed =
      "Lade \"ncc.html\"...Fehler!\r\nEs trat ein Fehler beim Laden der Indatei \"ncc.html\" auf!\r\n";
  using F = TFileOperation;
  const struct {
    std::vector<TFaultPlan> Plans;
    std::string Output;
    std::set<std::string> Mp3Names;
  } cases[] = {
      // Attributes are cleared on the NCC file and each SMIL file; a failure goes unreported.
      {{{F::SetAttributes, 1, EACCES}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      {{{F::SetAttributes, 3, EPERM}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      // Reads.
      {{{F::Read, 1, EIO}}, loadFailed, {"a.mp3", "b.mp3", "c.mp3"}},
      {{{F::Read, 2, EIO}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      {{{F::Read, 3, EIO}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      {{{F::Read, 4, EIO}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      {{{F::Read, 5, EIO}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      {{{F::Read, 6, EIO}}, kLoaded + NoMp3("a.smil") + Summary(2, 1), {"a.mp3", "1_Mitte.mp3", "2_Schluss.mp3"}},
      {{{F::Read, 7, EACCES}}, kLoaded + SmilFailed("a.smil") + Summary(2, 1), {"a.mp3", "1_Mitte.mp3", "2_Schluss.mp3"}},
      {{{F::Read, 9, EIO}}, kLoaded + SmilFailed("b.smil") + Summary(2, 1), {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Read, 10, EIO}}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Read, 12, EIO}}, kLoaded + SmilFailed("c.smil") + Summary(2, 1), {"1_Anfang.mp3", "2_Mitte.mp3", "c.mp3"}},
      // The new name as a second link.
      {{{F::Link, 2, EIO}}, kLoaded + RenameFailed("b.mp3", "2_Mitte.mp3") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Link, 3, ENOSPC}}, kLoaded + RenameFailed("c.mp3", "3_Schluss.mp3") + Summary(2, 1),
       {"1_Anfang.mp3", "2_Mitte.mp3", "c.mp3"}},
      // Without hard links: a plain rename, and its failure.
      {{{F::Link, 2, EPERM}}, clean, {"1_Anfang.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
      {{{F::Link, 2, EPERM}, {F::Rename, 1, EACCES}}, kLoaded + RenameFailed("b.mp3", "2_Mitte.mp3") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      // ... and a failed save after it, undone by renaming back.
      {{{F::Link, 2, EXDEV}, {F::Write, 3, ENOSPC}}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      // The temporary file, its bytes, the flush and the final replace of each save.
      {{{F::TempCreate, 1, EDQUOT}}, kLoaded + SmilFailed("a.smil") + Summary(2, 1),
       {"a.mp3", "1_Mitte.mp3", "2_Schluss.mp3"}},
      {{{F::TempCreate, 3, ENOSPC}}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Write, 2, ENOSPC}}, kLoaded + SmilFailed("b.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Write, 4, EIO}}, kLoaded + SmilFailed("c.smil") + Summary(2, 1), {"1_Anfang.mp3", "2_Mitte.mp3", "c.mp3"}},
      {{{F::Flush, 1, EIO}}, kLoaded + SmilFailed("a.smil") + Summary(2, 1), {"a.mp3", "1_Mitte.mp3", "2_Schluss.mp3"}},
      {{{F::Flush, 3, EIO}}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Replace, 2, EROFS}}, kLoaded + SmilFailed("b.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      {{{F::Replace, 3, EACCES}}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Schluss.mp3"}},
      // notes.smil fails and so does putting b.smil back: b.smil names the
      // new name, notes.smil the old one, and the recording keeps both.
      {{{F::Replace, 3, ENOSPC}, {F::Replace, 4, ENOSPC}}, kLoaded + SmilFailed("notes.smil") + Summary(2, 1),
       {"1_Anfang.mp3", "b.mp3", "2_Mitte.mp3", "2_Schluss.mp3"}},
      // The old name cannot be removed: it stays as a second name.
      {{{F::Unlink, 2, EBUSY}}, clean, {"1_Anfang.mp3", "b.mp3", "2_Mitte.mp3", "3_Schluss.mp3"}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const TFaultPlan& p : c.Plans)
      name += std::to_string(static_cast<int>(p.Operation)) + "#" + std::to_string(p.FailOnCall) + " errno " +
              std::to_string(p.ErrorNumber) + "; ";
    SCOPED_TRACE(name);
    test::TempDir dir;
    WriteThreeSectionBook(dir.path());
    const TBookState before(dir.path());
    const std::string out = RunArmedAll(dir.path(), c.Plans);
    EXPECT_EQ(AfterBanner(out), c.Output);
    before.ExpectConsistent();
    std::set<std::string> mp3;
    for (const std::string& file : FileNames(dir.path()))
      if (fs::path(file).extension() == ".mp3") mp3.insert(file);
    EXPECT_EQ(mp3, c.Mp3Names);
  }
}

// The process killed at every file operation in turn, the way a power cut
// or Ctrl+C would stop it: afterwards every SMIL file names an MP3 file that
// exists and no recording is lost.
TEST(RenamerFaults, StoppedAtAnyOperationTheBookStaysConsistent) {
  int call = 1;
  for (; call < 500; ++call) {
    SCOPED_TRACE(call);
    test::TempDir dir;
    WriteNotesBook(dir.path());
    test::WriteAll(dir / "ncc.html",
                   Ncc(Anchor("n.smil#x", "Anmerkungen") + Anchor("a.smil#x", "Kapitel") + Anchor("b.smil#x", "Ende")));
    test::WriteAll(dir / "b.smil", Smil({"b.mp3", "n.mp3"}, "\n"));
    test::WriteAll(dir / "b.mp3", Audio("b.mp3"));
    const int status = test::RunInChild([&] { return RunKillable(dir.path(), {TFileOperation::Any, call, 0}); });
    ASSERT_NE(status, -1);
    ExpectEverySourceExists(dir.path());
    std::set<std::string> recordings;
    for (const std::string& name : FileNames(dir.path()))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".mp3") recordings.insert(test::ReadAll(dir / name));
    EXPECT_EQ(recordings, (std::set<std::string>{Audio("a.mp3"), Audio("b.mp3"), Audio("n.mp3")}));
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // The run outlived the plan: every operation has been interrupted once.
      EXPECT_TRUE(fs::exists(dir / "3_Ende.mp3"));
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  EXPECT_GT(call, 20);
  EXPECT_LT(call, 500);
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
// "s001": formatted at once, since GCC 12's restrict check misreads a
// literal joined to a temporary string in an optimised build.
std::string SectionId(int k) {
  char id[8];
  std::snprintf(id, sizeof id, "s%03d", k);
  return id;
}
std::string SectionName(int k) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", k);
  return std::string(number) + "_Kapitel_" + std::to_string(k) + ".mp3";
}

// Sections s001..s200; every tenth recording is also played by a note
// body in notes.smil.
void WriteLargeBook(const fs::path& dir) {
  std::string body;
  std::vector<std::string> notes;
  for (int k = 1; k <= kCrashSections; ++k) {
    const std::string id = SectionId(k);
    body += Anchor(id + ".smil#t", SectionTitle(k));
    test::WriteAll(dir / (id + ".smil"), Smil({id + ".mp3"}));
    test::WriteAll(dir / (id + ".mp3"), Audio(id + ".mp3"));
    if (k % 10 == 0) notes.push_back(id + ".mp3");
  }
  test::WriteAll(dir / "ncc.html", Ncc(body));
  std::string noteText = Smil({});
  std::string pars;
  for (const std::string& n : notes) pars += "<par><audio src=\"" + n + "\" id=\"n\"/></par>\r\n";
  noteText.insert(noteText.find("</seq>"), pars);
  test::WriteAll(dir / "notes.smil", noteText);
}

// Runs the renamer in a child process that is killed at the given call;
// true when the kill happened.
bool RunKilledAt(const fs::path& dir, const TFaultPlan& plan) {
  const int status = test::RunInChild([&] { return RunKillable(dir, plan); });
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A run over a book of 200 sections killed at many moments (sampled over
// the whole run and at a middle call of each kind of operation): after
// each kill the book is consistent, and a second run completes it.
TEST(RenamerFaults, KilledAnywhereInALargeBookASecondRunCompletesIt) {
  using F = TFileOperation;
  const std::vector<F> kinds = {F::SetAttributes, F::Read, F::Link, F::TempCreate,
                                F::Write,         F::Flush, F::Replace, F::Unlink};
  std::map<F, int64_t> calls;
  {
    TScratchBook probe;
    WriteLargeBook(probe.path());
    test::ScopedChdir here(probe.path());
    InputFile = u"ncc.html";
    InputDir = u"";
    TCapturedConsole console;
    DisarmFault();
    RunRenamer();
    for (F kind : kinds) calls[kind] = FaultCallCount(kind);
    calls[F::Any] = FaultCallCount(F::Any);
    EXPECT_EQ(AfterBanner(console.Finish()), kLoaded + Summary(kCrashSections, 0));
  }
  ASSERT_GT(calls[F::Any], 8 * kCrashSections);

  std::vector<TFaultPlan> kills;
  constexpr int kSpread = 16;
  for (int i = 0; i < kSpread; ++i) kills.push_back({F::Any, 1 + calls[F::Any] * i / kSpread + i % 7, 0});
  for (F kind : kinds) kills.push_back({kind, calls[kind] / 2 + 1, 0});

  int killed = 0;
  for (const TFaultPlan& kill : kills) {
    SCOPED_TRACE("operation " + std::to_string(static_cast<int>(kill.Operation)) + ", call " +
                 std::to_string(kill.FailOnCall));
    TScratchBook book;
    WriteLargeBook(book.path());
    const TBookState before(book.path());
    ASSERT_TRUE(RunKilledAt(book.path(), kill));
    ++killed;
    before.ExpectConsistent();

    const std::string out = RunArmed(book.path(), {});
    EXPECT_EQ(AfterBanner(out), kLoaded + Summary(kCrashSections, 0));
    before.ExpectConsistent();
    for (int k = 1; k <= kCrashSections; ++k) {
      const std::string id = SectionId(k);
      const std::vector<std::string> sources = TBookState::Sources(test::ReadAll(book.path() / (id + ".smil")));
      ASSERT_EQ(sources, std::vector<std::string>{SectionName(k)}) << id;
      EXPECT_EQ(test::ReadAll(book.path() / SectionName(k)), Audio(id + ".mp3"));
    }
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(killed, static_cast<int>(kills.size()));
}

}  // namespace
}  // namespace trelmo
