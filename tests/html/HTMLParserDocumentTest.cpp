// The document: loads, saves, navigation under a tag filter, and nesting.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "html/HTMLParser.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace trelmo {
namespace {

using test::ReadAll;
using test::ScopedChdir;
using test::TempDir;
using test::WriteAll;

String U(const std::string& utf8) { return FromUtf8(utf8); }
String P(const std::filesystem::path& path) { return U(path.string()); }

// A tag gives its bare name and other elements give their text in single quotes, so a text run "p"
// ('p') cannot be mistaken for a tag p in the expected strings.
std::string Name(const THTMLElement* element) {
  if (const auto* tag = dynamic_cast<const TTagObject*>(element)) return ToUtf8(tag->TagName());
  return "'" + ToUtf8(element->Text()) + "'";
}

// Parses to ten elements: 0 html, 1 body, 2 a, 3 'One', 4 /a, 5 a, 6 'Two', 7 /a, 8 /body, 9
// /html. The cursor values expected in the tests on this fixture are indexes into that row.
const char* const kNcc = "<html><body><a href='a.smil#x'>One</a><a href='b.smil#y'>Two</a></body></html>";

class NccDocument : public testing::Test {
 protected:
  void SetUp() override {
    WriteAll(dir / "ncc.html", kNcc);
    doc.LoadFromFile(P(dir / "ncc.html"));
  }
  std::vector<std::string> WalkNext() {
    // Collects hits until Next returns null. A failed Next does not move the cursor, so the walk
    // ends on its last hit and a second walk needs SetCurrent first.
    std::vector<std::string> names;
    while (TTagObject* tag = doc.Next()) names.push_back(ToUtf8(tag->TagName()));
    return names;
  }
  TempDir dir;
  THTMLObject doc;
};

TEST_F(NccDocument, NextWalksAnchorsAndTheTitleFollows) {
  doc.SetTagName(u"a");
  TTagObject* first = doc.Next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(doc.Current(), 2);
  // An anchor's title is its own element right behind the tag, hence the index one past the
  // cursor.
  EXPECT_EQ(doc.Tags()[doc.Current() + 1]->Text(), u"One");
  TTagObject* second = doc.Next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(doc.Current(), 5);
  EXPECT_EQ(doc.Tags()[doc.Current() + 1]->Text(), u"Two");
  // With no further match the cursor stays on the last anchor instead of running to the end of the
  // list.
  EXPECT_EQ(doc.Next(), nullptr);
  EXPECT_EQ(doc.Current(), 5);
}

// Next begins at Current() + 1, so a walk that is to include element 0 has to start from -1. An
// empty filter passes every tag, and the slash is part of a name: "html" from 0 finds nothing
// although "/html" is still ahead.
TEST_F(NccDocument, FiltersAndTheSkippedFirstElement) {
  struct Case {
    const char* filter;
    int32_t start;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"", 0, {"body", "a", "/a", "a", "/a", "/body", "/html"}},  // element 0 is never examined
      {"", -1, {"html", "body", "a", "/a", "a", "/a", "/body", "/html"}},
      {"A", 0, {"a", "a"}},
      {"/a", 0, {"/a", "/a"}},
      {"html", 0, {}},
      {"html", -1, {"html"}},
  };
  for (const Case& c : cases) {
    doc.SetTagName(U(c.filter));
    // Each case sets its own start because the walk before it left the cursor on its last hit.
    doc.SetCurrent(c.start);
    EXPECT_EQ(WalkNext(), c.names) << "filter '" << c.filter << "' from " << c.start;
  }
}

TEST_F(NccDocument, PrevWalksBackUnderTheFilter) {
  doc.SetTagName(u"a");
  // Starting at index 9, the walk down passes 8, 7 and 6, stops at 5, then at 2. The final Prev
  // finds nothing and leaves the cursor at 2.
  doc.SetCurrent(doc.Tags().Count() - 1);
  std::vector<int32_t> seen;
  while (doc.Prev() != nullptr) seen.push_back(doc.Current());
  EXPECT_EQ(seen, (std::vector<int32_t>{5, 2}));
  EXPECT_EQ(doc.Current(), 2);
}

// A load replaces the elements but does not rewind. A caller that wants to walk the new document
// from the front has to set the cursor itself, and the old filter still applies.
TEST_F(NccDocument, LoadKeepsCursorFilterAndPosition) {
  doc.SetTagName(u"a");
  doc.Next();
  const uint32_t position = doc.Position();
  doc.LoadFromFile(P(dir / "ncc.html"));
  EXPECT_EQ(doc.Current(), 2);
  EXPECT_EQ(doc.Position(), position);
  EXPECT_EQ(doc.TagName(), u"a");
}

// The two loads fail at different stages, one when opening and one when decoding, and neither may
// have touched the old elements by then.
TEST_F(NccDocument, FailedLoadLeavesTheDocumentAlone) {
  const String before = doc.Text();
  EXPECT_THROW(doc.LoadFromFile(P(dir / "missing.html")), EFOpenError);
  EXPECT_EQ(doc.Text(), before);
  // The mark commits the file to UTF-8, where the byte FF cannot occur. Without the mark the text
  // would be read as Windows-1252 and the load would succeed.
  WriteAll(dir / "bad.html", "\xEF\xBB\xBF<p>\xFF</p>");
  EXPECT_THROW(doc.LoadFromFile(P(dir / "bad.html")), EEncodingError);
  EXPECT_EQ(doc.Text(), before);
}

// "x<b>yy<i>zzz</i>": Orignal lengths 1,1,2,1,3,2; Text lengths 1,3,2,3,3,4.
class Cursor : public testing::Test {
 protected:
  // Elements by index: 0 'x', 1 b, 2 'yy', 3 i, 4 'zzz', 5 /i. For a tag Orignal leaves out the
  // brackets and Text has them, which is where the two rows of lengths differ.
  void SetUp() override { doc.SetText(u"x<b>yy<i>zzz</i>"); }
  THTMLObject doc;
};

// Position becomes the sum of the Orignal lengths from element 0 up to and including the new
// cursor: for 2 that is 1+1+2 = 4, for 5 it is 1+1+2+1+3+2 = 10. A negative cursor is stored as
// given and sums to 0.
TEST_F(Cursor, CurrentSetterSumsOriginalLengths) {
  struct Case {
    int32_t value;
    uint32_t position;
  };
  for (const Case& c : {Case{-1, 0}, Case{-7, 0}, Case{0, 1}, Case{2, 4}, Case{5, 10}}) {
    doc.SetCurrent(c.value);
    EXPECT_EQ(doc.Current(), c.value);
    EXPECT_EQ(doc.Position(), c.position) << c.value;
  }
  // Six elements end at index 5, so 6 is the first value past the end.
  EXPECT_THROW(doc.SetCurrent(6), EListError);
  EXPECT_EQ(doc.Current(), 6);  // stored before the error
  THTMLObject empty;
  empty.SetCurrent(3);  // nothing to count, no error
  EXPECT_EQ(empty.Position(), 0u);
}

// Next moves Position by Text lengths, whereas SetCurrent sums Orignal lengths. The same cursor
// can therefore go with different positions: element 1 gives 2 when set directly and 4 when
// reached by Next from 0.
TEST_F(Cursor, NextAddsTextLengthsAndStaysWhenNothingPasses) {
  doc.SetCurrent(0);
  ASSERT_NE(doc.Next(), nullptr);  // "b"
  EXPECT_EQ(doc.Position(), 1u + 3u);
  doc.SetTagName(u"q");
  EXPECT_EQ(doc.Next(), nullptr);
  EXPECT_EQ(doc.Current(), 1);
  // The failed search walked over elements 2 to 5 and added their lengths, although the cursor
  // stayed at 1. Afterwards Position no longer describes the cursor.
  EXPECT_EQ(doc.Position(), 4u + 2u + 3u + 3u + 4u);
}

// Prev takes off the Orignal length of each element it leaves, starting with the current one. From
// 3 it subtracts i (1) and 'yy' (2), which gives 2, the value SetCurrent(1) would set.
TEST_F(Cursor, PrevSubtractsOriginalLengths) {
  doc.SetCurrent(3);  // 1+1+2+1
  TTagObject* tag = doc.Prev();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->TagName(), u"b");
  EXPECT_EQ(doc.Position(), 5u - 1u - 2u);
  // This failing call still subtracts the length of b and leaves 1. Element 0 is not subtracted,
  // and the cursor stays at 1.
  EXPECT_EQ(doc.Prev(), nullptr);
  EXPECT_EQ(doc.Position(), 2u - 1u);
  EXPECT_EQ(doc.Current(), 1);
}

TEST_F(Cursor, PositionWrapsModulo32Bits) {
  // The SetText below keeps cursor and Position, so the walk starts at index 5 of the new text
  // with a Position too small for what it will subtract.
  doc.SetCurrent(5);  // Position 10
  doc.SetText(u"<aaaaaaaaaa><bbbbbbbbbb><cccccccccc><dddddddddd><eeeeeeeeee><f>");
  // A filter that matches nothing forces Prev down the whole list; with an empty filter it would
  // stop at the first tag before the cursor.
  doc.SetTagName(u"none");
  EXPECT_EQ(doc.Prev(), nullptr);  // takes 1+10+10+10+10 off 10
  // Position is unsigned, so 10 - 41 comes out as 4294967265 rather than -31.
  EXPECT_EQ(doc.Position(), static_cast<uint32_t>(10u - 41u));
}

TEST_F(Cursor, NextBelowMinusOneIsAListError) {
  // Storing -2 raises nothing. The error comes from Next, which then asks for element -1; -1 is
  // thus the lowest start that works.
  doc.SetCurrent(-2);
  EXPECT_THROW(doc.Next(), EListError);
}

// First and Last set cursor and Position just as SetCurrent would. GetTagByname differs: it moves
// the cursor on a hit but not Position, ignores case, and finds nothing for an empty name, while
// an empty filter passes every tag in Next.
TEST_F(Cursor, FirstLastAndGetTagByname) {
  EXPECT_EQ(doc.Last()->Text(), u"</i>");
  EXPECT_EQ(doc.Current(), 5);
  EXPECT_EQ(doc.Position(), 10u);
  EXPECT_EQ(doc.First()->Text(), u"x");  // any kind, the filter ignored
  EXPECT_EQ(doc.Current(), 0);
  EXPECT_EQ(doc.Position(), 1u);

  struct Case {
    const char* name;
    int32_t current;  // -100: none found
  };
  for (const Case& c : {Case{"i", 3}, Case{"I", 3}, Case{"/I", 5}, Case{"b", 1}, Case{"", -100}, Case{"q", -100}}) {
    // Puts Position back to 1 and the cursor back to 0, so the checks below can tell a moved
    // cursor from an untouched one.
    doc.SetCurrent(0);
    TTagObject* tag = doc.GetTagByname(U(c.name));
    if (c.current == -100) {
      EXPECT_EQ(tag, nullptr) << c.name;
      EXPECT_EQ(doc.Current(), 0);
    } else {
      ASSERT_NE(tag, nullptr) << c.name;
      EXPECT_EQ(doc.Current(), c.current);
      EXPECT_EQ(doc.TagByName(U(c.name)), tag);
    }
    EXPECT_EQ(doc.Position(), 1u) << "GetTagByname leaves Position alone";
  }
}

TEST(Document, FirstAndLastOnEmptyRaiseAndChangeNothing) {
  THTMLObject doc;
  // An empty document accepts a cursor of 4. First and Last raise before they store anything,
  // unlike SetCurrent, which keeps the value it rejects.
  doc.SetCurrent(4);
  EXPECT_THROW(doc.First(), EListError);
  EXPECT_THROW(doc.Last(), EListError);
  EXPECT_EQ(doc.Current(), 4);
}

TEST(Document, TextReadBackDropsPendingText) {
  THTMLObject doc;
  // The "c" has no tag behind it to complete it, so it has not become an element and is missing
  // from the text read back.
  doc.SetText(u"a<b>c");
  EXPECT_EQ(doc.Text(), u"a<b>");
}

TEST(Document, EveryLoadStartsClean) {
  THTMLObject doc;
  // Ends inside a script with an open quote. Were that state carried into the next load, "<p>"
  // would count as script text and give no tag.
  doc.SetText(u"<script>a='x");
  doc.SetText(u"<p>");
  ASSERT_EQ(doc.Tags().Count(), 1);
  EXPECT_EQ(Name(doc.Tags()[0]), "p");
  int afterLoad = 0;
  struct Counting : THTMLObject {
    int* calls;
    explicit Counting(int* c) : calls(c) {}
    // Runs once per load; the three loads below enter through a list, a string and a stream.
    void AfterLoad() override { ++*calls; }
  } counting(&afterLoad);
  TStringList list;
  list.Add(u"<p>");
  counting.LoadFromStrings(list);
  counting.SetText(u"<p>");
  TMemoryStream stream(std::string("<p>"));
  counting.LoadFromStream(stream);
  EXPECT_EQ(afterLoad, 3);
}

// A handler may change the list that is being parsed; the document still
// gets the elements of the text the list had when the load began.
TEST(Document, LoadFromStringsParsesTheTextAsItWasWhenAHandlerChangesTheList) {
  TStringList list;
  list.LoadFromBytes("<p>eins</p>\n<p>zwei</p>\n");
  THTMLObject doc;
  int calls = 0;
  doc.SetOnElementComplete([&](THTMLObject*, TElementType, THTMLElement*, bool&) {
    ++calls;
    // Longer than the text being parsed, so the list's old storage is likely to be replaced. A
    // parser still reading from the list would see the new text or storage that is gone.
    list.SetText(u"<h1>ganz anders und viel l\u00E4nger als vorher</h1>");
    list.Add(u"<b>");
  });
  doc.LoadFromStrings(list);
  EXPECT_GT(calls, 0);
  std::string seen;
  for (int i = 0; i < doc.Tags().Count(); ++i) seen += ToUtf8(doc.Tags()[i]->Orignal()) + "|";
  // The list's text joins its lines with CR LF, so the break between the paragraphs is an element.
  // The break at the very end stays pending and is missing here.
  EXPECT_EQ(seen, "p|eins|/p|\r\n|p|zwei|/p|");
}

TEST(DocumentFiles, LineBreaksReachTheTokenizerAsCrLf) {
  TempDir dir;
  WriteAll(dir / "lf.html", "<p>\n</p>\n");
  THTMLObject doc;
  doc.LoadFromFile(P(dir / "lf.html"));
  ASSERT_EQ(doc.Tags().Count(), 3);
  EXPECT_EQ(doc.Tags()[1]->Text(), u"\r\n");
}

// A mark decides for UTF-8, and so do bytes that form valid UTF-8. In the third case E4 80 starts
// a three-byte sequence that "<" breaks off, so the file is read as Windows-1252, where 80 is the
// euro sign.
TEST(DocumentFiles, EncodingOfTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    String text;
  };
  const std::vector<Case> cases = {
      {"utf8 with mark", "\xEF\xBB\xBF<p>\xC3\xA4</p>", u"\u00E4"},
      {"utf8 without mark", "<p>\xC3\xA4</p>", u"\u00E4"},
      {"windows-1252", "<p>\xE4\x80</p>", u"\u00E4\u20AC"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteAll(dir / "f.html", c.bytes);
    THTMLObject doc;
    doc.LoadFromFile(P(dir / "f.html"));
    ASSERT_EQ(doc.Tags().Count(), 3) << c.name;
    EXPECT_EQ(doc.Tags()[1]->Text(), c.text) << c.name;
    // Written back in the encoding it came in, without a mark.
    doc.SaveToFile(P(dir / "out.html"));
    // rfind with start 0 matches only at the front, so this asks whether the bytes begin with the
    // mark and then drops its three bytes.
    const std::string expected = c.bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? c.bytes.substr(3) : c.bytes;
    EXPECT_EQ(ReadAll(dir / "out.html"), expected) << c.name;
  }
}

TEST(DocumentFiles, SaveFailures) {
  TempDir dir;
  THTMLObject doc;
  doc.SetText(u"<p>x</p>");
  // The folder "no" does not exist, so the file cannot be created.
  EXPECT_THROW(doc.SaveToFile(P(dir / "no" / "such.html")), EFCreateError);

  // A Windows-1252 document with a character that code page lacks: the old
  // file is kept whole.
  WriteAll(dir / "old.html", "<p>\xE4</p>");
  THTMLObject latin;
  latin.LoadFromFile(P(dir / "old.html"));
  ASSERT_EQ(latin.Encoding(), TTextEncoding::Windows1252);
  // SetText keeps the encoding of the earlier load. That is why the save below tries Windows-1252
  // and fails on a character it lacks.
  latin.SetText(u"<p>\u4E00</p>");
  EXPECT_THROW(latin.SaveToFile(P(dir / "old.html")), EEncodingError);
  EXPECT_EQ(ReadAll(dir / "old.html"), "<p>\xE4</p>");
  TMemoryStream stream;
  EXPECT_THROW(latin.SaveToStream(stream), EEncodingError);
  // The text is encoded before the first byte is written, so the failure leaves the stream empty,
  // as it leaves the file above intact.
  EXPECT_EQ(stream.Size(), 0);
}

TEST(DocumentFiles, SaveToStringsCutsTheText) {
  THTMLObject doc;
  doc.SetText(u"<p>a\r\nb</p>");
  TStringList list;
  doc.SaveToStrings(list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], u"<p>a");
  EXPECT_EQ(list[1], u"b</p>");
}

// A memory stream that records the size of every read.
class RecordingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    // Records the size asked for, not the size delivered, so the numbers show how the loader cuts
    // its pieces.
    reads.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
  std::vector<int64_t> reads;
};

// Pairs the name with the full inner text, so a comparison also notices a change in the
// attributes.
std::vector<std::string> Describe(const THTMLObject& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.Tags().Count(); ++i) out.push_back(Name(doc.Tags()[i]) + "|" + ToUtf8(doc.Tags()[i]->Orignal()));
  return out;
}

TEST(DocumentStream, PiecesOf4096GiveTheSameElementsAsTheWhole) {
  // Tags and a two-byte character straddle the piece boundaries.
  std::string bytes;
  int n = 0;
  while (bytes.size() < 4090) bytes += "<p class='c" + std::to_string(n++) + "'>t\xC3\xA4</p>";
  // The loop stops at 4099 bytes and this cuts the last "</p>" away. Byte C3 of the next character
  // then sits at offset 4095, the end of the first piece, and A4 opens the second.
  bytes.resize(4095, 'x');
  bytes += "\xC3\xA4<script>a='<b>';</script>";
  while (bytes.size() < 10000) bytes += "<i>" + std::to_string(n++) + "</i>";
  // The text is already past 10000 bytes, so this shortens it to leave room for the 12 bytes that
  // follow.
  bytes.resize(9988, 'y');
  bytes += "<b>\xC3\xA4</b><q>";
  ASSERT_EQ(bytes.size(), 10000u);

  RecordingStream stream(bytes);
  THTMLObject fromStream;
  fromStream.LoadFromStream(stream);
  ASSERT_GE(stream.reads.size(), 3u);
  // Earlier reads are allowed; only the last three must be the pieces themselves, 4096 + 4096 +
  // 1808 = 10000.
  const std::vector<int64_t> lastThree(stream.reads.end() - 3, stream.reads.end());
  EXPECT_EQ(lastThree, (std::vector<int64_t>{4096, 4096, 1808}));

  THTMLObject whole;
  whole.SetText(DecodeBytes(bytes, TTextEncoding::Utf8));
  EXPECT_EQ(Describe(fromStream), Describe(whole));
  // Keeps the comparison above from passing on two nearly empty documents.
  EXPECT_GT(whole.Tags().Count(), 500);
}

TEST(DocumentStream, DecodingAndRoundTrip) {
  struct Case {
    const char* name;
    std::string bytes;
    TTextEncoding encoding;
  };
  std::string allHigh;
  // The counter is an int because an unsigned char could not exceed FF and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) allHigh += static_cast<char>(b);
  // Plain ASCII counts as UTF-8 unless the page declares a charset, which turns the last case into
  // Windows-1252 although its bytes are ASCII too. The high bytes include the five that
  // Windows-1252 leaves unassigned, and those must come back unchanged as well.
  const std::vector<Case> cases = {
      {"ascii", "<p>plain</p>", TTextEncoding::Utf8},
      {"utf8", "<p>\xE2\x82\xAC \xC3\xA4</p>", TTextEncoding::Utf8},
      {"every high byte", "<p>" + allHigh + "</p>", TTextEncoding::Windows1252},
      {"declared latin1", "<meta charset=\"iso-8859-1\"><p>x</p>", TTextEncoding::Windows1252},
  };
  for (const Case& c : cases) {
    TMemoryStream in(c.bytes);
    THTMLObject doc;
    doc.LoadFromStream(in);
    EXPECT_EQ(doc.Encoding(), c.encoding) << c.name;
    TMemoryStream out;
    doc.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), c.bytes) << c.name;
  }
}

TEST(DocumentStream, ReadsFromThePositionAndSurvivesAShortStream) {
  TMemoryStream stream(std::string("<skip><p>x</p>"));
  // "<skip>" is six bytes long, so the load begins at "<p>".
  stream.SetPosition(6);
  THTMLObject doc;
  doc.LoadFromStream(stream);
  EXPECT_EQ(Describe(doc), (std::vector<std::string>{"p|p", "'x'|x", "/p|/p"}));

  // A stream whose size promises more than it delivers ends the load.
  class ShortStream : public TStream {
   public:
    explicit ShortStream(std::string bytes) : fData(std::move(bytes)) {}
    // Claims 100 bytes more than exist. A loader that waited for the promised size would loop on
    // reads of 0.
    int64_t Size() const override { return static_cast<int64_t>(fData.size()) + 100; }
    int64_t Position() const override { return fPos; }
    void SetPosition(int64_t position) override { fPos = position; }
    int64_t Read(void* buffer, int64_t count) override {
      // Delivers what is left, at most count, and 0 once the position is at or past the end.
      const int64_t got = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(fData.size()) - fPos));
      if (got > 0) std::memcpy(buffer, fData.data() + fPos, static_cast<std::size_t>(got));
      fPos += got;
      return got;
    }
    void Write(const void*, int64_t) override {}

   private:
    std::string fData;
    int64_t fPos = 0;
  } shortStream(std::string("<p>x</p>"));
  THTMLObject other;
  other.LoadFromStream(shortStream);
  EXPECT_EQ(other.Tags().Count(), 3);
}

TEST(DocumentStream, StopEmptiesAndTheLoadGoesOn) {
  std::string bytes(5000, 'x');
  // Four characters replace four, so the offsets hold: "<a1>" lies in the first piece of 4096 and
  // "<b2>" in the second.
  bytes.replace(10, 4, "<a1>");
  bytes.replace(4500, 4, "<b2>");
  TMemoryStream stream(bytes);
  THTMLObject doc;
  doc.SetOnElementComplete([](THTMLObject*, TElementType, THTMLElement* element, bool& Continue) {
    if (auto* tag = dynamic_cast<TTagObject*>(element); tag != nullptr && tag->TagName() == u"a1") Continue = false;
  });
  doc.LoadFromStream(stream);
  ASSERT_EQ(doc.Tags().Count(), 2);  // the text run of the second piece, then "b2"
  // The stop drops the rest of the first piece only. The second begins with a cleared state at
  // offset 4096, so its text runs from there to 4499, which is 404 characters.
  EXPECT_EQ(doc.Tags()[0]->Text().size(), 4500u - 4096u);
  EXPECT_EQ(Name(doc.Tags()[1]), "b2");
}

// ---------------------------------------------------------------------------
// Nesting

std::string Render(const THTMLElements& list);

// Braces mark a container tag even when it holds nothing, so "i{}" differs from "i". Asking
// IsContainerTag can itself cause the container list to be read. Render calls back into this
// function for nested items.
std::string RenderOne(const THTMLElement* element) {
  std::string out = Name(element);
  if (const auto* tag = dynamic_cast<const TTagObject*>(element); tag != nullptr && IsContainerTag(tag->TagName())) {
    out.append("{").append(Render(tag->Subitems())).append("}");
  }
  return out;
}

std::string Render(const THTMLElements& list) {
  std::string out;
  // Appended piece by piece: g++ 12 flags "literal + string" with a false -Wrestrict.
  for (int i = 0; i < list.Count(); ++i) out.append(i > 0 ? " " : "").append(RenderOne(list[i]));
  return out;
}

struct NestCase {
  const char* name;
  const char* html;
  // Expected Render output: items separated by blanks, a container's contents in braces. A closing
  // tag that matched its container does not appear.
  const char* nesting;
};

class Nesting : public testing::TestWithParam<NestCase> {
 protected:
  // The container list is shared by the whole process, so it is rebuilt before each case instead
  // of taking over what another test left.
  void SetUp() override {
    FreeContainerTags();
    InitContainerTags();
  }
};

// A container takes in what follows until its end tag or another tag of the same name. In
// "<p>a<p>b<br>" the second p only closes the first, so 'b' and br stand at the first level. An
// end tag that does not match the innermost open container is an ordinary item inside it.
TEST_P(Nesting, BuiltInContainers) {
  THTMLObject doc;
  doc.SetText(U(GetParam().html));
  doc.SortTags();
  EXPECT_EQ(Render(doc.FirstLevelTags()), GetParam().nesting);
  // Running it again must rebuild the nested lists; adding to them would double their contents.
  doc.SortTags();
  EXPECT_EQ(Render(doc.FirstLevelTags()), GetParam().nesting) << "a second run nests the same";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Nesting,
    testing::Values(
        NestCase{"Page", "<html><head><title>T</title></head><body><p>x</p></body></html>",
                 "html{head{title{'T'}} body p{'x'} /body}"},
        NestCase{"Siblings", "<p>a</p><p>b</p>", "p{'a'} p{'b'}"},
        // The text after the last tag is pending, so a tag ends the input.
        NestCase{"SameNameCloses", "<p>a<p>b<br>", "p{'a'} 'b' br"},
        NestCase{"OnlyInnermostCloses", "<div><span>x</div>", "div{span{'x' /div}}"},
        NestCase{"CaseIgnored", "<P>x</p><i>", "P{'x'} i"},
        NestCase{"ScriptIsNoContainer", "<div><script>s</script></div>", "div{script 's' /script}"}),
    [](const testing::TestParamInfo<NestCase>& param) { return param.param.name; });

TEST(NestingOwners, OwnersAndStaleSubitemsAreRebuilt) {
  FreeContainerTags();
  InitContainerTags();
  THTMLObject doc;
  doc.SetText(u"<div><span>x</div><i>");
  doc.SortTags();
  auto* div = dynamic_cast<TTagObject*>(doc.Tags()[0]);
  auto* span = dynamic_cast<TTagObject*>(doc.Tags()[1]);
  ASSERT_TRUE(div && span);
  EXPECT_EQ(div->Owner(), nullptr);
  EXPECT_EQ(span->Owner(), div);
  // A text's place in the nesting shows only in the Subitems that list it.
  EXPECT_EQ(doc.Tags()[2]->Owner(), nullptr) << "text elements keep no owner";
  EXPECT_EQ(span->Subitems().Count(), 3);  // 'x', /div, i
}

TEST(ContainerTagList, BuiltInNames) {
  TempDir empty;
  // An empty working folder means there is no "ptags.txt" and the built-in names apply. Declared
  // after the folder, it is destroyed first, so the process has left the folder before that goes
  // away.
  ScopedChdir chdir(empty.path());
  FreeContainerTags();
  InitContainerTags();
  EXPECT_EQ(ContainerTags().Count(), 21);
  struct Case {
    const char* name;
    bool container;
  };
  for (const Case& c : {Case{"html", true}, Case{"Pre", true}, Case{"NOFRAME", true}, Case{"noframes", false},
                        Case{"body", false}, Case{"td", false}, Case{"li", false}, Case{"script", false},
                        Case{"/p", false}, Case{"", false}}) {
    EXPECT_EQ(IsContainerTag(U(c.name)), c.container) << c.name;
  }
}

TEST(ContainerTagList, PtagsFileReplacesTheBuiltInList) {
  TempDir dir;
  // Four entries with mixed line ends: "b", "i", a capital A umlaut in UTF-8, and "p" with a
  // trailing blank that keeps it from matching the tag p.
  WriteAll(dir / "ptags.txt", "b\r\ni\n\xC3\x84\np \n");
  {
    // The folder matters only while the file is read; the list stays in force after the scope
    // ends.
    ScopedChdir chdir(dir.path());
    FreeContainerTags();
    InitContainerTags();
  }
  EXPECT_EQ(ContainerTags().Count(), 4);
  EXPECT_TRUE(IsContainerTag(u"B"));
  EXPECT_FALSE(IsContainerTag(u"p")) << "lines are not trimmed";
  EXPECT_TRUE(IsContainerTag(u"\u00E4")) << "entries compared by the locale's case";
  THTMLObject doc;
  doc.SetText(u"<b>x</b><p>y</p><i>");
  doc.SortTags();
  // Now b and i nest while p is flat and shows its end tag, the reverse of the built-in list.
  EXPECT_EQ(Render(doc.FirstLevelTags()), "b{'x'} p 'y' /p i{}");
  FreeContainerTags();
  InitContainerTags();  // back to the built-in list for the other tests
  EXPECT_EQ(ContainerTags().Count(), 21);
}

// The list is read when nesting first asks for it, not before: loading a
// document never touches "ptags.txt", whatever lies under that name. What
// is no regular file counts as no file (a FIFO is never opened, so nothing
// waits for a writer); a file that cannot be read or decoded fails the
// nesting call with the read's error, leaves the nesting as it was, and is
// read again by the next call.
TEST(ContainerTagList, ReadWhenNestingFirstAsks) {
  namespace fs = std::filesystem;
  const char* const html = "<b>x</b><p>y</p><i>";
  // Under the built-in names only p nests. Every entry of "ptags.txt" that takes effect changes
  // this string.
  const std::string builtIn = "b 'x' /b p{'y'} i";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string result;  // the nesting, or the class of the error
  };
  // In the second case the mark demands UTF-8, which E4 F6 is not. The literal is split behind the
  // mark because "b" is a hex digit and would be read as part of the escape.
  const std::vector<Case> cases = {
      {"a list written after the load", [](const fs::path& p) { WriteAll(p, "b\r\n"); }, "b{'x'} p 'y' /p i"},
      {"undecodable after a UTF-8 mark", [](const fs::path& p) { WriteAll(p, "\xEF\xBB\xBF" "b\r\n\xE4\xF6\r\n"); },
       "EEncodingError"},
      {"a link to the process's memory", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); },
       "EFOpenError"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, builtIn},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, builtIn},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("fehlt.txt", p); }, builtIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).find("memory") != std::string::npos && !fs::exists("/proc/self/mem")) continue;
    TempDir dir;
    ScopedChdir chdir(dir.path());
    FreeContainerTags();
    THTMLObject doc;
    doc.SetText(U(html));
    doc.SortTags();  // no "ptags.txt" yet: the built-in list
    ASSERT_EQ(Render(doc.FirstLevelTags()), builtIn);
    // Drops the list just built, so the next question has to look for the file made below.
    FreeContainerTags();

    const fs::path ptags = dir / "ptags.txt";
    c.make(ptags);
    WriteAll(dir / "seite.html", html);
    THTMLObject other;
    // The file name is relative, so "ptags.txt" lies right beside the page, and the load must
    // still ignore it.
    EXPECT_NO_THROW(other.LoadFromFile(u"seite.html"));
    EXPECT_NO_THROW(other.SetText(U(html)));
    std::string got;
    try {
      doc.SortTags();
      got = Render(doc.FirstLevelTags());
    } catch (const EEncodingError&) {
      got = "EEncodingError";
    } catch (const EFOpenError& e) {
      got = "EFOpenError";
      EXPECT_NE(ToUtf8(e.Message()).find("ptags.txt"), std::string::npos) << ToUtf8(e.Message());
    }
    EXPECT_EQ(got, c.result);
    // Only the error names start with "E"; the renderings in this test start with "b".
    if (got.rfind('E', 0) == 0) {
      // Rendering asks for the list too, so the file goes first; the list
      // is then read again and is the built-in one.
      fs::remove(ptags);
      EXPECT_EQ(Render(doc.FirstLevelTags()), builtIn) << "a failed read leaves the nesting alone";
      EXPECT_EQ(ContainerTags().Count(), 21);
      doc.SortTags();
      EXPECT_EQ(Render(doc.FirstLevelTags()), builtIn);
    }
    FreeContainerTags();  // the next test builds its own list
  }
}

}  // namespace
}  // namespace trelmo
