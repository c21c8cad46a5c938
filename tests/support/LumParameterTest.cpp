// The command-line splitter: switches, files, bars and indices.
#include "support/LumParameter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/Console.h"

namespace trelmo {
namespace {

using Texts = std::vector<String>;

// Checks how TParamClass sorts arguments into files and switches, and how SplitAtBars and
// CommandLineText treat given text and the process's own arguments. Tables of cases drive most of
// the tests: Files and Switches read a parser's two lists back into vectors that can be compared
// whole, and Show renders such a vector for the failure message. An empty argument list or empty
// text selects the process command line, so the tests with explicit input pass something
// non-empty, while ProcessCommandLineTest first hands InitProcess a made-up argument vector.
std::string Show(const Texts& texts) {
  std::string out = "{";
  // Appended piece by piece: g++ 12 flags "literal + string" with a false -Wrestrict.
  for (const String& t : texts) out.append("\"").append(ToUtf8(t)).append("\" ");
  return out + "}";
}

// The accessors count from 1, so the loop includes the count itself. Starting at 0 would put an
// empty text in front, because an index out of range yields empty text and no error.
Texts Files(const TParamClass& p) {
  Texts out;
  for (int i = 1; i <= p.DateienCount(); ++i) out.push_back(p.GetDateien(i));
  return out;
}

// Keeps the parser's order, so comparing with the expected list checks the order too: x, /q, y/r
// must give /Q before /R.
Texts Switches(const TParamClass& p) {
  Texts out;
  for (int i = 1; i <= p.ParameterCount(); ++i) out.push_back(p.GetParameter(i));
  return out;
}

struct SplitCase {
  const char* Name;
  Texts Arguments;
  // Characters that begin a switch. With an empty set even /h counts as a file.
  TCharSet Switchchars;
  // When true, only the character right after the switch character is raised: /hilfe becomes
  // /Hilfe.
  bool Upper;
  Texts ExpectedFiles;
  Texts ExpectedSwitches;
};

const TCharSet kSlash{u'/'};

TEST(TParamClassTest, SplitsExplicitArguments) {
  // Cutting comes before trimming, and trimming before upper-casing. The text "x / " is cut into
  // "x " and "/ ", which trim to "x" and "/", so no second character is left to raise. In "/ h"
  // the second character is the blank, so the h stays small. The sharp s stays because its upper
  // case is two letters, and the emoji because its second code unit is only half a character.
  const SplitCase cases[] = {
      {"plain file", {u"ncc.html"}, kSlash, true, {u"ncc.html"}, {}},
      {"help switch upper-cased", {u"/h"}, kSlash, true, {}, {u"/H"}},
      {"question mark unchanged", {u"/?"}, kSlash, true, {}, {u"/?"}},
      {"only the second character", {u"/hilfe"}, kSlash, true, {}, {u"/Hilfe"}},
      {"upper-casing off", {u"/hilfe"}, kSlash, false, {}, {u"/hilfe"}},
      {"file then switch in one argument", {u"ncc.html/x"}, kSlash, true, {u"ncc.html"}, {u"/X"}},
      {"two switches in one argument", {u"/a/b"}, kSlash, true, {}, {u"/A", u"/B"}},
      {"drive path cut at every slash", {u"C:/books/ncc.html"}, kSlash, true, {u"C:"}, {u"/Books", u"/Ncc.html"}},
      {"lone switch character", {u"/"}, kSlash, true, {}, {u"/"}},
      {"doubled switch character", {u"//"}, kSlash, true, {}, {u"/", u"/"}},
      {"blank inside a file", {u"my book.html"}, kSlash, true, {u"my book.html"}, {}},
      {"blank argument dropped", {u"   "}, kSlash, true, {}, {}},
      {"control characters trimmed", {u"\t ncc.html \n"}, kSlash, true, {u"ncc.html"}, {}},
      {"pieces trimmed at both ends", {u"  ncc.html  /h  "}, kSlash, true, {u"ncc.html"}, {u"/H"}},
      {"switch trimmed to one character is not upper-cased", {u"x / "}, kSlash, true, {u"x"}, {u"/"}},
      {"blank after switch character kept inside", {u"/ h"}, kSlash, true, {}, {u"/ h"}},
      {"umlaut upper-cased", {u"/ä"}, kSlash, true, {}, {u"/Ä"}},
      {"sharp s has no single upper case", {u"/ßx"}, kSlash, true, {}, {u"/ßx"}},
      {"upper case, not title case", {u"/\u01C6"}, kSlash, true, {}, {u"/\u01C4"}},
      {"surrogate left alone", {u"/\U0001F600"}, kSlash, true, {}, {u"/\U0001F600"}},
      // U+012F has 0x2F ("/") as its low byte: it must not count as "/".
      {"no switch character above U+00FF", {u"a\u012Fb"}, kSlash, true, {u"a\u012Fb"}, {}},
      {"U+0100 and up cannot be added", {u"a\u012Fb"}, TCharSet{u'/', u'\u012F'}, true, {u"a\u012Fb"}, {}},
      {"explicit arguments are not split at bars", {u"a|b"}, kSlash, true, {u"a|b"}, {}},
      {"switch mode ends with the argument", {u"/a", u"b"}, kSlash, true, {u"b"}, {u"/A"}},
      {"order kept across arguments", {u"x", u"/q", u"y/r"}, kSlash, true, {u"x", u"y"}, {u"/Q", u"/R"}},
      {"several switch characters", {u"-v/x"}, TCharSet{u'/', u'-'}, true, {}, {u"-V", u"/X"}},
      {"no switch characters at all", {u"/h"}, TCharSet{}, true, {u"/h"}, {}},
      {"empty argument in a non-empty list", {u"", u"ncc.html"}, kSlash, true, {u"ncc.html"}, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every row needs at least one argument, since an empty list would make the parser read the
    // process command line instead.
    TParamClass p(c.Arguments, c.Switchchars, c.Upper);
    EXPECT_EQ(Files(p), c.ExpectedFiles) << Show(Files(p));
    EXPECT_EQ(Switches(p), c.ExpectedSwitches) << Show(Switches(p));
  }
}

TEST(TParamClassTest, OutOfRangeIndicesGiveEmptyText) {
  TParamClass p({u"ncc.html", u"/h"}, kSlash, true);
  ASSERT_EQ(p.DateienCount(), 1);
  ASSERT_EQ(p.ParameterCount(), 1);
  EXPECT_EQ(p.GetDateien(1), u"ncc.html");
  EXPECT_EQ(p.Dateien(1), u"ncc.html");
  EXPECT_EQ(p.GetParameter(1), u"/H");
  EXPECT_EQ(p.Parameter(1), u"/H");
  // With one entry in each list, 0 and 2 lie just outside its two ends. INT_MIN and INT_MAX would
  // expose index arithmetic done before the range check, as INT_MIN - 1 overflows.
  for (int index : {0, -1, 2, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(p.GetDateien(index), u"");
    EXPECT_EQ(p.GetParameter(index), u"");
    EXPECT_EQ(p.Dateien(index), u"");
    EXPECT_EQ(p.Parameter(index), u"");
  }
}

TEST(SplitAtBarsTest, SplitsNonEmptyText) {
  // Pieces are dropped by length, not by content: "|a||b|" gives only a and b, while the blank
  // between the bars of "a| |b" remains a piece.
  const struct {
    const char* Name;
    String Text;
    Texts Expected;
  } cases[] = {
      {"no bar", u"ncc.html", {u"ncc.html"}},
      {"one bar", u"a|b", {u"a", u"b"}},
      {"bars at the ends and in runs", u"|a||b|", {u"a", u"b"}},
      {"bars only", u"|||", {}},
      {"pieces not trimmed", u" a | b ", {u" a ", u" b "}},
      {"blank piece kept", u"a| |b", {u"a", u" ", u"b"}},
      // U+017C has 0x7C ("|") as its low byte.
      {"only U+007C separates", u"a\u017Cb", {u"a\u017Cb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SplitAtBars(c.Text), c.Expected) << Show(SplitAtBars(c.Text));
  }
}

TEST(CommandLineTextTest, NonEmptyTextIsReturnedUnchanged) {
  // Given text keeps its blanks and stray bars, unlike process arguments, which are trimmed before
  // they are joined.
  for (const String& text : {String(u"x"), String(u" x "), String(u"a||b|"), String(u"|")}) {
    EXPECT_EQ(CommandLineText(text), text) << ToUtf8(text);
  }
}

// The process arguments are what InitProcess remembered; the fixture hands
// it made-up argument vectors and puts back an empty command line after.
class ProcessCommandLineTest : public ::testing::Test {
 protected:
  void TearDown() override { SetArguments({}); }

  static void SetArguments(const std::vector<std::string>& args) {
    // The first entry takes the place of the program name. It must not show up in the results:
    // with no further arguments the joined text is expected to be empty.
    std::vector<std::string> storage{"support_tests"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once storage is complete. Inserting afterwards could move the
    // strings and leave the pointers dangling.
    for (std::string& s : storage) argv.push_back(s.data());
    // As in main, a null pointer closes the vector without being counted, which is why the count
    // below comes from storage.
    argv.push_back(nullptr);
    InitProcess(static_cast<int>(storage.size()), argv.data());
  }
};

TEST_F(ProcessCommandLineTest, JoinsAndSplitsTheProcessArguments) {
  // The joined texts follow one pattern: a bar after each non-blank argument except the last in
  // the list. So a, blank, b gives "a|b", but a, blank gives "a|", because a was not the last
  // argument.
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    String Joined;
    Texts Files;
    Texts Switches;
  } cases[] = {
      {"no arguments", {}, u"", {}, {}},
      {"one file", {"ncc.html"}, u"ncc.html", {u"ncc.html"}, {}},
      {"file and switch", {"ncc.html", "/h"}, u"ncc.html|/h", {u"ncc.html"}, {u"/H"}},
      {"arguments trimmed", {"  a ", "\tb"}, u"a|b", {u"a", u"b"}, {}},
      {"blank argument adds no bar", {"a", "   ", "b"}, u"a|b", {u"a", u"b"}, {}},
      {"empty argument adds no bar", {"a", "", "b"}, u"a|b", {u"a", u"b"}, {}},
      {"blank last argument leaves a bar", {"a", " "}, u"a|", {u"a"}, {}},
      {"blank arguments only", {" ", ""}, u"", {}, {}},
      {"quoted bar splits the argument", {"a|b"}, u"a|b", {u"a", u"b"}, {}},
      {"blank inside kept", {"my book.html"}, u"my book.html", {u"my book.html"}, {}},
      {"UTF-8 decoded", {"bücher/ncc.html"}, u"bücher/ncc.html", {u"bücher"}, {u"/Ncc.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetArguments(c.Arguments);
    EXPECT_EQ(ToUtf8(CommandLineText(u"")), ToUtf8(c.Joined));
    const Texts pieces = SplitAtBars(u"");
    // An empty Joined cannot be passed on as it is, since SplitAtBars would again read the process
    // arguments and the check would compare the result with itself. A lone bar gives the empty
    // list directly.
    EXPECT_EQ(pieces, SplitAtBars(c.Joined.empty() ? u"|" : c.Joined)) << Show(pieces);
    // An empty list means: the process's own command line.
    TParamClass p({}, kSlash, true);
    // The process text is cut at bars first and at switch characters after that, so "a|b" becomes
    // two files here, though it stays one file as an explicit argument.
    EXPECT_EQ(Files(p), c.Files) << Show(Files(p));
    EXPECT_EQ(Switches(p), c.Switches) << Show(Switches(p));
  }
}

}  // namespace
}  // namespace trelmo
