// Player-safe names from section titles.
#include "app/PlayerNames.h"

#include <algorithm>

#include "app/Transliteration.h"

namespace trelmo {

bool IsPlayerSafeChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.' || c == u'(' || c == u')';
}

TNameScript NameScriptFor(StringView Language, bool HasKana) {
  // The primary subtag: "ja" of "ja-JP", "jpn" of "jpn_JP".
  const StringView primary = Language.substr(0, std::min(Language.find_first_of(u"-_"), Language.size()));
  if (SameText(primary, u"ja") || SameText(primary, u"jpn")) return TNameScript::Japanese;
  if (SameText(primary, u"ru") || SameText(primary, u"rus")) return TNameScript::Russian;
  if (primary.empty() && HasKana) return TNameScript::Japanese;
  return TNameScript::General;
}

bool HoldsKana(StringView Text) {
  for (const char16_t c : Text)
    if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D)) return true;
  return false;
}

String PlayerSafeText(StringView Title, TNameScript Script) {
  const String ascii = TransliterateToAscii(Title, Script);
  String result;
  result.reserve(ascii.size());
  for (char16_t c : ascii) {
    // An apostrophe splits no word: "Don't" is "Dont", not "Don_t".
    if (c == u'\'' || c == u'`' || c == 0x2019 || c == 0x02BC) continue;
    if (!IsPlayerSafeChar(c)) c = u'_';
    // No "_" at the start, and one for a run.
    if (c == u'_' && (result.empty() || result.back() == u'_')) continue;
    result.push_back(c);
  }
  // A "_" at the end would run into the renamer's collision marks, a "."
  // into the extension's.
  while (!result.empty() && (result.back() == u'_' || result.back() == u'.')) result.pop_back();
  return result;
}

String AsciiText(StringView Text, TNameScript Script) {
  const String ascii = TransliterateToAscii(Text, Script);
  String result;
  result.reserve(ascii.size());
  for (char16_t c : ascii) {
    if (c < 0x20) c = u' ';
    // What has no ASCII form stays out: a stand-in would be shown, or
    // read out, as if it were part of the title.
    if (c > 0x7E) continue;
    if (c == u' ' && (result.empty() || result.back() == u' ')) continue;
    result.push_back(c);
  }
  while (!result.empty() && result.back() == u' ') result.pop_back();
  return result;
}

String PlayerSafeTitle(StringView Title, size_t Limit, TNameScript Script) {
  String text = PlayerSafeText(Title, Script);
  if (text.size() <= Limit) return text;
  // A "_" right behind the limit ends a whole word as well.
  const size_t cut = text.rfind(u'_', Limit);
  text.resize(cut != String::npos && cut > 0 ? cut : Limit);
  // Cut at the limit, a word may end in "_" (never two: runs are one) or ".".
  while (!text.empty() && (text.back() == u'_' || text.back() == u'.')) text.pop_back();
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

String PlayerSafeFileName(StringView Number, StringView Title, size_t CollisionMarks, TNameScript Script,
                          StringView Extension) {
  // The number, the "_" before the title, the marks and the extension are
  // never cut.
  const size_t fixed = Number.size() + 1 + CollisionMarks + Extension.size();
  const String title = fixed < kPlayerNameLimit ? PlayerSafeTitle(Title, kPlayerNameLimit - fixed, Script) : String();
  String name(Number);
  if (!title.empty()) name += u"_" + title;
  name.append(CollisionMarks, u'_');
  name += Extension;
  return name;
}

}  // namespace trelmo
