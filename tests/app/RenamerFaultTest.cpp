// What a failing or interrupted file operation does to a book: the renamer
// run inside the test process with the platform's fault seam armed.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Trelmo.h"
#include "common/TestUtil.h"
#include "platform/FaultInjection.h"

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

// Runs the renamer on ncc.html in `dir` with `plan` armed; returns the
// console output.
std::string RunArmed(const fs::path& dir, const TFaultPlan& plan) {
  test::ScopedChdir here(dir);
  InputFile = u"ncc.html";
  InputDir = u"";
  TCapturedConsole console;
  ArmFault(plan);
  RunRenamer();
  DisarmFault();
  return console.Finish();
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
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.str().c_str()) != 0) _exit(3);
      InputFile = u"ncc.html";
      InputDir = u"";
      TCapturedConsole console;
      ArmFault({TFileOperation::Any, call, 0});
      RunRenamer();
      _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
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

}  // namespace
}  // namespace trelmo
