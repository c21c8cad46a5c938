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

String TitleNameText(StringView Text) {
  constexpr StringView kUnfit = u" \u00A0?\":/\\*<>&";
  String name(Text);
  for (char16_t& c : name)
    if (kUnfit.find(c) != StringView::npos) c = u'_';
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
