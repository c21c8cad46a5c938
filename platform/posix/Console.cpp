// Console and process services on a POSIX terminal.
#include "platform/Console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Exceptions.h"

namespace trelmo {

namespace {

uint32_t gErrorMode = 0;
std::vector<std::string> gArguments;

int Fd(THandle handle) { return static_cast<int>(handle); }

// State for the signal handlers of a key wait: the terminal to put back
// before the signal takes its default course.
int gWaitFd = -1;
termios gSavedTermios;
termios gWaitTermios;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int sig) {
  const int saved = errno;
  if (gWaitFd >= 0) ::tcsetattr(gWaitFd, TCSANOW, &gSavedTermios);
  // SA_RESETHAND already put the default action back; SA_NODEFER lets it
  // strike at once.
  ::raise(sig);
  errno = saved;
}

// Ctrl+Z: hand the shell a sane terminal, stop, and take the wait up again.
void SuspendHandler(int) {
  const int saved = errno;
  if (gWaitFd >= 0) ::tcsetattr(gWaitFd, TCSANOW, &gSavedTermios);
  ::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  // Running again.
  struct sigaction sa {};
  sa.sa_handler = SuspendHandler;
  sa.sa_flags = SA_NODEFER;
  ::sigaction(SIGTSTP, &sa, nullptr);
  if (gWaitFd >= 0) ::tcsetattr(gWaitFd, TCSANOW, &gWaitTermios);
  errno = saved;
}

// Puts the terminal into key-at-a-time mode for one wait and restores it,
// with the signal handlers that restore it on the way out, too.
class TKeyWaitMode {
 public:
  TKeyWaitMode(int fd, const termios& saved) : fFd(fd) {
    gSavedTermios = saved;
    gWaitTermios = saved;
    gWaitTermios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    gWaitTermios.c_lflag |= ISIG;
    gWaitTermios.c_cc[VMIN] = 1;
    gWaitTermios.c_cc[VTIME] = 0;
    gWaitFd = fd;
    struct sigaction sa {};
    sa.sa_handler = RestoreAndReraise;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &sa, &fOldActions[i]);
    struct sigaction stop {};
    stop.sa_handler = SuspendHandler;
    stop.sa_flags = SA_NODEFER;
    ::sigaction(SIGTSTP, &stop, &fOldStop);
    // TCSANOW, not TCSAFLUSH: keys typed before the wait must count.
    ::tcsetattr(fd, TCSANOW, &gWaitTermios);
  }
  ~TKeyWaitMode() {
    ::tcsetattr(fFd, TCSANOW, &gSavedTermios);
    ::sigaction(SIGTSTP, &fOldStop, nullptr);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &fOldActions[i], nullptr);
    gWaitFd = -1;
  }
  TKeyWaitMode(const TKeyWaitMode&) = delete;
  TKeyWaitMode& operator=(const TKeyWaitMode&) = delete;

 private:
  int fFd;
  struct sigaction fOldActions[std::size(kEndingSignals)];
  struct sigaction fOldStop;
};

// Bytes of one key arrive together; a gap longer than this ends a sequence.
constexpr int kSequenceGapMs = 50;

enum class TRead { Byte, Timeout, End };

TRead ReadByte(int fd, unsigned char& byte, int timeoutMs) {
  for (;;) {
    if (timeoutMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return TRead::Timeout;
      if (ready < 0) return TRead::End;
    }
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return TRead::Byte;
    if (n < 0 && errno == EINTR) continue;
    return TRead::End;
  }
}

// Reads the rest of an escape sequence (ESC already read). Returns true and
// sets `pending` when the byte after ESC starts a key of its own.
enum class TEscape { Alone, Skipped, Other, End };

TEscape ReadEscape(int fd, unsigned char& next) {
  unsigned char b = 0;
  TRead r = ReadByte(fd, b, kSequenceGapMs);
  if (r == TRead::Timeout) return TEscape::Alone;
  if (r == TRead::End) return TEscape::End;
  if (b == '[') {
    // CSI: parameter and intermediate bytes up to a final byte 0x40-0x7E.
    for (;;) {
      r = ReadByte(fd, b, kSequenceGapMs);
      if (r == TRead::End) return TEscape::End;
      if (r == TRead::Timeout) return TEscape::Skipped;
      if (b >= 0x40 && b <= 0x7E) return TEscape::Skipped;
      if (b < 0x20 || b > 0x3F) return TEscape::Skipped;  // malformed: drop what came
    }
  }
  if (b == 'O') {
    r = ReadByte(fd, b, kSequenceGapMs);
    return r == TRead::End ? TEscape::End : TEscape::Skipped;
  }
  // Alt+key and a second Esc arrive as ESC plus the key itself.
  next = b;
  return TEscape::Other;
}

// A UTF-8 sequence starting with `lead`; U+FFFD when it is broken or needs
// two UTF-16 units (a single character cannot carry it).
char16_t ReadUtf8Key(int fd, unsigned char lead) {
  int extra;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return u'\uFFFD';
  }
  for (int i = 0; i < extra; ++i) {
    unsigned char b = 0;
    if (ReadByte(fd, b, kSequenceGapMs) != TRead::Byte || (b & 0xC0) != 0x80) return u'\uFFFD';
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((extra == 2 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0xFFFF) return u'\uFFFD';
  return static_cast<char16_t>(cp);
}

}  // namespace

THandle GetStdHandle(uint32_t which) {
  if (which == STD_INPUT_HANDLE) return 0;
  if (which == STD_OUTPUT_HANDLE) return 1;
  if (which == static_cast<uint32_t>(-12)) return 2;  // STD_ERROR_HANDLE
  return -1;
}

// Bit 0x0001 is ISIG on the input side and OPOST on the output side; the
// other Windows bits have no terminal counterpart and read as 0.
bool GetConsoleMode(THandle handle, uint32_t& mode) {
  const int fd = Fd(handle);
  termios t;
  if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &t) != 0) return false;
  if (fd == 0)
    mode = (t.c_lflag & ISIG) ? ENABLE_PROCESSED_INPUT : 0;
  else
    mode = (t.c_oflag & OPOST) ? ENABLE_PROCESSED_OUTPUT : 0;
  return true;
}

bool SetConsoleMode(THandle handle, uint32_t mode) {
  const int fd = Fd(handle);
  termios t;
  if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &t) != 0) return false;
  const termios before = t;
  const bool on = (mode & 0x0001) != 0;
  if (fd == 0)
    t.c_lflag = on ? (t.c_lflag | ISIG) : (t.c_lflag & static_cast<tcflag_t>(~ISIG));
  else
    t.c_oflag = on ? (t.c_oflag | OPOST) : (t.c_oflag & static_cast<tcflag_t>(~OPOST));
  // Leave the terminal alone when nothing changes: a program started in
  // the background would be stopped by SIGTTOU otherwise.
  if (t.c_lflag == before.c_lflag && t.c_oflag == before.c_oflag) return true;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// LF alone: with CR LF a pattern such as 'OK.$' finds nothing.
StringView ConsoleLineBreak() { return u"\n"; }

void WriteStdOut(StringView text) {
  const std::string bytes = ToUtf8(text);
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(1, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(errno);
    }
    if (n == 0) throw EInOutError(EIO);
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void WriteStdErrLine(StringView text) {
  const std::string bytes = ToUtf8(text) + ToUtf8(ConsoleLineBreak());
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(2, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void MessageBeep(uint32_t) {
  const char bell = '\a';
  while (::write(2, &bell, 1) < 0 && errno == EINTR) {
  }
}

char16_t ReadKeyPress(THandle input) {
  const int fd = Fd(input);
  termios saved;
  if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &saved) != 0) return 0;
  TKeyWaitMode mode(fd, saved);
  unsigned char b = 0;
  bool havePending = false;
  for (;;) {
    if (!havePending && ReadByte(fd, b, -1) != TRead::Byte) return 0;
    havePending = false;
    if (b == 0x1B) {
      unsigned char next = 0;
      switch (ReadEscape(fd, next)) {
        case TEscape::Alone: return 0x1B;
        case TEscape::Skipped: continue;
        case TEscape::End: return 0;
        case TEscape::Other:
          b = next;
          havePending = true;
          continue;
      }
    }
    if (b == '\r' || b == '\n') return u'\r';
    if (b == 0x7F) return u'\b';  // the Backspace key, as the console reports it
    if (b < 0x80) {
      if (b == 0) continue;  // Ctrl+Space and the like yield no character
      return b;
    }
    return ReadUtf8Key(fd, b);
  }
}

uint32_t SetErrorMode(uint32_t mode) {
  const uint32_t previous = gErrorMode;
  gErrorMode = mode;
  return previous;
}

void InitProcess(int argc, char** argv) {
  gArguments.clear();
  for (int i = 1; i < argc; ++i) gArguments.emplace_back(argv[i]);
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<String> CommandLineArguments() {
  std::vector<String> out;
  out.reserve(gArguments.size());
  for (const auto& arg : gArguments) out.push_back(FromUtf8(arg));
  return out;
}


String GetModuleFileName() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return String();
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return FromUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace trelmo
