// A tag made from text keeps its name and entries in its source until they
// are asked for. Whatever is asked first, and in whatever order, it must
// answer exactly as a tag whose text was parsed by the text writer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "html/HTMLObjs.h"
#include "html/HTMLParser.h"

namespace trelmo {
namespace {

// Compares two ways of filling a tag: Loaded hands the text to CreateFromText, while Written makes
// an empty tag and passes the text to SetText. ExpectSame builds one of each from the same text,
// runs five groups of readers in a rotated order and then compares the entry lists copied out by
// Entries. Fixed and random texts go through it; the remaining tests check changed tags and the
// tags of a loaded document against literal results.
std::vector<String> Entries(const TTagObject& tag) {
  std::vector<String> out;
  for (int i = 0; i < tag.Properties().Count(); ++i) out.push_back(tag.Properties()[i]);
  return out;
}

std::unique_ptr<TTagObject> Written(const String& text) {
  auto tag = THTMLElement::Create<TTagObject>(nullptr);
  tag->SetText(text);
  return tag;
}

std::unique_ptr<TTagObject> Loaded(const String& text) { return THTMLElement::CreateFromText<TTagObject>(nullptr, text); }

// Mixes names that occur in the texts with ones that do not, two spellings of href and the empty
// name, so hits and misses are both compared.
const std::vector<String> kNames = {u"href", u"HREF", u"class", u"src", u"alt", u"selected", u"", u"x", u"title"};

// Every reader on a fresh loaded tag, in an order that starts with `first`,
// against the written tag. The list is asked for last, so that the earlier
// readers see the entries still in the source.
void ExpectSame(const String& text, int first) {
  SCOPED_TRACE(ToUtf8(text));
  const auto expected = Written(text);
  const auto tag = Loaded(text);
  auto readers = [&](int which) {
    switch (which) {
      case 0:
        EXPECT_EQ(tag->Text(), expected->Text());
        EXPECT_EQ(tag->TextLength(), expected->Text().size());
        break;
      case 1:
        for (const String& name : kNames) EXPECT_EQ(tag->ReadString(name, u"-"), expected->ReadString(name, u"-"));
        break;
      case 2:
        EXPECT_EQ(tag->IsEmpty(), expected->IsEmpty());
        for (const String& name : kNames) EXPECT_EQ(tag->ReadBool(name), expected->ReadBool(name));
        break;
      case 3:
        EXPECT_EQ(tag->TagNameView(), StringView(expected->TagName()));
        EXPECT_EQ(tag->TagType(), expected->TagType());
        // Asked in both directions, since each tag takes a turn as the one that does the
        // comparing.
        EXPECT_TRUE(tag->IsEqualTo(*expected));
        EXPECT_TRUE(expected->IsEqualTo(*tag));
        break;
      default:
        EXPECT_EQ(tag->TagName(), expected->TagName());
        break;
    }
  };
  // Rotates through the five groups: first = 3 gives the order 3, 4, 0, 1, 2.
  for (int k = 0; k < 5; ++k) readers((first + k) % 5);
  EXPECT_EQ(Entries(*tag), Entries(*expected));
  EXPECT_EQ(tag->Text(), expected->Text());
  EXPECT_EQ(tag->Orignal(), text);
}

// No results are listed, because the written tag supplies them; a new case needs only its text.
const std::vector<String> kTexts = {
    u"<a href=\"x.smil#t1\" class=title>",
    u"/A",
    u"<>",
    u"",
    u"<",
    u">",
    u"p  align=center",
    u"option selected",
    u"img alt=\"\" src=a.png",
    u"a title=\"one two\"",
    u"a title=\"open",
    u"\"open a b",
    u"< a href=x>",
    u"href = \"x\"",
    u"br/",
    u"br /",
    u"a title='a b'",
    u"a\r\nhref=x\t\bclass=\"c d\" ",
    u"a HREF=one href=two",
    u"a href=",
    u"SCRIPT",
    u"a\x0c" u"b c",
};

TEST(LoadedTagTest, AnswersAsTheWrittenTagWhateverIsAskedFirst) {
  for (const String& text : kTexts)
    for (int first = 0; first < 5; ++first) ExpectSame(text, first);
}

TEST(LoadedTagTest, RandomTagTextsAnswerAsTheWrittenTag) {
  std::mt19937 random(4242);
  const std::vector<String> pieces = {u"a", u"href", u"=", u"\"", u" ", u"  ", u"\r\n", u"x.smil", u"<", u">",
                                      u"'", u"\t", u"selected", u"/"};
  for (int round = 0; round < 400; ++round) {
    String text;
    // Gives 0 to 11 pieces, so the empty text occurs too.
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    ExpectSame(text, round % 5);
  }
}

TEST(LoadedTagTest, WritingTextAppendsBehindTheEntriesStillInTheSource) {
  auto tag = Loaded(u"a href=x");
  // The new name replaces the old one, but the entries are added: href=x from the source stays in
  // front of class=y.
  tag->SetText(u"<b class=y>");
  EXPECT_EQ(tag->TagName(), u"b");
  EXPECT_EQ(tag->TagType(), hB);
  EXPECT_EQ(Entries(*tag), (std::vector<String>{u"href=x", u"class=y"}));
  EXPECT_EQ(tag->Text(), u"<b href=x class=y>");
}

TEST(LoadedTagTest, ChangesBeforeTheListIsMadeKeepTheEntriesOfTheSource) {
  auto renamed = Loaded(u"a href=x");
  renamed->SetTagName(u"em");
  EXPECT_EQ(renamed->Text(), u"<em href=x>");
  EXPECT_EQ(renamed->ReadString(u"href", u""), u"x");
  EXPECT_EQ(Entries(*renamed), (std::vector<String>{u"href=x"}));

  auto written = Loaded(u"a href=x class=c");
  // An existing entry is replaced in its place and a new one goes to the end; both come out in
  // double quotes, while the untouched href=x stays unquoted.
  written->WriteString(u"class", u"d");
  written->WriteString(u"id", u"i");
  EXPECT_EQ(written->Text(), u"<a href=x class=\"d\" id=\"i\">");

  auto removed = Loaded(u"a href=x class=c");
  removed->RemoveProperty(u"href");
  EXPECT_EQ(removed->Text(), u"<a class=c>");

  auto flagged = Loaded(u"option value=1");
  flagged->WriteBool(u"selected", true);
  EXPECT_EQ(flagged->Text(), u"<option value=1 selected>");
}

TEST(LoadedTagTest, TagsOfALoadedDocumentReadTheirSource) {
  THTMLObject doc;
  doc.SetText(u"<html><a href='a.smil#x' class=\"k l\">One</a><audio src=\"b.mp3\"/></html>");
  doc.SetTagName(u"a");
  TTagObject* a = doc.Next();
  ASSERT_NE(a, nullptr);
  // Single quotes count as part of the value and come back with it; double quotes, as in class,
  // are taken off.
  EXPECT_EQ(a->ReadString(u"href", u""), u"'a.smil#x'");
  EXPECT_EQ(a->ReadString(u"class", u""), u"k l");
  // Reading the properties must leave the document's text as it was.
  EXPECT_EQ(doc.Text(), u"<html><a href='a.smil#x' class=\"k l\">One</a><audio src=\"b.mp3\"/></html>");
  doc.SetTagName(u"audio");
  TTagObject* audio = doc.Next();
  ASSERT_NE(audio, nullptr);
  // The slash before ">" is not split off, so it stays at the end of the last entry.
  EXPECT_EQ(Entries(*audio), (std::vector<String>{u"src=\"b.mp3\"/"}));
}

}  // namespace
}  // namespace trelmo
