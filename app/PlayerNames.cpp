// Player-safe names from section titles.
#include "app/PlayerNames.h"

#include <algorithm>

#include "app/Transliteration.h"

namespace trelmo {

bool IsPlayerSafeChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.' || c == u'(' || c == u')';
}

String PlayerSafeText(StringView Title) {
  const String ascii = TransliterateToAscii(Title);
  String result;
  result.reserve(ascii.size());
  for (char16_t c : ascii) {
    if (!IsPlayerSafeChar(c)) c = u'_';
    // No "_" at the start, and one for a run.
    if (c == u'_' && (result.empty() || result.back() == u'_')) continue;
    result.push_back(c);
  }
  // A "_" at the end would run into the renamer's collision marks.
  if (!result.empty() && result.back() == u'_') result.pop_back();
  return result;
}

String PlayerSafeTitle(StringView Title, size_t Limit) {
  String text = PlayerSafeText(Title);
  if (text.size() <= Limit) return text;
  // A "_" right behind the limit ends a whole word as well.
  const size_t cut = text.rfind(u'_', Limit);
  text.resize(cut != String::npos && cut > 0 ? cut : Limit);
  // Cut at the limit, a word may end in "_" (never two: runs are one).
  if (!text.empty() && text.back() == u'_') text.pop_back();
  return text;
}

String RecordingExtension(StringView FileName) {
  const size_t dot = FileName.rfind(u'.');
  const StringView extension = dot == StringView::npos || dot == 0 ? StringView() : FileName.substr(dot);
  const bool plain = extension.size() >= 2 && extension.size() <= kLongestExtension + 1 &&
                     std::all_of(extension.begin() + 1, extension.end(), [](char16_t c) {
                       return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
                     });
  return plain ? String(extension) : String(u".mp3");
}

String PlayerSafeFileName(StringView Number, StringView Title, size_t CollisionMarks, StringView Extension) {
  // The number, the "_" before the title, the marks and the extension are
  // never cut.
  const size_t fixed = Number.size() + 1 + CollisionMarks + Extension.size();
  const String title = fixed < kPlayerNameLimit ? PlayerSafeTitle(Title, kPlayerNameLimit - fixed) : String();
  String name(Number);
  if (!title.empty()) name += u"_" + title;
  name.append(CollisionMarks, u'_');
  name += Extension;
  return name;
}

}  // namespace trelmo
