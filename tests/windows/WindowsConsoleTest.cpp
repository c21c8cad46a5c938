// The Windows console: the key wait on events put into this process's own
// console input, the output code page, and the command-line splitting of
// the run-time library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Strings.h"
#include "platform/windows/WindowsConsole.h"

namespace trelmo {
namespace {

using windows::TInputEvent;

// Exercises the Windows console layer: splitting a command line, encoding text for a code page and
// waiting for a key. The conversions are driven by tables. The ConsoleKeys tests need a real
// console as standard input; they write events into its queue and read them back through
// ReadKeyPress or switch its mode. ConsoleWithoutInput covers the opposite case, so depending on
// how the tests are started one of the two groups skips itself.
TEST(WindowsCommandLine, SplitsByTheRunTimeRules) {
  // Quotes only switch the separating effect of blanks off and on, and a backslash does not escape
  // them: t a\"b c" gives a\b c as its second argument. An empty pair of quotes yields nothing,
  // but quoted blanks do. In the control character row the literal is split after \x01, because
  // the hex escape would otherwise swallow the following c.
  const struct {
    const char* Name;
    String Line;
    std::vector<String> Arguments;
  } cases[] = {
      {"empty line", u"", {}},
      {"blanks only", u"  \t ", {}},
      {"program name only", u"trelmo.exe", {u"trelmo.exe"}},
      {"quoted program name", u"\"C:\\Program Files\\trelmo.exe\" ncc.html",
       {u"C:\\Program Files\\trelmo.exe", u"ncc.html"}},
      {"blanks and control characters separate", u"t a\tb\x01" u"c  d", {u"t", u"a", u"b", u"c", u"d"}},
      {"quoted blank kept", u"t \"my book.html\"", {u"t", u"my book.html"}},
      {"quotes inside an argument dropped", u"t D:\\\"mein buch\"\\ncc.html", {u"t", u"D:\\mein buch\\ncc.html"}},
      {"unclosed quote runs to the end", u"t \"a b", {u"t", u"a b"}},
      {"empty pair of quotes is no argument", u"t \"\" x", {u"t", u"x"}},
      {"adjacent pairs join", u"t \"a\"\"b\"", {u"t", u"ab"}},
      {"backslash is ordinary", u"t a\\\"b c\"", {u"t", u"a\\b c"}},
      {"trailing backslash kept", u"t \"C:\\buch\\\" x", {u"t", u"C:\\buch\\", u"x"}},
      {"bar stays in the argument", u"t \"a|b\"", {u"t", u"a|b"}},
      {"switches are arguments", u"t /h /?", {u"t", u"/h", u"/?"}},
      {"non-ASCII", u"t bücher\\ncc.html", {u"t", u"bücher\\ncc.html"}},
      {"quoted blanks only are kept", u"t \"  \"", {u"t", u"  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(windows::SplitCommandLine(c.Line), c.Arguments);
  }
}

// Searches inside each argument, so a full path to the executable would be noticed too. With no
// arguments the loop has nothing to check and the test passes.
TEST(WindowsCommandLine, ArgumentsLeaveOutTheProgramName) {
  // gtest's own flags are the only ones this process was given, if any; the
  // program name is never among them.
  for (const String& argument : CommandLineArguments()) EXPECT_EQ(argument.find(u"windows_tests"), String::npos);
}

TEST(WindowsCodePage, ConvertsToTheGivenCodePage) {
  // The same letter needs different bytes: ä is E4 in 1252, 84 in 437 and 850, and C3 A4 in 65001,
  // which is UTF-8.
  const struct {
    unsigned CodePage;
    String Text;
    std::string Bytes;
  } cases[] = {
      {1252, u"Mär Öl ß €", "M\xE4r \xD6l \xDF \x80"},
      {437, u"Mär Öl ß", "M\x84r \x99l \xE1"},
      {437, u"€", "?"},  // not in the code page: the system's replacement
      {850, u"ä", "\x84"},
      {65001, u"ä€", "\xC3\xA4\xE2\x82\xAC"},
      {1252, u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(windows::EncodeForCodePage(c.Text, c.CodePage), c.Bytes);
  }
}

TEST(WindowsCodePage, StandardOutputUsesTheConsoleOrTheAnsiCodePage) {
  // Output to a file or pipe has no console code page, so the expected value depends on how the
  // tests were started.
  const bool console = windows::IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  EXPECT_EQ(windows::StdOutCodePage(), console ? windows::ConsoleOutputCodePage() : windows::AnsiCodePage());
  EXPECT_NE(windows::AnsiCodePage(), 0u);
}

class ConsoleKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    fInput = GetStdHandle(STD_INPUT_HANDLE);
    if (!windows::IsConsole(fInput)) GTEST_SKIP() << "standard input is no console (run under a terminal)";
    // Keys typed before the test would otherwise be read ahead of the events it writes.
    ASSERT_TRUE(windows::FlushConsoleInput(fInput));
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp has skipped the test, so the handle has to be checked
    // again here.
    if (windows::IsConsole(fInput)) windows::FlushConsoleInput(fInput);
  }
  THandle fInput = 0;
};

TEST_F(ConsoleKeys, WaitReturnsTheFirstPressThatYieldsACharacter) {
  // Virtual-key codes. Shift, the left arrow and F1 arrive with character 0 and so cannot end the
  // wait, whereas Enter and Esc carry a character of their own.
  constexpr uint16_t kShift = 0x10, kLeft = 0x25, kF1 = 0x70, kReturn = 0x0D, kEscape = 0x1B;
  const struct {
    const char* Name;
    std::vector<TInputEvent> Events;
    char16_t Expected;
  } cases[] = {
      {"letter", {{TInputEvent::Key, true, u'x', 'X'}}, u'x'},
      {"Enter", {{TInputEvent::Key, true, u'\r', kReturn}}, u'\r'},
      {"Esc", {{TInputEvent::Key, true, 0x1B, kEscape}}, 0x1B},
      {"umlaut", {{TInputEvent::Key, true, u'ä', 0xDE}}, u'ä'},
      {"release skipped", {{TInputEvent::Key, false, u'a', 'A'}, {TInputEvent::Key, true, u'b', 'B'}}, u'b'},
      {"Shift, arrow and F1 skipped",
       {{TInputEvent::Key, true, 0, kShift}, {TInputEvent::Key, true, 0, kLeft}, {TInputEvent::Key, true, 0, kF1},
        {TInputEvent::Key, true, u'q', 'Q'}},
       u'q'},
      {"mouse and focus skipped",
       {{TInputEvent::Mouse, true, 0, 0}, {TInputEvent::Focus, true, 0, 0}, {TInputEvent::Key, true, u'7', '7'}},
       u'7'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // All events are queued before the read, so each row needs a key press with a character;
    // without one ReadKeyPress would go on waiting.
    ASSERT_TRUE(windows::WriteConsoleEvents(fInput, c.Events));
    EXPECT_EQ(ReadKeyPress(fInput), c.Expected);
    ASSERT_TRUE(windows::FlushConsoleInput(fInput));
  }
}

TEST_F(ConsoleKeys, KeysQueuedBeforeTheWaitAreTakenInOrder) {
  // The release of the 1 lies between the two presses. The first call must leave the rest of the
  // queue alone, and the second must pass over the release.
  ASSERT_TRUE(windows::WriteConsoleEvents(
      fInput, {{TInputEvent::Key, true, u'1', '1'}, {TInputEvent::Key, false, u'1', '1'},
               {TInputEvent::Key, true, u'2', '2'}}));
  EXPECT_EQ(ReadKeyPress(fInput), u'1');
  EXPECT_EQ(ReadKeyPress(fInput), u'2');
}

TEST_F(ConsoleKeys, ProcessedInputBitIsReadAndWritten) {
  uint32_t before = 0;
  ASSERT_TRUE(GetConsoleMode(fInput, before));
  for (const bool on : {false, true}) {
    // Only this one bit is changed. Trying both values guarantees a real change, whichever state
    // the console was in.
    const uint32_t wanted = on ? (before | ENABLE_PROCESSED_INPUT) : (before & ~ENABLE_PROCESSED_INPUT);
    ASSERT_TRUE(SetConsoleMode(fInput, wanted));
    uint32_t now = 0;
    ASSERT_TRUE(GetConsoleMode(fInput, now));
    EXPECT_EQ((now & ENABLE_PROCESSED_INPUT) != 0, on);
  }
  // The mode belongs to the console and not to the process, so a changed bit would stay in force
  // for the shell afterwards.
  SetConsoleMode(fInput, before);
}

TEST(ConsoleWithoutInput, WaitReturnsAtOnceWhenInputIsNoConsole) {
  const THandle input = GetStdHandle(STD_INPUT_HANDLE);
  if (windows::IsConsole(input)) GTEST_SKIP() << "standard input is a console here";
  uint32_t mode = 0;
  EXPECT_FALSE(GetConsoleMode(input, mode));
  // Zero means that no key was read. The call must not block, or a run with redirected input would
  // hang.
  EXPECT_EQ(ReadKeyPress(input), 0);
}

}  // namespace
}  // namespace trelmo
