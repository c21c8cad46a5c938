#include "html/HTMLParser.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace trelmo {

namespace {

constexpr std::size_t kStreamPieceSize = 4096;

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the
// bytes do not complete; they wait for the next piece of the stream.
std::size_t IncompleteUtf8Tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t need = 1;
    if ((b & 0xE0) == 0xC0) {
      need = 2;
    } else if ((b & 0xF0) == 0xE0) {
      need = 3;
    } else if ((b & 0xF8) == 0xF0) {
      need = 4;
    }
    return need > back ? back : 0;
  }
  return 0;
}

// The encoding of the bytes from the stream's position to its end, by the
// same per-file rule as a text file without a mark, read piece by piece so
// that the whole stream is never held in memory.
TTextEncoding DetectStreamEncoding(TStream& Stream) {
  std::string piece(kStreamPieceSize, '\0');
  std::string pending;
  std::string firstPiece;
  String scratch;
  bool nonAscii = false;
  bool first = true;
  while (Stream.Position() < Stream.Size()) {
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(kStreamPieceSize), Stream.Size() - Stream.Position());
    piece.resize(static_cast<std::size_t>(wanted));
    const int64_t got = Stream.Read(piece.data(), wanted);
    if (got <= 0) break;
    piece.resize(static_cast<std::size_t>(got));
    if (first) {
      firstPiece = piece;
      first = false;
    }
    nonAscii = nonAscii || std::any_of(piece.begin(), piece.end(), [](char b) { return (static_cast<unsigned char>(b) & 0x80) != 0; });
    pending += piece;
    const std::size_t tail = IncompleteUtf8Tail(pending);
    if (!TryDecodeUtf8(std::string_view(pending).substr(0, pending.size() - tail), scratch)) {
      return TTextEncoding::Windows1252;
    }
    pending.erase(0, pending.size() - tail);
    if (got < wanted) break;
  }
  if (!pending.empty()) return TTextEncoding::Windows1252;  // cut off inside a sequence
  if (nonAscii) return TTextEncoding::Utf8;
  // Pure ASCII: what the text declares at its start decides.
  return DetectAnsiEncoding(firstPiece);
}

std::unique_ptr<TStringList> gContainerTags;

// Whether the container-tag list `list` names the tag `name`.
bool Holds(const TStringList& list, StringView name) { return list.IndexOf(UpperCase(name)) >= 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Word buffer

void THTMLObject::TWordBuffer::Append(char16_t c) {
  if (overflow) return;
  if (c <= 32) {
    // Leading codes up to U+0020 fall away in the trim; trailing ones too,
    // as long as nothing else follows them.
    if (length > 0) trailing = true;
    return;
  }
  if (trailing || length == 5) {
    overflow = true;
    return;
  }
  core[length++] = c;
}

bool THTMLObject::TWordBuffer::IsScriptCommentOpener() const {
  if (overflow) return false;
  const std::u16string_view word(core, length);
  return word == u"<!--" || word == u"<!---";
}

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

// The characters the tokenizer's state machine acts on; every other one
// is only collected.
constexpr bool IsTokenizerMark(char16_t c) {
  switch (c) {
    case u'<':
    case u'>':
    case 8:
    case 9:
    case 10:
    case 13:
    case 32:
    case u'!':
    case u'"':
    case u'\'':
    case u'=':
    case u'/':
    case u'*':
      return true;
    default:
      return false;
  }
}

constexpr bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The element a ">" closes: a comment or declaration (the tag text held a
// "!") becomes text with its brackets, anything else a tag.
std::unique_ptr<THTMLElement> ClosedElement(const String& buffer, bool isComment) {
  if (!isComment) return THTMLElement::CreateFromText<TTagObject>(nullptr, buffer);
  String text;
  text.reserve(buffer.size() + 2);
  text += u'<';
  text += buffer;
  text += u'>';
  return THTMLElement::CreateFromText<TNormalText>(nullptr, text);
}

String StrayMessage(std::size_t index, StringView symbol) {
  String message = IntToStr(static_cast<int64_t>(index) + 1);
  message += u": \"";
  message += symbol;
  message += u"\" Symbol is ignored";
  return message;
}

}  // namespace

TParseState TParseState::Unpack(uint32_t word) {
  TParseState state;
  state.inTag = (word & psInTag) != 0;
  state.inScript = (word & psInScript) != 0;
  state.inComment = (word & psInComment) != 0;
  state.scriptComment = (word & psScriptComment) != 0;
  state.inQuote = (word & psInQuote) != 0;
  state.inBlockComment = (word & psInBlockComment) != 0;
  state.quoteChar = static_cast<char16_t>((word >> psQuoteCharShift) & 0xFFu);
  state.tagStage = static_cast<TTagStage>((word >> psTagStageShift) & 0xFFu);
  return state;
}

uint32_t TParseState::Pack() const {
  uint32_t word = 0;
  if (inTag) word |= psInTag;
  if (inScript) word |= psInScript;
  if (inComment) word |= psInComment;
  if (scriptComment) word |= psScriptComment;
  if (inQuote) word |= psInQuote;
  if (inBlockComment) word |= psInBlockComment;
  word |= (static_cast<uint32_t>(quoteChar) & 0xFFu) << psQuoteCharShift;
  word |= static_cast<uint32_t>(tagStage) << psTagStageShift;
  return word;
}

// One parse call. The state comes in as the state word and goes out as one;
// the buffers and the look-back are the document's, carried to the next
// call of the load. Each character the state machine acts on goes to the
// step of its class, which may hand elements out; then, unless the step
// consumed it, it is kept in the buffers.
//
// Every member is forced inline, so that the whole run compiles into
// ParseText as one function: the loop over the characters is the hot path
// of every load, and only as locals of one function do the state's flags
// stay in registers. Called one by one, or with the run's state in memory,
// the steps cost the load of a large navigation file some 5 % of its time.
class THTMLObject::TParseRun {
 public:
  TParseRun(THTMLObject& doc, uint32_t stateWord)
      : fDoc(doc), fState(TParseState::Unpack(stateWord)), fPrev(doc.fPrevChar) {}

  // Reads the text to its end; false when a handler stopped the parse.
  bool Read(StringView text);
  // The state word for the next call; leaves the look-back with the document.
  uint32_t Finish();

 private:
  // Whether an element goes into Tags before or after it is announced.
  enum class TOrder { AppendThenAnnounce, AnnounceThenAppend };

  // The steps return true when they consume the character: it stays out
  // of the buffers.
  bool Step(char16_t c, std::size_t index);
  void Collect(StringView run);
  void Keep(char16_t c);
  bool OpenBracket(std::size_t index);
  bool CloseBracket(std::size_t index);
  bool EndScript();
  void CloseTag();
  void WhiteSpace(char16_t c);
  void EndOpeningLine();
  void QuoteMark(char16_t c);
  void Slash();
  void Star();
  bool HandOut(std::unique_ptr<THTMLElement> element, TElementType type, TOrder order);
  void ReportStray(std::size_t index, StringView symbol);
  // The look-back is 0 before the first character of a load, and no test
  // asks for 0.
  bool PrevIs(char16_t c) const { return fPrev == c; }

  THTMLObject& fDoc;
  TParseState fState;
  bool fContinue = true;
  char16_t fPrev;
};

[[gnu::always_inline]] inline bool THTMLObject::TParseRun::Read(StringView text) {
  for (std::size_t i = 0; i < text.size() && fContinue; ++i) {
    const char16_t c = text[i];
    if (!IsTokenizerMark(c)) {
      // A run of characters that change no state only grows the buffers:
      // taken as one piece, text and attribute values cost a scan and a
      // copy instead of the whole round below for every character.
      std::size_t end = i + 1;
      while (end < text.size() && !IsTokenizerMark(text[end])) ++end;
      Collect(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    const bool consumed = Step(c, i);
    if (!fContinue) break;
    if (!consumed) Keep(c);
    fPrev = c;
  }
  return fContinue;
}

[[gnu::always_inline]] inline uint32_t THTMLObject::TParseRun::Finish() {
  fDoc.fPrevChar = fPrev;
  return fState.Pack();
}

[[gnu::always_inline]] inline bool THTMLObject::TParseRun::Step(char16_t c, std::size_t index) {
  switch (c) {
    case u'<':
      return OpenBracket(index);
    case u'>':
      return CloseBracket(index);
    case 8:  // backspace counts as white space; vertical tab and form feed do not
    case 9:
    case 10:
    case 13:
    case 32:
      WhiteSpace(c);
      break;
    case u'!':
      // Outside quotes a "!" makes the tag a comment or declaration.
      if (fState.inTag && !fState.inQuote && !fState.inComment) fState.inComment = true;
      break;
    case u'"':
    case u'\'':
      QuoteMark(c);
      break;
    case u'=':
      if (fState.inTag && !fState.inQuote && !(fState.inScript && fState.scriptComment) &&
          fState.tagStage == TTagStage::AfterBlank) {
        fState.tagStage = TTagStage::AfterEquals;
      }
      break;
    case u'/':
      Slash();
      break;
    case u'*':
      Star();
      break;
    default:
      break;
  }
  return false;
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::Collect(StringView run) {
  fDoc.fElementBuffer.append(run);
  for (const char16_t r : run) {
    if (fDoc.fWordBuffer.overflow) break;
    fDoc.fWordBuffer.Append(r);
  }
  if (fState.inScript) fDoc.fScript.append(run);
  fPrev = run.back();
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::Keep(char16_t c) {
  fDoc.fElementBuffer += c;
  fDoc.fWordBuffer.Append(c);
  if (fState.inScript) fDoc.fScript += c;
}

[[gnu::always_inline]] inline bool THTMLObject::TParseRun::OpenBracket(std::size_t index) {
  bool consumed = false;
  fDoc.fWordBuffer.Clear();
  if (fState.inScript || fState.inQuote) {
    if (fState.inScript && !fState.inQuote) {
      // Perhaps the script's end tag: the element buffer starts over with
      // this "<", which is kept.
      fState.tagStage = TTagStage::Opened;
      fDoc.ClearElementBuffer();
      fState.inTag = true;
    }
  } else if (fState.inTag) {
    ReportStray(index, u"<");  // the "<" stays in the tag text
  } else {
    fState.inTag = true;
    consumed = true;
    fState.tagStage = TTagStage::Opened;
    if (!fDoc.fElementBuffer.empty()) {
      auto text = THTMLElement::CreateFromText<TNormalText>(nullptr, fDoc.fElementBuffer);
      if (!HandOut(std::move(text), etNormalText, TOrder::AppendThenAnnounce)) return consumed;
      fDoc.ClearElementBuffer();
    }
  }
  // A "<" always ends a quotation and a comment.
  fState.inBlockComment = false;
  fState.inComment = false;
  fState.inQuote = false;
  return consumed;
}

[[gnu::always_inline]] inline bool THTMLObject::TParseRun::CloseBracket(std::size_t index) {
  if (fState.inScript || fState.inQuote || fState.scriptComment) {
    // Text, unless it closes the end tag of a script.
    if ((!fState.inQuote || fState.scriptComment) && fState.inScript && fState.inTag) {
      const bool ended = fDoc.ElementBufferHoldsScriptEnd() && EndScript();
      fDoc.fWordBuffer.Clear();
      return ended;
    }
    return false;
  }
  if (fState.inTag) {
    CloseTag();
    return true;
  }
  ReportStray(index, u">");  // the ">" stays as text
  return false;
}

// The element buffer holds the end tag since its "<"; the script buffer
// ends with the same text, which is not part of the body. False when a
// handler stopped the parse.
[[gnu::always_inline]] inline bool THTMLObject::TParseRun::EndScript() {
  String& script = fDoc.fScript;
  auto endTag = THTMLElement::CreateFromText<TTagObject>(nullptr, fDoc.fElementBuffer);
  endTag->SetDocument(&fDoc);
  script.resize(script.size() - std::min(script.size(), fDoc.fElementBuffer.size()));
  auto body = THTMLElement::CreateFromText<TScriptObject>(nullptr, script);
  body->SetDocument(&fDoc);
  if (!HandOut(std::move(body), etScript, TOrder::AnnounceThenAppend)) return false;
  if (!HandOut(std::move(endTag), etTag, TOrder::AnnounceThenAppend)) return false;
  script.clear();
  fState.inScript = false;
  fDoc.ClearElementBuffer();
  fState.inTag = false;
  return true;
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::CloseTag() {
  if (!fDoc.fElementBuffer.empty()) {  // "<>" makes nothing
    const TElementType type = fState.inComment ? etNormalText : etTag;
    std::unique_ptr<THTMLElement> element = ClosedElement(fDoc.fElementBuffer, fState.inComment);
    THTMLElement* added = element.get();
    if (!HandOut(std::move(element), type, TOrder::AnnounceThenAppend)) return;
    added->SetDocument(&fDoc);
    fDoc.ClearElementBuffer();
    // Asked after the announcement: the handler may have renamed the tag.
    if (type == etTag && static_cast<TTagObject*>(added)->NameIs(u"SCRIPT")) fState.inScript = true;
  }
  fState.tagStage = TTagStage::Closed;
  fState.inTag = false;
  fState.inComment = false;
  fState.inQuote = false;
  fState.inBlockComment = false;
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::WhiteSpace(char16_t c) {
  // After a "<" in a script, white space means no end tag follows.
  if (fState.inScript && fState.inTag) fState.inTag = false;
  if (fState.inTag && !fState.inQuote &&
      (fState.tagStage == TTagStage::Opened || fState.tagStage == TTagStage::AfterEquals)) {
    fState.tagStage = TTagStage::AfterBlank;
  }
  if (fState.inScript && fDoc.fWordBuffer.IsScriptCommentOpener()) fState.scriptComment = true;
  // Not only in a script: a script comment left pending after the script
  // ended is acted on at the next line break.
  if ((c == 13 || c == 10) && fState.scriptComment) {
    EndOpeningLine();
    if (!fContinue) return;
  } else if (c == 13 && fState.inScript && fState.inComment && !fState.inBlockComment) {
    fState.inComment = false;  // a "//" comment ends at a carriage return, not at a lone line feed
  }
  fDoc.fWordBuffer.Clear();
}

// The opening line of a comment-hidden script: the text before the break
// stands alone; the body begins with the break.
[[gnu::always_inline]] inline void THTMLObject::TParseRun::EndOpeningLine() {
  fDoc.fScript.clear();
  fState.inQuote = false;
  fState.inComment = false;
  fState.inBlockComment = false;
  fState.scriptComment = false;
  String line;
  line.reserve(fDoc.fElementBuffer.size() + 1);
  line += fDoc.fElementBuffer;
  line += u'\r';
  if (!HandOut(THTMLElement::CreateFromText<TNormalText>(nullptr, line), etNormalText, TOrder::AnnounceThenAppend)) {
    return;
  }
  fDoc.ClearElementBuffer();
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::QuoteMark(char16_t c) {
  if (fState.inQuote && !fState.inComment && !fState.inBlockComment) {
    if (!PrevIs(u'\\') && c == fState.quoteChar) fState.inQuote = false;
  } else if ((fState.inScript && !fState.inComment && !fState.inBlockComment) ||
             (fState.inTag && fState.tagStage == TTagStage::AfterEquals)) {
    fState.inQuote = true;
    fState.quoteChar = c;
  }
}

// "//" and "/*" ... "*/" comments, only in a script.
[[gnu::always_inline]] inline void THTMLObject::TParseRun::Slash() {
  if (!fState.inScript) return;
  if (PrevIs(u'/') && !fState.inComment && !fState.inQuote && !fState.inBlockComment) {
    fState.inComment = true;
  } else if (PrevIs(u'*') && fState.inBlockComment) {
    fState.inBlockComment = false;
    fState.inComment = false;
  }
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::Star() {
  if (fState.inScript && !fState.inQuote && !fState.inBlockComment && PrevIs(u'/')) {
    fState.inBlockComment = true;
    fState.inComment = true;
  }
}

// The one place an element leaves the tokenizer. Returns false when the
// handler stopped the parse; an element not yet appended is then freed
// here.
[[gnu::always_inline]] inline bool THTMLObject::TParseRun::HandOut(std::unique_ptr<THTMLElement> element,
                                                                   TElementType type, TOrder order) {
  THTMLElement* handed = element.get();
  if (order == TOrder::AppendThenAnnounce) fDoc.fTags.Add(std::move(element));
  if (fDoc.FOnElementComplete) {
    // Handlers are only asked while the parse goes on, so Continue is
    // true on entry.
    bool goOn = true;
    fDoc.FOnElementComplete(&fDoc, type, handed, goOn);
    fContinue = goOn;
  }
  if (!fContinue) return false;
  if (order == TOrder::AnnounceThenAppend) fDoc.fTags.Add(std::move(element));
  return true;
}

[[gnu::always_inline]] inline void THTMLObject::TParseRun::ReportStray(std::size_t index, StringView symbol) {
  if (!fDoc.FOnError) return;
  bool goOn = true;
  fDoc.FOnError(&fDoc, 1, StrayMessage(index, symbol), goOn);
  fContinue = goOn;
}

THTMLObject::THTMLObject() = default;

THTMLObject::~THTMLObject() = default;

void THTMLObject::ResetTokenizer() {
  fParseState = 0;
  fScript.clear();
  ClearElementBuffer();
  fWordBuffer.Clear();
  fPrevChar = 0;
}

void THTMLObject::BeginLoad() {
  fTags.Clear();
  ResetTokenizer();
}

void THTMLObject::StopParse(uint32_t& State) {
  fTags.Clear();
  ResetTokenizer();
  State = 0;
}

// Trimming and upper-casing the buffer before the search cannot change its
// outcome ("/SCRIPT" holds no code up to U+0020), so the search folds case
// as it goes and only looks at what was added since the last test: a long
// run of ">" after a "<" in a script stays linear.
bool THTMLObject::ElementBufferHoldsScriptEnd() {
  static constexpr std::u16string_view kEnd = u"/SCRIPT";
  const std::size_t size = fElementBuffer.size();
  for (std::size_t start = fEndTagScanFrom; start + kEnd.size() <= size; ++start) {
    std::size_t k = 0;
    while (k < kEnd.size() && AsciiUpper(fElementBuffer[start + k]) == kEnd[k]) ++k;
    if (k == kEnd.size()) return true;
  }
  fEndTagScanFrom = size >= kEnd.size() ? size - kEnd.size() + 1 : 0;
  return false;
}

void THTMLObject::ParseText(StringView Text, uint32_t& State) {
  TParseRun run(*this, State);
  if (!run.Read(Text)) {
    StopParse(State);
    return;
  }
  // Every element in Tags belongs to this document, the ones a caller or a
  // handler put there too. An entry the list has kept since the last call
  // ended still holds this document unless some element's document was
  // changed since, so as a rule only the changed part is visited: a load in
  // many pieces stays linear.
  const int from = THTMLElement::DocumentMoves() == fDocumentMovesSeen ? fTags.FirstChanged() : 0;
  for (int i = from; i < fTags.Count(); ++i) fTags[i]->SetDocument(this);
  fTags.MarkUnchanged();
  fDocumentMovesSeen = THTMLElement::DocumentMoves();
  State = run.Finish();
  fParseState = State;
}

bool IsInertText(StringView Text) {
  for (const char16_t c : Text)
    if (IsTokenizerMark(c) || c == u'\\') return false;
  return true;
}

namespace {

// The code units below "@" that ScanForTag acts on inside a tag: the
// control characters, blank, "!", the quotes and the brackets and "=".
constexpr uint64_t MakeTagMarks() {
  uint64_t marks = (uint64_t{1} << 0x21) - 1;  // U+0000 to the blank
  for (const char16_t c : {u'!', u'"', u'\'', u'<', u'=', u'>'}) marks |= uint64_t{1} << c;
  return marks;
}
constexpr uint64_t kTagMarks = MakeTagMarks();

// Only collected inside a tag, outside a quotation. Letters, the most
// common case, take the first comparison.
inline bool IsPlainInTag(char16_t c) {
  return c > u'\\' || (c != u'\\' && (c >= 64 || ((kTagMarks >> c) & 1) == 0));
}

// Leaves the scan unsure wherever it stands inside a tag.
inline bool IsUnsureInTag(char16_t c) {
  return c == u'<' || c == u'\\' || (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r');
}

}  // namespace

// Each step below is the tokenizer's own for the states a scan reaches:
// outside a script, with no script comment pending, every flag cleared by
// the "<" that opened the tag. Whatever would lead elsewhere (a stray "<"
// inside a tag, which also ends a quotation; a quotation in a comment or
// declaration, which then never ends; a backslash, which decides whether a
// quote ends one; a "!" that turns a tag into a comment; a script) makes
// the scan unsure instead of followed. Control characters inside a tag
// are rare enough to leave to the tokenizer as well.
TTagScan ScanForTag(StringView Text, StringView Name, int ElementsBefore, StringView& TagText) {
  const std::size_t n = Text.size();
  int made = 0;          // elements the load has made so far
  std::size_t from = 0;  // where the text after the last tag begins
  while (true) {
    const std::size_t open = Text.find(u'<', from);
    if (open == StringView::npos) return TTagScan::Absent;  // a run at the end is never made
    if (open > from) ++made;                                  // the "<" ends a run of text
    std::size_t at = open + 1;
    bool declaration = false;
    if (at < n) {
      const char16_t first = Text[at];
      if (first == u'!') {
        // A comment or CDATA section is left to the tokenizer: it is cut
        // at its first ">" and often holds tags of its own.
        if (at + 1 < n && (Text[at + 1] == u'-' || Text[at + 1] == u'[')) return TTagScan::Unsure;
        declaration = true;
        ++at;
      } else if (!(IsAsciiLetter(first) || first == u'/' || first == u'?' || first == u'>')) {
        return TTagScan::Unsure;
      }
    }
    TTagStage stage = TTagStage::Opened;
    for (;; ++at) {
      while (at < n && IsPlainInTag(Text[at])) ++at;
      if (at == n) return TTagScan::Absent;  // a tag the text leaves open is never made
      const char16_t c = Text[at];
      if (c == u'>') break;
      if (c == u'=') {
        if (stage == TTagStage::AfterBlank) stage = TTagStage::AfterEquals;
      } else if (c == u'"' || c == u'\'') {
        if (stage != TTagStage::AfterEquals) continue;
        if (declaration) return TTagScan::Unsure;
        // Up to the same quote, which ends the quotation: no backslash
        // comes before it, and nothing else inside acts.
        for (++at;; ++at) {
          if (at == n) return TTagScan::Absent;
          const char16_t q = Text[at];
          if (q == c) break;
          if (IsUnsureInTag(q)) return TTagScan::Unsure;
        }
      } else if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
        if (stage == TTagStage::Opened || stage == TTagStage::AfterEquals) stage = TTagStage::AfterBlank;
      } else {
        // "<", a backslash, another control character, or a "!" that
        // would turn the tag into a comment.
        return TTagScan::Unsure;
      }
    }
    from = at + 1;
    const StringView tagText = Text.substr(open + 1, at - open - 1);
    if (tagText.empty()) continue;  // "<>" makes nothing
    // The name token begins at the first character, which is no blank,
    // so a name that starts otherwise needs no reading.
    const char16_t lead = AsciiUpper(tagText[0]);
    if (!declaration && (Name.empty() || lead == AsciiUpper(Name[0]) || lead == u'S')) {
      const StringView tagName = TagNameOfText(tagText);
      if (made >= ElementsBefore && SameText(tagName, Name)) {
        TagText = tagText;
        return TTagScan::Found;
      }
      if (SameText(tagName, u"SCRIPT")) return TTagScan::Unsure;
    }
    ++made;
  }
}

// ---------------------------------------------------------------------------
// Loading and saving

void THTMLObject::LoadWhole(StringView text) {
  BeginLoad();
  // Every "<" ends at most one text run and opens at most one element.
  const auto brackets = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'<'));
  fTags.Reserve(2 * brackets);
  ParseText(text, fParseState);
  AfterLoad();
}

void THTMLObject::LoadFromStrings(const TStringList& Strings) {
  // A handler may change the list while the parse still reads its text;
  // only then is the text copied.
  if (FOnElementComplete || FOnError) {
    LoadWhole(Strings.Text());
    return;
  }
  LoadWhole(Strings.TextView());
}

void THTMLObject::SaveToStrings(TStringList& Strings) const { Strings.SetText(Text()); }

void THTMLObject::LoadFromFile(const String& Filename, TFileSystem& FileSystem) {
  // The text a string list would join from the file's lines, made without
  // the lines. File and encoding errors leave the document alone.
  TTextFile file = LoadTextFile(Filename, FileSystem);
  // A UTF-16 file is written back as UTF-8: the document's save writes no
  // byte-order mark, and UTF-16 without one would not read back.
  fEncoding = file.Encoding == TTextEncoding::Windows1252 ? TTextEncoding::Windows1252 : TTextEncoding::Utf8;
  LoadWhole(file.Text);
}

void THTMLObject::SaveToFile(const String& Filename, TFileSystem& FileSystem) const {
  // An unwritable character must not cost the file its old content.
  CheckEncodable();
  TMemoryStream stream;
  SaveToStream(stream);
  FileSystem.WriteFileBytes(Filename, stream.Bytes());
}

void THTMLObject::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.Position();
  const TTextEncoding encoding = DetectStreamEncoding(Stream);
  Stream.SetPosition(start);

  BeginLoad();
  fEncoding = encoding;
  std::string bytes;
  std::string carried;  // the start of a UTF-8 sequence cut by the piece end
  while (Stream.Position() < Stream.Size()) {
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(kStreamPieceSize), Stream.Size() - Stream.Position());
    bytes.assign(carried);
    const std::size_t offset = bytes.size();
    bytes.resize(offset + static_cast<std::size_t>(wanted));
    const int64_t got = Stream.Read(bytes.data() + offset, wanted);
    if (got <= 0) break;
    bytes.resize(offset + static_cast<std::size_t>(got));
    String piece;
    if (encoding == TTextEncoding::Utf8) {
      const std::size_t tail = IncompleteUtf8Tail(bytes);
      carried.assign(bytes, bytes.size() - tail, tail);
      bytes.resize(bytes.size() - tail);
      piece = DecodeBytes(bytes, TTextEncoding::Utf8);
    } else {
      carried.clear();
      piece = DecodeBytes(bytes, encoding);
    }
    ParseText(piece, fParseState);
    if (got < wanted) break;  // the stream delivered less than it promised
  }
  AfterLoad();
}

void THTMLObject::CheckEncodable() const {
  if (fEncoding != TTextEncoding::Windows1252) return;
  for (int i = 0; i < fTags.Count(); ++i) {
    const String text = fTags[i]->Text();
    const std::size_t at = FindNonWindows1252(text);
    if (at != StringView::npos) {
      throw EEncodingError(u"Das Zeichen mit dem Code " + IntToStr(text[at]) + u" kann in Windows-1252 nicht geschrieben werden");
    }
  }
}

void THTMLObject::SaveToStream(TStream& Stream) const {
  CheckEncodable();
  std::string out;
  constexpr std::size_t kFlushAt = 64 * 1024;
  auto flush = [&] {
    if (!out.empty()) Stream.Write(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  };
  for (int i = 0; i < fTags.Count(); ++i) {
    const String text = fTags[i]->Text();
    if (fEncoding == TTextEncoding::Windows1252) {
      for (char16_t c : text) out += static_cast<char>(CharToWindows1252(c));
    } else {
      out += ToUtf8(text);
    }
    if (out.size() >= kFlushAt) flush();
  }
  flush();
}

String THTMLObject::Text() const {
  String result;
  for (int i = 0; i < fTags.Count(); ++i) result += fTags[i]->Text();
  return result;
}

void THTMLObject::SetText(const String& value) { LoadWhole(value); }

// ---------------------------------------------------------------------------
// Navigation

bool THTMLObject::PassesFilter(const THTMLElement* element) const {
  const auto* tag = dynamic_cast<const TTagObject*>(element);
  if (tag == nullptr) return false;
  return fTagName.empty() || SameText(tag->TagNameView(), fTagName);
}

TTagObject* THTMLObject::Next() {
  for (int64_t i = static_cast<int64_t>(fCurrent) + 1; i < fTags.Count(); ++i) {
    if (i < 0) RaiseListIndexError(i);
    THTMLElement* element = fTags[static_cast<int>(i)];
    fPosition += static_cast<uint32_t>(element->TextLength());
    if (PassesFilter(element)) {
      fCurrent = static_cast<int32_t>(i);
      return static_cast<TTagObject*>(element);
    }
  }
  return nullptr;
}

TTagObject* THTMLObject::Prev() {
  for (int64_t i = static_cast<int64_t>(fCurrent) - 1; i >= 0; --i) {
    fPosition -= static_cast<uint32_t>(fTags[static_cast<int>(i + 1)]->Orignal().size());
    THTMLElement* element = fTags[static_cast<int>(i)];
    if (PassesFilter(element)) {
      fCurrent = static_cast<int32_t>(i);
      return static_cast<TTagObject*>(element);
    }
  }
  return nullptr;
}

void THTMLObject::SetCurrent(int32_t Value) {
  fCurrent = Value;
  fPosition = 0;
  if (fTags.Count() == 0) return;
  for (int32_t i = 0; i <= Value; ++i) {
    if (i >= fTags.Count()) RaiseListIndexError(i);
    fPosition += static_cast<uint32_t>(fTags[i]->Orignal().size());
  }
}

THTMLElement* THTMLObject::First() {
  if (fTags.Count() == 0) RaiseListIndexError(0);
  THTMLElement* element = fTags[0];
  SetCurrent(0);
  return element;
}

THTMLElement* THTMLObject::Last() {
  const int last = fTags.Count() - 1;
  if (last < 0) RaiseListIndexError(last);
  THTMLElement* element = fTags[last];
  SetCurrent(last);
  return element;
}

TTagObject* THTMLObject::GetTagByname(StringView AName) {
  for (int i = 0; i < fTags.Count(); ++i) {
    auto* tag = dynamic_cast<TTagObject*>(fTags[i]);
    if (tag != nullptr && SameText(tag->TagNameView(), AName)) {
      fCurrent = i;
      return tag;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Nesting

void THTMLObject::SortTags() {
  // Asked before anything changes: a "ptags.txt" that cannot be read
  // leaves the nesting as it was.
  const TStringList& containers = ContainerTags();
  fFirstLevelTags.Clear();
  TTagObject* open = nullptr;
  auto place = [&](THTMLElement* element) {
    if (open != nullptr) {
      open->Subitems().Add(element);
    } else {
      fFirstLevelTags.Add(element);
    }
  };
  for (int i = 0; i < fTags.Count(); ++i) {
    THTMLElement* element = fTags[i];
    auto* tag = dynamic_cast<TTagObject*>(element);
    if (tag == nullptr) {
      place(element);
    } else if (Holds(containers, tag->TagNameView())) {
      if (open == nullptr) {
        fFirstLevelTags.Add(tag);
        tag->SetOwner(nullptr);
        tag->Subitems().Clear();
        open = tag;
      } else if (SameText(tag->TagNameView(), open->TagNameView())) {
        open = open->Owner();
      } else {
        open->Subitems().Add(tag);
        tag->SetOwner(open);
        tag->Subitems().Clear();
        open = tag;
      }
    } else {
      const StringView name = tag->TagNameView();
      if (open != nullptr && !name.empty() && name[0] == u'/' && SameText(name.substr(1), open->TagNameView())) {
        open = open->Owner();
      } else {
        place(tag);
      }
    }
  }
}

void InitContainerTags(TFileSystem& FileSystem) {
  auto list = std::make_unique<TStringList>();
  const String fileName = u"ptags.txt";
  if (FileSystem.FileExists(fileName)) {
    list->LoadFromFile(fileName, FileSystem);
  } else {
    list->SetCommaText(u"HTML,P,A,FORM,FRAME,NOFRAME,TITLE,HEAD,STYLE,TABLE,TR,UL,OL,OPTION,MENU,DIV,SPAN,LAYER,OBJECT,APPLET,PRE");
  }
  gContainerTags = std::move(list);
}

void FreeContainerTags() { gContainerTags.reset(); }

TStringList& ContainerTags() {
  if (!gContainerTags) InitContainerTags();
  return *gContainerTags;
}

bool IsContainerTag(StringView Name) { return Holds(ContainerTags(), Name); }

}  // namespace trelmo
