// The text work of a rename.
#include "app/SmilText.h"

#include <algorithm>
#include <cstring>

#include "app/BookText.h"
#include "app/Report.h"
#include "app/SmilIndex.h"
#include "html/HTMLEntities.h"
#include "html/HTMLParser.h"
#include "platform/FileSystem.h"

namespace trelmo {

namespace {

bool IsTitleBlank(char16_t c) { return c <= 0x20 || c == 0xA0; }

// The first place of `Search` (two units at least) in `Text` at or after
// `From`, npos when none. Four places are tried at a time for the first
// two units, which in a quoted name (a quote and the name's first letter)
// meet far less often than a quote alone does in markup; a plain loop
// cannot be vectorized.
size_t FindText(StringView Text, StringView Search, size_t From) {
  constexpr uint64_t kOnes = 0x0001000100010001ull;
  constexpr uint64_t kHighs = 0x8000800080008000ull;
  const char16_t* units = Text.data();
  const size_t n = Text.size();
  const size_t m = Search.size();
  const uint64_t first = kOnes * Search[0];
  const uint64_t second = kOnes * Search[1];
  size_t i = From;
  while (i + m <= n) {
    if (i + 5 <= n) {
      uint64_t at;
      uint64_t next;
      std::memcpy(&at, units + i, sizeof at);
      std::memcpy(&next, units + i + 1, sizeof next);
      // A lane that is zero is a place where both units match.
      const uint64_t v = (at ^ first) | (next ^ second);
      if (((v - kOnes) & ~v & kHighs) == 0) {
        i += 4;
        continue;
      }
    }
    if (units[i] == Search[0] && Text.substr(i, m) == Search) return i;
    ++i;
  }
  return StringView::npos;
}

// ReplaceAll that also tells how many places it replaced, so that a caller
// who must know whether the text held `Search` at all looks only once.
String ReplaceAllCounting(StringView Text, StringView Search, StringView Replacement, size_t& Count) {
  Count = 0;
  if (Search.empty()) return String(Text);
  auto find = [&](size_t from) {
    return Search.size() == 1 ? Text.find(Search[0], from) : FindText(Text, Search, from);
  };
  String result;
  // Room for a few longer names, so that the text is not copied again.
  const size_t longer = Replacement.size() > Search.size() ? Replacement.size() - Search.size() : 0;
  result.reserve(Text.size() + 4 * longer);
  size_t from = 0;
  for (size_t at = find(0); at != StringView::npos; at = find(from)) {
    result.append(Text.substr(from, at - from));
    result.append(Replacement);
    from = at + Search.size();
    ++Count;
  }
  result.append(Text.substr(from));
  return result;
}

// The bytes of `decoded` with every quoted spelling in `searches` made
// `replacement`; nothing when its encoding cannot hold the new name.
// `places` counts the replaced places.
std::optional<std::string> EncodedEdit(const TTextFile& decoded, const std::vector<String>& searches,
                                       const String& replacement, const String& newName, size_t& places) {
  TStringList encoding;
  encoding.SetEncoding(decoded.Encoding, decoded.ByteOrderMark);
  if (!encoding.CanEncode(newName)) return std::nullopt;
  places = 0;
  String replaced = searches.empty() ? decoded.Text : String();
  for (size_t i = 0; i < searches.size(); ++i) {
    size_t count = 0;
    // The view into `replaced` lives until the new text is assigned.
    replaced = ReplaceAllCounting(i == 0 ? StringView(decoded.Text) : StringView(replaced), searches[i],
                                  replacement, count);
    places += count;
  }
  std::string bytes = SaveTextBytes(replaced, decoded.Encoding, decoded.ByteOrderMark);
  // A file without a mark is read as UTF-8 whenever its bytes are valid
  // UTF-8: a Windows-1252 name such as "Ãœber" ("\xC3\x9C...") would be
  // read back as another name, and the file would name a missing file.
  const bool ascii = std::all_of(newName.begin(), newName.end(), [](char16_t c) { return c < 0x80; });
  if (!decoded.ByteOrderMark && decoded.Encoding == TTextEncoding::Windows1252 && places > 0 && !ascii) {
    const TTextFile again = LoadTextBytes(bytes);
    if (again.Encoding != decoded.Encoding || again.Text != replaced) return std::nullopt;
  }
  return bytes;
}

}  // namespace

TSmilEdit PrepareSmilEdit(const String& path, std::string bytes, const TTextFile* decoded,
                          const std::vector<String>& searches, const String& replacement, const String& newName,
                          bool& holdsOldName) {
  TSmilEdit edit;
  edit.Path = path;
  edit.OldBytes = std::move(bytes);
  if (HoldsNulCharacter(edit.OldBytes)) throw ESmilRefused(u"enthält ein NUL-Byte");
  TTextFile own;
  if (decoded == nullptr) {
    own = LoadTextBytes(edit.OldBytes);
    decoded = &own;
  }
  size_t places = 0;
  std::optional<std::string> newBytes = EncodedEdit(*decoded, searches, replacement, newName, places);
  if (!newBytes) {
    // Books made on Windows often keep every title as a character
    // reference in a file of ASCII bytes labelled "us-ascii" or
    // "iso-8859-1". Such a file is UTF-8 already; only its label keeps a
    // name in the book's own script out.
    std::optional<std::string> relabelled;
    if (decoded->Encoding == TTextEncoding::Windows1252 && !decoded->ByteOrderMark)
      relabelled = RelabelledAsUtf8(edit.OldBytes);
    if (relabelled) {
      const TTextFile asUtf8 = LoadTextBytes(*relabelled);
      if (asUtf8.Encoding == TTextEncoding::Utf8)
        newBytes = EncodedEdit(asUtf8, searches, replacement, newName, places);
    }
    if (!newBytes) throw ESmilRefused(u"kann den neuen Namen in ihrer Zeichenkodierung nicht speichern");
    edit.Relabelled = true;
  }
  holdsOldName = places > 0;
  edit.NewBytes = std::move(*newBytes);
  return edit;
}

String HrefFilePart(StringView Href) {
  const size_t start = Href.find_first_not_of(u'#');
  if (start == StringView::npos) return String();
  const size_t end = Href.find(u'#', start);
  return String(Href.substr(start, end == StringView::npos ? StringView::npos : end - start));
}

bool ReachesOutsideBook(StringView Reference) { return NormalPath(Reference).LeavesStart(); }

namespace {

bool IsHtmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

// A line break or tab between the words of a heading is markup layout (a
// heading that spans two lines of the NCC file), a blank to any reader; no
// volume takes it in a file name. Runs of plain blanks stay as written, so
// names made before stay the same.
String LayoutBreaksAsBlanks(StringView Text) {
  String result;
  result.reserve(Text.size());
  for (size_t at = 0; at < Text.size();) {
    size_t end = at;
    bool layout = false;
    for (; end < Text.size() && IsHtmlSpace(Text[end]); ++end)
      if (Text[end] != u' ') layout = true;
    if (end == at) {
      result.push_back(Text[at++]);
      continue;
    }
    if (layout)
      result.push_back(u' ');
    else
      result.append(Text.substr(at, end - at));
    at = end;
  }
  return result;
}

}  // namespace

String CleanTitle(StringView RawText) {
  const String decoded = DecodeCharacterReferences(Trim(RawText));
  size_t first = 0;
  size_t last = decoded.size();
  while (first < last && IsTitleBlank(decoded[first])) ++first;
  while (last > first && IsTitleBlank(decoded[last - 1])) --last;
  return LayoutBreaksAsBlanks(StringView(decoded).substr(first, last - first));
}

String AudioSource(const TTagObject& Tag) { return TagAttribute(Tag, u"src").value_or(String()); }

// The parse stops at the first audio tag instead of building the rest of
// the file, which a SMIL file has most of after its first clip.
String FirstAudioSourceByParsing(const String& Text, String* AudioTag) {
  String result;
  THTMLObject smil;
  smil.SetOnElementComplete([&](THTMLObject* sender, TElementType type, THTMLElement* element, bool& Continue) {
    // A tag is announced before it joins the list, so the list's count is
    // its place; navigation starts after the first element.
    if (type != etTag || sender->Tags().Count() == 0) return;
    const auto* tag = static_cast<const TTagObject*>(element);
    if (!SameText(tag->TagNameView(), u"audio")) return;
    result = AudioSource(*tag);
    if (AudioTag != nullptr) *AudioTag = tag->Orignal();
    Continue = false;
  });
  smil.SetText(Text);
  return result;
}

std::optional<String> FirstAudioSourceByScanning(const String& Text, String* AudioTag) {
  StringView found;
  // At least one element before it, as the load's handler asks.
  switch (ScanForTag(Text, u"audio", 1, found)) {
    case TTagScan::Unsure:
      return std::nullopt;
    case TTagScan::Absent:
      return String();
    case TTagScan::Found:
      break;
  }
  const auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, String(found));
  if (AudioTag != nullptr) *AudioTag = tag->Orignal();
  return AudioSource(*tag);
}

// Nearly every SMIL file is plain enough for the scan, which costs a small
// part of what a load up to the same tag costs.
String FirstAudioSource(const String& Text, String* AudioTag) {
  if (std::optional<String> scanned = FirstAudioSourceByScanning(Text, AudioTag)) return std::move(*scanned);
  return FirstAudioSourceByParsing(Text, AudioTag);
}

String RewrittenAudioSource(const String& Text, const String& AudioTag, const String& OldName,
                            const String& NewName) {
  const String search = u"\"" + OldName + u"\"";
  const String replacement = u"\"" + NewName + u"\"";
  // The same tag comes first in the rewritten text, with the quotes it
  // held replaced; reading the whole text up to it again costs as much as
  // the first lookup did.
  if (!AudioTag.empty() && IsInertText(OldName) && IsInertText(NewName)) {
    const auto tag = THTMLElement::CreateFromText<TTagObject>(nullptr, ReplaceAll(AudioTag, search, replacement));
    return AudioSource(*tag);
  }
  return FirstAudioSource(ReplaceAll(Text, search, replacement));
}

String ReplaceAll(StringView Text, StringView Search, StringView Replacement) {
  size_t count = 0;
  return ReplaceAllCounting(Text, Search, Replacement, count);
}

String GroupThousands(int64_t Count) {
  const String plain = IntToStr(Count);
  const size_t signLength = (!plain.empty() && plain.front() == u'-') ? 1 : 0;
  const StringView digits = StringView(plain).substr(signLength);
  String result = plain.substr(0, signLength);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) result += u'.';
    result += digits[i];
  }
  return result;
}

}  // namespace trelmo
