// The string list and the text-file rules: byte-order marks, the per-file
// code page, line cutting and the encodings a list saves in.
#include "platform/StringList.h"

#include <algorithm>
#include <array>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/LargeBuffer.h"

namespace trelmo {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the C1
// control of the same number so that every byte survives a load and a save.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-8 cannot carry a surrogate that is not part of a pair.
bool HasUnpairedSurrogate(StringView text) {
  // Most texts hold no surrogate at all; asking that first is one pass
  // without branches.
  unsigned least = 0xFFFF;
  for (const char16_t c : text) least = std::min(least, static_cast<unsigned>((c & 0xF800) ^ 0xD800));
  if (least != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        ++i;
        continue;
      }
      return true;
    }
    if (IsLowSurrogate(c)) return true;
  }
  return false;
}

bool CanEncodeIn(StringView text, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Windows1252:
      return FindNonWindows1252(text) == StringView::npos;
    case TTextEncoding::Utf8:
      return !HasUnpairedSurrogate(text);
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
      return true;  // every code unit is written as it is
  }
  return false;
}

// An odd trailing byte cannot be a code unit; it becomes U+FFFD so the
// damage stays visible instead of vanishing silently.
String DecodeUtf16(std::string_view bytes, bool bigEndian) {
  String out;
  const size_t units = bytes.size() / 2;
  out.resize(units + (bytes.size() % 2));
  for (size_t i = 0; i < units; ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  }
  if (bytes.size() % 2) out[units] = u'\uFFFD';
  return out;
}

char AsciiLowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Case-insensitive search of an ASCII needle (given in lower case).
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && AsciiLowerByte(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Where the value after `name` (already found at `pos`) lies in
// `name = "value"`, `name='value'` or `name=value` form, quotes left out;
// an empty range when there is no "=".
struct TByteRange {
  size_t Begin = 0;
  size_t End = 0;
  bool Empty() const { return Begin == End; }
};

TByteRange AttributeValueRange(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && IsSpaceByte(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return {};
  ++i;
  while (i < text.size() && IsSpaceByte(text[i])) ++i;
  if (i >= text.size()) return {};
  TByteRange range;
  if (text[i] == '"' || text[i] == '\'') {
    const char quote = text[i++];
    range.Begin = i;
    while (i < text.size() && text[i] != quote) ++i;
  } else {
    range.Begin = i;
    while (i < text.size() && !IsSpaceByte(text[i]) && text[i] != ';' && text[i] != '>' && text[i] != '/' &&
           text[i] != '"' && text[i] != '\'')
      ++i;
  }
  range.End = i;
  return range;
}

// Where the charset an ASCII file declares near its start stands: an XML
// declaration's encoding or the first <meta> carrying a charset. Empty
// when none.
TByteRange DeclaredCharsetRange(std::string_view bytes) {
  // A declaration belongs to the head of a document; looking further would
  // only find text that mentions one.
  constexpr size_t kPrescan = 4096;
  const std::string_view head = bytes.substr(0, std::min(bytes.size(), kPrescan));
  size_t start = 0;
  while (start < head.size() && IsSpaceByte(head[start])) ++start;
  if (head.substr(start, 5) == "<?xml") {
    const size_t end = head.find("?>", start);
    const std::string_view decl = head.substr(0, end == std::string_view::npos ? head.size() : end);
    const size_t at = FindNoCase(decl, "encoding", start);
    if (at != std::string_view::npos) {
      const TByteRange value = AttributeValueRange(decl, at + 8);
      if (!value.Empty()) return value;
    }
  }
  size_t pos = 0;
  while ((pos = FindNoCase(head, "<meta", pos)) != std::string_view::npos) {
    const size_t end = head.find('>', pos);
    const std::string_view tag = head.substr(0, end == std::string_view::npos ? head.size() : end);
    size_t at = pos;
    while ((at = FindNoCase(tag, "charset", at)) != std::string_view::npos) {
      const TByteRange value = AttributeValueRange(tag, at + 7);
      if (!value.Empty()) return value;
      at += 7;
    }
    pos += 5;
  }
  return {};
}

std::string DeclaredCharset(std::string_view bytes) {
  const TByteRange range = DeclaredCharsetRange(bytes);
  std::string value(bytes.substr(range.Begin, range.End - range.Begin));
  for (char& c : value) c = AsciiLowerByte(c);
  return value;
}

void CheckIndex(int index, int count) {
  if (index < 0 || index >= count) RaiseListIndexError(index);
}

String EncodingLoadMessage(const String& fileName) {
  return Format(u"Ungültige Zeichenkodierung in \"%s\"", {fileName});
}

String EncodingSaveMessage(const String& fileName) {
  return Format(u"Zeichen kann in der Kodierung der Datei \"%s\" nicht dargestellt werden", {fileName});
}

// Splits `text` into lines by the list's rules and hands each to `add`.
template <typename Add>
void CutLines(StringView text, Add&& add) {
  const size_t nul = text.find(u'\0');
  if (nul != StringView::npos) text = text.substr(0, nul);
  size_t start = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      add(text.substr(start, i - start));
      ++i;
      if (c == u'\r' && i < n && text[i] == u'\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) add(text.substr(start));
}

// How many units `text` (already cut at a NUL) grows by when every break
// (CR LF, lone CR, lone LF) becomes CR LF and a last line without a break
// gets one: a CR not followed by LF and an LF not preceded by CR each grow
// by one. Counted without branches so that the pass over a large text is
// vectorized.
size_t JoinGrowth(StringView text) {
  const size_t n = text.size();
  if (n == 0) return 0;
  const char16_t* p = text.data();
  size_t lone = 0;
  for (size_t i = 1; i < n; ++i) {
    const bool cr = p[i - 1] == u'\r';
    const bool lf = p[i] == u'\n';
    lone += static_cast<size_t>(cr != lf);
  }
  if (text.front() == u'\n') ++lone;
  const char16_t last = text.back();
  if (last == u'\r') ++lone;
  else if (last != u'\n') lone += 2;
  return lone;
}

// Widens the first `n` units of `text` into the joined form in place;
// `text` already has room for `extra` more (JoinGrowth).
void WidenBreaks(String& text, size_t n, size_t extra) {
  const char16_t last = text[n - 1];
  text.resize(n + extra);
  // From the back, so that nothing is overwritten before it is read.
  char16_t* data = text.data();
  size_t out = n + extra;
  size_t i = n;
  if (last != u'\r' && last != u'\n') {
    data[--out] = u'\n';
    data[--out] = u'\r';
  }
  while (i > 0) {
    const char16_t c = data[--i];
    if (c == u'\n') {
      data[--out] = u'\n';
      data[--out] = u'\r';
      if (i > 0 && data[i - 1] == u'\r') --i;
    } else if (c == u'\r') {
      data[--out] = u'\n';
      data[--out] = u'\r';
    } else {
      data[--out] = c;
    }
  }
}

StringView CutAtNul(StringView text) {
  // Texts rarely hold a NUL; asking whether one does is a vectorized pass,
  // where searching for the first stops at every unit.
  char16_t least = 0xFFFF;
  for (const char16_t c : text) least = std::min(least, c);
  if (least != 0) return text;
  return text.substr(0, text.find(u'\0'));
}

// Text after SetText: a NUL ends it, every break becomes CR LF, and a last
// line without a break gets one. A decoded file usually needs no change or
// has the room for it.
void JoinLinesInPlace(String& text) {
  text.resize(CutAtNul(text).size());
  const size_t n = text.size();
  const size_t extra = JoinGrowth(text);
  if (extra == 0) return;
  text.reserve(n + extra);
  WidenBreaks(text, n, extra);
}

// The same as a new string, sized once.
String JoinedCopy(StringView text) {
  text = CutAtNul(text);
  const size_t extra = JoinGrowth(text);
  String joined;
  joined.reserve(text.size() + extra);
  joined.assign(text);
  if (extra != 0) WidenBreaks(joined, text.size(), extra);
  return joined;
}

struct TDecoded {
  String Text;
  TTextEncoding Encoding;
  bool ByteOrderMark;
};

// TryDecodeUtf8 of a whole file, writing the text only once: a buffer
// sized for the file would otherwise be filled with zeros first, one more
// pass over tens of megabytes of memory that is new to the process. Pieces
// are decoded in a small buffer and appended.
bool DecodeUtf8Once(std::string_view bytes, String& out) {
  constexpr size_t kPiece = 16384;
  if (bytes.size() <= kPiece) return TryDecodeUtf8(bytes, out);
  String text;
  text.reserve(bytes.size());  // never more units than bytes
  AdviseLargeBuffer(text.data(), text.capacity() * sizeof(char16_t));
  String piece;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = std::min(bytes.size(), start + kPiece);
    // A piece ends before a byte that is not a continuation byte, so no
    // character is split. Four continuation bytes in a row are invalid
    // wherever the cut falls, so three steps back are enough.
    for (int k = 0; k < 3 && end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80; ++k)
      --end;
    if (!TryDecodeUtf8(bytes.substr(start, end - start), piece)) {
      out.clear();
      return false;
    }
    text.append(piece);
    start = end;
  }
  out = std::move(text);
  return true;
}

// The code page of a file known to be pure ASCII: what its head declares.
TTextEncoding AsciiFileEncoding(std::string_view bytes) {
  const std::string charset = DeclaredCharset(bytes);
  if (charset == "windows-1252" || charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii")
    return TTextEncoding::Windows1252;
  return TTextEncoding::Utf8;
}

// Throws EEncodingError with `message` for invalid UTF-8 after a mark (or
// in DecodeBytes' strict UTF-8).
TDecoded DecodeFile(std::string_view bytes, const String& message) {
  TDecoded d{{}, TTextEncoding::Utf8, false};
  if (FindByteOrderMark(bytes, d.Encoding)) {
    d.ByteOrderMark = true;
    const std::string_view rest = bytes.substr(ByteOrderMarkBytes(d.Encoding).size());
    if (d.Encoding == TTextEncoding::Utf8) {
      if (!DecodeUtf8Once(rest, d.Text)) throw EEncodingError(message);
    } else {
      d.Text = DecodeUtf16(rest, d.Encoding == TTextEncoding::Utf16BE);
    }
  } else {
    // One strict pass decides between UTF-8 and Windows-1252 and, in the
    // common case, already yields the text.
    if (DecodeUtf8Once(bytes, d.Text)) {
      if (d.Text.size() == bytes.size()) d.Encoding = AsciiFileEncoding(bytes);  // pure ASCII
    } else {
      d.Encoding = TTextEncoding::Windows1252;
      d.Text = DecodeBytes(bytes, d.Encoding);
    }
  }
  return d;
}

}  // namespace

std::string_view ByteOrderMarkBytes(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8:
      return "\xEF\xBB\xBF";
    case TTextEncoding::Utf16LE:
      return "\xFF\xFE";
    case TTextEncoding::Utf16BE:
      return "\xFE\xFF";
    case TTextEncoding::Windows1252:
      break;
  }
  return {};
}

bool FindByteOrderMark(std::string_view bytes, TTextEncoding& encoding) {
  // No mark is the start of another.
  for (const TTextEncoding candidate : {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
    if (bytes.starts_with(ByteOrderMarkBytes(candidate))) {
      encoding = candidate;
      return true;
    }
  }
  return false;
}

char16_t Windows1252ToChar(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

int CharToWindows1252(char16_t c) {
  // ASCII and Latin-1 map to themselves; only 0x80..0x9F need the table.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c) return static_cast<int>(0x80 + i);
  return -1;
}

size_t FindNonWindows1252(StringView text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (CharToWindows1252(text[i]) < 0) return i;
  return StringView::npos;
}

TTextEncoding DetectAnsiEncoding(std::string_view bytes) {
  bool nonAscii = false;
  size_t i = 0;
  const size_t n = bytes.size();
  String scratch;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    break;
  }
  if (!nonAscii) return AsciiFileEncoding(bytes);
  // Validity is checked from the first non-ASCII byte on.
  if (!TryDecodeUtf8(bytes.substr(i), scratch)) return TTextEncoding::Windows1252;
  return TTextEncoding::Utf8;
}

std::optional<std::string> RelabelledAsUtf8(std::string_view bytes) {
  if (!std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  const TByteRange label = DeclaredCharsetRange(bytes);
  if (label.Empty()) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + 5);
  out.append(bytes.substr(0, label.Begin));
  out.append("utf-8");
  out.append(bytes.substr(label.End));
  return out;
}

String DecodeBytes(std::string_view bytes, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Windows1252: {
      String out(bytes.size(), u'\0');
      for (size_t i = 0; i < bytes.size(); ++i) out[i] = Windows1252ToChar(static_cast<unsigned char>(bytes[i]));
      return out;
    }
    case TTextEncoding::Utf8: {
      String out;
      if (!TryDecodeUtf8(bytes, out)) throw EEncodingError(u"Ungültige Zeichenkodierung");
      return out;
    }
    case TTextEncoding::Utf16LE:
      return DecodeUtf16(bytes, false);
    case TTextEncoding::Utf16BE:
      return DecodeUtf16(bytes, true);
  }
  return {};
}

void TStringList::CutText() const {
  std::vector<String> items;
  items.reserve(static_cast<size_t>(TextLineCount()));
  CutLines(fText, [&](StringView line) { items.emplace_back(line); });
  fItems = std::move(items);
  fCut = true;
}

void TStringList::DropText() {
  if (!fCut) CutText();
  if (!fJoined) return;
  // Released, not only emptied: the text of a large load would otherwise
  // stay beside its lines for the list's lifetime.
  String().swap(fText);
  fJoined = false;
}

void TStringList::KeepText(String joined) {
  fText = std::move(joined);
  fJoined = true;
  fTextLines = -1;
  std::vector<String>().swap(fItems);
  fCut = false;
}

int TStringList::TextLineCount() const {
  // Every line of the kept text ends in CR LF, and no LF stands anywhere else.
  if (fTextLines < 0) fTextLines = static_cast<int>(std::count(fText.begin(), fText.end(), u'\n'));
  return fTextLines;
}

String TStringList::JoinLines() const {
  size_t total = 0;
  for (const auto& s : fItems) total += s.size() + 2;
  String out;
  out.reserve(total);
  for (const auto& s : fItems) {
    out.append(s);
    out.append(u"\r\n");
  }
  return out;
}

const String& TStringList::Strings(int index) const {
  const auto& lines = Lines();
  CheckIndex(index, static_cast<int>(lines.size()));
  return lines[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, String value) {
  CheckIndex(index, Count());
  DropText();
  fItems[static_cast<size_t>(index)] = std::move(value);
}

int TStringList::Add(String value) {
  DropText();
  fItems.push_back(std::move(value));
  return static_cast<int>(fItems.size()) - 1;
}

void TStringList::Insert(int index, String value) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  DropText();
  fItems.insert(fItems.begin() + index, std::move(value));
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  DropText();
  fItems.erase(fItems.begin() + index);
}

void TStringList::Clear() {
  fItems.clear();
  fCut = true;
  String().swap(fText);
  fJoined = true;
}

String TStringList::Text() const {
  // A list built line by line is joined afresh each time, as it always
  // was, so that its owner does not carry a second copy of its lines.
  return fJoined ? fText : JoinLines();
}

StringView TStringList::TextView() const {
  if (!fJoined) {
    fText = JoinLines();
    fJoined = true;
  }
  return fText;
}

void TStringList::SetText(StringView text) { KeepText(JoinedCopy(text)); }

String TStringList::CommaText() const {
  const auto& lines = Lines();
  if (lines.size() == 1 && lines[0].empty()) return u"\"\"";
  String out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back(u',');
    const String& s = lines[i];
    bool quote = false;
    for (char16_t c : s)
      if (c <= u' ' || c == u'"' || c == u',') {
        quote = true;
        break;
      }
    if (!quote) {
      out.append(s);
      continue;
    }
    out.push_back(u'"');
    for (char16_t c : s) {
      if (c == u'"') out.push_back(u'"');
      out.push_back(c);
    }
    out.push_back(u'"');
  }
  return out;
}

void TStringList::SetCommaText(StringView text) {
  // Read as a NUL-terminated text, the way the run-time library walks it.
  const size_t nul = text.find(u'\0');
  if (nul != StringView::npos) text = text.substr(0, nul);
  const size_t n = text.size();
  auto blank = [&](size_t p) { return p < n && text[p] >= 1 && text[p] <= u' '; };
  std::vector<String> items;
  size_t p = 0;
  while (blank(p)) ++p;
  while (p < n) {
    String item;
    if (text[p] == u'"') {
      ++p;
      while (p < n) {
        if (text[p] == u'"') {
          if (p + 1 < n && text[p + 1] == u'"') {
            item.push_back(u'"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.push_back(text[p++]);
      }
    } else {
      const size_t start = p;
      while (p < n && text[p] > u' ' && text[p] != u',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (blank(p)) ++p;
    if (p < n && text[p] == u',') {
      if (p + 1 >= n) items.emplace_back();
      do {
        ++p;
      } while (blank(p));
    }
  }
  fItems = std::move(items);
  fCut = true;
  String().swap(fText);
  fJoined = false;
}

int TStringList::IndexOf(StringView value) const {
  const auto& lines = Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (AnsiSameText(lines[i], value)) return static_cast<int>(i);
  return -1;
}

int TStringList::IndexOfName(StringView name) const {
  const auto& lines = Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const String& s = lines[i];
    const size_t eq = s.find(u'=');
    if (eq != String::npos && AnsiSameText(StringView(s).substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

String TStringList::Names(int index) const {
  const String& s = Strings(index);
  const size_t eq = s.find(u'=');
  return eq == String::npos ? String() : s.substr(0, eq);
}

String TStringList::ValueFromIndex(int index) const {
  const String& s = Strings(index);
  const size_t eq = s.find(u'=');
  return eq == String::npos ? String() : s.substr(eq + 1);
}

String TStringList::Values(StringView name) const {
  const int index = IndexOfName(name);
  return index < 0 ? String() : ValueFromIndex(index);
}


namespace {

TTextFile JoinedTextFile(TDecoded d) {
  JoinLinesInPlace(d.Text);
  TTextFile file;
  file.Text = std::move(d.Text);
  file.Encoding = d.Encoding;
  file.ByteOrderMark = d.ByteOrderMark;
  return file;
}

}  // namespace

TTextFile LoadTextFile(const String& fileName, TFileSystem& fileSystem) {
  TDecoded d{{}, TTextEncoding::Utf8, false};
  {
    const std::string bytes = fileSystem.ReadFileBytes(fileName);
    d = DecodeFile(bytes, EncodingLoadMessage(fileName));
  }
  return JoinedTextFile(std::move(d));
}

TTextFile LoadTextBytes(std::string_view bytes) {
  return JoinedTextFile(DecodeFile(bytes, u"Ungültige Zeichenkodierung"));
}

void TStringList::LoadFromFile(const String& fileName, TFileSystem& fileSystem) {
  TTextFile file = LoadTextFile(fileName, fileSystem);
  KeepText(std::move(file.Text));
  fEncoding = file.Encoding;
  fByteOrderMark = file.ByteOrderMark;
}

void TStringList::LoadFromBytes(std::string_view bytes) {
  TTextFile file = LoadTextBytes(bytes);
  KeepText(std::move(file.Text));
  fEncoding = file.Encoding;
  fByteOrderMark = file.ByteOrderMark;
}

bool TStringList::CanEncode(StringView text) const { return CanEncodeIn(text, fEncoding); }

namespace {

// `text` is already in the list's joined form.
std::string EncodeJoinedText(StringView text, TTextEncoding encoding, bool byteOrderMark) {
  if (!CanEncodeIn(text, encoding))
    throw EEncodingError(u"Zeichen kann in der Kodierung der Datei nicht dargestellt werden");
  std::string out;
  switch (encoding) {
    case TTextEncoding::Utf8:
      // Without a mark the encoded text is the result as it is, not a copy.
      out = byteOrderMark ? std::string(ByteOrderMarkBytes(encoding)) + ToUtf8(text) : ToUtf8(text);
      break;
    case TTextEncoding::Windows1252:
      out.resize(text.size());
      // Through a plain pointer, as in ToUtf8: a byte stored through the
      // string's operator may change the string for all the compiler knows.
      for (char* dst = out.data(); const char16_t c : text) *dst++ = static_cast<char>(CharToWindows1252(c));
      break;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
      const bool be = encoding == TTextEncoding::Utf16BE;
      // UTF-16 always had its mark when it was loaded; a list switched to
      // UTF-16 by SetEncoding writes one only when asked.
      if (byteOrderMark) out = ByteOrderMarkBytes(encoding);
      const size_t base = out.size();
      out.resize(base + 2 * text.size());
      char* dst = out.data() + base;
      for (const char16_t c : text) {
        const auto hi = static_cast<char>(c >> 8);
        const auto lo = static_cast<char>(c & 0xFF);
        *dst++ = be ? hi : lo;
        *dst++ = be ? lo : hi;
      }
      break;
    }
  }
  return out;
}

}  // namespace

std::string TStringList::SaveToBytes() const {
  if (fJoined) return EncodeJoinedText(fText, fEncoding, fByteOrderMark);
  return EncodeJoinedText(JoinLines(), fEncoding, fByteOrderMark);
}

std::string SaveTextBytes(StringView text, TTextEncoding encoding, bool byteOrderMark) {
  // A text that came from a load is joined already and is written as it is.
  if (CutAtNul(text).size() == text.size() && JoinGrowth(text) == 0)
    return EncodeJoinedText(text, encoding, byteOrderMark);
  return EncodeJoinedText(JoinedCopy(text), encoding, byteOrderMark);
}

void TStringList::SaveToFile(const String& fileName, TFileSystem& fileSystem) const {
  std::string bytes;
  try {
    bytes = SaveToBytes();
  } catch (const EEncodingError&) {
    throw EEncodingError(EncodingSaveMessage(fileName));
  }
  fileSystem.WriteFileBytes(fileName, bytes);
}

}  // namespace trelmo
