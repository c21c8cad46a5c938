// The renamer's small pieces: grouping, href parts, book boundaries, title
// cleaning, character references, audio sources, the replacement and the
// quoted-name index.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/RenamerTestSupport.h"
#include "app/SmilIndex.h"
#include "app/SmilText.h"
#include "app/Trelmo.h"
#include "common/TestUtil.h"
#include "html/HTMLEntities.h"
#include "html/HTMLObjs.h"
#include "common/FaultFileSystem.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

TEST(RenamerHelpers, GroupThousandsUsesDotsWhateverTheLocale) {
  const struct {
    int64_t Count;
    const char* Expected;
  } cases[] = {{0, "0"},         {7, "7"},           {999, "999"},           {1000, "1.000"},
               {65535, "65.535"}, {100000, "100.000"}, {999999, "999.999"},   {1000000, "1.000.000"},
               {1234567, "1.234.567"}, {2147483647, "2.147.483.647"}};
  FormatSettings().ThousandSeparator = u',';
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(GroupThousands(c.Count)), c.Expected) << c.Count;
}

TEST(RenamerHelpers, HrefFilePartIsTheFirstRunWithoutHash) {
  const struct {
    const char16_t* Href;
    const char16_t* Expected;
  } cases[] = {{u"a.smil#tcp1", u"a.smil"}, {u"a.smil", u"a.smil"}, {u"#tcp1", u"tcp1"}, {u"##x#y", u"x"},
               {u"", u""},                  {u"###", u""},          {u"smil/a.smil#x", u"smil/a.smil"},
               {u"'a.smil#x'", u"'a.smil"}};
  for (const auto& c : cases) EXPECT_EQ(HrefFilePart(c.Href), String(c.Expected)) << ToUtf8(c.Href);
}

TEST(RenamerHelpers, ReferencesThatLeaveTheBookAreRecognised) {
  const struct {
    const char16_t* Reference;
    bool Outside;
  } cases[] = {
      {u"a.smil", false},        {u"sub/a.smil", false},      {u"./a.mp3", false},
      {u"sub/../a.mp3", false},  {u"", false},                {u"..a.mp3", false},
      {u"a..mp3", false},        {u"/etc/passwd", true},      {u"../a.mp3", true},
      {u"..", true},             {u"sub/../../a.mp3", true},  {u"./../a.mp3", true},
      {u"sub//..//../x", true},  {u"a/b/../../../x", true},   {u"//x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ReachesOutsideBook(c.Reference), c.Outside) << ToUtf8(c.Reference);
}

TEST(RenamerHelpers, CharacterReferencesAreDecodedOnce) {
  const struct {
    const char16_t* Text;
    const char16_t* Expected;
  } cases[] = {
      {u"M&auml;rchen &amp; Sagen", u"Märchen & Sagen"},
      {u"&Auml;&Ouml;&Uuml;&szlig;", u"ÄÖÜß"},
      {u"&#228;&#xE4;&#XE4;&#x00e4;", u"ääää"},
      {u"&amp;auml;", u"&auml;"},                     // once, not twice
      {u"&apos;s &quot;x&quot; &lt;b&gt;", u"'s \"x\" <b>"},
      {u"&euro;&ndash;&hellip;&nbsp;", u"€–…\u00A0"},
      {u"&alefsym;&spades;&thetasym;&upsih;&piv;&lArr;", u"ℵ♠ϑϒϖ⇐"},
      {u"&#128512;", u"\U0001F600"},                  // beyond the BMP: a surrogate pair
      {u"&AUML;", u"&AUML;"},                          // names are case-sensitive
      {u"&auml", u"&auml"},                            // ";" required
      {u"&unknown; & &; &#; &#x; &#12a;", u"&unknown; & &; &#; &#x; &#12a;"},
      {u"&#0; &#xD800; &#x110000; &#99999999999999999999;", u"&#0; &#xD800; &#x110000; &#99999999999999999999;"},
      {u"Tom &amp Jerry", u"Tom &amp Jerry"},
      {u"&&amp;", u"&&"},
      {u"Ende&", u"Ende&"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCharacterReferences(c.Text), String(c.Expected)) << ToUtf8(c.Text);
}

TEST(RenamerHelpers, TheHtml4NamedReferencesAreAllKnown) {
  // One from each of the three HTML 4 sets at their ends, and the XML one.
  const struct {
    const char16_t* Name;
    char32_t Code;
  } cases[] = {{u"nbsp", 0xA0},   {u"yuml", 0xFF},    {u"fnof", 0x192},  {u"diams", 0x2666},
               {u"quot", 0x22},   {u"euro", 0x20AC},  {u"apos", 0x27},   {u"AElig", 0xC6},
               {u"zwnj", 0x200C}, {u"Omicron", 0x39F}, {u"sigmaf", 0x3C2}, {u"rsaquo", 0x203A}};
  for (const auto& c : cases) EXPECT_EQ(LookupCharacterEntity(c.Name), c.Code) << ToUtf8(c.Name);
  for (const char16_t* unknown : {u"", u"Auml2", u"nbs", u"nbspx", u"NBSP", u"zzzz"})
    EXPECT_EQ(LookupCharacterEntity(unknown), 0u) << ToUtf8(unknown);
}

TEST(RenamerHelpers, TitlesAreDecodedAndTrimmedWithNoBreakSpaces) {
  const struct {
    const char16_t* Raw;
    const char16_t* Expected;
  } cases[] = {
      {u"  Kapitel 1 \r\n", u"Kapitel 1"},
      {u"&nbsp;Kapitel&nbsp;1&nbsp;", u"Kapitel\u00A01"},
      {u"\u00A0 Vorwort \u00A0", u"Vorwort"},
      {u"&#32;&#9;", u""},
      {u"&nbsp;", u""},
      {u"&amp;", u"&"},
      {u"\t", u""},
      // A heading over two lines: the break and the indent are one blank;
      // blanks as written stay.
      {u"Kapitel 1:\r\n      Der  Aufbruch", u"Kapitel 1: Der  Aufbruch"},
      {u"Teil\t2", u"Teil 2"},
      {u"Teil&#10;2", u"Teil 2"},
      {u"Teil\u00012", u"Teil\u00012"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanTitle(c.Raw), String(c.Expected)) << ToUtf8(c.Raw);
}

TEST(RenamerHelpers, AudioSourceLeavesOutTheXmlEmptyElementSlash) {
  const struct {
    const char16_t* Tag;
    const char16_t* Expected;
  } cases[] = {
      {u"<audio src=\"a.mp3\"/>", u"a.mp3"},
      {u"<audio src=\"a.mp3\" />", u"a.mp3"},
      {u"<audio id=\"x\" src=\"a.mp3\" clip-end=\"npt=1s\"/>", u"a.mp3"},
      {u"<audio src=\"a.mp3\">", u"a.mp3"},
      {u"<audio SRC=\"a.mp3\"/>", u"a.mp3"},
      {u"<audio src='a.mp3'>", u"'a.mp3'"},
      {u"<audio src=a.mp3>", u"a.mp3"},
      {u"<audio src=a.mp3/>", u"a.mp3/"},  // no quotes: the "/" cannot be told apart
      {u"<audio>", u""},
      {u"<audio src=\"\"/>", u""},
      {u"<audio src=\"a.mp3\"/ src=\"b.mp3\">", u"a.mp3"},
      {u"<audio src src=\"b.mp3\"/>", u"b.mp3"},  // a bare word is no entry named src
  };
  for (const auto& c : cases) {
    auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, c.Tag);
    EXPECT_EQ(AudioSource(*tag), String(c.Expected)) << ToUtf8(c.Tag);
  }
}

// The rename checks that the audio element of the rewritten SMIL text
// names the new name; for inert names it reads only the audio tag again.
// Whatever the text, that must give what reading the whole rewritten text
// gives.
TEST(RenamerHelpers, RewrittenAudioSourceIsTheWholeRewrittenTextsSource) {
  const struct {
    const char16_t* Text;
    const char16_t* OldName;
    const char16_t* NewName;
    const char16_t* Expected;
  } cases[] = {
      {u"<smil><par><audio src=\"a.mp3\"/></par></smil>", u"a.mp3", u"1_Eins.mp3", u"1_Eins.mp3"},
      // The quoted name only in a comment before a source without quotes.
      {u"<smil><!-- \"a.mp3\" --><audio src=a.mp3/></smil>", u"a.mp3", u"1_Eins.mp3", u"a.mp3/"},
      {u"<smil><audio src='a.mp3' alt=\"a.mp3\"></smil>", u"a.mp3", u"1_Eins.mp3", u"'a.mp3'"},
      {u"<smil><audio alt=\"a.mp3\" src=\"a.mp3\" src=\"b.mp3\"></smil>", u"a.mp3", u"1_Eins.mp3", u"1_Eins.mp3"},
      {u"<smil><audio src=x\"a.mp3\"></smil>", u"a.mp3", u"1_Eins.mp3", u"x\"1_Eins.mp3"},
      // Earlier tags holding the name, one as its name token.
      {u"<smil><\"a.mp3\" audio><x src=\"a.mp3\"><audio src=\"a.mp3\"></smil>", u"a.mp3", u"2.mp3", u"2.mp3"},
      // In a script the tag is no tag.
      {u"<smil><script>x=\"a.mp3\"; <audio src=\"c.mp3\"></script><audio src=\"a.mp3\"></smil>", u"a.mp3",
       u"2.mp3", u"2.mp3"},
      {u"<smil><audio src=\"a.mp3\"><audio src=\"a.mp3\"></smil>", u"a.mp3", u"\u00dcber_1.mp3", u"\u00dcber_1.mp3"},
      // Names the tokenizer acts on are read in the whole text again.
      {u"<smil><audio src=\"a.mp3\"></smil>", u"a.mp3", u"It's.mp3", u"It's.mp3"},
      {u"<smil><x v=\"a.mp3\"><audio src=\"a.mp3\"></smil>", u"a.mp3", u"1_a=b!.mp3", u"1_a=b!.mp3"},
      {u"<smil><audio src=\"a'b.mp3\"></smil>", u"a'b.mp3", u"1.mp3", u"1.mp3"},
      {u"<smil><audio src=\"a\\\"></smil>", u"a\\", u"1.mp3", u"1.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    String tag;
    ASSERT_FALSE(FirstAudioSource(c.Text, &tag).empty());
    const String whole =
        FirstAudioSource(ReplaceAll(c.Text, u"\"" + String(c.OldName) + u"\"", u"\"" + String(c.NewName) + u"\""));
    EXPECT_EQ(whole, String(c.Expected));
    EXPECT_EQ(RewrittenAudioSource(c.Text, tag, c.OldName, c.NewName), whole);
  }

  // Texts made of the pieces the tokenizer acts on, around the quoted
  // names, in every order a seeded generator comes up with.
  const std::vector<String> pieces = {u"<",      u">",        u"\"",         u"'",      u" ",     u"\r\n",
                                      u"=",      u"!",        u"/",          u"*",      u"\\",    u"-",
                                      u"audio",  u"AUDIO ",   u"src=",       u"script", u"<!--",  u"-->",
                                      u"\"a.mp3\"", u"a.mp3", u"\"b.mp3\"",  u"x",      u"<audio src=\"a.mp3\"/>"};
  std::mt19937 random(15);
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    String text = u"<smil>";
    const size_t length = 1 + random() % 24;
    for (size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    String tag;
    if (FirstAudioSource(text, &tag).empty()) continue;
    ++compared;
    for (const StringView newName : {StringView(u"1_Kapitel.mp3"), StringView(u"b.mp3"), StringView(u"x")}) {
      const String whole = FirstAudioSource(ReplaceAll(text, u"\"a.mp3\"", u"\"" + String(newName) + u"\""));
      ASSERT_EQ(RewrittenAudioSource(text, tag, u"a.mp3", String(newName)), whole) << ToUtf8(text);
    }
  }
  // The generator must reach texts with an audio source at all.
  EXPECT_GT(compared, 500);
}

// The audio lookup reads most SMIL texts by a scan instead of a load. Where
// the scan is sure it must give the load's source and tag text (and leave
// the tag text alone when there is no audio tag); where it is not, the
// lookup must still give the load's. Returns whether the scan was sure.
bool ExpectScanAgreesWithLoad(const String& text) {
  SCOPED_TRACE(ToUtf8(text));
  const String untouched = u"(unberührt)";
  String parsedTag = untouched;
  const String parsed = FirstAudioSourceByParsing(text, &parsedTag);
  String scannedTag = untouched;
  const std::optional<String> scanned = FirstAudioSourceByScanning(text, &scannedTag);
  if (scanned) {
    EXPECT_EQ(*scanned, parsed);
    EXPECT_EQ(scannedTag, parsedTag);
  } else {
    EXPECT_EQ(scannedTag, untouched);
  }
  String tag = untouched;
  EXPECT_EQ(FirstAudioSource(text, &tag), parsed);
  EXPECT_EQ(tag, parsedTag);
  return scanned.has_value();
}

TEST(RenamerHelpers, ScannedAudioSourceIsTheLoadedOne) {
  using namespace std::string_view_literals;  // the NUL cases keep their NUL
  const struct {
    StringView Text;
    bool Sure;
    StringView Expected;
  } cases[] = {
      // The first element of the text is never the audio tag taken.
      {u"<audio src=\"a.mp3\"/><audio src=\"b.mp3\"/>"sv, true, u"b.mp3"sv},
      {u"\r\n<audio src=\"a.mp3\"/><audio src=\"b.mp3\"/>"sv, true, u"a.mp3"sv},
      {u"<><audio src=\"a.mp3\"><audio src=\"b.mp3\">"sv, true, u"b.mp3"sv},
      {u"<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"x.dtd\"><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<?xml version=\"1.0\"?><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><audio src=\"a.mp3\"/>"sv, true, u"a.mp3"sv},
      // Names: ASCII case-blind, the whole first token, nothing before it.
      {u"<smil><AUDIO SRC=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><audiox src=\"c.mp3\"><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil></audio><audio/><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><scripts/><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><meta content=\"audio src=c.mp3\"><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><audio\tsrc=\"a.mp3\"\r\n/>"sv, true, u"a.mp3"sv},
      {u"<smil>< audio src=\"c.mp3\"><audio src=\"a.mp3\">"sv, false, u"a.mp3"sv},
      // Quotes: where they open, and a ">" inside them.
      {u"<smil><audio src=a.mp3>"sv, true, u"a.mp3"sv},
      {u"<smil><audio src='a.mp3'>"sv, true, u"'a.mp3'"sv},
      {u"<smil><audio alt=\"x>y\" src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      // The tag's own reading toggles at double quotes only.
      {u"<smil><audio alt='x\">y' src=\"a.mp3\">"sv, true, u""sv},
      {u"<smil><audio alt= \"x>y\" src=\"a.mp3\">"sv, true, u""sv},  // no quotation after a blank
      {u"<smil><audio alt=x\"y>z\" src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><audio a=\"x\"src=\"a.mp3\">"sv, true, u""sv},
      {u"<smil><audio src=\"\"><audio src=\"b.mp3\">"sv, true, u"\"\""sv},  // two characters stay quoted
      {u"<smil><audio src=\"a\\\"b.mp3\">"sv, false, u""sv},
      // Comments, scripts, CDATA and stray brackets are the load's.
      {u"<smil><!-- <audio src=\"c.mp3\"> --><audio src=\"a.mp3\">"sv, false, u"a.mp3"sv},
      {u"<smil><script>x='<audio src=\"c.mp3\">'</script><audio src=\"a.mp3\">"sv, false, u""sv},
      {u"<smil><SCRIPT src=\"x.js\"/><audio src=\"a.mp3\">"sv, false, u""sv},  // all script to the end
      {u"<smil><![CDATA[<audio src=\"c.mp3\">]]><audio src=\"a.mp3\">"sv, false, u"a.mp3"sv},
      {u"<smil><meta content=\"<audio src=c.mp3>\"><audio src=\"a.mp3\">"sv, false, u"a.mp3"sv},
      {u"<smil><audio src=\"a.mp3\" <b>"sv, false, u"a.mp3"sv},
      {u"<smil><p title=x!y><audio src=\"a.mp3\">"sv, false, u"a.mp3"sv},
      {u"<!DOCTYPE x SYSTEM=\"y\"><audio src=\"a.mp3\">"sv, false, u""sv},
      {u"<smil>a > b<style>p{}</style><audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      // Control characters and surrogates.
      {u"<smil><audio src=\"a.mp3\0\">"sv, false, u"a.mp3\0"sv},
      {u"<smil>\0<audio src=\"a.mp3\">"sv, true, u"a.mp3"sv},
      {u"<smil><audio\fsrc=\"a.mp3\">"sv, false, u""sv},
      {u"<smil><audio src=\"\U0001F3B5.mp3\">"sv, true, u"\U0001F3B5.mp3"sv},
      // No audio tag at all.
      {u"<smil><audio src=\"a.mp3\""sv, true, u""sv},
      {u"Nur Text, kein Element"sv, true, u""sv},
      {u""sv, true, u""sv},
  };
  for (const auto& c : cases) {
    const String text(c.Text);
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_EQ(ExpectScanAgreesWithLoad(text), c.Sure);
    EXPECT_EQ(FirstAudioSource(text), String(c.Expected));
  }
}

TEST(RenamerHelpers, PlainSmilFilesAreScannedWithoutALoad) {
  std::vector<String> texts;
  const std::filesystem::path demo = std::filesystem::path(TRELMO_SOURCE_DIR) / "samples" / "demo";
  for (const auto& entry : std::filesystem::directory_iterator(demo)) {
    if (entry.path().extension() == ".smil") texts.push_back(LoadTextFile(FromUtf8(entry.path().string())).Text);
  }
  ASSERT_FALSE(texts.empty());
  for (const std::string& lineBreak : {std::string("\r\n"), std::string("\n")}) {
    texts.push_back(FromUtf8(apptest::Smil({"s1.mp3", "s2.mp3"}, lineBreak)));
  }
  // The shape of the benchmark's generated books.
  texts.push_back(
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      u"<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\">\r\n"
      u"<smil>\r\n<head>\r\n<meta name=\"dc:format\" content=\"Daisy 2.02\" />\r\n"
      u"<meta name=\"title\" content=\"Kapitel 7\" />\r\n<layout>\r\n<region id=\"txtView\" />\r\n</layout>\r\n"
      u"</head>\r\n<body>\r\n<seq dur=\"5.000s\">\r\n<par endsync=\"last\" id=\"par_7_1\">\r\n"
      u"<text src=\"ncc.html#h7\" id=\"txt_7_1\" />\r\n"
      u"<audio src=\"a000007.mp3\" clip-begin=\"npt=0.000s\" clip-end=\"npt=2.000s\" id=\"aud_7_1\" />\r\n"
      u"</par>\r\n</seq>\r\n</body>\r\n</smil>\r\n");
  for (const String& text : texts) {
    EXPECT_TRUE(ExpectScanAgreesWithLoad(text)) << ToUtf8(text);
    EXPECT_FALSE(FirstAudioSource(text).empty()) << ToUtf8(text);
  }
}

// Texts made of pieces that stand at the boundaries of what the scan
// follows, in every order a seeded generator comes up with.
TEST(RenamerHelpers, ScannedAudioSourceIsTheLoadedOneForGeneratedTexts) {
  // Pieces the scan follows, in odd places and combinations...
  const std::vector<String> plain = {
      u"<",        u">",         u"\"",        u"'",          u" ",          u"\r\n",      u"\t",
      u"=",        u"/",         u"?",         u"x",          u"audio",      u"AUDIO",      u"src=",
      u"<audio ",  u"<audiox ",  u"</audio>",  u"<audio/>",   u"<>",         u"<p a=\"1\">", u"<s ",
      u"\"a.mp3\"", u"'b.mp3'",   u"c.mp3",     u"<!DOCTYPE x \"y\">",     u"\U0001F3B5", u"\u00e4",
      u"<audio src=\"a.mp3\"/>"};
  // ... and pieces it leaves to the load.
  std::vector<String> wild = plain;
  for (const StringView piece : {StringView(u"!"), StringView(u"\\"), StringView(u"-"), StringView(u"<!--"),
                                 StringView(u"-->"), StringView(u"<![CDATA["), StringView(u"]]>"),
                                 StringView(u"<script>"), StringView(u"</script>"), StringView(u"< "),
                                 StringView(u"\f"), StringView(u"\b"), StringView(u"*")}) {
    wild.emplace_back(piece);
  }
  wild.push_back(String(1, u'\0'));
  std::mt19937 random(20250517u);
  for (const std::vector<String>* pieces : {&plain, &std::as_const(wild)}) {
    int sureFound = 0;
    int unsure = 0;
    for (int round = 0; round < 5000; ++round) {
      String text = random() % 4 == 0 ? String() : String(u"<smil>");
      const size_t length = 1 + random() % 24;
      for (size_t i = 0; i < length; ++i) text += (*pieces)[random() % pieces->size()];
      const bool sure = ExpectScanAgreesWithLoad(text);
      if (!sure) {
        ++unsure;
      } else if (!FirstAudioSourceByParsing(text).empty()) {
        ++sureFound;
      }
      if (HasFailure()) return;
    }
    // The generator must reach scanned texts with a source, and the wild
    // pieces texts that only a load can read.
    EXPECT_GT(sureFound, 300);
    if (pieces == &wild) {
      EXPECT_GT(unsure, 1000);
    }
  }
}

TEST(RenamerHelpers, ReplaceAllScansLeftToRightWithoutOverlap) {
  const struct {
    const char16_t* Text;
    const char16_t* Search;
    const char16_t* Replacement;
    const char16_t* Expected;
  } cases[] = {
      {u"src=\"a.mp3\" src=\"a.mp3\"", u"\"a.mp3\"", u"\"b.mp3\"", u"src=\"b.mp3\" src=\"b.mp3\""},
      {u"aaa", u"aa", u"b", u"ba"},
      {u"aa", u"a", u"aa", u"aaaa"},
      {u"\"A.mp3\"", u"\"a.mp3\"", u"\"b\"", u"\"A.mp3\""},  // letter case counts
      {u"", u"x", u"y", u""},
      {u"abc", u"", u"y", u"abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceAll(c.Text, c.Search, c.Replacement), String(c.Expected)) << ToUtf8(c.Text);

  // The search looks at four units at a time: matches at every offset and
  // in the tail, and units that differ from the quote only in high bits
  // or by one, against a search a unit at a time.
  const char16_t alphabet[] = {u'"', u'a', u'b', u'"' + 1, u'"' - 1, 0x8022, 0xFF22, 0x0122, 0xD800, 0xDC00, 0};
  auto replacedByHand = [](StringView text, StringView search, StringView replacement) {
    String out;
    size_t from = 0;
    for (size_t at = text.find(search); at != StringView::npos; at = text.find(search, from)) {
      out.append(text.substr(from, at - from));
      out.append(replacement);
      from = at + search.size();
    }
    return out.append(text.substr(from));
  };
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    String text(random() % 23, u' ');
    for (char16_t& c : text) c = alphabet[random() % std::size(alphabet)];
    const String search = round % 3 == 0 ? String(u"\"a\"") : String(1, alphabet[random() % 3]) + u"a";
    const String replacement = round % 2 == 0 ? String(u"\"long name\"") : String(u"x");
    ASSERT_EQ(ReplaceAll(text, search, replacement), replacedByHand(text, search, replacement))
        << "round " << round;
  }
}

TEST(RenamerHelpers, QuotedTextsAreEveryTextBetweenNeighbouringQuotes) {
  EXPECT_EQ(QuotedTexts(u"<a src=\"x.mp3\" id=\"p\"/>"), (std::vector<String>{u"x.mp3", u" id=", u"p"}));
  EXPECT_EQ(QuotedTexts(u"no quotes"), std::vector<String>{});
  EXPECT_EQ(QuotedTexts(u"\"\"\"open"), (std::vector<String>{u"", u""}));
}

TEST(RenamerHelpers, NulCharactersAreFoundInTheFilesOwnCodeUnits) {
  using namespace std::string_literals;
  const struct {
    std::string Bytes;
    bool Holds;
  } cases[] = {
      {"abc"s, false},
      {"a\0c"s, true},
      {"\xEF\xBB\xBF" "a\0"s, true},
      {"\xFF\xFE" "a\0b\0"s, false},        // UTF-16 LE "ab": zero bytes but no NUL
      {"\xFF\xFE" "a\0\0\0"s, true},
      {"\xFE\xFF" "\0a\0b"s, false},
      {"\xFE\xFF" "\0a\0\0"s, true},
      {""s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsNulCharacter(c.Bytes), c.Holds);
}

// Only texts that name a file of the directory are looked up later, so
// only those are indexed; letter case aside, as a book made on Windows
// quotes its files.
TEST(RenamerHelpers, SmilIndexFindsQuotedNamesAndFollowsRenames) {
  test::TempDir dir;
  test::WriteAll(dir / "a.smil", "<audio src=\"x.mp3\" id=\"p\"/><audio src=\"n.mp3\"/><audio src=\"w.mp3\"/>");
  test::WriteAll(dir / "B.SMIL", "<audio src=\"n.mp3\"/>");
  using namespace std::string_literals;
  test::WriteAll(dir / "c.smil", "<audio src=\"y.mp3\"/>\0<audio src=\"z.mp3\"/>"s);
  test::WriteAll(dir / "notes.html", "<a href=\"n.mp3\">");
  for (const char* name : {"x.mp3", "N.MP3", "y.mp3", "z.mp3"}) test::WriteAll(dir / name, "");
  TRealFileSystem disk;
  TSmilIndex index(disk);
  const String root = FromUtf8(dir.str() + "/");
  index.Build(root);
  EXPECT_EQ(index.FileCount(), 3);
  auto sorted = [](std::vector<String> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(index.FilesNaming(u"n.mp3")), (std::vector<String>{root + u"B.SMIL", root + u"a.smil"}));
  EXPECT_EQ(index.FilesNaming(u"z.mp3"), std::vector<String>{root + u"c.smil"});  // after the NUL, too
  EXPECT_TRUE(index.FilesNaming(u"N.mp3").empty());
  EXPECT_TRUE(index.FilesNaming(u"w.mp3").empty());  // no such file
  EXPECT_TRUE(index.FilesNaming(u"p").empty());
  index.Renamed(u"n.mp3", u"1_Noten.mp3", {root + u"a.smil", root + u"B.SMIL"});
  EXPECT_TRUE(index.FilesNaming(u"n.mp3").empty());
  EXPECT_EQ(index.FilesNaming(u"1_Noten.mp3").size(), 2u);
  EXPECT_EQ(index.FilesNaming(u"x.mp3"), std::vector<String>{root + u"a.smil"});
}

// The renamer takes a title name as free without a look at the disk only
// when the listing had no such name in any letter case and the run gave
// none; for another folder, or before a listing, it must look.
// The index finds the quoted names the decoded text holds, whatever the
// bytes: a break inside a quotation reads as CR LF, as every break of the
// text does.
TEST(RenamerHelpers, SmilIndexReadsQuotedNamesAsTheDecodedTextHasThem) {
  test::TempDir dir;
  using namespace std::string_literals;
  test::WriteAll(dir / "ascii.smil", "<audio src=\"a.mp3\"/><x v=\"b\nc.mp3\"/>");
  test::WriteAll(dir / "cr.smil", "<x v=\"b\rc.mp3\"/>\r\n");
  test::WriteAll(dir / "utf8.smil", "<x t=\"\xC3\x9C\"/><audio src=\"a.mp3\"/>");
  test::WriteAll(dir / "nul.smil", "<audio src=\"a.mp3\"/>\0"s);
  test::WriteAll(dir / "open.smil", "<audio src=\"a.mp3\"/><x v=\"a.mp3");
  for (const char* name : {"a.mp3", "b\r\nc.mp3", "b\nc.mp3"}) test::WriteAll(dir / name, "");
  TRealFileSystem disk;
  TSmilIndex index(disk);
  const String root = FromUtf8(dir.str() + "/");
  index.Build(root);
  auto sorted = [](std::vector<String> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(index.FilesNaming(u"a.mp3")),
            (std::vector<String>{root + u"ascii.smil", root + u"nul.smil", root + u"open.smil", root + u"utf8.smil"}));
  // A break inside the quotes reads as CR LF, whatever the bytes hold.
  EXPECT_EQ(sorted(index.FilesNaming(u"b\r\nc.mp3")), (std::vector<String>{root + u"ascii.smil", root + u"cr.smil"}));
  EXPECT_TRUE(index.FilesNaming(u"b\nc.mp3").empty());
}

TEST(RenamerHelpers, SmilIndexKnowsWhichNamesTheFolderMayHave) {
  test::TempDir dir;
  test::WriteAll(dir / "a.smil", "<audio src=\"x.mp3\"/>");
  test::WriteAll(dir / "Stra\xC3\x9F" "e.MP3", "");
  const String root = FromUtf8(dir.str() + "/");
  TRealFileSystem disk;
  TSmilIndex index(disk);
  EXPECT_TRUE(index.MayNameExist(root, u"frei.mp3"));
  index.Build(root);
  EXPECT_TRUE(index.MayNameExist(root, u"a.smil"));
  EXPECT_TRUE(index.MayNameExist(root, u"A.SMIL"));
  EXPECT_TRUE(index.MayNameExist(root, u"stra\u00DFe.mp3"));
  EXPECT_FALSE(index.MayNameExist(root, u"frei.mp3"));
  EXPECT_FALSE(index.MayNameExist(root, u"a.smi"));
  EXPECT_TRUE(index.MayNameExist(root + u"sub/", u"frei.mp3"));
  index.NameAdded(u"01_Frei.mp3");
  EXPECT_TRUE(index.MayNameExist(root, u"01_frei.MP3"));
}

// Kept bytes stand for the file until the program replaces it; after that
// they would be an old content, so neither spelling may find them.
TEST(RenamerHelpers, SmilIndexKeepsBytesUntilTheFileIsForgotten) {
  test::TempDir dir;
  test::WriteAll(dir / "a.smil", "<audio src=\"x.mp3\"/>");
  const String root = FromUtf8(dir.str() + "/");
  TRealFileSystem disk;
  TSmilIndex index(disk);
  index.Build(root);
  const TSmilIndex::TKept* kept = index.KeptFile(root + u"a.smil");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Bytes(), "<audio src=\"x.mp3\"/>");
  TFileId id;
  ASSERT_TRUE(disk.GetFileId(root + u"a.smil", id));
  EXPECT_TRUE(kept->Status.Regular);
  EXPECT_TRUE(kept->Status.Id == id);
  EXPECT_EQ(index.KeptFile(root + u"./a.smil"), nullptr);  // another spelling: asked by identity
  std::string bytes;
  EXPECT_TRUE(index.KeptBytes(id, bytes));
  EXPECT_EQ(bytes, kept->Bytes());
  index.Forget(id);
  EXPECT_EQ(index.KeptFile(root + u"a.smil"), nullptr);
  EXPECT_FALSE(index.KeptBytes(id, bytes));
}

// A SMIL file the index cannot read may name any MP3 file; a FIFO that
// merely ends in ".smil" names none, and reading it must not block.
TEST(RenamerHelpers, SmilIndexKeepsUnreadableFilesAsCandidates) {
  test::TempDir dir;
  test::WriteAll(dir / "a.smil", "<audio src=\"x.mp3\"/>");
  test::WriteAll(dir / "x.mp3", "");
  ASSERT_EQ(mkfifo((dir / "f.smil").c_str(), 0600), 0);
  TRealFileSystem disk;
  const String root = FromUtf8(dir.str() + "/");
  test::TFaultFileSystem files(disk, {{TFileOperation::Read, root + u"a.smil", 1, EIO}});
  TSmilIndex index(files);
  index.Build(root);
  EXPECT_EQ(index.FileCount(), 1);
  EXPECT_EQ(index.FilesNaming(u"x.mp3"), std::vector<String>{root + u"a.smil"});
  EXPECT_EQ(index.FilesNaming(u"y.mp3"), std::vector<String>{root + u"a.smil"});
  index.Build(root);
  EXPECT_EQ(index.FilesNaming(u"x.mp3"), std::vector<String>{root + u"a.smil"});
  EXPECT_TRUE(index.FilesNaming(u"y.mp3").empty());
}

}  // namespace
}  // namespace trelmo
