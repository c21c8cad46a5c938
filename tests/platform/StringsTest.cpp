// Strings, conversions and the error classes of the platform layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

// Checks the string layer mainly through local tables, each row pairing an input with the exact
// result, looped over so that one bad row does not hide the next. The rows cover UTF-8 conversion,
// trimming, case mapping, formatting, number parsing, locale settings and the exception classes.
// Paired functions, such as a Try form and its default-value form, run on the same rows because
// they must accept the same texts. Tests that change LANG, LC_ALL or LC_NUMERIC touch state of the
// whole process, so they save the old value first and put it back at their end.
TEST(Utf8Test, RoundTripsEveryPlane) {
  const struct {
    String text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"äöüß", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
      {u"€", "\xE2\x82\xAC"},
      {u"\U0001D11E", "\xF0\x9D\x84\x9E"},  // a surrogate pair
      {u"a\u0080\u07FF\u0800\uFFFF", "a\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  // Every row runs through encoding, strict decoding and lenient decoding, which must agree on
  // valid text. The last row sits on the length limits: U+0080 and U+07FF are the first and last
  // two-byte characters, U+0800 and U+FFFF the first and last BMP characters with three bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.text), c.bytes);
    String decoded;
    ASSERT_TRUE(TryDecodeUtf8(c.bytes, decoded)) << c.bytes;
    EXPECT_EQ(decoded, c.text);
    EXPECT_EQ(FromUtf8(c.bytes), c.text);
  }
}

TEST(Utf8Test, UnpairedSurrogateIsWrittenAsReplacement) {
  const String lonely[] = {String(1, char16_t(0xD800)), String(1, char16_t(0xDC00)),
                           String({char16_t(0xDC00), char16_t(0xD800)}), String({u'a', char16_t(0xD83D), u'b'})};
  // The last literal is split before "b" because a hex escape takes every hex digit that follows,
  // and "b" is one.
  const std::string expected[] = {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b"};
  for (size_t i = 0; i < std::size(lonely); ++i) EXPECT_EQ(ToUtf8(lonely[i]), expected[i]) << i;
}

TEST(Utf8Test, StrictDecodingRefusesMalformedBytes) {
  const std::string bad[] = {
      "\x80",                  // lone continuation byte
      "\xC0\xAF",              // overlong "/"
      "\xE0\x80\xAF",          // overlong three-byte form
      "\xED\xA0\x80",          // encoded surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xE2\x82",              // cut short
      "ok\xC3",                // cut short at the end
      "\xFF",                  // never valid
      "\xC3\x28",              // continuation missing
  };
  // The bytes are not valid UTF-8, so failure messages show them through PrintToString, which
  // escapes them.
  for (const auto& bytes : bad) {
    String out;
    EXPECT_FALSE(TryDecodeUtf8(bytes, out)) << testing::PrintToString(bytes);
    // The lenient decoder shows the damage instead of failing.
    EXPECT_NE(FromUtf8(bytes).find(u'\uFFFD'), String::npos);
  }
}

TEST(TrimTest, RemovesControlsAndBlanksAtTheEndsOnly) {
  // Everything up to U+0020 is cut, control characters included. In the fourth row TrimLeft
  // removes tab, CR, LF and U+0001 but leaves U+001F and the blank behind the x; TrimRight does
  // the reverse.
  const struct {
    String in, both, left, right;
  } cases[] = {
      {u"", u"", u"", u""},
      {u"   ", u"", u"", u""},
      {u" a b ", u"a b", u"a b ", u" a b"},
      {u"\t\r\n\x01x\x1f ", u"x", u"x\x1f ", u"\t\r\n\x01x"},
      {u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0"},  // NBSP is above U+0020
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
}

TEST(CaseTest, AsciiFunctionsTouchOnlyAscii) {
  EXPECT_EQ(UpperCase(u"abc äöü xyz"), u"ABC äöü XYZ");
  EXPECT_EQ(LowerCase(u"ABC ÄÖÜ XYZ"), u"abc ÄÖÜ xyz");
  EXPECT_TRUE(SameText(u"Body", u"bODY"));
  // Only A to Z are folded here, so the two umlauts stay different; AnsiSameText treats the same
  // pair as equal.
  EXPECT_FALSE(SameText(u"ä", u"Ä"));
  EXPECT_FALSE(SameText(u"ab", u"abc"));
  EXPECT_EQ(CompareText(u"abc", u"ABC"), 0);
  // Only the sign of an unequal result is fixed, not its size. In the next check the first three
  // letters match without regard to case, so the longer text is the greater one.
  EXPECT_LT(CompareText(u"abc", u"abd"), 0);
  EXPECT_GT(CompareText(u"abcd", u"ABC"), 0);
}

TEST(CaseTest, LocaleAwareUpperCaseUsesUnicodeSimpleMapping) {
  // The mapping is one unit in, one unit out, so the length never changes in these rows. That is
  // why ß stays instead of becoming SS, while ÿ (U+00FF) may leave Latin-1 for Ÿ (U+0178).
  const struct {
    String in, out;
  } cases[] = {
      {u"straße", u"STRAßE"},  // ß has no one-unit upper case
      {u"äöü", u"ÄÖÜ"},
      {u"jän mär", u"JÄN MÄR"},
      {u"éçñ ÿ", u"ÉÇÑ Ÿ"},
      {u"αβγ", u"ΑΒΓ"},
      {u"\U00010428", u"\U00010428"},  // Deseret: surrogate units stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiUpperCase(c.in), c.out) << ToUtf8(c.in);
  EXPECT_TRUE(AnsiSameText(u"ä", u"Ä"));
  // ß is left alone on both sides, so the texts meet as "STRAßE"; "STRASSE" would differ in
  // length.
  EXPECT_TRUE(AnsiSameText(u"Straße", u"STRAßE"));
  EXPECT_FALSE(AnsiSameText(u"a", u"ä"));
  EXPECT_FALSE(AnsiSameText(u"ab", u"a"));
}

TEST(CaseTest, LocaleAwareUpperCaseIgnoresLang) {
  const char* old = std::getenv("LANG");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards the
  // pointer only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("LANG", "tr_TR.UTF-8", 1);  // Turkish would map i to İ
  EXPECT_EQ(AnsiUpperCase(u"i"), u"I");
  // A variable that was unset must be removed again, since set to empty is a different state.
  if (old) setenv("LANG", saved.c_str(), 1); else unsetenv("LANG");
}

TEST(FormatTest, FillsPlaceholdersInOrder) {
  // Arguments are texts, even for %d, so numbers have to be converted before the call.
  EXPECT_EQ(Format(u"Datei \"%s\" hat %d Zeilen", {u"a.txt", u"12"}), u"Datei \"a.txt\" hat 12 Zeilen");
  EXPECT_EQ(Format(u"100%% von %s", {u"x"}), u"100% von x");
  EXPECT_EQ(Format(u"%s%s", {u"%d", u"%s"}), u"%d%s");  // arguments are not formats
  // Surplus arguments are ignored and a lone % at the end is copied, but a placeholder without an
  // argument raises EConvertError.
  EXPECT_EQ(Format(u"ohne", {u"unused"}), u"ohne");
  EXPECT_EQ(Format(u"Ende %", {}), u"Ende %");
  EXPECT_THROW(Format(u"%s und %s", {u"eins"}), EConvertError);
  // The magnitude 2147483648 does not fit in 32 bits, so negating the value in an int32_t would
  // overflow.
  EXPECT_EQ(IntToStr(-2147483648LL), u"-2147483648");
  EXPECT_EQ(IntToStr(0), u"0");
}

TEST(StrToIntTest, FollowsTheRunTimeRules) {
  // Leading blanks are allowed, a leading tab or a trailing blank is not. The sign comes before
  // the hex prefix, and the range is checked after it is applied: -$80000000 is exactly INT32_MIN,
  // while $80000000 is 2147483648 and is refused instead of wrapping to a negative number.
  const struct {
    const char16_t* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {u"12", true, 12},
      {u" 12", true, 12},
      {u"   -7", true, -7},
      {u"+5", true, 5},
      {u"$FF", true, 255},
      {u"$ff", true, 255},
      {u"x1A", true, 26},
      {u"X1a", true, 26},
      {u"0x10", true, 16},
      {u"0X10", true, 16},
      {u"-$10", true, -16},
      {u"007", true, 7},
      {u"2147483647", true, 2147483647},
      {u"-2147483648", true, INT32_MIN},
      {u"$7FFFFFFF", true, 2147483647},
      {u"-$80000000", true, INT32_MIN},
      {u"2147483648", false, 0},
      {u"4294967296", false, 0},
      {u"$80000000", false, 0},
      {u"$FFFFFFFF", false, 0},
      {u"12px", false, 0},
      {u"12 ", false, 0},
      {u"", false, 0},
      {u" ", false, 0},
      {u"-", false, 0},
      {u"$", false, 0},
      {u"0x", false, 0},
      {u"abc", false, 0},
      {u"1.5", false, 0},
      {u"\t12", false, 0},
      {u"\"\"", false, 0},
      {u"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -99, so a success that leaves the output unwritten is noticed.
    int32_t value = -99;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(value, c.value) << ToUtf8(c.text);
    }
    EXPECT_EQ(StrToIntDef(c.text, 5), c.ok ? c.value : 5) << ToUtf8(c.text);
  }
}

TEST(FloatTest, UsesTheSeparatorOfTheSettings) {
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  TFormatSettings dot;
  // The separator of the other settings makes a text invalid; it is not skipped as a thousands
  // mark. Unlike the integer rules, blanks are accepted at both ends. Digits may be missing on one
  // side of the separator, but not on both.
  const struct {
    const char16_t* text;
    const TFormatSettings* settings;
    bool ok;
    double value;
  } cases[] = {
      {u"1,5", &comma, true, 1.5},
      {u"1.5", &dot, true, 1.5},
      {u"1.5", &comma, false, 0},
      {u"1,5", &dot, false, 0},
      {u"  -2,25  ", &comma, true, -2.25},
      {u"+3", &dot, true, 3},
      {u",5", &comma, true, 0.5},
      {u"5,", &comma, true, 5},
      {u"1E3", &dot, true, 1000},
      {u"2,5e-2", &comma, true, 0.025},
      {u"1e", &dot, false, 0},
      {u"", &dot, false, 0},
      {u",", &comma, false, 0},
      {u"abc", &dot, false, 0},
      {u"1.5x", &dot, false, 0},
      {u"1 000", &dot, false, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(TryStrToFloat(c.text, value, *c.settings), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << ToUtf8(c.text);
    }
  }
  try {
    // FAIL leaves the test by returning, not by throwing, so the handler below sees only what
    // StrToFloat raised.
    StrToFloat(u"1.5", comma);
    FAIL() << "no EConvertError";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'1.5' ist kein gültiger Gleitkommawert");
    EXPECT_EQ(e.ClassName(), u"EConvertError");
  }
}

TEST(FloatTest, StrToFloatDoesNotDependOnTheCLocale) {
  // The conversion must read "." even if someone switched LC_NUMERIC.
  const std::string old = setlocale(LC_NUMERIC, nullptr);
  setlocale(LC_NUMERIC, "C.UTF-8");
  TFormatSettings dot;
  EXPECT_DOUBLE_EQ(StrToFloat(u"0.125", dot), 0.125);
  // The old name was copied into a string because later setlocale calls may overwrite the text the
  // first one returned.
  setlocale(LC_NUMERIC, old.c_str());
}

TEST(FloatTest, FloatToStrWritesFifteenSignificantDigits) {
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  TFormatSettings dot;
  EXPECT_EQ(FloatToStr(1.5, comma), u"1,5");
  EXPECT_EQ(FloatToStr(1.5, dot), u"1.5");
  EXPECT_EQ(FloatToStr(100, dot), u"100");
  // The sum is stored as 0.30000000000000004; rounded to fifteen digits only zeros follow the 3,
  // and they are dropped.
  EXPECT_EQ(FloatToStr(0.1 + 0.2, dot), u"0.3");
  EXPECT_EQ(FloatToStr(-2.0 / 3.0, dot), u"-0.666666666666667");
  // The exponent is written without a plus sign or padding zeros.
  EXPECT_EQ(FloatToStr(1e20, dot), u"1E20");
  EXPECT_EQ(FloatToStr(1.5e-7, comma), u"1,5E-7");
}

TEST(FormatSettingsTest, FallsBackToEnglishAndKeepsTheCLocale) {
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  // No such locale exists, so the settings must come from the English fallback. The environment is
  // read only when InitFormatSettings runs, hence the call after each change.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  InitFormatSettings();
  EXPECT_EQ(FormatSettings().DecimalSeparator, u'.');
  EXPECT_EQ(FormatSettings().ShortMonthNames[0], u"Jan");
  EXPECT_EQ(FormatSettings().LongDayNames[0], u"Sunday");
  setenv("LC_ALL", "C.UTF-8", 1);
  InitFormatSettings();
  // The name arrays count from zero: month 11 is December, and with Sunday at 0, day 6 is
  // Saturday.
  EXPECT_EQ(FormatSettings().LongMonthNames[11], u"December");
  EXPECT_EQ(FormatSettings().ShortDayNames[6], u"Sat");
  // A query for LC_ALL gives plain "C" only when every category is "C", so a single category left
  // switched would show here.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
  if (old) setenv("LC_ALL", saved.c_str(), 1); else unsetenv("LC_ALL");
}

TEST(ExceptionTest, MessagesAndClassNames) {
  const EInOutError io(32);
  EXPECT_EQ(io.Message(), u"E/A-Fehler 32");
  EXPECT_EQ(io.ErrorCode(), 32);
  EXPECT_EQ(io.ClassName(), u"EInOutError");
  try {
    // The handler catches the base class, so the class name must come from the object that was
    // thrown, not from the type it is caught as.
    RaiseListIndexError(-1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), u"EListError");
    EXPECT_EQ(e.Message(), u"Listenindex außerhalb des gültigen Bereichs (-1)");
    EXPECT_STREQ(e.what(), "Listenindex au\xC3\x9F" "erhalb des g\xC3\xBCltigen Bereichs (-1)");
  }
  EXPECT_EQ(EFOpenError(u"x").ClassName(), u"EFOpenError");
  EXPECT_EQ(EEncodingError(u"x").ClassName(), u"EEncodingError");
  EXPECT_EQ(SysErrorMessage(ENOENT), u"Das System kann die angegebene Datei nicht finden");
  // A code without a text of its own falls back to a message that carries the number.
  EXPECT_EQ(SysErrorMessage(123456), u"Systemfehler 123456");
}

}  // namespace
}  // namespace trelmo
