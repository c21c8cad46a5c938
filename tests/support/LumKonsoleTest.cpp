// Console output bytes, the banner, console modes and the key wait, seen
// from the file descriptors the program really writes to and reads from.
#include "support/LumKonsole.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "platform/Exceptions.h"

namespace trelmo {
namespace {

// Puts `fd` in place of the descriptor `target` for the lifetime of the
// object. Nothing may be reported through gtest while stdout is replaced:
// results are kept and checked after the restore.
class ScopedRedirect {
 public:
  ScopedRedirect(int target, int fd) : fTarget(target) {
    // Text still buffered belongs to the old target. Without these flushes it would come out
    // later, in the middle of the captured bytes.
    std::cout.flush();
    fflush(stdout);
    fSaved = dup(target);  // -1 when the test runner left `target` closed
    // Going on after a failed swap would run the code under test against the wrong descriptor, so
    // the process ends here. The caller keeps ownership of fd and closes it.
    if (dup2(fd, target) < 0) std::abort();
  }
  ~ScopedRedirect() {
    // Must come before the restore: what stdio still holds was written for the replacement and
    // would otherwise land on the real output.
    fflush(stdout);
    if (fSaved < 0) {
      close(fTarget);
      return;
    }
    // dup2 closes the replacement on the target number by itself; only the saved duplicate is left
    // to close.
    dup2(fSaved, fTarget);
    close(fSaved);
  }
  // A copy would restore the target twice and close the saved descriptor twice, by then perhaps
  // another file's number.
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;

 private:
  int fTarget;
  int fSaved = -1;
};

// Runs `body` with standard output going to a scratch file and returns the
// bytes it wrote. An exception of `body` is handed on after the restore.
std::string CaptureStdout(const std::function<void()>& body) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "stdout.bin";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create capture file");
  std::exception_ptr failure;
  {
    ScopedRedirect redirect(STDOUT_FILENO, fd);
    try {
      body();
    } catch (...) {
      // Kept rather than let through, so that the capture descriptor is closed before the
      // exception leaves the function.
      failure = std::current_exception();
    }
  }
  close(fd);
  if (failure) std::rethrow_exception(failure);
  // Read only after the redirect has ended, so bytes flushed by its destructor are included.
  return test::ReadAll(file);
}

TEST(WriteTextTest, WritesExactUtf8Bytes) {
  // Each body runs with stdout replaced, and its bytes are compared after the restore. WriteLine
  // adds a single LF and WriteText adds nothing, so "a\r\nb\r" ends in CR LF only because the text
  // brought its own CR.
  const struct {
    const char* Name;
    std::function<void()> Body;
    std::string Expected;
  } cases[] = {
      {"empty text writes nothing", [] { WriteText(u""); }, ""},
      {"no line break of its own", [] { WriteText(u"(Taste)..."); }, "(Taste)..."},
      {"empty line is LF", [] { WriteLine(u""); }, "\n"},
      {"line ends in LF alone", [] { WriteLine(u"OK."); }, "OK.\n"},
      {"umlauts in UTF-8", [] { WriteLine(u"ändert Größe"); },
       "\xC3\xA4ndert Gr\xC3\xB6\xC3\x9F" "e\n"},
      {"outside the BMP", [] { WriteText(u"\U0001F600"); }, "\xF0\x9F\x98\x80"},
      {"unpaired surrogate", [] { WriteText(u"a\xD800z"); }, "a\xEF\xBF\xBDz"},
      {"text then line continue one line",
       [] {
         WriteText(u"Lade \"ncc.html\"...");
         WriteLine(u"OK.");
       },
       "Lade \"ncc.html\"...OK.\n"},
      {"line breaks inside are not translated", [] { WriteLine(u"a\r\nb\r"); }, "a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CaptureStdout(c.Body), c.Expected);
  }
}

// The "(Taste)..." prompts have no line break; they must reach the file
// before anything else happens, not when the process ends.
TEST(WriteTextTest, TextIsThereBeforeTheNextCall) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "stdout.bin";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string seen;
  {
    ScopedRedirect redirect(STDOUT_FILENO, fd);
    WriteText(u"Die SMIL-Datei fehlt, (Taste)...");
    // The read has to happen inside the block. The destructor of the redirect flushes stdout and
    // would hide a WriteText that leaves its text in the buffer.
    seen = test::ReadAll(file);  // read back before anything else is done
  }
  close(fd);
  EXPECT_EQ(seen, "Die SMIL-Datei fehlt, (Taste)...");
}

TEST(WriteTextTest, FailingWriteRaisesInOutError) {
  // On Linux every write to this device fails with ENOSPC, which gives a predictable error without
  // filling a disk.
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "/dev/full is not available";
  int code = 0;
  String message;
  bool raised = false;
  {
    ScopedRedirect redirect(STDOUT_FILENO, fd);
    for (const auto& write : {std::function<void()>([] { WriteText(u"x"); }),
                              std::function<void()>([] { WriteLine(u""); })}) {
      try {
        write();
      } catch (const EInOutError& e) {
        raised = true;
        code = e.ErrorCode();
        message = e.Message();
      }
      if (!raised) break;
    }
  }
  close(fd);
  // A failed write can leave the error flag of stdout set, and it stays set until cleared, so
  // later tests would inherit it.
  clearerr(stdout);
  ASSERT_TRUE(raised);
  EXPECT_EQ(code, ENOSPC);
  EXPECT_EQ(message, u"E/A-Fehler " + IntToStr(ENOSPC));
}

// Asks the system for the name of the running binary, so the banner test holds under whatever name
// it was built. readlink adds no terminating NUL, hence the string is built from the returned
// length. On failure the result is empty, which the caller checks.
std::string OwnExecutableName() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(path, static_cast<size_t>(n))).filename().string();
}

// Gives one entry more than there are LFs: "a\nb\n" becomes "a", "b" and "", and empty input gives
// one empty entry. A missing or extra final line break therefore changes the result.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(bytes.substr(start, end - start));
  lines.push_back(bytes.substr(start));  // what follows the last LF
  return lines;
}

TEST(ShowBannerTest, WritesThreeLines) {
  const std::string banner = CaptureStdout([] { ShowBanner(u"2009-2019", u"V1.02"); });
  const std::vector<std::string> lines = SplitLines(banner);
  // Three lines ended by LF give four entries, the last one empty. The check is fatal because the
  // lines below index into the vector.
  ASSERT_EQ(lines.size(), 4u) << banner;
  EXPECT_EQ(lines[3], "") << "the banner ends with its third line's LF";
  const std::string exe = OwnExecutableName();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(lines[0], exe + " V1.02 (" + ToUtf8(BannerBuildTag) + ")");
  EXPECT_EQ(lines[1], ToUtf8(BannerOwnerText) + ToUtf8(BannerMaker) + " 2009-2019");
  EXPECT_EQ(lines[2], "    E-Mail: " + ToUtf8(BannerEMail) + ", Internet: " + ToUtf8(BannerInternet));
  // The arguments land where they belong, not as fixed text.
  const std::vector<std::string> other = SplitLines(CaptureStdout([] { ShowBanner(u"2020", u"V9"); }));
  ASSERT_EQ(other.size(), 4u);
  EXPECT_EQ(other[0], exe + " V9 (" + ToUtf8(BannerBuildTag) + ")");
  EXPECT_EQ(other[1], ToUtf8(BannerOwnerText) + ToUtf8(BannerMaker) + " 2020");
}

TEST(ShowBannerTest, SettingsAreFilledIn) {
  const String owner = BannerOwnerText;
  // With fewer than two units the subtraction below would wrap around and substr would throw.
  ASSERT_GE(owner.size(), 2u);
  // The banner puts the maker directly behind this text, so the separator has to be part of it.
  EXPECT_EQ(owner.substr(owner.size() - 2), u", ");
  for (const char16_t* setting : {BannerBuildTag, BannerMaker, BannerEMail, BannerInternet}) {
    const String text = setting;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(Trim(text), text) << ToUtf8(text);
  }
}

// A pseudo terminal stands in for the console: the modes the unit sets must
// show up in the terminal's settings.
class PseudoTerminal {
 public:
  // The order is fixed: the slave side can be opened only after grantpt and unlockpt. Any failure
  // leaves fSlave at -1, which Ok reports, and the destructor closes whatever was opened. O_NOCTTY
  // keeps the terminal from becoming the controlling terminal of the test process.
  PseudoTerminal() {
    fMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (fMaster < 0 || grantpt(fMaster) != 0 || unlockpt(fMaster) != 0) return;
    const char* name = ptsname(fMaster);
    if (name != nullptr) fSlave = open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (fSlave >= 0) close(fSlave);
    if (fMaster >= 0) close(fMaster);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool Ok() const { return fMaster >= 0 && fSlave >= 0; }
  int Master() const { return fMaster; }
  int Slave() const { return fSlave; }
  // Reads the slave side, the one the program under test gets as its console.
  termios Settings() const {
    termios t{};
    tcgetattr(fSlave, &t);
    return t;
  }

 private:
  int fMaster = -1;
  int fSlave = -1;
};

// Standard input and output on `fd` while `body` runs; the unit's handles
// are taken anew on both sides.
void WithStdInOut(int inFd, int outFd, const std::function<void()>& body) {
  {
    ScopedRedirect in(STDIN_FILENO, inFd);
    // Passing STDOUT_FILENO itself is allowed: dup2 of a descriptor onto itself changes nothing,
    // so output stays where it was. The two redirects are undone in reverse order at the end of
    // the block.
    ScopedRedirect out(STDOUT_FILENO, outFd);
    InitConsole();
    body();
  }
  // Has to follow the block, when the real descriptors are back; otherwise the unit would go on
  // with handles taken during the redirect.
  InitConsole();
}

TEST(ConsoleModeTest, OppositeSensesOfTheTwoSwitches) {
  PseudoTerminal pty;
  if (!pty.Ok()) GTEST_SKIP() << "no pseudo terminal available";
  struct Seen {
    bool Opost, Isig;
  };
  // Snapshots are collected first and checked later, because gtest must not report while stdout is
  // the pseudo terminal.
  std::vector<Seen> seen;
  auto look = [&] {
    const termios t = pty.Settings();
    seen.push_back({(t.c_oflag & OPOST) != 0, (t.c_lflag & ISIG) != 0});
  };
  // The first snapshot follows both switches, each later one follows a single switch, so a change
  // in the wrong flag can be traced to one call. Raw output on clears OPOST, while processed input
  // on sets ISIG.
  WithStdInOut(pty.Slave(), pty.Slave(), [&] {
    SetRawOutput(true);
    SetProcessedInput(false);
    look();
    SetRawOutput(false);
    look();
    SetProcessedInput(true);
    look();
    SetRawOutput(true);
    look();
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].Opost);
  EXPECT_FALSE(seen[0].Isig);
  EXPECT_TRUE(seen[1].Opost);
  EXPECT_FALSE(seen[1].Isig) << "output switch must not touch input";
  EXPECT_TRUE(seen[2].Opost) << "input switch must not touch output";
  EXPECT_TRUE(seen[2].Isig);
  EXPECT_FALSE(seen[3].Opost);
  EXPECT_TRUE(seen[3].Isig);
}

TEST(ConsoleModeTest, NoConsoleIsLeftAlone) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "out.bin";
  // Opened for reading and writing because the one descriptor serves as both standard input and
  // output.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // A regular file has no terminal modes. The four calls must neither raise nor write anything,
  // which the exact file content confirms afterwards.
  WithStdInOut(fd, fd, [] {
    SetRawOutput(true);
    SetRawOutput(false);
    SetProcessedInput(false);
    SetProcessedInput(true);
    WriteText(u"still writable");
  });
  close(fd);
  EXPECT_EQ(test::ReadAll(file), "still writable");
}

TEST(WaitForKeyTest, ReturnsAtOnceWithoutATerminalAndReadsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "xyz", 3), 3);
  // With the write end closed, no read of the pipe can block: after "xyz" comes end of file. A
  // WaitForKey that reads by mistake fails the test instead of hanging it.
  close(fds[1]);
  char16_t key = u'?';
  WithStdInOut(fds[0], STDOUT_FILENO, [&] { key = WaitForKey(); });
  char rest[8] = {};
  // The original descriptor shares the pipe with the redirected stdin, so any byte taken by
  // WaitForKey would be missing here.
  const ssize_t n = read(fds[0], rest, sizeof rest);
  close(fds[0]);
  EXPECT_EQ(key, u'\0');
  // A failed read gives -1, which must not be turned into a huge unsigned length.
  EXPECT_EQ(std::string(rest, n > 0 ? static_cast<size_t>(n) : 0), "xyz");
}

TEST(WaitForKeyTest, KeyTypedBeforeTheWaitCounts) {
  PseudoTerminal pty;
  if (!pty.Ok()) GTEST_SKIP() << "no pseudo terminal available";
  // The umlaut is typed as two bytes but must come back as the one unit U+00E4, so a wait that
  // returns after the first byte fails.
  const struct {
    const char* Name;
    std::string Typed;
    char16_t Expected;
  } cases[] = {
      {"letter", "x", u'x'},
      {"umlaut from UTF-8", "\xC3\xA4", u'ä'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Drops input left over from the row before, which would otherwise be taken for this row's
    // key.
    tcflush(pty.Slave(), TCIFLUSH);
    // Bytes written to the master side arrive at the slave as typed keys. No line break follows,
    // so the wait must not depend on Enter.
    ASSERT_EQ(write(pty.Master(), c.Typed.data(), c.Typed.size()), static_cast<ssize_t>(c.Typed.size()));
    tcdrain(pty.Master());
    char16_t key = 0;
    // The key is already queued at this point. A wait that threw away pending input while changing
    // the terminal mode would block here for good.
    WithStdInOut(pty.Slave(), STDOUT_FILENO, [&] { key = WaitForKey(); });
    EXPECT_EQ(key, c.Expected);
  }
}

}  // namespace
}  // namespace trelmo
