// Markup values and title names shared by the renamer and the playlist.
#include "app/BookText.h"

namespace trelmo {

namespace {

bool EndsWith(StringView text, StringView tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<String> TagAttribute(const TTagObject& Tag, StringView Name) {
  // The entry as written tells src="a.mp3"/ from a value that really ends
  // so; read in place, without making the tag's property list.
  String raw;
  if (!Tag.ReadRawValue(Name, raw)) return std::nullopt;
  if (raw.size() >= 3 && raw.front() == u'"' && EndsWith(raw, u"\"/")) return raw.substr(1, raw.size() - 3);
  return UnquoteValue(raw);
}

bool IsFormatCharacter(char32_t c) {
  // General category Cf (Unicode 15.1), as ranges.
  static constexpr char32_t kRanges[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  for (const auto& range : kRanges)
    if (c >= range[0] && c <= range[1]) return true;
  return false;
}

String TitleNameText(StringView Text) {
  // "#" would end the file part of a SMIL reference and "%" start an
  // escape, so a name with them would no longer play.
  constexpr StringView kUnfit = u" \u00A0?\":/\\*<>&#%";
  String name;
  name.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF;
    const char32_t point = pair ? 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(Text[i + 1]) - 0xDC00) : c;
    // Invisible in a listing, a format character would turn the name
    // around (a right-to-left override) or make two names look alike.
    if (IsFormatCharacter(point)) {
      if (pair) ++i;
      continue;
    }
    name.push_back(kUnfit.find(c) != StringView::npos ? u'_' : c);
    if (pair) name.push_back(Text[++i]);
  }
  return name;
}

String HeadingText(StringView Title) {
  String heading;
  heading.reserve(Title.size());
  for (const char16_t c : Title) {
    if (c > 0x20) {
      heading.push_back(c);
    } else if (!heading.empty() && heading.back() != u' ') {
      heading.push_back(u' ');
    }
  }
  if (!heading.empty() && heading.back() == u' ') heading.pop_back();
  return heading;
}

}  // namespace trelmo
