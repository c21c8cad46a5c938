#include "html/HTMLParser.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace trelmo {

namespace {

constexpr std::size_t kStreamPieceSize = 4096;

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Byte -> code unit of Windows-1252 and back; every byte has a code unit.
struct TWindows1252Table {
  std::array<char16_t, 256> toChar{};
  TWindows1252Table() {
    for (unsigned b = 0; b < 256; ++b) toChar[b] = Windows1252ToChar(static_cast<unsigned char>(b));
  }
  bool Encode(char16_t c, char& out) const {
    // Most text is ASCII or Latin-1, which maps to itself; only the few
    // characters of 0x80..0x9F need the search.
    if (c < 0x100 && toChar[c] == c) {
      out = static_cast<char>(c);
      return true;
    }
    for (unsigned b = 0x80; b < 0xA0; ++b) {
      if (toChar[b] == c) {
        out = static_cast<char>(b);
        return true;
      }
    }
    return false;
  }
};

const TWindows1252Table& Windows1252() {
  static const TWindows1252Table table;
  return table;
}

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

}  // namespace

THTMLObject::THTMLObject() = default;

THTMLObject::~THTMLObject() = default;

void THTMLObject::BeginLoad() {
  fTags.Clear();
  fParseState = 0;
  fScript.clear();
  ClearElementBuffer();
  fWordBuffer.Clear();
  fPrevChar = 0;
  fHasPrevChar = false;
}

void THTMLObject::StopParse(uint32_t& State) {
  fTags.Clear();
  fScript.clear();
  ClearElementBuffer();
  fWordBuffer.Clear();
  fPrevChar = 0;
  fHasPrevChar = false;
  State = 0;
  fParseState = 0;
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
  bool inTag = (State & psInTag) != 0;
  bool inScript = (State & psInScript) != 0;
  bool inComment = (State & psInComment) != 0;
  bool scriptComment = (State & psScriptComment) != 0;
  bool inQuote = (State & psInQuote) != 0;
  bool inBlockComment = (State & psInBlockComment) != 0;
  char16_t quoteChar = static_cast<char16_t>((State >> psQuoteCharShift) & 0xFFu);
  uint32_t tagStage = (State >> psTagStageShift) & 0xFFu;
  bool Continue = true;
  const int firstNew = fTags.Count();
  char16_t prev = fPrevChar;
  bool hasPrev = fHasPrevChar;

  auto announce = [&](TElementType type, THTMLElement* element) {
    if (FOnElementComplete) FOnElementComplete(this, type, element, Continue);
  };
  auto reportStray = [&](std::size_t index, StringView symbol) {
    if (!FOnError) return;
    String message = IntToStr(static_cast<int64_t>(index) + 1);
    message += u": \"";
    message += symbol;
    message += u"\" Symbol is ignored";
    FOnError(this, 1, message, Continue);
  };

  for (std::size_t i = 0; i < Text.size() && Continue; ++i) {
    const char16_t c = Text[i];
    if (!IsTokenizerMark(c)) {
      // A run of characters that change no state only grows the buffers:
      // taken as one piece, text and attribute values cost a scan and a
      // copy instead of the whole round below for every character.
      std::size_t end = i + 1;
      while (end < Text.size() && !IsTokenizerMark(Text[end])) ++end;
      const StringView run = Text.substr(i, end - i);
      fElementBuffer.append(run);
      for (const char16_t r : run) {
        if (fWordBuffer.overflow) break;
        fWordBuffer.Append(r);
      }
      if (inScript) fScript.append(run);
      prev = Text[end - 1];
      hasPrev = true;
      i = end - 1;
      continue;
    }
    bool consumed = false;
    switch (c) {
      case u'<': {
        fWordBuffer.Clear();
        if (inScript || inQuote) {
          if (inScript && !inQuote) {
            tagStage = 1;
            ClearElementBuffer();
            inTag = true;
          }
        } else if (inTag) {
          reportStray(i, u"<");
        } else {
          inTag = true;
          consumed = true;
          tagStage = 1;
          if (!fElementBuffer.empty()) {
            // A text run is in Tags already when it is announced.
            auto text = THTMLElement::CreateFromText<TNormalText>(nullptr, fElementBuffer);
            THTMLElement* element = text.get();
            fTags.Add(std::move(text));
            announce(etNormalText, element);
            if (!Continue) break;
            ClearElementBuffer();
          }
        }
        inBlockComment = false;
        inComment = false;
        inQuote = false;
        break;
      }
      case u'>': {
        if (inScript || inQuote || scriptComment) {
          if ((!inQuote || scriptComment) && inScript && inTag) {
            if (ElementBufferHoldsScriptEnd()) {
              auto endTag = THTMLElement::CreateFromText<TTagObject>(nullptr, fElementBuffer);
              endTag->SetDocument(this);
              fScript.resize(fScript.size() - std::min(fScript.size(), fElementBuffer.size()));
              auto script = THTMLElement::CreateFromText<TScriptObject>(nullptr, fScript);
              script->SetDocument(this);
              announce(etScript, script.get());
              if (!Continue) break;
              fTags.Add(std::move(script));
              announce(etTag, endTag.get());
              if (!Continue) break;
              fTags.Add(std::move(endTag));
              fScript.clear();
              inScript = false;
              consumed = true;
              ClearElementBuffer();
              inTag = false;
            }
            fWordBuffer.Clear();
          }
        } else if (inTag) {
          if (!fElementBuffer.empty()) {
            std::unique_ptr<THTMLElement> element;
            TElementType type;
            if (inComment) {
              String text;
              text.reserve(fElementBuffer.size() + 2);
              text += u'<';
              text += fElementBuffer;
              text += u'>';
              element = THTMLElement::CreateFromText<TNormalText>(nullptr, text);
              type = etNormalText;
            } else {
              element = THTMLElement::CreateFromText<TTagObject>(nullptr, fElementBuffer);
              type = etTag;
            }
            announce(type, element.get());
            if (!Continue) break;
            element->SetDocument(this);
            THTMLElement* added = element.get();
            fTags.Add(std::move(element));
            ClearElementBuffer();
            if (type == etTag && static_cast<TTagObject*>(added)->NameIs(u"SCRIPT")) inScript = true;
          }
          tagStage = 2;
          inTag = false;
          inComment = false;
          inQuote = false;
          inBlockComment = false;
          consumed = true;
        } else {
          reportStray(i, u">");
        }
        break;
      }
      case 8:
      case 9:
      case 10:
      case 13:
      case 32: {
        if (inScript && inTag) inTag = false;
        if (inTag && !inQuote && (tagStage == 1 || tagStage == 6)) tagStage = 3;
        if (inScript && fWordBuffer.IsScriptCommentOpener()) scriptComment = true;
        if ((c == 13 || c == 10) && scriptComment) {
          // The opening line of a comment-hidden script: the text before
          // the break stands alone; the body begins with the break.
          fScript.clear();
          inQuote = false;
          inComment = false;
          inBlockComment = false;
          scriptComment = false;
          String line;
          line.reserve(fElementBuffer.size() + 1);
          line += fElementBuffer;
          line += u'\r';
          auto text = THTMLElement::CreateFromText<TNormalText>(nullptr, line);
          announce(etNormalText, text.get());
          if (!Continue) break;
          fTags.Add(std::move(text));
          ClearElementBuffer();
        } else if (c == 13 && inScript && inComment && !inBlockComment) {
          inComment = false;
        }
        fWordBuffer.Clear();
        break;
      }
      case u'!':
        if (inTag && !inQuote && !inComment) inComment = true;
        break;
      case u'"':
      case u'\'':
        if (inQuote && !inComment && !inBlockComment) {
          if (!(hasPrev && prev == u'\\') && c == quoteChar) inQuote = false;
        } else if (inScript && !inComment && !inBlockComment) {
          inQuote = true;
          quoteChar = c;
        } else if (inTag && tagStage == 6) {
          inQuote = true;
          quoteChar = c;
        }
        break;
      case u'=':
        if (inTag && !inQuote && !(inScript && scriptComment) && tagStage == 3) tagStage = 6;
        break;
      case u'/':
        if (inScript) {
          if (hasPrev && prev == u'/' && !inComment && !inQuote && !inBlockComment) {
            inComment = true;
          } else if (hasPrev && prev == u'*' && inBlockComment) {
            inBlockComment = false;
            inComment = false;
          }
        }
        break;
      case u'*':
        if (inScript && !inQuote && !inBlockComment && hasPrev && prev == u'/') {
          inBlockComment = true;
          inComment = true;
        }
        break;
      default:
        break;
    }
    if (!Continue) break;
    if (!consumed) {
      fElementBuffer += c;
      fWordBuffer.Append(c);
      if (inScript) fScript += c;
    }
    prev = c;
    hasPrev = true;
  }

  if (!Continue) {
    StopParse(State);
    return;
  }

  // Every element in Tags belongs to this document. Elements from earlier
  // calls got it at the end of their call, and only the parse adds
  // elements, so setting it on those added by this call is the same and
  // keeps a load in many pieces linear.
  for (int i = firstNew; i < fTags.Count(); ++i) fTags[i]->SetDocument(this);

  uint32_t word = 0;
  if (inTag) word |= psInTag;
  if (inScript) word |= psInScript;
  if (inComment) word |= psInComment;
  if (scriptComment) word |= psScriptComment;
  if (inQuote) word |= psInQuote;
  if (inBlockComment) word |= psInBlockComment;
  word |= (static_cast<uint32_t>(quoteChar) & 0xFFu) << psQuoteCharShift;
  word |= (tagStage & 0xFFu) << psTagStageShift;
  State = word;
  fParseState = word;
  fPrevChar = prev;
  fHasPrevChar = hasPrev;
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
  const TWindows1252Table& table = Windows1252();
  for (int i = 0; i < fTags.Count(); ++i) {
    const String text = fTags[i]->Text();
    char byte = 0;
    for (char16_t c : text) {
      if (!table.Encode(c, byte)) {
        throw EEncodingError(u"Das Zeichen mit dem Code " + IntToStr(c) + u" kann in Windows-1252 nicht geschrieben werden");
      }
    }
  }
}

void THTMLObject::SaveToStream(TStream& Stream) const {
  CheckEncodable();
  const TWindows1252Table& table = Windows1252();
  std::string out;
  constexpr std::size_t kFlushAt = 64 * 1024;
  auto flush = [&] {
    if (!out.empty()) Stream.Write(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  };
  for (int i = 0; i < fTags.Count(); ++i) {
    const String text = fTags[i]->Text();
    if (fEncoding == TTextEncoding::Windows1252) {
      char byte = 0;
      for (char16_t c : text) {
        table.Encode(c, byte);
        out += byte;
      }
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
    } else if (IsContainerTag(tag->TagNameView())) {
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

bool IsContainerTag(StringView Name) { return ContainerTags().IndexOf(UpperCase(Name)) >= 0; }

}  // namespace trelmo
