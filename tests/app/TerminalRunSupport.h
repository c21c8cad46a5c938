// The real binary on the slave side of a pseudo-terminal, where every
// "(Taste)..." prompt waits until the test sends a key (POSIX only).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trelmo::apptest {

// The state letter of a process from /proc ('S': sleeping).
inline char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The program on the slave side of a pseudo-terminal.
class TTerminalRun {
 public:
  explicit TTerminalRun(const std::filesystem::path& cwd, std::vector<std::string> args = {"ncc.html"}) {
    std::vector<char*> argv{const_cast<char*>(TRELMO_BINARY)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    fPid = forkpty(&fMaster, nullptr, nullptr, nullptr);
    if (fPid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execv(TRELMO_BINARY, argv.data());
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

}  // namespace trelmo::apptest
