// The "(Taste)..." prompts with a user at a terminal: the program stops at
// each one until a key arrives, and goes on after it. Without a terminal it
// never stops.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

// Two problems (a missing SMIL file, a missing title) before a section
// that can be renamed.
void WriteBookWithTwoProblems(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("fehlt.smil#x", "Eins") + Anchor("b.smil#x", "<b>Zwei</b>") +
                                       Anchor("c.smil#x", "Drei")));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
  test::WriteAll(dir / "c.smil", Smil({"c.mp3"}));
  test::WriteAll(dir / "b.mp3", Audio("b.mp3"));
  test::WriteAll(dir / "c.mp3", Audio("c.mp3"));
}

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The program on the slave side of a pseudo-terminal.
class TTerminalRun {
 public:
  explicit TTerminalRun(const fs::path& cwd) {
    fPid = forkpty(&fMaster, nullptr, nullptr, nullptr);
    if (fPid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execl(TRELMO_BINARY, TRELMO_BINARY, "ncc.html", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TTerminalRun() {
    if (fPid > 0 && !fReaped) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
    if (fMaster >= 0) close(fMaster);
  }
  TTerminalRun(const TTerminalRun&) = delete;
  TTerminalRun& operator=(const TTerminalRun&) = delete;

  bool Started() const { return fPid > 0 && fMaster >= 0; }

  // Reads until the output holds `count` prompts or the program ends.
  bool ReadUntilPrompts(int count) {
    while (Prompts() < count) {
      if (!ReadSome(5000)) return false;
    }
    return true;
  }

  // True once the program sleeps with nothing more to say: it waits for a
  // key. A program that did not wait would go on writing or end.
  bool WaitsForKey() {
    for (int tries = 0; tries < 1000; ++tries) {
      if (ProcessState(fPid) == 'S') {
        pollfd p{fMaster, POLLIN, 0};
        if (poll(&p, 1, 0) == 0) return true;
      }
      if (!ReadSome(10) && ProcessState(fPid) != 'S') return false;
    }
    return false;
  }

  void PressKey(char key) { ASSERT_EQ(write(fMaster, &key, 1), 1); }

  // Reads everything up to the end of the program; its exit code.
  int Finish() {
    while (ReadSome(5000)) {
    }
    int status = 0;
    waitpid(fPid, &status, 0);
    fReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Prompts() const {
    int n = 0;
    for (size_t at = fOutput.find("(Taste)..."); at != std::string::npos; at = fOutput.find("(Taste)...", at + 1)) ++n;
    return n;
  }
  const std::string& Output() const { return fOutput; }

 private:
  // False at the end of the output (or when nothing came in `timeoutMs`).
  bool ReadSome(int timeoutMs) {
    pollfd p{fMaster, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fMaster, buffer, sizeof buffer);
    if (n <= 0) return false;
    fOutput.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fMaster = -1;
  pid_t fPid = -1;
  bool fReaped = false;
  std::string fOutput;
};

TEST(RenamerKeyWait, OnATerminalEachPromptWaitsForAKey) {
  test::TempDir dir;
  WriteBookWithTwoProblems(dir.path());
  TTerminalRun run(dir.path());
  ASSERT_TRUE(run.Started());

  ASSERT_TRUE(run.ReadUntilPrompts(1)) << run.Output();
  EXPECT_TRUE(run.WaitsForKey());
  EXPECT_EQ(run.Prompts(), 1);
  EXPECT_NE(run.Output().find("Die SMIL-Datei \"fehlt.smil\" existiert nicht, (Taste)..."), std::string::npos);
  // The run makes its changes first, then tells the problems in the order
  // of the sections, each with its key wait.
  EXPECT_TRUE(fs::exists(dir / "1_Drei.mp3"));

  run.PressKey('x');
  ASSERT_TRUE(run.ReadUntilPrompts(2)) << run.Output();
  EXPECT_TRUE(run.WaitsForKey());
  EXPECT_NE(run.Output().find("Kein Titel bei der SMIL-Datei \"b.smil\" gefunden, (Taste)..."), std::string::npos);
  EXPECT_EQ(run.Output().find("SMIL-Dateien"), std::string::npos);

  run.PressKey('\r');
  EXPECT_EQ(run.Finish(), 1) << "two entries failed";
  EXPECT_EQ(run.Prompts(), 2);
  EXPECT_NE(run.Output().find("SMIL-Dateien Fehler: 2"), std::string::npos) << run.Output();
  EXPECT_TRUE(fs::exists(dir / "1_Drei.mp3"));
}

TEST(RenamerKeyWait, WithoutATerminalTheRunDoesNotStop) {
  test::TempDir dir;
  WriteBookWithTwoProblems(dir.path());
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), "Lade \"ncc.html\"...OK.\n" + MissingSmil("fehlt.smil") + NoTitle("b.smil") +
                                      Summary(1, 2));
  // Each problem beeps, and its cause follows the message on standard error.
  EXPECT_EQ(run.Err,
            "\atrelmo: fehlt.smil: Das System kann die angegebene Datei nicht finden\n"
            "\atrelmo: ncc.html: nach dem Verweis auf \"b.smil\" steht kein Titeltext\n");
}

}  // namespace
}  // namespace trelmo
