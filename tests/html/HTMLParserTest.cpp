// The tokenizer: elements, events, stray brackets, stops and resumption.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "html/HTMLParser.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

String U(const std::string& utf8) { return FromUtf8(utf8); }

// The first cast that succeeds decides, so a class has to be asked for before any class it derives
// from.
std::string ClassOf(const THTMLElement* element) {
  if (dynamic_cast<const TScriptObject*>(element) != nullptr) return "script";
  if (dynamic_cast<const TTagObject*>(element) != nullptr) return "tag";
  if (dynamic_cast<const TNormalText*>(element) != nullptr) return "text";
  return "?";
}

// One element as "class:text it was made from".
std::string Describe(const THTMLElement* element) { return ClassOf(element) + ":" + ToUtf8(element->Orignal()); }

// A document fed piece by piece, as a stream load does.
class TPieceDocument : public THTMLObject {
 public:
  // BeginLoad runs once, then the state word travels from call to call by reference. After each
  // piece it must equal what the document reports. With no pieces the load has begun but nothing
  // is parsed.
  void LoadPieces(const std::vector<StringView>& pieces) {
    BeginLoad();
    uint32_t state = 0;
    for (StringView piece : pieces) {
      ParseText(piece, state);
      EXPECT_EQ(state, ParseState());
    }
  }
  // One more parse call of the same load, going on from where it stands.
  void Continue(StringView piece) {
    // Takes the state from the document and leaves out BeginLoad, so the elements already in Tags
    // stay.
    uint32_t state = ParseState();
    ParseText(piece, state);
  }
};

// Records what the events report; optionally stops at a given event.
struct TRecorder {
  std::vector<std::string> events;
  int stopAt = -1;

  void Attach(THTMLObject& doc, bool withPositions = true) {
    doc.SetOnElementComplete([this](THTMLObject*, TElementType type, THTMLElement* element, bool& Continue) {
      events.push_back("E" + std::to_string(static_cast<int>(type)) + " " + Describe(element));
      // The event is already recorded, so its index is size - 1. That is at least 0, and the
      // default of -1 stops nothing.
      if (static_cast<int>(events.size()) - 1 == stopAt) Continue = false;
    });
    doc.SetOnError([this, withPositions](THTMLObject*, int32_t code, const String& msg, bool& Continue) {
      std::string text = ToUtf8(msg);
      // Cuts the number in front of the colon. Positions count from the start of a piece, so they
      // differ between a split text and the whole.
      if (!withPositions) text = text.substr(text.find(':'));
      events.push_back("R" + std::to_string(code) + " " + text);
      if (static_cast<int>(events.size()) - 1 == stopAt) Continue = false;
    });
  }
};

std::vector<std::string> Elements(const THTMLObject& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.Tags().Count(); ++i) out.push_back(Describe(doc.Tags()[i]));
  return out;
}

// Moves a stage number into its bits of the state word, so that expected states can be put
// together with "|".
constexpr uint32_t Stage(uint32_t stage) { return stage << psTagStageShift; }
constexpr uint32_t Quote(char c) { return static_cast<uint32_t>(c) << psQuoteCharShift; }

struct TokenCase {
  const char* name;
  std::string input;
  std::vector<std::string> elements;
  std::vector<std::string> errors;
  uint32_t state;
};

// GoogleTest would otherwise print the case's bytes, padding included,
// which no one has written (valgrind reports the read).
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// Built on the first call and kept, since both the table test and PropertyInputs read it. Expected
// elements give the inner text, so tags appear without brackets while comments and declarations
// keep theirs. Text with no tag behind it is pending and appears in no list, only the state
// telling what is still open.
const std::vector<TokenCase>& TokenCases() {
  // A quote opens only directly after "=". In "<a href = \"x>y\">" a blank comes between, so the
  // tag ends at the 13th character and the ">" at the 16th is reported; positions count from 1. A
  // comment-hidden script's opening line ends in a carriage return even where the input has a bare
  // line feed, and the script body keeps its own break.
  static const std::vector<TokenCase> cases = {
      {"Empty", "", {}, {}, 0},
      {"PlainTextStaysPending", "Hello", {}, {}, 0},
      {"TextThenTag", "a<b>c", {"text:a", "tag:b"}, {}, Stage(2)},
      {"EmptyTagMakesNothing", "<>", {}, {}, Stage(2)},
      {"CommentIsText", "<!-- x -->", {"text:<!-- x -->"}, {}, Stage(2)},
      {"DeclarationIsText", "<!DOCTYPE html>", {"text:<!DOCTYPE html>"}, {}, Stage(2)},
      {"CommentEndsAtFirstBracket", "<!-- a > b -->", {"text:<!-- a >"}, {"14: \">\" Symbol is ignored"}, Stage(2)},
      {"QuotedBracketAfterEquals", "<a href=\"x>y\">", {"tag:a href=\"x>y\""}, {}, Quote('"') | Stage(2)},
      {"BlankAfterEqualsNoQuote", "<a href = \"x>y\">", {"tag:a href = \"x"}, {"16: \">\" Symbol is ignored"}, Stage(2)},
      {"QuoteWithoutEquals", "<a \"x>y\">", {"tag:a \"x"}, {"9: \">\" Symbol is ignored"}, Stage(2)},
      {"SecondQuotedValue", "<a href='x' title=\"y>z\">", {"tag:a href='x' title=\"y>z\""}, {}, Quote('"') | Stage(2)},
      {"BackspaceIsWhiteSpace", "<a\bhref=\"x>y\">", {"tag:a\bhref=\"x>y\""}, {}, Quote('"') | Stage(2)},
      {"VerticalTabIsNotWhiteSpace", "<a\vhref=\"x>y\">", {"tag:a\vhref=\"x"}, {"14: \">\" Symbol is ignored"}, Stage(2)},
      {"StrayClosingBracket", "x > y", {}, {"3: \">\" Symbol is ignored"}, 0},
      {"StrayOpeningBracket", "<a <b>", {"tag:a <b"}, {"4: \"<\" Symbol is ignored"}, Stage(2)},
      {"BangMakesTagText", "<a href=x!>", {"text:<a href=x!>"}, {}, Stage(2)},
      {"StrayBracketEndsComment", "<!-- <b> -->", {"tag:!-- <b"}, {"6: \"<\" Symbol is ignored", "12: \">\" Symbol is ignored"}, Stage(2)},
      {"ScriptWithQuotedBracket", "<Script>a='x>y';</SCRIPT>", {"tag:Script", "script:a='x>y';", "tag:</SCRIPT"}, {}, Quote('\'') | Stage(1)},
      {"ScriptQuoteReopens", "<script>a='<';</script>", {"tag:script"}, {},
       psInScript | Quote('\'') | Stage(2)},
      {"BlankCancelsScriptEnd", "<script>x</script >", {"tag:script"}, {}, psInScript | Stage(1)},
      {"EscapedQuoteInScript", "<script>a='x\\'>';</script>", {"tag:script", "script:a='x\\'>';", "tag:</script"}, {}, Quote('\'') | Stage(1)},
      {"BlockCommentHidesQuote", "<script>/*'*/a</script>", {"tag:script", "script:/*'*/a", "tag:</script"}, {}, Stage(1)},
      {"LineCommentHidesQuote", "<script>// it's\r\nb</script>", {"tag:script", "script:// it's\r\nb", "tag:</script"}, {}, Stage(1)},
      {"CommentHiddenScript", "<script>\r\n<!--\r\nx=1;\r\n//-->\r\n</script>",
       {"tag:script", "text:<!--\r", "script:\r\nx=1;\r\n//-->\r\n", "tag:</script"}, {}, Stage(1)},
      {"CommentHiddenScriptThreeDashes", "<script>\n<!---\nx</script>", {"tag:script", "text:<!---\r", "script:\nx", "tag:</script"}, {}, Stage(1)},
      {"UnclosedTagPending", "x<a href=\"y", {"text:x"}, {}, psInTag | psInQuote | Quote('"') | Stage(6)},
      {"UnclosedCommentPending", "<!-- open", {}, {}, psInTag | psInComment | Stage(3)},
      {"UnclosedScriptPending", "<script>var a = 1;", {"tag:script"}, {}, psInScript | Stage(2)},
  };
  return cases;
}

class TokenizerTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, ElementsErrorsAndState) {
  const TokenCase& c = GetParam();
  THTMLObject doc;
  std::vector<std::string> errors;
  // Leaves the last argument alone, so parsing goes on and one input can report several brackets.
  doc.SetOnError([&](THTMLObject* sender, int32_t code, const String& msg, bool&) {
    EXPECT_EQ(sender, &doc);
    EXPECT_EQ(code, 1);
    errors.push_back(ToUtf8(msg));
  });
  EXPECT_NO_THROW(doc.SetText(U(c.input)));
  EXPECT_EQ(Elements(doc), c.elements);
  EXPECT_EQ(errors, c.errors);
  EXPECT_EQ(doc.ParseState(), c.state);
  // Elements of every kind must name the document once the call is over, whatever they named while
  // being announced.
  for (int i = 0; i < doc.Tags().Count(); ++i) EXPECT_EQ(doc.Tags()[i]->Document(), &doc) << i;
}

// The case name becomes part of the test name, where GoogleTest accepts no blanks or punctuation;
// it also has to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizerTable, testing::ValuesIn(TokenCases()),
                         [](const testing::TestParamInfo<TokenCase>& param) { return param.param.name; });

TEST(TokenizerState, WordUnpacksToNamedFieldsAndPacksBitForBit) {
  const TParseState s = TParseState::Unpack(psInScript | psInQuote | Quote('"') | Stage(6));
  EXPECT_TRUE(s.inScript);
  EXPECT_TRUE(s.inQuote);
  EXPECT_FALSE(s.inTag || s.inComment || s.scriptComment || s.inBlockComment);
  EXPECT_EQ(s.quoteChar, u'"');
  EXPECT_EQ(s.tagStage, TTagStage::AfterEquals);

  // Each flag is tried alone first, which would show two flags swapped or sharing a bit. The
  // collected word then tests all of them together with a quote and a stage.
  uint32_t all = 0;
  for (uint32_t flag : {psInTag, psInScript, psInComment, psScriptComment, psInQuote, psInBlockComment}) {
    EXPECT_EQ(TParseState::Unpack(flag).Pack(), flag);
    all |= flag;
  }
  for (uint32_t stage : {0u, 1u, 2u, 3u, 6u}) {
    const uint32_t word = all | Quote('\'') | Stage(stage);
    EXPECT_EQ(TParseState::Unpack(word).Pack(), word) << stage;
  }
  // Bit 5 and bits 7..15 carry nothing and do not come back.
  EXPECT_EQ(TParseState::Unpack(all | (1u << 5) | 0xFF80u).Pack(), all);
}

TEST(Tokenizer, WithoutErrorHandlerStrayBracketsAreSilent) {
  THTMLObject doc;
  // An ignored bracket stays in the text it stands in and merely starts or ends nothing: the run
  // keeps its ">", and the tag "c <d" keeps the second "<". The final " e" is pending.
  EXPECT_NO_THROW(doc.SetText(u"a > b <c <d> e"));
  EXPECT_EQ(Elements(doc), (std::vector<std::string>{"text:a > b ", "tag:c <d"}));
}

// Records the state of the list at the moment of each event, because a handler sees an element
// either before or after it enters Tags, depending on its kind.
TEST(Tokenizer, AnnounceAndAppendOrder) {
  THTMLObject doc;
  struct Seen {
    std::string what;
    int countAtAnnounce;
    bool inTags;
    bool hasDocument;
  };
  std::vector<Seen> seen;
  doc.SetOnElementComplete([&](THTMLObject* sender, TElementType type, THTMLElement* element, bool& Continue) {
    EXPECT_EQ(sender, &doc);
    EXPECT_TRUE(Continue);
    const bool inTags = doc.Tags().IndexOf(element) >= 0;
    seen.push_back({std::to_string(static_cast<int>(type)) + " " + Describe(element), doc.Tags().Count(), inTags,
                    element->Document() == &doc});
  });
  doc.SetText(u"a<b><!--c--><script>s</script>\r\n");
  // Six events for seven pieces of input: the closing line break is pending and is not announced.
  ASSERT_EQ(seen.size(), 6u);
  // A text run is appended before it is announced; tags, comments and the
  // script pair after. Only the script pair knows its document then.
  EXPECT_EQ(seen[0].what, "0 text:a");
  EXPECT_TRUE(seen[0].inTags);
  EXPECT_FALSE(seen[0].hasDocument);
  EXPECT_EQ(seen[1].what, "1 tag:b");
  EXPECT_FALSE(seen[1].inTags);
  EXPECT_FALSE(seen[1].hasDocument);
  EXPECT_EQ(seen[2].what, "0 text:<!--c-->");
  EXPECT_FALSE(seen[2].inTags);
  EXPECT_EQ(seen[3].what, "1 tag:script");
  EXPECT_EQ(seen[4].what, "4 script:s");
  EXPECT_FALSE(seen[4].inTags);
  EXPECT_TRUE(seen[4].hasDocument);
  EXPECT_EQ(seen[5].what, "1 tag:</script");
  // At that moment Tags holds the text, b, the comment, the opening script tag and the script
  // body.
  EXPECT_EQ(seen[5].countAtAnnounce, 5);  // the script body went in first
  EXPECT_TRUE(seen[5].hasDocument);
  EXPECT_EQ(doc.Tags().Count(), 6);
}

// The opening line is a text element, yet it reaches the handler before it is in Tags, unlike an
// ordinary text run.
TEST(Tokenizer, CommentHiddenOpeningLineIsAnnouncedBeforeAppend) {
  THTMLObject doc;
  std::vector<std::pair<std::string, bool>> seen;
  doc.SetOnElementComplete([&](THTMLObject*, TElementType type, THTMLElement* element, bool&) {
    seen.emplace_back(std::to_string(static_cast<int>(type)) + " " + Describe(element), doc.Tags().IndexOf(element) >= 0);
  });
  doc.SetText(u"<script>\r\n<!--\r\nx</script>");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], std::make_pair(std::string("0 text:<!--\r"), false));
}

// Whatever put an element into Tags (the caller between two calls, a
// handler during one), the call ends with every element of Tags naming the
// document; an element that named another document is taken over.
TEST(TokenizerDocument, EveryElementInTagsHasTheDocumentAfterEachCall) {
  // A case sets one of the two functions and leaves the other null, which the loop below tests
  // before calling.
  struct Case {
    const char* name;
    std::function<void(TPieceDocument&, THTMLObject& other)> change;  // between the two calls
    std::function<void(TPieceDocument&, THTMLObject& other)> handler;  // during the second
  };
  // Makes an element that names the other document, so the test sees it taken over and not merely
  // filled in.
  auto loose = [](THTMLObject& other, const char16_t* text) {
    auto element = THTMLElement::CreateFromText<TNormalText>(nullptr, text);
    element->SetDocument(&other);
    return element;
  };
  // Several changes touch positions the first call had already dealt with. Looking only at
  // elements the second call adds would miss them, for example the one that slides from index 2 to
  // 1 when its neighbour is removed.
  const std::vector<Case> cases = {
      {"appended by the caller",
       [&](TPieceDocument& doc, THTMLObject& other) { doc.Tags().Add(loose(other, u"added")); }, nullptr},
      {"put in place of the first element",
       [&](TPieceDocument& doc, THTMLObject& other) { (void)doc.Tags().SetObjs(0, loose(other, u"put")); }, nullptr},
      {"moved up behind a removal",
       [&](TPieceDocument& doc, THTMLObject& other) {
         doc.Tags()[2]->SetDocument(&other);
         doc.Tags().FreeItem(1);
       },
       nullptr},
      {"kept in place, its document set by hand",
       [&](TPieceDocument& doc, THTMLObject& other) { doc.Tags()[0]->SetDocument(&other); }, nullptr},
      {"kept in place, its document taken away by a handler", nullptr,
       [&](TPieceDocument& doc, THTMLObject&) { doc.Tags()[1]->SetDocument(nullptr); }},
      {"put in front by a handler", nullptr,
       [&](TPieceDocument& doc, THTMLObject& other) { (void)doc.Tags().SetObjs(0, loose(other, u"handler")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPieceDocument doc;
    THTMLObject other;
    doc.LoadPieces({u"<a>one<b>"});
    ASSERT_EQ(doc.Tags().Count(), 3);
    if (c.change) c.change(doc, other);
    bool once = true;
    if (c.handler) {
      doc.SetOnElementComplete([&](THTMLObject*, TElementType, THTMLElement*, bool&) {
        // exchange returns the old value and stores false, so the change is made at the first
        // event only.
        if (std::exchange(once, false)) c.handler(doc, other);
      });
    }
    doc.Continue(u"two<c>");
    // The second call adds "two" and c. The removal case has two elements left by then and ends
    // with four, the fewest of all cases.
    ASSERT_GE(doc.Tags().Count(), 4);
    for (int i = 0; i < doc.Tags().Count(); ++i)
      EXPECT_EQ(doc.Tags()[i]->Document(), &doc) << i << " " << Describe(doc.Tags()[i]);
  }
}

// A load that begins with elements already in Tags: a caller may put
// elements in before the first parse call of a subclass's own load.
TEST(TokenizerDocument, ElementsPutInBeforeTheFirstCallGetTheDocument) {
  TPieceDocument doc;
  THTMLObject other;
  // Without pieces this only begins the load, so the Continue below makes its first parse call
  // with one element already in Tags.
  doc.LoadPieces({});
  auto before = THTMLElement::CreateFromText<TNormalText>(nullptr, u"vorher");
  before->SetDocument(&other);
  doc.Tags().Add(std::move(before));
  doc.Continue(u"<p>");
  ASSERT_EQ(doc.Tags().Count(), 2);
  EXPECT_EQ(doc.Tags()[0]->Document(), &doc);
  EXPECT_EQ(doc.Tags()[1]->Document(), &doc);
}

// The index counts errors as well as elements: in "<a>x > y<b><c>" event 0 is the tag a and event
// 1 the report of the stray bracket.
struct StopCase {
  const char* name;
  std::string input;
  int stopAt;  // index of the event whose handler asks to stop
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TokenizerStop : public testing::TestWithParam<StopCase> {};

// A stop discards elements finished earlier in the same call too. In "<a>b<c><d>e" the handler
// stops at c, the third event, and the a and "b" before it are gone as well.
TEST_P(TokenizerStop, LeavesDocumentEmptyAndStateZero) {
  const StopCase& c = GetParam();
  THTMLObject doc;
  TRecorder recorder;
  recorder.stopAt = c.stopAt;
  recorder.Attach(doc);
  doc.SetText(U(c.input));
  EXPECT_EQ(static_cast<int>(recorder.events.size()), c.stopAt + 1) << "no event after the stop";
  EXPECT_EQ(doc.Tags().Count(), 0);
  EXPECT_EQ(doc.ParseState(), 0u);
  // Nothing carried over: the next load starts clean.
  recorder.stopAt = -1;
  recorder.events.clear();
  doc.SetText(u"<i>x<b>");
  EXPECT_EQ(Elements(doc), (std::vector<std::string>{"tag:i", "text:x", "tag:b"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerStop,
    testing::Values(StopCase{"AtThirdElement", "<a>b<c><d>e", 2}, StopCase{"AtTextRun", "x<a><b>", 0},
                    StopCase{"AtScriptBody", "<script>s</script><b>", 1},
                    StopCase{"AtScriptEndTag", "<script>s</script><b>", 2},
                    StopCase{"AtScriptOpeningLine", "<script>\n<!--\nx</script><b>", 1},
                    StopCase{"InErrorHandler", "<a>x > y<b><c>", 1}, StopCase{"InsideQuotedScript", "<script>a='<b", 0}),
    [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// Resumption: pieces parse as one text.

struct TParseResult {
  std::vector<std::string> elements;
  std::vector<std::string> events;
  uint32_t state = 0;
};

// Cuts are ascending offsets into the text, none beyond its end. An empty list parses the text in
// one call, and a cut at 0 or at the end yields an empty piece. The pieces are views, so the text
// must outlive the parse.
TParseResult ParseInPieces(const String& text, const std::vector<std::size_t>& cuts) {
  TPieceDocument doc;
  TRecorder recorder;
  recorder.Attach(doc, /*withPositions=*/false);
  std::vector<StringView> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(StringView(text).substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(StringView(text).substr(from));
  doc.LoadPieces(pieces);
  TParseResult result;
  result.elements = Elements(doc);
  // The Text of each element is added behind the descriptions, so a difference in either form
  // fails the comparison.
  for (int i = 0; i < doc.Tags().Count(); ++i) result.elements.push_back(ToUtf8(doc.Tags()[i]->Text()));
  result.events = std::move(recorder.events);
  result.state = doc.ParseState();
  return result;
}

// An ASSERT here leaves this helper only; the loops that call it carry on with their next input.
void ExpectSameAsWhole(const String& text, const std::vector<std::size_t>& cuts, const std::string& label) {
  const TParseResult whole = ParseInPieces(text, {});
  const TParseResult split = ParseInPieces(text, cuts);
  ASSERT_EQ(split.elements, whole.elements) << label;
  ASSERT_EQ(split.events, whole.events) << label;
  ASSERT_EQ(split.state, whole.state) << label;
}

std::vector<String> PropertyInputs() {
  std::vector<String> inputs;
  // Every table input is used again, so a case added there is also tried at each possible cut.
  for (const TokenCase& c : TokenCases()) inputs.push_back(U(c.input));
  inputs.push_back(u"<script>\r\n<!--\r\nx=1; // it's\r\n/* '>' */ y='</x>';\r\n//-->\r\n</script >\r\n</SCRIPT><p>");
  inputs.push_back(u"<html><head><title>T</title></head><body><p class=\"a\">x &amp; y</p></body></html>");
  // Seeded byte soup, rich in the characters the state machine reacts to.
  const std::string alphabet = "<>\"'=!/*-\r\n \t\bab\\";
  const std::vector<std::string> words = {"script", "SCRIPT", "</script>", "<script>", "<!--", "-->", "//", "/*", "*/"};
  // The seed is fixed and the numbers are reduced with "%" instead of a library distribution,
  // whose results may differ between implementations. Each run therefore gets the same inputs.
  std::mt19937 random(20240611u);
  for (int n = 0; n < 60; ++n) {
    String soup;
    // From 20 to 139 characters. The last addition may be a whole word, so a text can come out a
    // few characters longer.
    const int length = 20 + static_cast<int>(random() % 120);
    while (static_cast<int>(soup.size()) < length) {
      // About one step in five adds a whole word, since single characters would hardly ever spell
      // "script" or a comment mark.
      if (random() % 5 == 0) {
        soup += U(words[random() % words.size()]);
      } else {
        soup += static_cast<char16_t>(alphabet[random() % alphabet.size()]);
      }
    }
    inputs.push_back(soup);
  }
  return inputs;
}

TEST(TokenizerResumption, EveryTwoPieceSplitParsesAsOne) {
  for (const String& input : PropertyInputs()) {
    // Both ends are included: cuts at 0 and at size give an empty first or last piece, which must
    // change nothing.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      ExpectSameAsWhole(input, {cut}, ToUtf8(input) + " cut at " + std::to_string(cut));
    }
  }
}

// Steps of 1 to 7 keep the cuts ascending and the pieces non-empty. For size 10 and steps 3, 5, 4
// the cuts are 3 and 8, since 12 is past the end, and the pieces have 3, 5 and 2 characters.
std::vector<std::size_t> SmallPieceCuts(std::size_t size, std::mt19937& random) {
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (true) {
    at += 1 + random() % 7;
    if (at >= size) break;
    cuts.push_back(at);
  }
  return cuts;
}

TEST(TokenizerResumption, SmallPiecesParseAsOne) {
  // One generator serves all rounds, so each round cuts the same input in different places. Pieces
  // this short can break a single token several times, which one cut cannot.
  std::mt19937 random(7u);
  for (const String& input : PropertyInputs()) {
    for (int round = 0; round < 5; ++round) {
      ExpectSameAsWhole(input, SmallPieceCuts(input.size(), random), ToUtf8(input));
    }
  }
}

TEST(TokenizerResumption, RealPagesParseAsOneInPieces) {
  std::vector<std::filesystem::path> pages;
  std::error_code ec;
  // With an error code a missing folder ends the loop instead of throwing. The search stops after
  // four pages, and without any the test is skipped.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && pages.size() < 4; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() == ".html" && it->is_regular_file(ec) && it->file_size(ec) > 2000 && it->file_size(ec) < 200000) {
      pages.push_back(path);
    }
  }
  if (pages.empty()) GTEST_SKIP() << "no HTML pages under /usr/share/doc";
  std::mt19937 random(11u);
  for (const auto& page : pages) {
    std::ifstream in(page, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows-1252 takes whatever bytes a page has. A wrong guess at its encoding does no harm
    // here, because both parses get the same text.
    const String text = DecodeBytes(bytes, TTextEncoding::Windows1252);
    ExpectSameAsWhole(text, SmallPieceCuts(text.size(), random), page.string());
    // The "+ 1" lets the cut fall at the very end as well.
    for (int n = 0; n < 40; ++n) ExpectSameAsWhole(text, {random() % (text.size() + 1)}, page.string());
  }
}

TEST(TokenizerResumption, EmptyPieceKeepsState) {
  TPieceDocument doc;
  doc.LoadPieces({u"<script>a='x"});
  const uint32_t before = doc.ParseState();
  // A state of 0 would make the comparison below meaningless, so the input stops inside a quoted
  // script string.
  EXPECT_NE(before, 0u);
  doc.LoadPieces({u"<script>a='x", u"", u""});
  EXPECT_EQ(doc.ParseState(), before);
}

TEST(TokenizerResumption, ErrorPositionsCountWithinThePiece) {
  TPieceDocument doc;
  std::vector<std::string> errors;
  doc.SetOnError([&](THTMLObject*, int32_t, const String& msg, bool&) { errors.push_back(ToUtf8(msg)); });
  doc.LoadPieces({u"abc", u"de>f"});
  // The bracket is third in its own piece; counted over the joined text it would be sixth.
  EXPECT_EQ(errors, (std::vector<std::string>{"3: \">\" Symbol is ignored"}));
}

TEST(TokenizerResumption, LookBackReachesIntoThePreviousPiece) {
  TPieceDocument doc;
  // The "/" that opens the "//" comment is the last character of a piece.
  doc.LoadPieces({u"<script>/", u"/ it's\r\nb</script><p>"});
  EXPECT_EQ(Elements(doc), (std::vector<std::string>{"tag:script", "script:// it's\r\nb", "tag:</script", "tag:p"}));
}

// What a load announces for a scan's question: the first tag named `name`
// with at least `before` elements made before it.
std::optional<String> LoadedTag(const String& text, StringView name, int before) {
  std::optional<String> found;
  THTMLObject doc;
  doc.SetOnElementComplete([&](THTMLObject* sender, TElementType type, THTMLElement* element, bool& Continue) {
    // A tag is announced before it is appended, so the count is the number of elements made ahead
    // of it. In "x<p>" it is 1 when p arrives, which satisfies a before of 0 or 1 but not 2.
    if (type != etTag || sender->Tags().Count() < before) return;
    const auto* tag = static_cast<const TTagObject*>(element);
    if (!SameText(tag->TagNameView(), name)) return;
    // Copied into found before the stop is requested, because stopping empties the document.
    found = tag->Orignal();
    Continue = false;
  });
  doc.SetText(text);
  return found;
}

// Wherever the scan is sure it names the tag the load announces, or none
// when the load announces none; the inputs rich in what the state machine
// acts on are mostly left to the load, the plain ones never.
TEST(TagScan, ASureScanFindsTheTagALoadAnnounces) {
  std::vector<String> inputs = PropertyInputs();
  // Inputs without scripts or stray brackets, for which the scan must reach an answer by itself.
  // They include unquoted values, blanks around "=", an unfinished tag and an empty text.
  const std::vector<String> plain = {
      u"<?xml version=\"1.0\"?>\r\n<!DOCTYPE html>\r\n<html><head><title>T</title></head>"
      u"<body><p class=\"a>b\" id='c'>x &amp; y</p><P>z</P><img src=x alt= \"p\"></body></html>",
      u"<p>", u"x<p>", u"<><p><p>", u"<p a=1 b = 2 c=\"3\"d='4'><a><p>", u"<p/><p\t><p\r\n>", u"<p", u"", u"p"};
  inputs.insert(inputs.end(), plain.begin(), plain.end());
  for (const String& input : inputs) {
    for (const StringView name : {StringView(u"p"), StringView(u"P"), StringView(u"html"), StringView(u"?xml"),
                                  StringView(u"/p"), StringView(u"a"), StringView(u"script"), StringView()}) {
      for (int before = 0; before <= 2; ++before) {
        const std::string label = ToUtf8(input) + " name " + ToUtf8(name) + " before " + std::to_string(before);
        // A marker that occurs in no input, so an Unsure scan that wrote to its output would be
        // noticed.
        const StringView untouched = u"(unberührt)";
        StringView tagText = untouched;
        const TTagScan scan = ScanForTag(input, name, before, tagText);
        const std::optional<String> loaded = LoadedTag(input, name, before);
        if (scan == TTagScan::Unsure) {
          EXPECT_EQ(tagText, untouched) << label;
          continue;
        }
        // A sure answer can be wrong in two ways, by naming a tag the load does not announce or by
        // denying one it does; this covers both.
        ASSERT_EQ(scan == TTagScan::Found, loaded.has_value()) << label;
        if (loaded) {
          EXPECT_EQ(String(tagText), *loaded) << label;
          // A view into the text, not a copy.
          EXPECT_TRUE(tagText.data() >= input.data() && tagText.data() + tagText.size() <= input.data() + input.size())
              << label;
        }
      }
    }
  }
  // The loop above accepts Unsure for every input, so a scan that always gave up would pass it.
  // This one rules that out for the plain inputs.
  for (const String& input : plain) {
    StringView tagText;
    EXPECT_NE(ScanForTag(input, u"p", 0, tagText), TTagScan::Unsure) << ToUtf8(input);
  }
}

}  // namespace
}  // namespace trelmo
