// Console and process services: output bytes and errors, the key wait on a
// pseudo-terminal and without one, console modes and the process state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/Console.h"
#include "platform/Exceptions.h"

namespace trelmo {
namespace {

// Points one of the standard descriptors elsewhere for a scope.
class ScopedRedirect {
 public:
  // The original descriptor is duplicated before dup2 closes it, so the destructor can bring it
  // back. The replacement stays the caller's to close; the target holds a second copy of it until
  // the scope ends.
  ScopedRedirect(int target, int replacement) : fTarget(target), fSaved(::dup(target)) {
    ::dup2(replacement, target);
  }
  ~ScopedRedirect() {
    ::dup2(fSaved, fTarget);
    ::close(fSaved);
  }
  // A copy would restore the target twice and close fSaved twice.
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;

 private:
  int fTarget;
  int fSaved;
};

// Reads until end of file. On a pipe that comes only when every write end is closed, so callers
// end their redirect and close their own end first; otherwise the read would block.
std::string Drain(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

bool SameTerminalSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A child process whose standard input is the slave side of a fresh
// pseudo-terminal (its controlling terminal), running ReadKeyPress.
class PtyKeyWait {
 public:
  // The terminal and the pipe are made before the fork so that both processes share them. The
  // parent keeps the slave side open too, because it reads the terminal settings through it.
  PtyKeyWait() {
    if (::openpty(&fMaster, &fSlave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::tcgetattr(fSlave, &fBefore);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    fPid = ::fork();
    // In the child, setsid must come before TIOCSCTTY: only a session leader can take a
    // controlling terminal, and only with one does a typed Ctrl+C become a SIGINT for this
    // process.
    if (fPid == 0) {
      ::close(fds[0]);
      ::setsid();
      ::ioctl(fSlave, TIOCSCTTY, 0);
      ::dup2(fSlave, 0);
      const char16_t key = ReadKeyPress(GetStdHandle(STD_INPUT_HANDLE));
      // The key goes back as two raw bytes. _exit skips the exit handlers and the buffered output
      // inherited from the test program, which would otherwise run or appear twice.
      const auto written = ::write(fds[1], &key, sizeof key);
      ::_exit(written == sizeof key ? 0 : 1);
    }
    ::close(fds[1]);
    // With the parent's write end closed, the child holds the last one. If it dies without a key,
    // the read in Finish sees end of file instead of blocking.
    fResult = fds[0];
  }
  // A child that Finish has waited for must not be signalled again, since its process number may
  // belong to another process by then.
  ~PtyKeyWait() {
    if (fPid > 0 && !fReaped) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
    ::close(fResult);
    ::close(fMaster);
    ::close(fSlave);
  }
  PtyKeyWait(const PtyKeyWait&) = delete;
  PtyKeyWait& operator=(const PtyKeyWait&) = delete;

  void Type(const std::string& bytes) const { ASSERT_EQ(::write(fMaster, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Waits (bounded by a generous count of polls) until the child has put
  // the terminal into key-at-a-time mode.
  bool WaitForKeyMode() const {
    // At most 1000 rounds of 5 ms, so about five seconds. The settings belong to the terminal, not
    // to a descriptor, so the child's change shows through the parent's fSlave.
    for (int i = 0; i < 1000; ++i) {
      termios now;
      ::tcgetattr(fSlave, &now);
      if (!(now.c_lflag & ICANON)) return true;
      ::poll(nullptr, 0, 5);
    }
    return false;
  }

  // The key the child got, or -1; `status` gets the wait status.
  int Finish(int& status) {
    // A safety net against a wait that never ends, not a time limit.
    pollfd p{fResult, POLLIN, 0};
    // poll returns 0 only after 20 seconds of silence. A child that ends without a key closes the
    // pipe, which wakes poll as a hang-up, so the kill is left out then.
    if (::poll(&p, 1, 20000) == 0) ::kill(fPid, SIGKILL);
    ::waitpid(fPid, &status, 0);
    fReaped = true;
    char16_t key = 0;
    // A short or empty read means no key was delivered. The result is an int so that -1 stays
    // distinct from every char16_t value, 0 included.
    return ::read(fResult, &key, sizeof key) == sizeof key ? key : -1;
  }

  // Meaningful once Finish has waited for the child; before that the terminal may still be in key
  // mode.
  bool Restored() const {
    termios after;
    ::tcgetattr(fSlave, &after);
    return SameTerminalSettings(fBefore, after);
  }

 private:
  int fMaster = -1, fSlave = -1, fResult = -1;
  pid_t fPid = -1;
  bool fReaped = false;
  termios fBefore{};
};

TEST(KeyWaitTest, ReturnsTheFirstKeyThatYieldsACharacter) {
  const struct {
    const char* name;
    std::string typed;
    char16_t key;
    bool early;  // typed before the wait starts: the keys still count
  } cases[] = {
      {"arrow then enter", "\x1b[A\r", u'\r', false},
      {"arrow then enter, typed early", "\x1b[A\r", u'\r', true},
      {"function keys then enter", "\x1bOP\x1b[15~\x1b[1;5C\n", u'\r', false},
      {"esc alone", "\x1b", 0x1B, false},
      {"letter", "q", u'q', false},
      {"letter, typed early", "q", u'q', true},
      {"umlaut", "\xC3\xA4", u'ä', false},
      {"euro", "\xE2\x82\xAC", u'€', false},
      {"outside the BMP", "\xF0\x9D\x84\x9E", u'\uFFFD', false},
      {"alt+x", "\x1bx", u'x', false},
      {"backspace", "\x7f", u'\b', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyKeyWait wait;
    // An early case types without waiting for the mode change, so a change that threw away pending
    // input would lose the key and the wait would run into the timeout.
    if (!c.early) {
      ASSERT_TRUE(wait.WaitForKeyMode());
    }
    wait.Type(c.typed);
    int status = 0;
    EXPECT_EQ(wait.Finish(status), c.key);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait.Restored());
  }
}

TEST(KeyWaitTest, CtrlCEndsTheProgramAndRestoresTheTerminal) {
  PtyKeyWait wait;
  ASSERT_TRUE(wait.WaitForKeyMode());
  wait.Type("\x03");
  int status = 0;
  EXPECT_EQ(wait.Finish(status), -1);
  // The child must die of the signal itself, not exit with a code. The terminal outlives it and
  // keeps its last settings, so they have to be put back before the process ends.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(wait.Restored());
}

TEST(KeyWaitTest, WithoutATerminalReturnsAtOnceAndReadsNothing) {
  int fds[2];
  // The bytes are in the pipe and the write end is closed beforehand, so a mistaken read would
  // return at once and show up as missing bytes in the Drain below.
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  {
    ScopedRedirect in(0, fds[0]);
    EXPECT_EQ(ReadKeyPress(GetStdHandle(STD_INPUT_HANDLE)), 0);
  }
  EXPECT_EQ(Drain(fds[0]), "abc");
  ::close(fds[0]);

  const int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  {
    ScopedRedirect in(0, devNull);
    EXPECT_EQ(ReadKeyPress(GetStdHandle(STD_INPUT_HANDLE)), 0);
    uint32_t mode = 7;
    EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode));
    EXPECT_FALSE(SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), ENABLE_PROCESSED_INPUT));
  }
  ::close(devNull);
}

TEST(ConsoleModeTest, MapsBitOneToIsigAndOpost) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const struct {
    int fd;
    tcflag_t termios::*field;
    tcflag_t flag;
  } cases[] = {{0, &termios::c_lflag, ISIG}, {1, &termios::c_oflag, OPOST}};
  for (const auto& c : cases) {
    ScopedRedirect redirect(c.fd, slave);
    const THandle handle = GetStdHandle(c.fd == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    // Covers clearing, setting, setting what is set already, and clearing again.
    for (uint32_t want : {0u, 1u, 1u, 0u}) {
      ASSERT_TRUE(SetConsoleMode(handle, want));
      // 99 is none of the wanted values, so a call that reports success without filling in the
      // mode is noticed.
      uint32_t mode = 99;
      ASSERT_TRUE(GetConsoleMode(handle, mode));
      EXPECT_EQ(mode, want);
      termios t;
      ::tcgetattr(slave, &t);
      EXPECT_EQ((t.*c.field & c.flag) != 0, want == 1);
    }
  }
  ::close(master);
  ::close(slave);
}

TEST(ConsoleOutputTest, WritesUtf8AndReportsAClosedPipe) {
  char arg0[] = "trelmo";
  char* argv[] = {arg0, nullptr};
  // With the default action for SIGPIPE, the write to the readerless pipe below would end the
  // whole test program before EPIPE could be reported.
  InitProcess(1, argv);  // SIGPIPE ignored from here on
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ScopedRedirect out(1, fds[1]);
    WriteStdOut(u"");
    // A lone surrogate has no UTF-8 form and comes out as U+FFFD, the bytes EF BF BD. The line
    // break passes through unchanged.
    WriteStdOut(String(u"Grüße\r\n") + char16_t(0xD800));
  }
  ::close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "Gr\xC3\xBC\xC3\x9F" "e\r\n\xEF\xBF\xBD");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    ScopedRedirect out(1, fds[1]);
    try {
      WriteStdOut(u"niemand liest");
      ADD_FAILURE() << "no EInOutError";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), EPIPE);
      EXPECT_EQ(e.Message(), u"E/A-Fehler " + IntToStr(EPIPE));
    }
  }
  ::close(fds[1]);
}

TEST(ConsoleOutputTest, BeepGoesToStandardError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ScopedRedirect err(2, fds[1]);
    MessageBeep(0);
  }
  ::close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "\a");
  ::close(fds[0]);
}

TEST(ProcessTest, KeepsErrorModeArgumentsAndModuleName) {
  const uint32_t first = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Holds only while nothing earlier in this process has set an error mode. The next call puts the
  // old value back and gets the one set here.
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(SetErrorMode(first), SEM_FAILCRITICALERRORS);

  // The literal is split after \xBC because the following c is a hex digit and would be read as
  // part of the escape. The byte FF occurs in no valid UTF-8 and must turn into U+FFFD.
  char a0[] = "trelmo", a1[] = "/home/anna/b\xC3\xBC" "cher/ncc.html", a2[] = "x\xFFy", a3[] = "\"quoted\"";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  InitProcess(4, argv);
  // The program name argv[0] is left out, and quotation marks inside an argument stay as they are.
  const std::vector<String> expected = {u"/home/anna/bücher/ncc.html", u"x\uFFFDy", u"\"quoted\""};
  EXPECT_EQ(CommandLineArguments(), expected);

  const String self = GetModuleFileName();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), u'/');
  EXPECT_EQ(self.substr(self.rfind(u'/') + 1), u"platform_tests");
}

}  // namespace
}  // namespace trelmo
