// The playlist, its name, and the lengths it gives.
#include "app/Playlist.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/BookText.h"
#include "app/PlayerNames.h"
#include "html/HTMLEntities.h"
#include "html/HTMLObjs.h"

namespace trelmo {

namespace {

// Reads a book's meta data and SMIL clip times and turns them into a playlist's name and bytes.
// MetaContent is the base for title, creator, year, volume and script rules, and the title and
// script then shape the file name and the ASCII headings. Clip lengths take two steps:
// AddClipLengths collects raw clips into a map the caller keeps across SMIL files, and
// TAudioLength::Seconds merges them, so the sum is complete only after every SMIL file playing
// that recording was added. The functions share no state, and only WriteFileIfChanged is handed a
// file system.
constexpr StringView kPlaylistExtension = u".m3u8";
constexpr StringView kPlaylistDefault = u"playlist.m3u8";

// Control characters, tabs and line ends count as blanks too, and so does the no-break space that
// a decoded reference can leave.
bool IsBlank(char16_t c) { return c <= 0x20 || c == 0xA0; }

String TrimBlanks(StringView text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return String(text.substr(first, last - first));
}

// Null for a text element, for a tag of another name and for a null element, so callers need a
// single check.
const TTagObject* AsTag(const THTMLElement* element, StringView Name) {
  const auto* tag = dynamic_cast<const TTagObject*>(element);
  return (tag != nullptr && SameText(tag->TagNameView(), Name)) ? tag : nullptr;
}

// Digits with an optional fraction ("12", "12.345", ".5"); advances `at`.
std::optional<double> ParseDecimal(StringView text, size_t& at) {
  double value = 0.0;
  bool digits = false;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    value = value * 10.0 + (text[at++] - u'0');
    digits = true;
  }
  // The point may lead or trail: ".5" is 0.5 and "12." is 12. A lone "." leaves `digits` false and
  // is refused below.
  if (at < text.size() && text[at] == u'.') {
    ++at;
    double scale = 0.1;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      value += (text[at++] - u'0') * scale;
      scale /= 10.0;
      digits = true;
    }
  }
  if (!digits) return std::nullopt;
  return value;
}

// Digits only, as the clock's hours and minutes; advances `at`.
std::optional<double> ParseWhole(StringView text, size_t& at) {
  const size_t from = at;
  double value = 0.0;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') value = value * 10.0 + (text[at++] - u'0');
  // An empty part, as between the colons of "1::30", is refused here instead of counting as 0.
  if (at == from) return std::nullopt;
  return value;
}


}  // namespace

String MetaContent(const THTMLObject& Document, StringView Name) {
  const TObjectsList& tags = Document.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    const TTagObject* meta = AsTag(tags[i], u"meta");
    if (meta == nullptr) continue;
    const std::optional<String> name = TagAttribute(*meta, u"name");
    if (!name || !SameText(TrimBlanks(*name), Name)) continue;
    // The first tag of that name decides, even when its content is missing or empty; later ones
    // are not tried. Decoding comes before trimming so that blanks written as references at either
    // end go as well.
    return TrimBlanks(DecodeCharacterReferences(TagAttribute(*meta, u"content").value_or(String())));
  }
  return String();
}

String BookTitle(const THTMLObject& Ncc) { return MetaContent(Ncc, u"dc:title"); }

String BookCreator(const THTMLObject& Ncc) { return MetaContent(Ncc, u"dc:creator"); }

String BookYear(const THTMLObject& Ncc) {
  const String date = MetaContent(Ncc, u"dc:date");
  // A fifth digit means the value does not start with a plain year: "20080708" gives nothing,
  // "2008-07-08" gives "2008". The size test also guards the look at date[4].
  if (date.size() < 4 || (date.size() > 4 && date[4] >= u'0' && date[4] <= u'9')) return String();
  for (size_t i = 0; i < 4; ++i)
    if (date[i] < u'0' || date[i] > u'9') return String();
  return date.substr(0, 4);
}

String BookVolume(const THTMLObject& Ncc) {
  // "2 of 3" as DAISY 2.02 writes it; a plain "2/3" is read as well.
  const String info = MetaContent(Ncc, u"ncc:setInfo");
  std::vector<int64_t> numbers;
  // Three numbers are enough to refuse the value below, so the scan stops there.
  for (size_t at = 0; at < info.size() && numbers.size() < 3;) {
    if (info[at] < u'0' || info[at] > u'9') {
      ++at;
      continue;
    }
    // Once the value has six digits, further ones are skipped but still consumed, so a long run of
    // digits can neither overflow nor count as a second number.
    int64_t value = 0;
    for (; at < info.size() && info[at] >= u'0' && info[at] <= u'9'; ++at)
      if (value < 100000) value = value * 10 + (info[at] - u'0');
    numbers.push_back(value);
  }
  // "1 of 1" is a single volume and "3 of 2" makes no sense; both give an empty result.
  if (numbers.size() != 2 || numbers[1] < 2 || numbers[0] < 1 || numbers[0] > numbers[1]) return String();
  return IntToStr(numbers[0]) + u"/" + IntToStr(numbers[1]);
}

TNameScript BookNameScript(const THTMLObject& Ncc) {
  const String language = MetaContent(Ncc, u"dc:language");
  if (!language.empty()) return NameScriptFor(language, false);
  bool hasKana = false;
  const TObjectsList& elements = Ncc.Tags();
  // Only elements that are not tags are asked for their text, and the first kana found ends the
  // loop.
  for (int i = 0; i < elements.Count() && !hasKana; ++i)
    if (dynamic_cast<const TTagObject*>(elements[i]) == nullptr) hasKana = HoldsKana(elements[i]->Text());
  return NameScriptFor(language, hasKana);
}

std::optional<double> ParseClockValue(StringView Text) {
  const String trimmed = TrimBlanks(Text);
  // A view into `trimmed`, which must stay alive as long as `text` and the parts cut from it are
  // used.
  StringView text = trimmed;
  if (text.size() >= 4 && SameText(text.substr(0, 4), u"npt=")) text.remove_prefix(4);
  size_t at = 0;
  if (text.find(u':') != StringView::npos) {
    // [hours:]minutes:seconds[.fraction]; what stands under a larger part
    // stays below 60.
    std::vector<StringView> parts;
    for (size_t from = 0;;) {
      const size_t colon = text.find(u':', from);
      parts.push_back(text.substr(from, colon == StringView::npos ? StringView::npos : colon - from));
      if (colon == StringView::npos) break;
      from = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    double total = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      size_t partAt = 0;
      const std::optional<double> value = last ? ParseDecimal(parts[i], partAt) : ParseWhole(parts[i], partAt);
      // The first part has no upper limit, so "90:00" is 5400 seconds, while "1:75" is refused.
      // Characters left over after the number refuse the whole value.
      if (!value || partAt != parts[i].size() || (i > 0 && *value >= 60.0)) return std::nullopt;
      // Each step lifts the larger parts by 60: "1:02:03.5" goes 1, 62, 3723.5.
      total = total * 60.0 + *value;
    }
    return total;
  }
  const std::optional<double> count = ParseDecimal(text, at);
  if (!count) return std::nullopt;
  // Units match exactly: "5 s" and "5S" are refused.
  const StringView unit = text.substr(at);
  if (unit.empty() || unit == u"s") return *count;
  if (unit == u"ms") return *count / 1000.0;
  if (unit == u"min") return *count * 60.0;
  if (unit == u"h") return *count * 3600.0;
  return std::nullopt;
}

void AddClipLengths(const String& SmilText, std::map<String, TAudioLength>& Lengths) {
  THTMLObject smil;
  smil.SetText(SmilText);
  const TObjectsList& tags = smil.Tags();
  for (int i = 0; i < tags.Count(); ++i) {
    const TTagObject* audio = AsTag(tags[i], u"audio");
    if (audio == nullptr) continue;
    const std::optional<String> source = TagAttribute(*audio, u"src");
    if (!source || source->empty()) continue;
    // The entry is made before the times are checked, so a recording with unusable times is still
    // listed, with Known false. Later good clips do not set Known back to true.
    TAudioLength& length = Lengths[*source];
    const std::optional<String> beginText = TagAttribute(*audio, u"clip-begin");
    const std::optional<String> endText = TagAttribute(*audio, u"clip-end");
    const std::optional<double> begin = beginText ? ParseClockValue(*beginText) : std::nullopt;
    const std::optional<double> end = endText ? ParseClockValue(*endText) : std::nullopt;
    if (!begin || !end || *end < *begin) {
      length.Known = false;
      continue;
    }
    length.Clips.emplace_back(*begin, *end);
  }
}

std::vector<String> AudioSourcesInOrder(const String& SmilText) {
  THTMLObject smil;
  smil.SetText(SmilText);
  const TObjectsList& tags = smil.Tags();
  std::vector<String> sources;
  std::set<String> seen;
  for (int i = 0; i < tags.Count(); ++i) {
    const TTagObject* audio = AsTag(tags[i], u"audio");
    if (audio == nullptr) continue;
    const std::optional<String> source = TagAttribute(*audio, u"src");
    if (source && !source->empty() && seen.insert(*source).second) sources.push_back(*source);
  }
  return sources;
}

double TAudioLength::Seconds() const {
  std::vector<std::pair<double, double>> clips = Clips;
  // Sorted by begin, the clips can be merged in one pass; the copy leaves `Clips` in the order
  // they were added.
  std::sort(clips.begin(), clips.end());
  double total = 0.0;
  double coveredTo = 0.0;
  for (const auto& [begin, end] : clips) {
    // Only the part beyond what is already covered counts: (0,10), (5,12) and (20,25) add 10, 2
    // and 5, in all 17. A clip inside an earlier one adds nothing.
    const double from = std::max(begin, coveredTo);
    if (end > from) total += end - from;
    coveredTo = std::max(coveredTo, end);
  }
  return total;
}

String PlaylistFileName(StringView BookTitle, bool PlayerSafe, TNameScript Script) {
  String stem;
  if (PlayerSafe) {
    // The extension takes 5 of the 64 characters, leaving 59 for the title.
    stem = PlayerSafeTitle(BookTitle, kPlayerNameLimit - kPlaylistExtension.size(), Script);
  } else {
    stem = TitleNameText(TrimBlanks(BookTitle));
  }
  // A name Windows keeps for a device ("nul", "com1", with any extension)
  // cannot be opened there; one of dots and blanks (now "_") only would be
  // "." or ".." there, or hidden here.
  const String name = stem + String(kPlaylistExtension);
  // An empty stem also ends up here, since the search finds nothing in it.
  if (stem.find_first_not_of(u". _") == String::npos || !IsValidFileName(name)) return String(kPlaylistDefault);
  return name;
}

String AsciiPlaylistFileName(StringView PlaylistName) {
  // Cut from the ".m3u8" name, not made anew: a title cut to the name limit
  // gives both the same base name.
  StringView base = PlaylistName;
  if (base.size() > kPlaylistExtension.size() &&
      SameText(base.substr(base.size() - kPlaylistExtension.size()), kPlaylistExtension))
    base.remove_suffix(kPlaylistExtension.size());
  return String(base) + u".m3u";
}

std::string PlaylistBytes(const std::vector<TPlaylistEntry>& Entries, bool Ascii, TNameScript Script) {
  std::string bytes = "#EXTM3U\r\n";
  std::set<String> written;
  for (const TPlaylistEntry& entry : Entries) {
    // Names are compared exactly, letter case included.
    if (!written.insert(entry.FileName).second) continue;
    const int64_t seconds = entry.Seconds ? static_cast<int64_t>(std::llround(*entry.Seconds)) : -1;
    const String heading = Ascii ? AsciiText(HeadingText(entry.Heading), Script) : HeadingText(entry.Heading);
    bytes += "#EXTINF:" + std::to_string(seconds) + "," + ToUtf8(heading) + "\r\n";
    bytes += ToUtf8(entry.FileName) + "\r\n";
  }
  return bytes;
}

bool WriteFileIfChanged(TFileSystem& FileSystem, const String& Path, std::string_view Bytes) {
  TFileStatus status;
  std::string old;
  // A file that is missing or cannot be read counts as changed and goes on to the replace, which
  // raises if it fails.
  if (FileSystem.ReadFileWithStatus(Path, status, old) == TFileRead::Read && old == Bytes) return false;
  FileSystem.ReplaceFileAtomically(Path, Bytes);
  return true;
}

}  // namespace trelmo
