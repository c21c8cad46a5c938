// The string list: text-file encodings, line cutting, searches and the
// comma text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace trelmo {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Reads through Count and operator[] and not through Text, so for a list that was loaded whole
// this is what makes it cut its lines. The strings are copied and stay valid after the list
// changes.
std::vector<String> Lines(const TStringList& list) {
  std::vector<String> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// Every byte except NUL (it ends the text) and CR/LF (they are line
// breaks), in lines of 16 that each end in CR LF. Not valid UTF-8.
std::string AllWindows1252Bytes() {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    // A CR or LF among the data would be taken as a line break and saved as CR LF, so the bytes
    // could not come back the same.
    if (b == '\r' || b == '\n') continue;
    bytes.push_back(static_cast<char>(b));
    // The rows end at 15, 31 and so on up to 255. The first holds 13 bytes, since 1 to 15 lose LF
    // and CR. Byte 255 closes the last row itself, so the break added on return makes one empty
    // line at the end.
    if (b % 16 == 15) bytes += "\r\n";
  }
  return bytes + "\r\n";
}

// Splits UTF-16 units into bytes and adds no mark; the callers put that in front. Units are not
// checked, so a lone surrogate passes through. A character beyond U+FFFF is two units: U+1D11E is
// D834 DD1E, in little-endian order the bytes 34 D8 1E DD.
std::string Utf16(const String& text, bool bigEndian) {
  std::string out;
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Found by fuzzing the save-and-load round trip: bytes that are not UTF-8
// only behind a NUL load as Windows-1252, and the saved text, which stops
// at the NUL, is ASCII again and loads as UTF-8. The bytes stay the same.
TEST(StringListFileTest, ANulCanLeaveAsciiThatLoadsInAnotherEncoding) {
  using namespace std::string_literals;
  TStringList list;
  // The s suffix keeps the NULs, where a plain literal would end at the first. 0xDA opens a
  // two-byte UTF-8 sequence and "{" cannot continue it, so the bytes as a whole are not UTF-8,
  // although the text that is kept, "<html>", is ASCII.
  list.LoadFromBytes("<html>\0<body>\xDA{\0"s);
  EXPECT_EQ(list.Encoding(), TTextEncoding::Windows1252);
  EXPECT_EQ(list.Text(), u"<html>\r\n");
  TStringList again;
  // The saved bytes are "<html>" and CR LF. They carry neither the NUL nor the 0xDA, so nothing
  // speaks against UTF-8 any more.
  again.LoadFromBytes(list.SaveToBytes());
  EXPECT_EQ(again.Encoding(), TTextEncoding::Utf8);
  EXPECT_EQ(again.SaveToBytes(), list.SaveToBytes());
}

TEST(StringListFileTest, RoundTripsEveryEncodingByteForByte) {
  // The sample ends in CR LF because saving closes the last line with a break; without it the
  // saved file would be two bytes longer than the loaded one. It also holds an empty line and a
  // surrogate pair.
  const String sample = u"Kapitel ä ö ü ß €\r\n\U0001D11E Noten\r\n\r\nEnde\r\n";
  const String lonely = String(u"x") + char16_t(0xDC00) + u"\r\n";  // kept as a unit in UTF-16
  const struct {
    const char* name;
    std::string bytes;
    TTextEncoding encoding;
    bool mark;
  } cases[] = {
      {"utf8-mark", "\xEF\xBB\xBF" + ToUtf8(sample), TTextEncoding::Utf8, true},
      {"utf8-plain", ToUtf8(sample), TTextEncoding::Utf8, false},
      {"utf16le", "\xFF\xFE" + Utf16(sample, false), TTextEncoding::Utf16LE, true},
      {"utf16be", "\xFE\xFF" + Utf16(sample, true), TTextEncoding::Utf16BE, true},
      {"utf16le-lone-surrogate", "\xFF\xFE" + Utf16(lonely, false), TTextEncoding::Utf16LE, true},
      {"windows1252", AllWindows1252Bytes(), TTextEncoding::Windows1252, false},
      {"empty", "", TTextEncoding::Utf8, false},
      {"mark-only", "\xEF\xBB\xBF", TTextEncoding::Utf8, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    WriteAll(path, c.bytes);
    TStringList list;
    list.LoadFromFile(FromUtf8(path.string()));
    EXPECT_EQ(list.Encoding(), c.encoding);
    EXPECT_EQ(list.HasByteOrderMark(), c.mark);
    // The bytes can only match if the list remembers both the encoding and the mark from loading.
    // In the "mark-only" row there is no line at all, and the three mark bytes must still be
    // written.
    EXPECT_EQ(list.SaveToBytes(), c.bytes);
    const auto copy = dir / (std::string(c.name) + ".out");
    list.SaveToFile(FromUtf8(copy.string()));
    EXPECT_EQ(ReadAll(copy), c.bytes);
  }
}

TEST(StringListFileTest, ByteOrderMarkIsFoundOnlyWholeAndAtTheStart) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    bool found;
    TTextEncoding encoding;
  } cases[] = {
      {"\xEF\xBB\xBFx", true, TTextEncoding::Utf8},
      {"\xEF\xBB\xBF", true, TTextEncoding::Utf8},
      {"\xFF\xFEx\0"s, true, TTextEncoding::Utf16LE},
      {"\xFE\xFF\0x"s, true, TTextEncoding::Utf16BE},
      {"\xEF\xBB", false, TTextEncoding::Windows1252},
      {"\xFF", false, TTextEncoding::Windows1252},
      {"x\xEF\xBB\xBF", false, TTextEncoding::Windows1252},
      {"", false, TTextEncoding::Windows1252},
  };
  for (const auto& c : cases) {
    // Preset to an encoding that has no mark. The rows without a mark expect this value back,
    // which shows that a failed search leaves the output parameter alone.
    TTextEncoding encoding = TTextEncoding::Windows1252;
    EXPECT_EQ(FindByteOrderMark(c.bytes, encoding), c.found) << c.bytes;
    EXPECT_EQ(encoding, c.encoding) << c.bytes;
    if (c.found) {
      EXPECT_TRUE(c.bytes.starts_with(ByteOrderMarkBytes(encoding)));
    }
  }
  EXPECT_TRUE(ByteOrderMarkBytes(TTextEncoding::Windows1252).empty());
}

TEST(StringListFileTest, Windows1252EncodesEveryByteItDecodesAndNothingElse) {
  // The round trip over all 256 values shows that no two bytes decode to the same character. The
  // result for "no byte" is -1, outside 0 to 255, so it cannot be mistaken for one.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(CharToWindows1252(Windows1252ToChar(static_cast<unsigned char>(b))), b) << b;
  // A C1 control whose byte stands for another character, a character
  // beyond the code page, a surrogate.
  for (char16_t c : {char16_t(0x80), char16_t(0x9F), char16_t(0x100), char16_t(0x2028), char16_t(0xD800)})
    EXPECT_EQ(CharToWindows1252(c), -1) << int(c);
  EXPECT_EQ(FindNonWindows1252(u"Grüße €"), StringView::npos);
  // The result is the index of the first unit that does not fit: a is 0, b is 1, U+0100 is 2. The
  // U+0080 at index 4 would fail too but is not reached.
  EXPECT_EQ(FindNonWindows1252(u"ab\u0100c\u0080"), 2u);
  EXPECT_EQ(FindNonWindows1252(u""), StringView::npos);
}

TEST(StringListFileTest, Windows1252KeepsTheUnassignedBytes) {
  const struct {
    unsigned char byte;
    char16_t ch;
  } cases[] = {{0x80, u'€'}, {0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90},
               {0x9D, 0x9D}, {0x9F, u'Ÿ'}, {0xE4, u'ä'}, {0x41, u'A'},  {0xFF, u'ÿ'}};
  for (const auto& c : cases) EXPECT_EQ(Windows1252ToChar(c.byte), c.ch) << int(c.byte);
  TStringList list;
  // 0x81 is a UTF-8 continuation byte and cannot start a character, so these bytes load as
  // Windows-1252 without any label. Each of the five unassigned bytes becomes the control
  // character of the same number.
  list.LoadFromBytes("\x81\x8D\x8F\x90\x9D");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], String({char16_t(0x81), char16_t(0x8D), char16_t(0x8F), char16_t(0x90), char16_t(0x9D)}));
}

TEST(StringListFileTest, LineBreaksAreCutAndJoinedWithCrLf) {
  const struct {
    std::string bytes;
    std::vector<String> lines;
  } cases[] = {
      {"", {}},
      {"a", {u"a"}},
      {"a\r\n", {u"a"}},
      {"a\rb\nc\r\nd", {u"a", u"b", u"c", u"d"}},
      {"a\n\nb\r\r", {u"a", u"", u"b", u""}},
      {"a\n\r", {u"a", u""}},  // LF then a lone CR: two breaks
      {"\r\n", {u""}},
      {" x \t\r\n", {u" x \t"}},  // lines are not trimmed
      {std::string("ab\0cd\r\nef", 9), {u"ab"}},  // NUL ends the text
      {std::string("\0abc", 4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TStringList list;
    list.LoadFromBytes(c.bytes);
    EXPECT_EQ(Lines(list), c.lines);
    String joined;
    // The joined text closes the last line too, whether or not the input did: "a" and "a\r\n" both
    // give "a\r\n". Breaks of other kinds are not remembered, so "a\rb" would come back with CR
    // LF.
    for (const auto& line : c.lines) joined += line + u"\r\n";
    EXPECT_EQ(list.Text(), joined);
    TStringList again;
    // SetText has to cut by the same rules as loading from bytes, including the stop at a NUL.
    again.SetText(FromUtf8(c.bytes));
    EXPECT_EQ(Lines(again), c.lines);
  }
}

TEST(StringListFileTest, UnevenUtf16EndsInReplacementCharacter) {
  TStringList list;
  // The literal is split after \xFE because the letter a is a hex digit and would be read into the
  // escape. After the mark come two whole units, a and b, and one byte left over, which becomes
  // U+FFFD and is not dropped.
  list.LoadFromBytes(std::string("\xFF\xFE" "a\0b\0c", 7));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], u"ab\uFFFD");
}

TEST(StringListFileTest, InvalidUtf8AfterMarkFailsAndKeepsTheList) {
  TempDir dir;
  // The first line is good and 0xE4 before a blank is not UTF-8, so the error comes after some
  // text has been decoded. None of that text may reach the list. A mark settles the encoding:
  // there is no fallback to Windows-1252 as for files without one.
  WriteAll(dir / "bad.txt", "\xEF\xBB\xBFok\r\nkaputt \xE4 hier\r\n");
  TStringList list;
  list.Add(u"vorher");
  try {
    list.LoadFromFile(FromUtf8((dir / "bad.txt").string()));
    FAIL() << "no EEncodingError";
  } catch (const EEncodingError& e) {
    // The message names the file, which only the load from a file can know.
    EXPECT_NE(e.Message().find(u"bad.txt"), String::npos);
  }
  EXPECT_EQ(Lines(list), std::vector<String>{u"vorher"});
  // 0xC3 needs a continuation byte, so a sequence cut off by the end of the data is an error as
  // well.
  EXPECT_THROW(list.LoadFromBytes("\xEF\xBB\xBF\xC3"), EEncodingError);
  EXPECT_EQ(list.Count(), 1);
}

TEST(StringListFileTest, MissingOrSpecialFilesRaiseOpenError) {
  TempDir dir;
  TStringList list;
  list.Add(u"vorher");
  EXPECT_THROW(list.LoadFromFile(FromUtf8((dir / "fehlt.txt").string())), EFOpenError);
  // A directory exists but cannot be read as a file; it raises the same error as a missing file,
  // and the list keeps its line in both cases.
  EXPECT_THROW(list.LoadFromFile(FromUtf8(dir.str())), EFOpenError);
  EXPECT_EQ(list.Count(), 1);
}

// The rows show an order of precedence. Bytes that are not valid UTF-8 give Windows-1252, whatever
// the label says. Valid UTF-8 with characters beyond ASCII gives UTF-8, again against the label.
// Only for pure ASCII does a declaration near the start decide, and a label that is not
// recognised, such as iso-8859-15, leaves UTF-8.
TEST(StringListFileTest, DetectsTheCodePageOfAFileWithoutMark) {
  const std::string far(5000, ' ');
  const struct {
    std::string bytes;
    TTextEncoding expected;
  } cases[] = {
      {"plain ascii", TTextEncoding::Utf8},
      {"caf\xC3\xA9", TTextEncoding::Utf8},
      {"caf\xE9", TTextEncoding::Windows1252},
      {"\xC3\xA4 und \xE4", TTextEncoding::Windows1252},  // one bad byte decides
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><smil/>", TTextEncoding::Windows1252},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>", TTextEncoding::Windows1252},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", TTextEncoding::Utf8},
      {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
       TTextEncoding::Windows1252},
      {"<meta charset=\"latin1\">", TTextEncoding::Windows1252},
      {"<META CHARSET=US-ASCII>", TTextEncoding::Windows1252},
      {"<meta charset='Windows-1252'>", TTextEncoding::Windows1252},
      {"<meta charset=\"utf-8\">", TTextEncoding::Utf8},
      {"<meta charset=\"iso-8859-15\">", TTextEncoding::Utf8},
      {"<p>charset=windows-1252</p>", TTextEncoding::Utf8},  // not a declaration
      {"<meta charset=\"windows-1252\">\xC3\xA4", TTextEncoding::Utf8},  // real UTF-8 wins
      {"<?xml encoding=\"utf-8\"?>\xE4", TTextEncoding::Windows1252},
      {far + "<meta charset=\"windows-1252\">", TTextEncoding::Utf8},  // not at the start
  };
  for (const auto& c : cases) {
    // Shortened because the last row starts with 5000 blanks.
    SCOPED_TRACE(c.bytes.substr(0, 80));
    EXPECT_EQ(DetectAnsiEncoding(c.bytes), c.expected);
    TStringList list;
    list.LoadFromBytes(c.bytes);
    EXPECT_EQ(list.Encoding(), c.expected);
    EXPECT_FALSE(list.HasByteOrderMark());
  }
}

// A file of ASCII bytes is UTF-8 already: only the label it declares
// changes, at the place the decoding read it from.
TEST(StringListFileTest, AnAsciiFileIsRelabelledUtf8InPlace) {
  // An empty expected value means there is nothing to relabel: either no declaration was found or
  // the bytes are not all ASCII. Otherwise only the label is replaced, so "us-ascii" becomes the
  // shorter "utf-8" while quotes, blanks and the text around it stay.
  const struct {
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"us-ascii\"?>\r\n<smil/>",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<smil/>"},
      {"  <?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><smil/>",
       "  <?xml version='1.0' encoding='utf-8' standalone='yes'?><smil/>"},
      {"<?xml encoding = windows-1252 ?><smil/>", "<?xml encoding = utf-8 ?><smil/>"},
      {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"},
      // A declaration without an encoding gives way to the meta element,
      // as in the decoding.
      {"<?xml version=\"1.0\"?><meta charset=\"latin1\">", "<?xml version=\"1.0\"?><meta charset=\"utf-8\">"},
      {"<smil>no label</smil>", std::nullopt},
      {"<p>charset=windows-1252</p>", std::nullopt},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\xE4", std::nullopt},
      {"<?xml version=\"1.0\" encoding=\"us-ascii\"?>\xC3\xA4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::optional<std::string> relabelled = RelabelledAsUtf8(c.bytes);
    EXPECT_EQ(relabelled, c.expected);
    if (relabelled) {
      // Detection must now find the new label. If the relabelling had changed another place than
      // the one detection reads, the old label would still win here.
      EXPECT_EQ(DetectAnsiEncoding(*relabelled), TTextEncoding::Utf8);
    }
  }
}

TEST(StringListFileTest, SaveRefusesUnencodableCharactersAndWritesNothing) {
  const struct {
    const char* name;
    std::string bytes;
    String added;
    bool ok;
  } cases[] = {
      {"cp1252-euro", "caf\xE9\r\n", u"€ und ä", true},
      {"cp1252-hanzi", "caf\xE9\r\n", u"中文", false},
      {"cp1252-c1", "caf\xE9\r\n", String(1, char16_t(0x0085)), false},  // not one of the five kept bytes
      {"declared-cp1252", "<meta charset=\"windows-1252\">\r\n", u"\U0001D11E", false},
      {"utf8-lone-surrogate", "x\r\n", String(1, char16_t(0xD800)), false},
      {"utf8-anything", "x\r\n", u"中文 \U0001D11E", true},
      {"utf16-lone-surrogate", std::string("\xFF\xFEx\0", 4), String(1, char16_t(0xD800)), true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    WriteAll(path, c.bytes);
    TStringList list;
    // Loading first matters: CanEncode and the later save go by the encoding the list took from
    // this file. The same characters that fail for a Windows-1252 file are accepted for a UTF-8
    // one.
    list.LoadFromFile(FromUtf8(path.string()));
    EXPECT_EQ(list.CanEncode(c.added), c.ok);
    // Add takes any text, encodable or not. The refusal comes only when the list is saved, so
    // CanEncode is the way to ask beforehand.
    list.Add(c.added);
    if (c.ok) {
      list.SaveToFile(FromUtf8(path.string()));
      TStringList back;
      back.LoadFromFile(FromUtf8(path.string()));
      EXPECT_EQ(back.Text(), list.Text());
    } else {
      EXPECT_THROW(list.SaveToFile(FromUtf8(path.string())), EEncodingError);
      EXPECT_THROW(list.SaveToBytes(), EEncodingError);
      // The target is the file the list was loaded from. Encoding has to succeed before that file
      // is opened for writing, or a refused save would leave it emptied or cut short.
      EXPECT_EQ(ReadAll(path), c.bytes);
    }
  }
}

TEST(StringListFileTest, NewListSavesUtf8WithoutMark) {
  TStringList list;
  list.Add(u"Grüße");
  list.Add(u"");
  // An empty line is saved as a bare CR LF. The literal is split before the e because it is a hex
  // digit and would extend \x9F.
  EXPECT_EQ(list.SaveToBytes(), "Gr\xC3\xBC\xC3\x9F" "e\r\n\r\n");
  EXPECT_EQ(TStringList().SaveToBytes(), "");
}

TEST(StringListTest, IndexedAccessOutsideTheListRaises) {
  TStringList list;
  list.Add(u"a");
  list.Insert(0, u"b");
  list.Insert(2, u"c");
  EXPECT_EQ(Lines(list), (std::vector<String>{u"b", u"a", u"c"}));
  EXPECT_THROW(list.Strings(3), EListError);
  EXPECT_THROW(list.Strings(-1), EListError);
  EXPECT_THROW(list.SetStrings(3, u"x"), EListError);
  // Insert accepts one index more than the other calls: with three lines, 3 appends and 4 raises,
  // while reading, setting and deleting stop at 2.
  EXPECT_THROW(list.Insert(4, u"x"), EListError);
  EXPECT_THROW(list.Delete(3), EListError);
  list.Delete(0);
  list.SetStrings(1, u"d");
  EXPECT_EQ(Lines(list), (std::vector<String>{u"a", u"d"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), u"");
}

TEST(StringListTest, SearchesIgnoreCaseByTheUserLocale) {
  TStringList list;
  // Lines by index: 0 and 7 have the same name in different case, 1 and 3 have no "=", 4 has an
  // empty value, 5 has two "=", and 6 has an empty name.
  list.SetText(u"Ärger=1\r\nbody\r\nSRC=\"a.mp3\"\r\nalt\r\nalt=\r\nx==y\r\n=leer\r\nÄRGER=2\r\n");
  const struct {
    const char16_t* name;
    int indexOfName;
  } names[] = {{u"ärger", 0}, {u"src", 2}, {u"Src", 2}, {u"alt", 4}, {u"x", 5},
               {u"", 6},      {u"body", -1}, {u"ärg", -1}, {u"arger", -1}, {u"SRC=", -1}};
  for (const auto& n : names) EXPECT_EQ(list.IndexOfName(n.name), n.indexOfName) << ToUtf8(n.name);
  EXPECT_EQ(list.IndexOf(u"BODY"), 1);
  EXPECT_EQ(list.IndexOf(u"ärger=1"), 0);
  EXPECT_EQ(list.IndexOf(u"bod"), -1);
  EXPECT_EQ(list.Names(2), u"SRC");
  // A line without "=" has an empty name and an empty value, so Names alone does not tell it from
  // a line such as "=leer".
  EXPECT_EQ(list.Names(1), u"");
  EXPECT_EQ(list.ValueFromIndex(2), u"\"a.mp3\"");
  EXPECT_EQ(list.ValueFromIndex(1), u"");
  // The cut is at the first "=", so the second one in "x==y" belongs to the value.
  EXPECT_EQ(list.ValueFromIndex(5), u"=y");
  EXPECT_EQ(list.Values(u"ÄRGER"), u"1");
  EXPECT_EQ(list.Values(u"fehlt"), u"");
}

TEST(StringListTest, CommaTextRoundTrips) {
  // An empty list and a list with one empty string must stay apart, so the latter is written as a
  // pair of quotes. Beside other items an empty string needs none: "a,,b". Items with a blank,
  // tab, comma or quote are quoted, and a quote inside is doubled.
  const struct {
    std::vector<String> items;
    String text;
  } cases[] = {
      {{}, u""},
      {{u""}, u"\"\""},
      {{u"a", u"b"}, u"a,b"},
      {{u"a", u"", u"b"}, u"a,,b"},
      {{u"b c", u"d,e", u"f\"g", u"h"}, u"\"b c\",\"d,e\",\"f\"\"g\",h"},
      {{u"tab\there", u"äöü"}, u"\"tab\there\",äöü"},
  };
  for (const auto& c : cases) {
    TStringList list;
    for (const auto& item : c.items) list.Add(item);
    EXPECT_EQ(list.CommaText(), c.text);
    TStringList back;
    // The old line shows that SetCommaText replaces the content and does not append to it.
    back.Add(u"alt");
    back.SetCommaText(c.text);
    EXPECT_EQ(Lines(back), c.items) << ToUtf8(c.text);
  }
}

TEST(StringListTest, CommaTextParsesLikeTheRunTimeLibrary) {
  // A comma at either end leaves an empty item, while blanks around items do not. A missing
  // closing quote is supplied by the end of the text. A closing quote ends its item even without a
  // separator, so "x"y gives x and y. Of four quotes in a row the outer two enclose and the inner
  // two stand for one.
  const struct {
    const char16_t* text;
    std::vector<String> items;
  } cases[] = {
      {u"a b", {u"a", u"b"}},  // an unquoted blank separates, too
      {u"  a , b  ", {u"a", u"b"}},
      {u"a,", {u"a", u""}},
      {u",a", {u"", u"a"}},
      {u"\"offen", {u"offen"}},
      {u"\"x\"y,z", {u"x", u"y", u"z"}},
      {u"\"\"\"\"", {u"\""}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Lines(list), c.items) << ToUtf8(c.text);
  }
  TStringList tags;
  tags.SetCommaText(u"HTML,P,A,FORM,FRAME,NOFRAME,TITLE,HEAD,STYLE,TABLE,TR,UL,OL,OPTION,MENU,DIV,SPAN,LAYER,"
                    u"OBJECT,APPLET,PRE");
  EXPECT_EQ(tags.Count(), 21);
  EXPECT_EQ(tags[0], u"HTML");
  EXPECT_EQ(tags[20], u"PRE");
  EXPECT_EQ(tags.IndexOf(u"span"), 16);
}

// A list loaded as one text keeps it joined and cuts lines on first use.
// These compare such a list with one built line by line, which never holds
// the joined text, through every accessor and after every kind of change.

// The lines a text gives by the list's rules, cut here without the list.
std::vector<String> ModelLines(StringView text) {
  std::vector<String> lines;
  String line;
  // Tells whether characters have come since the last break. "a\n" leaves it false and gives one
  // line; "a\nb" leaves it true, so b is added after the loop. No empty line is made up after a
  // final break.
  bool open = false;
  for (size_t i = 0; i < text.size() && text[i] != u'\0'; ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      // Skips the LF of a CR LF pair, which is one break. The reverse order, LF then CR, is not a
      // pair and gives two.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

// Add stores a string as one line even if it holds a break. SetText would cut it, and the expected
// lists with breaks inside a line could not be built.
TStringList BuiltLineByLine(const std::vector<String>& lines) {
  TStringList list;
  for (const auto& line : lines) list.Add(line);
  return list;
}

// Returns the message so that two lists can be compared by it. The fallback text makes it show as
// a difference when only one of them raises.
String ListIndexMessage(const std::function<void()>& access) {
  try {
    access();
  } catch (const EListError& e) {
    return e.Message();
  }
  return u"(kein EListError)";
}

// Everything a caller can read from `list` must equal what `built` gives;
// the text is asked for first, then the lines, so that both orders occur
// across the callers.
void ExpectSameList(const TStringList& list, const TStringList& built, bool textFirst) {
  if (textFirst) {
    EXPECT_EQ(list.Text(), built.Text());
    EXPECT_EQ(String(list.TextView()), built.Text());
    EXPECT_EQ(list.SaveToBytes(), built.SaveToBytes());
  }
  // An assertion and not an expectation, so that lists of different length are not compared line
  // by line. It leaves only this function; the calling test goes on.
  ASSERT_EQ(list.Count(), built.Count());
  EXPECT_EQ(Lines(list), Lines(built));
  EXPECT_EQ(list.CommaText(), built.CommaText());
  EXPECT_EQ(list.Text(), built.Text());
  EXPECT_EQ(String(list.TextView()), built.Text());
  EXPECT_EQ(list.SaveToBytes(), built.SaveToBytes());
  // The index one past the end is the nearest invalid one. As the counts are equal by now, both
  // messages must agree word for word.
  EXPECT_EQ(ListIndexMessage([&] { (void)list[list.Count()]; }),
            ListIndexMessage([&] { (void)built[built.Count()]; }));
}

// A large file is decoded in pieces; a character or a broken sequence
// across the cut between two pieces must decode as in one piece.
TEST(StringListFileTest, LargeFilesDecodeAcrossEveryCut) {
  const struct {
    const char* name;
    std::string sequence;
  } cases[] = {
      {"two-byte", "\xC3\xA4"},
      {"three-byte", "\xE2\x82\xAC"},
      {"four-byte", "\xF0\x9D\x84\x9E"},
      {"four-continuations", "\xC3\xA4\x80\x80\x80\x80"},
      {"lead-without-end", "\xE2\x82"},
      {"lone-continuation", "\x80"},
      {"overlong", "\xC0\xAF"},
  };
  for (const auto& c : cases) {
    // The piece is 16 KiB; the sequence starts a few bytes before and after
    // that mark and at the next one.
    for (const size_t before : {16380u, 16381u, 16382u, 16383u, 16384u, 16385u, 32767u}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(before));
      // The fillers are ASCII, so the sequence alone decides whether the bytes are valid. At 16382
      // a three-byte character has two bytes before the 16384 mark and one after it. The b behind
      // it also means that an unfinished sequence is broken by a letter, not by the end of the
      // data.
      const std::string bytes = std::string(before, 'a') + c.sequence + std::string(20000, 'b');
      String whole;
      const bool valid = TryDecodeUtf8(bytes, whole);
      TStringList list;
      list.LoadFromBytes(bytes);
      EXPECT_EQ(list.Encoding(), valid ? TTextEncoding::Utf8 : TTextEncoding::Windows1252);
      // One invalid sequence turns the whole file to Windows-1252, including pieces that had
      // already decoded as UTF-8.
      const String expected = valid ? whole : DecodeBytes(bytes, TTextEncoding::Windows1252);
      EXPECT_EQ(list.Text(), expected + u"\r\n");
      // After a mark, invalid UTF-8 is an error and leaves the list alone.
      TStringList marked;
      marked.Add(u"vorher");
      if (valid) {
        marked.LoadFromBytes("\xEF\xBB\xBF" + bytes);
        EXPECT_EQ(marked.Text(), list.Text());
      } else {
        EXPECT_THROW(marked.LoadFromBytes("\xEF\xBB\xBF" + bytes), EEncodingError);
        EXPECT_EQ(Lines(marked), std::vector<String>{u"vorher"});
      }
    }
  }
}

TEST(StringListLazyTest, ChangesAfterAWholeTextLoadActOnItsLines) {
  // Mixes CR LF, LF and single CRs and ends without a break. The two CRs in a row make the empty
  // fourth line.
  const std::string bytes = "eins\r\nzwei\nname=wert\r\rletzte";
  const std::vector<String> loaded = {u"eins", u"zwei", u"name=wert", u"", u"letzte"};
  const struct {
    const char* name;
    // Each change runs on a list that has not cut its lines yet. One row gives SetText a view into
    // the list's own text, so that text must not be lost before it is read; substr(6) skips "eins"
    // and its CR LF.
    std::function<void(TStringList&)> change;
    std::vector<String> lines;
  } cases[] = {
      {"add", [](TStringList& l) { EXPECT_EQ(l.Add(u"neu"), 5); },
       {u"eins", u"zwei", u"name=wert", u"", u"letzte", u"neu"}},
      {"insert-first", [](TStringList& l) { l.Insert(0, u"neu"); },
       {u"neu", u"eins", u"zwei", u"name=wert", u"", u"letzte"}},
      {"insert-at-end", [](TStringList& l) { l.Insert(5, u"neu"); },
       {u"eins", u"zwei", u"name=wert", u"", u"letzte", u"neu"}},
      {"delete-last", [](TStringList& l) { l.Delete(4); }, {u"eins", u"zwei", u"name=wert", u""}},
      {"delete-first", [](TStringList& l) { l.Delete(0); }, {u"zwei", u"name=wert", u"", u"letzte"}},
      {"set", [](TStringList& l) { l.SetStrings(3, u"voll"); },
       {u"eins", u"zwei", u"name=wert", u"voll", u"letzte"}},
      // A line may hold a break once it is set line by line; the text then
      // shows it as it is.
      {"set-with-break", [](TStringList& l) { l.SetStrings(0, u"a\rb"); },
       {u"a\rb", u"zwei", u"name=wert", u"", u"letzte"}},
      {"clear", [](TStringList& l) { l.Clear(); }, {}},
      {"clear-then-add", [](TStringList& l) { l.Clear(); l.Add(u"x"); }, {u"x"}},
      {"comma-text", [](TStringList& l) { l.SetCommaText(u"a,\"b c\""); }, {u"a", u"b c"}},
      {"set-text", [](TStringList& l) { l.SetText(u"x\ny"); }, {u"x", u"y"}},
      {"set-text-of-own-text", [](TStringList& l) { l.SetText(l.TextView().substr(6)); },
       {u"zwei", u"name=wert", u"", u"letzte"}},
      {"failed-index-changes-nothing",
       [](TStringList& l) {
         // With five lines, 6 is the first index Insert refuses and 5 the first that Delete
         // refuses.
         EXPECT_THROW(l.Insert(6, u"x"), EListError);
         EXPECT_THROW(l.Delete(5), EListError);
         EXPECT_THROW(l.SetStrings(-1, u"x"), EListError);
       },
       loaded},
      {"add-after-reading", [](TStringList& l) {
         EXPECT_EQ(l.Text(), u"eins\r\nzwei\r\nname=wert\r\n\r\nletzte\r\n");
         EXPECT_EQ(l[2], u"name=wert");
         // By now both the joined text and the cut lines have been read. The change must show in
         // both, or a later Text would still give the old five lines.
         l.Add(u"neu");
       },
       {u"eins", u"zwei", u"name=wert", u"", u"letzte", u"neu"}},
  };
  for (const auto& c : cases) {
    for (const bool textFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (textFirst ? " text first" : " lines first"));
      TStringList list;
      list.LoadFromBytes(bytes);
      EXPECT_EQ(list.Count(), static_cast<int>(loaded.size()));  // counted before any line is cut
      c.change(list);
      ExpectSameList(list, BuiltLineByLine(c.lines), textFirst);
      EXPECT_EQ(list.Encoding(), TTextEncoding::Utf8);
    }
  }
}

TEST(StringListLazyTest, SearchesOfALoadedTextSeeItsLines) {
  TStringList list;
  list.LoadFromBytes("SRC=a.mp3\nalt\r\nÄrger=1\r");
  EXPECT_EQ(list.Values(u"src"), u"a.mp3");
  // Reading cuts the lines, so a second search on the same list would no longer test the first
  // use. That is why a new list is loaded for each kind of search.
  TStringList again;
  again.LoadFromBytes("SRC=a.mp3\nalt\r\nÄrger=1\r");
  EXPECT_EQ(again.IndexOf(u"ALT"), 1);
  TStringList third;
  third.LoadFromBytes("SRC=a.mp3\nalt\r\nÄrger=1\r");
  EXPECT_EQ(third.IndexOfName(u"ärger"), 2);
  EXPECT_EQ(third.Names(2), u"Ärger");
  EXPECT_EQ(third.ValueFromIndex(0), u"a.mp3");
  TStringList fourth;
  fourth.LoadFromBytes("a b\nc");
  EXPECT_EQ(fourth.CommaText(), u"\"a b\",c");
}

TEST(StringListLazyTest, TextViewFollowsTheListAndKeepsItsText) {
  TStringList list;
  list.LoadFromBytes("a\rb");
  // A view, not a copy: it points into the list's text and may be used only until the list
  // changes. The text already has its breaks as CR LF and a closing one, although "a\rb" was
  // loaded.
  const StringView loaded = list.TextView();
  EXPECT_EQ(loaded, u"a\r\nb\r\n");
  EXPECT_EQ(list[1], u"b");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(loaded, u"a\r\nb\r\n");  // reading lines keeps the text in place
  // The same address shows that reading lines neither moved nor rebuilt the text, so a view taken
  // earlier is still good.
  EXPECT_EQ(list.TextView().data(), loaded.data());
  // From here on the first view is not used again; after a change the text has to be asked for
  // anew.
  list.Add(u"c");
  EXPECT_EQ(list.TextView(), u"a\r\nb\r\nc\r\n");
  list.Delete(0);
  EXPECT_EQ(list.TextView(), u"b\r\nc\r\n");
  // The copy has its own content: clearing the original next must not empty it or disturb its
  // text.
  TStringList copy = list;
  list.Clear();
  EXPECT_EQ(list.TextView(), u"");
  EXPECT_EQ(copy.TextView(), u"b\r\nc\r\n");
  EXPECT_EQ(Lines(copy), (std::vector<String>{u"b", u"c"}));
  EXPECT_EQ(TStringList().TextView(), u"");
}

TEST(StringListLazyTest, LoadedListsAreTheListsBuiltFromTheirLines) {
  // Few units, so that breaks, pairs of them, NULs and "=" often meet.
  const char16_t units[] = {u'a', u'\u00E4', u'\u20AC', u'=', u' ', u',', u'"', u'\r', u'\n', u'\r', u'\n', u'\0'};
  // The fixed seed gives the same texts in each run with the same standard library, so a failing
  // round can be repeated.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<size_t> unit(0, std::size(units) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> pick(0, 6);
  for (int round = 0; round < 400; ++round) {
    String text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) text.push_back(units[unit(random)]);
    // Without a NUL half of the time: after one, little text is left.
    if (round % 2 == 0) std::replace(text.begin(), text.end(), u'\0', u'x');
    SCOPED_TRACE(testing::PrintToString(ToUtf8(text)));
    std::vector<String> model = ModelLines(text);

    TStringList fromText;
    fromText.SetText(text);
    TStringList fromBytes;
    fromBytes.LoadFromBytes(ToUtf8(text));
    TStringList built = BuiltLineByLine(model);
    // The remainder of the round varies the order of reading: text first for this list in rounds
    // 0, 3, 6, for the next one in rounds 1, 4, 7, and lines first for both in the rest.
    ExpectSameList(fromText, built, round % 3 == 0);
    ExpectSameList(fromBytes, built, round % 3 == 1);

    // The same changes on a freshly loaded list and on the built one.
    TStringList list;
    list.LoadFromBytes(ToUtf8(text));
    for (int step = 0; step < 4; ++step) {
      // Taken from the model, so that the list is not asked before the step under test.
      const int count = static_cast<int>(model.size());
      // The first 0 to 3 units of the text, or fewer if it is shorter. They may include a break or
      // a NUL, which then stays inside one line of both the list and the model.
      const String line = text.substr(0, static_cast<size_t>(step));
      switch (pick(random)) {
        case 0:
          list.Add(line);
          model.push_back(line);
          break;
        case 1:
          // For an empty list this is index 0, which is also the end and therefore valid, so no
          // separate case is needed as for Delete and SetStrings.
          list.Insert(count / 2, line);
          model.insert(model.begin() + count / 2, line);
          break;
        case 2:
          if (count == 0) {
            EXPECT_THROW(list.Delete(0), EListError);
          } else {
            list.Delete(count - 1);
            model.pop_back();
          }
          break;
        case 3:
          if (count == 0) {
            EXPECT_THROW(list.SetStrings(0, line), EListError);
          } else {
            list.SetStrings(0, line);
            model[0] = line;
          }
          break;
        // This and the next two cases only read. They put the list into different states between
        // changes, such as lines cut or text joined, so that the following change meets each of
        // them.
        case 4:
          EXPECT_EQ(list.Count(), count);
          break;
        case 5:
          // The expected index comes from a list and not from a plain search of the model, because
          // IndexOf ignores case by the locale.
          EXPECT_EQ(list.IndexOf(line), BuiltLineByLine(model).IndexOf(line));
          break;
        default:
          EXPECT_EQ(list.Text(), BuiltLineByLine(model).Text());
          break;
      }
    }
    ExpectSameList(list, BuiltLineByLine(model), round % 2 == 0);
  }
}

}  // namespace
}  // namespace trelmo
