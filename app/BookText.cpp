// Markup values and title names shared by the renamer and the playlist.
#include "app/BookText.h"

namespace trelmo {

namespace {

bool EndsWith(StringView text, StringView tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<String> TagAttribute(const TTagObject& Tag, StringView Name) {
  if (!Tag.PropertyExists(Name)) return std::nullopt;
  // ReadString takes the first entry of that name; look at that entry as
  // written to tell src="a.mp3"/ from a value that really ends so.
  const TStringList& properties = Tag.Properties();
  for (int i = 0; i < properties.Count(); ++i) {
    const String& entry = properties[i];
    const size_t equals = entry.find(u'=');
    if (equals == String::npos || !SameText(StringView(entry).substr(0, equals), Name)) continue;
    const StringView raw = StringView(entry).substr(equals + 1);
    if (raw.size() >= 3 && raw.front() == u'"' && EndsWith(raw, u"\"/")) return String(raw.substr(1, raw.size() - 3));
    break;
  }
  return Tag.ReadString(Name, u"");
}

String TitleNameText(StringView Text) {
  constexpr StringView kUnfit = u" \u00A0?\":/\\*<>&";
  String name(Text);
  for (char16_t& c : name)
    if (kUnfit.find(c) != StringView::npos) c = u'_';
  return name;
}

}  // namespace trelmo
