// Typed property access: colours, integers, the two boolean styles, HTML
// lengths, the short forms and the attribute properties.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "html/HTMLObjs.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

// The caller owns the tag. Used as a temporary, as in Tag(x)->ReadColor(...), it lives until the
// end of the full expression, so a result taken by value may outlive it.
std::unique_ptr<TTagObject> Tag(StringView text) {
  return THTMLElement::CreateFromText<TTagObject>(nullptr, String(text));
}

// Comparing and streaming UTF-8 strings makes a failure show readable text, which gtest does not
// promise for char16_t pointers.
std::string U8(StringView text) { return ToUtf8(text); }

// Switches the process's decimal separator for one test.
class ScopedDecimalSeparator {
 public:
  // The member initialiser runs before the body, so fOld holds the previous separator and not the
  // new one. The body writes into settings shared by the process, so number texts are affected
  // everywhere while this object lives.
  explicit ScopedDecimalSeparator(char16_t separator) : fOld(FormatSettings().DecimalSeparator) {
    FormatSettings().DecimalSeparator = separator;
  }
  // Restoring in the destructor also covers a test left early by an exception; otherwise later
  // tests in the same process would parse with the wrong separator.
  ~ScopedDecimalSeparator() { FormatSettings().DecimalSeparator = fOld; }
  // A copy would put the old separator back when it dies, possibly while the original is still
  // meant to be in force.
  ScopedDecimalSeparator(const ScopedDecimalSeparator&) = delete;
  ScopedDecimalSeparator& operator=(const ScopedDecimalSeparator&) = delete;

 private:
  char16_t fOld;
};

// --- Colours -----------------------------------------------------------------

TEST(ObjsTypedColor, HTMLToColorReadsHashFormsAndTheSixteenNames) {
  struct Case {
    const char16_t* text;
    TColor expected;
  };
  // A TColor keeps red in the lowest byte, so "#123456" becomes 0x563412. A bad pair "GG" gives -1
  // * 16 - 1 = -17: as red it stays -17, as green it is -17 * 256 = -4352, as blue -17 * 65536 =
  // -1114112. The negative results are pinned on purpose; they are neither clamped nor turned into
  // black.
  const Case cases[] = {
      {u"#FF0000", 0x0000FF},  {u"#ff0000", 0x0000FF}, {u"#0000ff", 0xFF0000}, {u"#00FF00", 0x00FF00},
      {u"#123456", 0x563412},  {u"#000000", 0},        {u"#FFFFFF", 0xFFFFFF},
      // A character that is not a hex digit counts as -1.
      {u"#GG0000", -17},       {u"#0000GG", -1114112}, {u"#00GG00", -4352},
      {u"BLACK", 0x000000},    {u"white", 0xFFFFFF},   {u"Green", 0x008000},   {u"blue", 0xFF0000},
      {u"gray", 0x808080},     {u"red", 0x0000FF},     {u"YELLOW", 0x00FFFF},  {u"olive", 0x008080},
      {u"teal", 0x808000},     {u"aqua", 0xFFFF00},    {u"fuchsia", 0xFF00FF}, {u"purple", 0x800080},
      {u"silver", 0xC0C0C0},   {u"maroon", 0x000080},  {u"navy", 0x800000},    {u"lime", 0x00FF00},
      // Anything else is black; nothing is trimmed.
      {u"purple ", 0},         {u" red", 0},           {u"orange", 0},         {u"grey", 0},
      {u"FF0000", 0},          {u"r\u00E9d", 0},
  };
  for (const Case& k : cases) EXPECT_EQ(HTMLToColor(k.text), k.expected) << U8(k.text);
}

TEST(ObjsTypedColor, HashFormsOfOtherLengthsReadSixPlaces) {
  // Places after the sixth are not read; a missing place counts as -1,
  // like a character that is no hex digit.
  EXPECT_EQ(HTMLToColor(u"#FF000099"), 0x0000FF);
  // In "#FF000" the blue pair is "0" plus a missing place, 0 * 16 - 1 = -1, the same as for "0G".
  EXPECT_EQ(HTMLToColor(u"#FF000"), HTMLToColor(u"#FF000G"));
  EXPECT_EQ(HTMLToColor(u"#"), HTMLToColor(u"#GGGGGG"));
}

TEST(ObjsTypedColor, ColorToHTMLWritesRedFirstAndIgnoresTheFourthByte) {
  struct Case {
    TColor value;
    const char16_t* expected;
  };
  // For 0x7F123456 the 7F is dropped and the remaining bytes are written from the lowest up: 56,
  // 34, 12. clNone and -1 both come out as white, so the text alone cannot tell "no colour" from
  // white.
  const Case cases[] = {
      {255, u"#FF0000"},        {0, u"#000000"},         {0x123456, u"#563412"},
      {0x7F123456, u"#563412"}, {clNone, u"#FFFFFF"},    {-1, u"#FFFFFF"},
      {0x00ABCDEF, u"#EFCDAB"},
  };
  for (const Case& k : cases) EXPECT_EQ(U8(ColorToHTML(k.value)), U8(k.expected)) << k.value;
  // Only the low three bytes survive the round trip, hence the mask: -2 is written as "#FEFFFF"
  // and reads back as 0xFFFFFE.
  for (const TColor value : {0, 1, 255, 0x808000, 0x123456, 0x7FABCDEF, -2})
    EXPECT_EQ(HTMLToColor(ColorToHTML(value)), value & 0xFFFFFF) << value;
}

TEST(ObjsTypedColor, ReadColorFallsBackOnlyForMissingOrEmptyValues) {
  struct Case {
    const char16_t* tag;
    TColor expected;
  };
  // The default 7 is a value that no colour text in the table yields, so a 7 can only be the
  // fallback. Text that is present but unknown gives black, 0, instead. An empty pair of quotes is
  // not stripped by unquoting, so it counts as unknown text, while "color=" is truly empty and
  // takes the default.
  const Case cases[] = {
      {u"font", 7},
      {u"font color=\"#FF0000\"", 255},
      {u"font color=red", 255},
      {u"font COLOR=\"#0000ff\"", 0xFF0000},
      {u"font color=\"purple \"", 0},
      {u"font color=nonsense", 0},
      {u"font color=\"\"", 0},  // the value is the two quote characters
      {u"font color=", 7},
      {u"font color", 7},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    EXPECT_EQ(tag->ReadColor(u"color", 7), k.expected) << U8(k.tag);
    EXPECT_EQ(tag->RC(u"color", 7), k.expected) << U8(k.tag);
  }
}

TEST(ObjsTypedColor, WriteColorWritesHashFormOrRemovesForNoColour) {
  auto tag = Tag(u"body text=black");
  tag->WriteColor(u"bgcolor", 255);
  EXPECT_EQ(tag->Text(), u"<body text=black bgcolor=\"#FF0000\">");
  tag->WC(u"text", 0x00FF00);
  EXPECT_EQ(tag->Text(), u"<body text=\"#00FF00\" bgcolor=\"#FF0000\">");
  // clNone has to be caught before the conversion to text, since ColorToHTML(clNone) gives
  // "#FFFFFF" and the tag would end up with a white background instead of none.
  tag->WriteColor(u"bgcolor", clNone);
  EXPECT_EQ(tag->Text(), u"<body text=\"#00FF00\">");
  tag->WriteColor(u"bgcolor", clNone);  // nothing left to remove
  EXPECT_EQ(tag->Text(), u"<body text=\"#00FF00\">");
}

// --- Integers ----------------------------------------------------------------

TEST(ObjsTypedInteger, ReadIntegerUsesTheRunTimeConversion) {
  struct Case {
    const char16_t* tag;
    int32_t expected;
  };
  // Text that does not convert gives the default 5 and raises nothing. "$" and "0x" mark hex
  // digits, and a leading blank is accepted but a trailing one is not. Values beyond 32 bits fall
  // back too instead of wrapping: 4294967296 is 2^32 and would otherwise read as 0.
  const Case cases[] = {
      {u"td", 5},
      {u"td width=", 5},
      {u"td width=\"\"", 5},  // the value is the two quote characters
      {u"td width=abc", 5},
      {u"td width=\"12px\"", 5},
      {u"td width=\"12\"", 12},
      {u"td width=12", 12},
      {u"td width=\"$FF\"", 255},
      {u"td width=0x1f", 31},
      {u"td width=-12", -12},
      {u"td width=+3", 3},
      {u"td width=\" 7\"", 7},
      {u"td width=\"7 \"", 5},
      {u"td width=2147483647", 2147483647},
      {u"td width=-2147483648", INT32_MIN},
      {u"td width=2147483648", 5},
      {u"td width=4294967296", 5},
      {u"td width=12.5", 5},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    EXPECT_EQ(tag->ReadInteger(u"width", 5), k.expected) << U8(k.tag);
    EXPECT_EQ(tag->RI(u"WIDTH", 5), k.expected) << U8(k.tag);
  }
}

TEST(ObjsTypedInteger, WriteIntegerWritesDecimalText) {
  auto tag = Tag(u"td");
  tag->WriteInteger(u"width", -42);
  EXPECT_EQ(tag->Text(), u"<td width=\"-42\">");
  // Zero is an ordinary value and is written as "0"; it does not remove the property the way an
  // empty string does in WriteString.
  tag->WI(u"width", 0);
  EXPECT_EQ(tag->Text(), u"<td width=\"0\">");
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first and then
  // writes digits would overflow here.
  tag->WriteInteger(u"height", INT32_MIN);
  EXPECT_EQ(tag->Text(), u"<td width=\"0\" height=\"-2147483648\">");
  EXPECT_EQ(tag->ReadInteger(u"height", 5), INT32_MIN);
}

// --- Booleans ------------------------------------------------------------------

TEST(ObjsTypedBool, FlagStyleReadsBareWordsOnly) {
  struct Case {
    const char16_t* tag;
    bool expected;
  };
  // A flag must match the whole entry, not just the part before "=", so even "selected=" is no
  // flag. The double blank puts an empty entry before the word, which the search has to pass over.
  const Case cases[] = {
      {u"option selected", true},
      {u"option SELECTED", true},
      {u"option  selected", true},
      {u"option", false},
      {u"option selected=\"selected\"", false},
      {u"option selected=", false},
      {u"option selectedx", false},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    EXPECT_EQ(tag->ReadBool(u"selected"), k.expected) << U8(k.tag);
    EXPECT_EQ(tag->RB(u"Selected"), k.expected) << U8(k.tag);
  }
}

TEST(ObjsTypedBool, FlagStyleWriteAddsReplacesAndRemoves) {
  auto tag = Tag(u"option value=1");
  tag->WriteBool(u"selected", true);
  EXPECT_EQ(tag->Text(), u"<option value=1 selected>");
  EXPECT_TRUE(tag->ReadBool(u"SELECTED"));
  // Writing true twice must leave one entry; a plain append would give "selected selected".
  tag->WriteBool(u"selected", true);
  EXPECT_EQ(tag->Text(), u"<option value=1 selected>");
  tag->WriteBool(u"selected", false);
  EXPECT_EQ(tag->Text(), u"<option value=1>");
  EXPECT_FALSE(tag->ReadBool(u"SELECTED"));
  tag->WB(u"selected", false);  // nothing to remove
  EXPECT_EQ(tag->Text(), u"<option value=1>");

  // An existing flag is replaced by the name as written in the call.
  auto upper = Tag(u"option SELECTED disabled");
  upper->WB(u"selected", true);
  EXPECT_EQ(upper->Text(), u"<option selected disabled>");
  // Flags are compared trimmed; entries put into the list directly may
  // carry blanks.
  auto padded = Tag(u"option");
  // Adding to the list directly bypasses the parser, which would have split this text at its
  // blanks.
  padded->Properties().Add(u" selected ");
  EXPECT_TRUE(padded->ReadBool(u"selected"));
  padded->WriteBool(u"selected", false);
  EXPECT_EQ(padded->Properties().Count(), 0);
  // A valued entry of the same name is not a flag.
  auto valued = Tag(u"option selected=\"selected\"");
  valued->WriteBool(u"selected", false);
  EXPECT_EQ(valued->Text(), u"<option selected=\"selected\">");
}

TEST(ObjsTypedBool, ValueStyleReadsTrueOnlyForTheWordTrue) {
  struct Case {
    const char16_t* tag;
    bool fallback;
    bool expected;
  };
  // Where an entry has a value, the fallback is the opposite of the expected result, so a wrongly
  // used default shows up. A missing entry and a bare word do take the default, and therefore
  // appear with both fallbacks. Unlike ReadColor and ReadInteger, an empty value here means false.
  const Case cases[] = {
      {u"div", true, true},
      {u"div", false, false},
      {u"div visible=\"yes\"", true, false},
      {u"div visible=true", false, true},
      {u"div visible=\"True\"", false, true},
      {u"div visible=\"TRUE\"", false, true},
      {u"div visible=\"\"", true, false},
      {u"div visible=", true, false},  // present with an empty value: not the default
      {u"div visible=1", true, false},
      {u"div visible=\" TRUE\"", true, false},
      {u"div visible", false, false},
      {u"div visible", true, true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Tag(k.tag)->ReadBoolean(u"visible", k.fallback), k.expected) << U8(k.tag) << " / " << k.fallback;
}

TEST(ObjsTypedBool, ValueStyleWritesTrueOrFalse) {
  auto tag = Tag(u"div visible=yes");
  tag->WriteBoolean(u"visible", false);
  EXPECT_EQ(tag->Text(), u"<div visible=\"FALSE\">");
  // The fallback is the opposite of what was written, so the result can only come from the stored
  // text.
  EXPECT_FALSE(tag->ReadBoolean(u"visible", true));
  tag->WriteBoolean(u"visible", true);
  EXPECT_EQ(tag->Text(), u"<div visible=\"TRUE\">");
  EXPECT_TRUE(tag->ReadBoolean(u"visible", false));
  // The two styles do not meet.
  EXPECT_FALSE(tag->ReadBool(u"visible"));
}

// --- HTML values ---------------------------------------------------------------

TEST(ObjsTypedValue, ReadHTMLValueSplitsAFinalPercentSign) {
  struct Case {
    const char16_t* tag;
    THTMLValueType unit;
    double value;
  };
  // Blanks are accepted at both ends here, whereas ReadInteger rejects "7 ". A missing or empty
  // value gives a plain 0 without an error, so callers cannot tell it from a written "0". The
  // cases with a point need "." as the current decimal separator.
  const Case cases[] = {
      {u"td width=\"50%\"", utPercentage, 50},
      {u"td width=50", utValue, 50},
      {u"td width=\"12.5\"", utValue, 12.5},
      {u"td width=\"-1.5%\"", utPercentage, -1.5},
      {u"td width=\" 3 \"", utValue, 3},
      {u"td width=1E3", utValue, 1000},
      {u"td", utValue, 0},  // nothing to read
      {u"td width=", utValue, 0},
  };
  for (const Case& k : cases) {
    const THTMLValue v = Tag(k.tag)->ReadHTMLValue(u"width");
    EXPECT_EQ(v.UnitType, k.unit) << U8(k.tag);
    EXPECT_DOUBLE_EQ(v.Value, k.value) << U8(k.tag);
  }
}

TEST(ObjsTypedValue, ReadHTMLValueRaisesTheConversionErrorForNonNumbers) {
  struct Case {
    const char16_t* tag;
    const char16_t* shown;  // the text named in the message
  };
  // The percent sign is split off only when it is the single one at the end. "50%%" is therefore
  // reported whole, while a lone "%" leaves an empty text to convert. Two bare quote characters
  // count as text and raise, unlike "width=".
  const Case cases[] = {
      {u"td width=\"50%%\"", u"50%%"},  {u"td width=%", u""},          {u"td width=\"%5\"", u"%5"},
      {u"td width=\"\"", u"\"\""},      {u"td width=\"12px\"", u"12px"}, {u"td width=\"1,5\"", u"1,5"},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    // Taken before the read, to show that a failing read leaves the entries as they were.
    const String before = tag->Text();
    try {
      (void)tag->ReadHTMLValue(u"width");
      // Reached only when nothing was thrown. ADD_FAILURE does not stop the test, so the remaining
      // cases still run.
      ADD_FAILURE() << U8(k.tag) << " raised nothing";
    } catch (const EConvertError& e) {
      EXPECT_EQ(U8(e.Message()), U8(u"'" + String(k.shown) + u"' ist kein g\u00FCltiger Gleitkommawert")) << U8(k.tag);
    }
    EXPECT_EQ(tag->Text(), before);
  }
}

TEST(ObjsTypedValue, DecimalCommaFollowsTheProcessNumberFormat) {
  // The separator applies to reading and writing alike, and the point is no longer accepted beside
  // it. A text such as "1,5" written under a comma raises when it is read under a point, so both
  // sides must use the same setting.
  ScopedDecimalSeparator comma(u',');
  EXPECT_DOUBLE_EQ(Tag(u"td width=\"1,5\"")->ReadHTMLValue(u"width").Value, 1.5);
  EXPECT_THROW((void)Tag(u"td width=\"1.5\"")->ReadHTMLValue(u"width"), EConvertError);

  auto tag = Tag(u"td");
  tag->WriteHTMLValue(u"width", THTMLValue{utPercentage, 12.5});
  EXPECT_EQ(tag->Text(), u"<td width=\"12,5%\">");
}

TEST(ObjsTypedValue, WriteHTMLValueWritesFifteenSignificantDigits) {
  struct Case {
    THTMLValue value;
    const char16_t* written;
  };
  // 0.1 + 0.2 is 0.30000000000000004 as a double; fifteen digits round that to "0.3". Whole
  // numbers get no decimal part.
  const Case cases[] = {
      {{utPercentage, 50}, u"<td width=\"50%\">"},
      {{utValue, 50}, u"<td width=\"50\">"},
      {{utValue, 12.5}, u"<td width=\"12.5\">"},
      {{utValue, 0.1 + 0.2}, u"<td width=\"0.3\">"},
      {{utValue, 1.0 / 3.0}, u"<td width=\"0.333333333333333\">"},
      {{utPercentage, -2}, u"<td width=\"-2%\">"},
  };
  for (const Case& k : cases) {
    auto tag = Tag(u"td");
    tag->WriteHTMLValue(u"width", k.value);
    EXPECT_EQ(U8(tag->Text()), U8(k.written));
    const THTMLValue back = tag->ReadHTMLValue(u"width");
    EXPECT_EQ(back.UnitType, k.value.UnitType);
    // The text may have lost digits: fifteen threes differ from 1.0 / 3.0 by about 3e-16, so exact
    // equality would fail.
    EXPECT_NEAR(back.Value, k.value.Value, 1e-14);
  }
}

// --- Attribute properties ------------------------------------------------------

TEST(ObjsTypedAttributes, IdClassAndStyleWriteTheirProperties) {
  auto tag = Tag(u"div id=\"top\"");
  tag->SetSTYLE(u"color: red");
  EXPECT_EQ(tag->Text(), u"<div id=\"top\" style=\"color: red\">");
  EXPECT_EQ(tag->STYLE(), u"color: red");
  tag->SetDHTMLClass(u"note");
  EXPECT_EQ(tag->DHTMLClass(), u"note");
  EXPECT_EQ(tag->ID(), u"top");
  // An empty string removes the entry instead of leaving id="", and the getter then returns an
  // empty string for the missing property.
  tag->SetID(u"");
  EXPECT_EQ(tag->Text(), u"<div style=\"color: red\" class=\"note\">");
  EXPECT_EQ(tag->ID(), u"");
  // The removed id has lost its place at the front; setting it again appends it behind the others.
  tag->SetID(u"x");
  tag->SetSTYLE(u"");
  tag->SetDHTMLClass(u"");
  EXPECT_EQ(tag->Text(), u"<div id=\"x\">");
}

}  // namespace
}  // namespace trelmo
