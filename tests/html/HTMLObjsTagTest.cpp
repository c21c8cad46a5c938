// Tag objects: parsing a tag text, writing it back, the tag table, property
// lookups and writes, comparisons, and the text up to the closing tag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "html/HTMLObjs.h"
#include "html/HTMLParser.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

std::unique_ptr<TTagObject> Tag(StringView text) {
  return THTMLElement::CreateFromText<TTagObject>(nullptr, String(text));
}

std::vector<std::string> Entries(const TTagObject& tag) {
  std::vector<std::string> result;
  for (int i = 0; i < tag.Properties().Count(); ++i) result.push_back(ToUtf8(tag.Properties()[i]));
  return result;
}

std::string U8(StringView text) { return ToUtf8(text); }

// --- Parsing and writing back ----------------------------------------------

struct ParseCase {
  const char16_t* source;
  const char16_t* name;
  THTML4Tags type;
  std::vector<std::string> entries;
  const char16_t* written;
};

TEST(ObjsTagParse, TagTextsSplitIntoNameAndEntries) {
  const ParseCase cases[] = {
      {u"<a href=\"x.smil#t1\" class=title>", u"a", hA, {"href=\"x.smil#t1\"", "class=title"},
       u"<a href=\"x.smil#t1\" class=title>"},
      {u"/A", u"/A", hA, {}, u"</A>"},
      {u"<>", u"", hA, {}, u"<>"},
      {u"", u"", hA, {}, u"<>"},
      {u"<", u"", hA, {}, u"<>"},
      {u">", u"", hA, {}, u"<>"},
      // k separators after the name give k - 1 empty entries.
      {u"p  align=center", u"p", hP, {"", "align=center"}, u"<p  align=center>"},
      {u"a\r\nhref=x", u"a", hA, {"", "href=x"}, u"<a  href=x>"},
      {u"a\thref=x\bid=y", u"a", hA, {"href=x", "id=y"}, u"<a href=x id=y>"},
      {u"option selected", u"option", hOPTION, {"selected"}, u"<option selected>"},
      {u"img alt=\"\" src=a.png", u"img", hIMG, {"alt=\"\"", "src=a.png"}, u"<img alt=\"\" src=a.png>"},
      // Separators inside double quotes belong to the entry.
      {u"a title=\"one two\"", u"a", hA, {"title=\"one two\""}, u"<a title=\"one two\">"},
      {u"a title=\"x\r\n\ty\"", u"a", hA, {"title=\"x\r\n\ty\""}, u"<a title=\"x\r\n\ty\">"},
      {u"a x=\"1 \"y\" 2\"", u"a", hA, {"x=\"1 \"y\" 2\""}, u"<a x=\"1 \"y\" 2\">"},
      // A token still inside quotes at the end is dropped.
      {u"a title=\"open", u"a", hA, {}, u"<a>"},
      {u"a b=1 title=\"open c=2", u"a", hA, {"b=1"}, u"<a b=1>"},
      // Single quotes are ordinary characters.
      {u"a title='a b'", u"a", hA, {"title='a", "b'"}, u"<a title='a b'>"},
      {u"a href = \"x\"", u"a", hA, {"href", "=", "\"x\""}, u"<a href = \"x\">"},
      // A separator before the name leaves the name empty.
      {u"< a href=x>", u"", hUnknown, {"a", "href=x"}, u"< a href=x>"},
      {u"br/", u"br/", hUnknown, {}, u"<br/>"},
      {u"<br />", u"br", hBR, {"/"}, u"<br />"},
      {u"<!DOCTYPE html>", u"!DOCTYPE", hUnknown, {"html"}, u"<!DOCTYPE html>"},
      {u"?xml version=\"1.0\"?", u"?xml", hUnknown, {"version=\"1.0\"?"}, u"<?xml version=\"1.0\"?>"},
      // The last separator ends the last token and is trimmed with it.
      {u"<a href=x >", u"a", hA, {"href=x"}, u"<a href=x>"},
      {u"<a   >", u"a", hA, {"", ""}, u"<a  >"},
      // Trimming takes every control character, separators or not.
      {u"a\f", u"a", hA, {}, u"<a>"},
      {u"<<b>>", u"<b>", hUnknown, {}, u"<<b>>"},
      {u"<TD nowrap>", u"TD", hTD, {"nowrap"}, u"<TD nowrap>"},
      {u"<var>", u"var", hVAR, {}, u"<var>"},
      {u"<h7>", u"h7", hUnknown, {}, u"<h7>"},
      {u"<a title=\"Gr\u00FC\u00DFe\">", u"a", hA, {"title=\"Gr\u00FC\u00DFe\""}, u"<a title=\"Gr\u00FC\u00DFe\">"},
  };
  for (const ParseCase& k : cases) {
    SCOPED_TRACE(U8(k.source));
    auto tag = Tag(k.source);
    EXPECT_EQ(U8(tag->TagName()), U8(k.name));
    EXPECT_EQ(tag->TagType(), k.type);
    EXPECT_EQ(Entries(*tag), k.entries);
    EXPECT_EQ(U8(tag->Text()), U8(k.written));
    EXPECT_EQ(U8(tag->AsText()), U8(k.written));
    EXPECT_EQ(U8(TagToText(*tag)), U8(k.written));
    EXPECT_EQ(tag->Orignal(), k.source);
  }
}

// Found by fuzzing the round trip: what a written tag does not give back.
TEST(ObjsTagParse, WrittenAndParsedAgain) {
  // A name trimmed to nothing has no table member; "<>" leaves the initial hA.
  auto controls = Tag(String(2, u'\0'));
  EXPECT_EQ(controls->TagType(), hUnknown);
  EXPECT_EQ(U8(controls->Text()), "<>");
  EXPECT_EQ(Tag(controls->Text())->TagType(), hA);
  // A trailing empty entry is written as the blank before ">", which ends
  // the token before it: one empty entry is lost per round.
  auto trailing = Tag(u"<a   >");
  auto again = Tag(trailing->Text());
  EXPECT_EQ(Entries(*again), std::vector<std::string>{""});
  EXPECT_EQ(U8(again->Text()), "<a >");
  EXPECT_TRUE(Entries(*Tag(again->Text())).empty());
}

TEST(ObjsTagParse, ParsingAgainReplacesTheNameAndAppendsEntries) {
  auto tag = Tag(u"<a x=1>");
  tag->SetText(u"<b y=2>");
  EXPECT_EQ(tag->TagName(), u"b");
  EXPECT_EQ(tag->TagType(), hB);
  EXPECT_EQ(Entries(*tag), (std::vector<std::string>{"x=1", "y=2"}));
  EXPECT_EQ(tag->Orignal(), u"<a x=1>");

  // Texts that are empty once the brackets are gone change nothing.
  for (const char16_t* nothing : {u"", u"<", u">", u"<>"}) {
    tag->SetAsText(nothing);
    EXPECT_EQ(tag->TagName(), u"b");
    EXPECT_EQ(tag->TagType(), hB);
    EXPECT_EQ(tag->Properties().Count(), 2);
  }

  // An unterminated quote in the name position keeps the old name but
  // takes the tag type of it again.
  tag->SetTagType(hHR);
  tag->SetText(u"\"open");
  EXPECT_EQ(tag->TagName(), u"b");
  EXPECT_EQ(tag->TagType(), hB);
}

TEST(ObjsTagParse, IsEmptyCountsEmptyEntries) {
  EXPECT_TRUE(Tag(u"p")->IsEmpty());
  EXPECT_TRUE(Tag(u"")->IsEmpty());
  EXPECT_FALSE(Tag(u"p  align=center")->IsEmpty());
  EXPECT_FALSE(Tag(u"p  ")->IsEmpty());
  EXPECT_FALSE(Tag(u"option selected")->IsEmpty());
}

// --- The tag table -----------------------------------------------------------

TEST(ObjsTagTable, EveryNameFindsItsMemberInAnyLetterCaseAndAsClosingTag) {
  // Written out here independently of the library's own table.
  const char* const names[] = {
      "A",        "ABBR",     "ACRONYM", "ADDRESS",  "APPLET",   "AREA",     "B",        "BASE",
      "BASEFONT", "BDO",      "BIG",     "BLOCKQUOTE", "BODY",   "BR",       "BUTTON",   "CAPTION",
      "CENTER",   "CITE",     "CODE",    "COL",      "COLGROUP", "DD",       "DEL",      "DFN",
      "DIR",      "DIV",      "DL",      "DT",       "EM",       "FIELDSET", "FONT",     "FORM",
      "FRAME",    "FRAMESET", "H1",      "H2",       "H3",       "H4",       "H5",       "H6",
      "HEAD",     "HR",       "HTML",    "I",        "IFRAME",   "IMG",      "INPUT",    "INS",
      "ISINDEX",  "KBD",      "LABEL",   "LEGEND",   "LI",       "LINK",     "MAP",      "MENU",
      "META",     "NOFRAMES", "NOSCRIPT", "OBJECT",  "OL",       "OPTGROUP", "OPTION",   "P",
      "PARAM",    "PRE",      "Q",       "S",        "SAMP",     "SCRIPT",   "SELECT",   "SMALL",
      "SPAN",     "STRIKE",   "STRONG",  "STYLE",    "SUB",      "SUP",      "TABLE",    "TBODY",
      "TD",       "TEXTAREA", "TFOOT",   "TH",       "THEAD",    "TITLE",    "TR",       "TT",
      "U",        "UL",       "VAR",
  };
  static_assert(std::size(names) == 91);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const String upper = FromAscii(names[i]);
    const auto member = static_cast<THTML4Tags>(i);
    EXPECT_EQ(TagTypeOfName(upper), member) << names[i];
    EXPECT_EQ(TagTypeOfName(LowerCase(upper)), member) << names[i];
    EXPECT_EQ(TagTypeOfName(u"/" + upper), member) << names[i];
  }
}

TEST(ObjsTagTable, NamesOutsideTheTable) {
  struct Case {
    const char16_t* name;
    THTML4Tags type;
  };
  const Case cases[] = {
      {u"", hUnknown},        {u"/", hUnknown},        {u"//a", hUnknown},     {u" a", hUnknown},
      {u"a ", hUnknown},      {u"br/", hUnknown},      {u"!DOCTYPE", hUnknown}, {u"?xml", hUnknown},
      {u"h7", hUnknown},      {u"abb", hUnknown},      {u"AB", hUnknown},      {u"audio", hUnknown},
      {u"\u0130MG", hUnknown},  // a dotted capital I is not an ASCII letter
      {u"bR", hBR},           {u"/Body", hBODY},
  };
  for (const Case& k : cases) EXPECT_EQ(TagTypeOfName(k.name), k.type) << U8(k.name);
}

// --- Reading, writing and finding properties --------------------------------

TEST(ObjsTagProperties, UnquoteValueStripsOneDoubleQuoteAtEachEnd) {
  struct Case {
    const char16_t* value;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"", u""},           {u"\"", u"\""},        {u"\"\"", u"\"\""},     {u"\"a", u"\"a"},
      {u"a\"", u"a\""},     {u"\"a\"", u"a"},      {u"\"ab", u"ab"},       {u"ab\"", u"ab"},
      {u"'ab'", u"'ab'"},   {u"\"\"\"", u"\""},    {u"\"\"\"\"", u"\"\""}, {u"abc", u"abc"},
      {u"\"a b\"", u"a b"},
  };
  for (const Case& k : cases) EXPECT_EQ(U8(UnquoteValue(k.value)), U8(k.expected)) << U8(k.value);
}

TEST(ObjsTagProperties, ReadStringFindsTheFirstEntryByAsciiName) {
  struct Case {
    const char16_t* tag;
    const char16_t* name;
    const char16_t* fallback;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"a href=\"x.smil#t1\"", u"href", u"", u"x.smil#t1"},
      {u"a HREF=x.smil", u"href", u"", u"x.smil"},
      {u"a href=x.smil", u"HrEf", u"", u"x.smil"},
      {u"a href='x.smil'", u"href", u"", u"'x.smil'"},
      {u"a href=\"\"", u"href", u"d", u"\"\""},
      {u"a href=", u"href", u"d", u""},
      {u"a href", u"href", u"d", u"d"},
      {u"a href=1 href=2", u"href", u"", u"1"},
      {u"a x=a=b", u"x", u"", u"a=b"},
      {u"a title=\"a b\"", u"title", u"", u"a b"},
      {u"a href=x", u"src", u"\"q\"", u"\"q\""},  // the default is never unquoted
      {u"a href=x", u"href ", u"d", u"d"},        // names are not trimmed
      {u"option selected", u"selected", u"d", u"d"},
      // A bare word's name is empty, so the empty name finds it, without value.
      {u"option selected", u"", u"d", u""},
      // Only ASCII letters are folded here.
      {u"a \u00C4b=1", u"\u00E4B", u"d", u"d"},
      {u"a \u00C4b=1", u"\u00C4B", u"d", u"1"},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    EXPECT_EQ(U8(tag->ReadString(k.name, k.fallback)), U8(k.expected)) << U8(k.tag) << " / " << U8(k.name);
    EXPECT_EQ(U8(tag->RS(k.name, k.fallback)), U8(k.expected)) << U8(k.tag) << " / " << U8(k.name);
    // The raw value is the same entry before it is unquoted, read in place
    // or from the made property list.
    for (const bool made : {false, true}) {
      if (made) tag->Properties();
      String raw;
      if (tag->ReadRawValue(k.name, raw))
        EXPECT_EQ(U8(UnquoteValue(raw)), U8(k.expected)) << U8(k.tag) << " / " << U8(k.name);
      else
        EXPECT_EQ(U8(k.fallback), U8(k.expected)) << U8(k.tag) << " / " << U8(k.name);
    }
  }
  String raw;
  EXPECT_TRUE(Tag(u"a href=\"x.smil#t1\"/")->ReadRawValue(u"href", raw));
  EXPECT_EQ(U8(raw), "\"x.smil#t1\"/");
  EXPECT_TRUE(Tag(u"a href=\"\"")->ReadRawValue(u"href", raw));
  EXPECT_EQ(U8(raw), "\"\"");
  EXPECT_FALSE(Tag(u"option selected")->ReadRawValue(u"selected", raw));
}

TEST(ObjsTagProperties, WriteStringReplacesInPlaceAppendsOrRemoves) {
  struct Case {
    const char16_t* tag;
    const char16_t* name;
    const char16_t* value;
    const char16_t* written;
  };
  const Case cases[] = {
      {u"a href=\"x\"", u"Href", u"y", u"<a Href=\"y\">"},
      {u"a", u"Href", u"y", u"<a Href=\"y\">"},
      {u"a class=c", u"Href", u"y", u"<a class=c Href=\"y\">"},
      {u"a href=\"x\" class=c", u"href", u"", u"<a class=c>"},
      {u"a x=1 href=2 x=3", u"X", u" v ", u"<a X=\"v\" href=2 x=3>"},
      {u"a", u" id ", u" v ", u"<a id=\"v\">"},  // appended: name and value trimmed
      {u"a", u"t", u"a\"b", u"<a t=\"a\"b\">"},   // nothing is escaped
      {u"a", u"t", u"   ", u"<a t=\"\">"},
      {u"a selected", u"selected", u"x", u"<a selected selected=\"x\">"},
      {u"a x=1 x=2", u"x", u"", u"<a x=2>"},
      {u"a", u"x", u"", u"<a>"},
      // Writes find names under the locale's letter case.
      {u"a \u00C4b=1", u"\u00E4B", u"2", u"<a \u00E4B=\"2\">"},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    tag->WriteString(k.name, k.value);
    EXPECT_EQ(U8(tag->Text()), U8(k.written)) << U8(k.tag) << " / " << U8(k.name);
    auto viaShortForm = Tag(k.tag);
    viaShortForm->WS(k.name, k.value);
    EXPECT_EQ(U8(viaShortForm->Text()), U8(k.written)) << U8(k.tag) << " / " << U8(k.name);
  }
}

TEST(ObjsTagProperties, WriteStringKeepsTheCallersNameOnlyWhenReplacing) {
  // Parsed entries are trimmed; entries put into the list directly need not be.
  auto tag = Tag(u"a");
  tag->Properties().Add(u" id=1");
  tag->WriteString(u" id", u"v");
  tag->WriteString(u" name ", u"w");
  EXPECT_EQ(Entries(*tag), (std::vector<std::string>{" id=\"v\"", "name=\"w\""}));
}

TEST(ObjsTagProperties, ExistenceAndRemovalIgnoreBareWords) {
  struct Case {
    const char16_t* tag;
    const char16_t* name;
    bool exists;
    const char16_t* afterRemove;
  };
  const Case cases[] = {
      {u"option selected", u"selected", false, u"<option selected>"},
      {u"a href=", u"HREF", true, u"<a>"},
      {u"a href=1 href=2", u"href", true, u"<a href=2>"},
      {u"a \u00C4b=1", u"\u00E4b", true, u"<a>"},
      {u"a href=1", u"hre", false, u"<a href=1>"},
      {u"a =1", u"", true, u"<a>"},
  };
  for (const Case& k : cases) {
    auto tag = Tag(k.tag);
    EXPECT_EQ(tag->PropertyExists(k.name), k.exists) << U8(k.tag) << " / " << U8(k.name);
    tag->RemoveProperty(k.name);
    EXPECT_EQ(U8(tag->Text()), U8(k.afterRemove)) << U8(k.tag) << " / " << U8(k.name);
  }
}

TEST(ObjsTagProperties, NameIsAndCompareValueUseAsciiComparison) {
  auto closing = Tag(u"/A");
  EXPECT_TRUE(closing->NameIs(u"/a"));
  EXPECT_FALSE(closing->NameIs(u"a"));
  auto anchor = Tag(u"a href=\"X.smil\"");
  EXPECT_TRUE(anchor->NameIs(u"A"));
  EXPECT_FALSE(anchor->NameIs(u"a "));
  EXPECT_FALSE(anchor->NameIs(u""));
  EXPECT_TRUE(anchor->CompareValue(u"HREF", u"x.SMIL"));
  EXPECT_FALSE(anchor->CompareValue(u"href", u"\"X.smil\""));
  EXPECT_TRUE(anchor->CompareValue(u"src", u""));
  EXPECT_TRUE(Tag(u"t \u00C4=1")->CompareValue(u"\u00C4", u"1"));
}

TEST(ObjsTagProperties, IsEqualToLooksOnlyAtThisTagsEntries) {
  struct Case {
    const char16_t* self;
    const char16_t* other;
    bool equal;
  };
  const Case cases[] = {
      {u"x a=1 b=2", u"y B=\"2\" A=1 c=3", true},
      {u"y B=\"2\" A=1 c=3", u"x a=1 b=2", false},  // c reads empty in the first
      {u"x", u"y a=1", true},
      {u"a", u"b", true},  // tag names are not compared
      {u"x a=1", u"x a=2", false},
      {u"x a=1", u"x", false},
      {u"x a=\"1\"", u"x a=1", true},
      {u"x a=abc", u"x a=ABC", true},
      {u"x a=1 a=2", u"x a=1", true},  // both read the first a
      {u"x a=", u"x", true},           // empty value equals the missing one
      {u"x sel", u"x other", true},    // bare words read empty on both sides
      {u"x sel", u"x =v", false},      // ... unless the other has an empty name
  };
  for (const Case& k : cases) {
    auto self = Tag(k.self);
    auto other = Tag(k.other);
    EXPECT_EQ(self->IsEqualTo(*other), k.equal) << U8(k.self) << " vs " << U8(k.other);
  }
}

// --- innerText and innerHTML -------------------------------------------------

// Builds a document's flat element list by hand: "<name>" and "/name"
// strings become tags, everything else text.
class ObjsInner : public ::testing::Test {
 protected:
  template <class T = TTagObject>
  T* Add(StringView source) {
    auto element = THTMLElement::CreateFromText<T>(nullptr, String(source));
    T* raw = element.get();
    raw->SetDocument(&document);
    raw->SetPosition(document.Tags().Count());
    document.Tags().Add(std::move(element));
    return raw;
  }
  TNormalText* Text(StringView source) { return Add<TNormalText>(source); }

  THTMLObject document;
};

TEST_F(ObjsInner, CollectsUpToTheClosingTag) {
  Text(u"vorher");
  TTagObject* anchor = Add(u"<a href=\"x.smil#t1\">");
  Text(u"Title");
  Add(u"<b class=x>");
  Text(u"!");
  Add(u"</A>");
  Text(u"danach");
  Add(u"</a>");
  EXPECT_EQ(anchor->innerText(), u"Title!");
  EXPECT_EQ(anchor->innerHTML(), u"Title<b class=x>!");
}

TEST_F(ObjsInner, WithoutClosingTagOrDocumentNothingIsCollected) {
  TTagObject* anchor = Add(u"<a>");
  Text(u"Title");
  Add(u"<b>");
  Add(u"</b>");
  EXPECT_EQ(anchor->innerText(), u"");
  EXPECT_EQ(anchor->innerHTML(), u"");

  auto loose = THTMLElement::CreateFromText<TTagObject>(nullptr, u"<a>");
  EXPECT_EQ(loose->innerText(), u"");
  EXPECT_EQ(loose->innerHTML(), u"");
}

TEST_F(ObjsInner, TheFirstClosingTagOfTheSameNameEndsTheWalk) {
  // <b>x<b>y</b>z</b>
  TTagObject* outer = Add(u"<b>");
  Text(u"x");
  TTagObject* inner = Add(u"<b>");
  Text(u"y");
  Add(u"</b>");
  Text(u"z");
  Add(u"</b>");
  EXPECT_EQ(outer->innerText(), u"xy");
  EXPECT_EQ(outer->innerHTML(), u"x<b>y");
  EXPECT_EQ(inner->innerText(), u"y");
}

TEST_F(ObjsInner, ScriptTextCountsAndOtherElementsAddNothing) {
  TTagObject* tag = Add(u"<p>");
  Add<TScriptObject>(u"s();");
  Add<THTMLElement>(u"not a text");
  TNormalText* changed = Text(u"alt");
  changed->SetText(u"neu");
  Add(u"</P>");
  EXPECT_EQ(tag->innerText(), u"s();neu");
  EXPECT_EQ(tag->innerHTML(), u"s();neu");
}

TEST_F(ObjsInner, TheWalkStartsBehindPosition) {
  Add(u"<x>");
  Text(u"eins");
  TTagObject* tag = Add(u"<i>");
  Text(u"zwei");
  Add(u"</i>");
  // Position is only what was stored; the walk starts right after it.
  tag->SetPosition(0);
  EXPECT_EQ(tag->innerText(), u"einszwei");
  EXPECT_EQ(tag->innerHTML(), u"eins<i>zwei");
  tag->SetPosition(3);
  EXPECT_EQ(tag->innerText(), u"");
  tag->SetPosition(100);
  EXPECT_EQ(tag->innerText(), u"");
  // A position before the list cannot lead outside it.
  tag->SetPosition(-5);
  EXPECT_EQ(tag->innerText(), u"einszwei");
}

}  // namespace
}  // namespace trelmo
