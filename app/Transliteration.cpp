// ICU's rule-based transforms. Each transliterator is built once: the rules
// are compiled from ICU's data, which costs far more than a title.
#include "app/Transliteration.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>
#include <string>

namespace trelmo {

namespace {

// "de-ASCII" before the general transforms, which would make ä a plain a;
// "NFC" first so that a decomposed umlaut (a + U+0308) is one too.
constexpr char16_t kGeneralTransforms[] = u"NFC; de-ASCII; Any-Latin; Latin-ASCII";
// NFKC makes half-width katakana full width. The kanji are gone by the
// time these run (JapaneseWithoutKanji), so no Mandarin reading is left.
constexpr char16_t kJapaneseTransforms[] = u"NFKC; Hiragana-Latin; Katakana-Latin; Any-Latin; Latin-ASCII";
// The primes BGN/PCGN writes for the soft and hard signs would become
// quotes in ASCII; a file name is better without them.
constexpr char16_t kRussianTransforms[] = u"NFC; Russian-Latin/BGN; [\u02B9\u02BA] Remove; Any-Latin; Latin-ASCII";

std::unique_ptr<icu::Transliterator> MakeTransliterator(const char16_t* Transforms) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> made(
      icu::Transliterator::createInstance(icu::UnicodeString(Transforms), UTRANS_FORWARD, status));
  if (U_FAILURE(status)) made.reset();
  return made;
}

icu::Transliterator* AsciiTransliterator(TNameScript Script) {
  static const std::unique_ptr<icu::Transliterator> general = MakeTransliterator(kGeneralTransforms);
  static const std::unique_ptr<icu::Transliterator> japanese = MakeTransliterator(kJapaneseTransforms);
  static const std::unique_ptr<icu::Transliterator> russian = MakeTransliterator(kRussianTransforms);
  switch (Script) {
    case TNameScript::Japanese: return japanese ? japanese.get() : general.get();
    case TNameScript::Russian: return russian ? russian.get() : general.get();
    case TNameScript::General: break;
  }
  return general.get();
}

bool IsHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF) || c == 0x3005 || c == 0x3006;  // 々 and 〆 stand for kanji
}

// The value of a kanji digit, -1 for none.
int KanjiDigit(char16_t c) {
  constexpr char16_t kDigits[] = u"〇一二三四五六七八九";
  for (int d = 0; d < 10; ++d)
    if (kDigits[d] == c) return d;
  if (c == u'零') return 0;
  return -1;
}

// 十 百 千 multiply the digit before them; 万 closes a group of four places.
int KanjiPlace(char16_t c) { return c == u'十' ? 10 : c == u'百' ? 100 : c == u'千' ? 1000 : c == u'万' ? 10000 : 0; }

bool IsKanjiNumeral(char16_t c) { return KanjiDigit(c) >= 0 || KanjiPlace(c) != 0; }

// A run of kanji numerals as a number: "十二" 12, "二十" 20, "百五" 105, and
// digits without places read one by one, as years are written ("二〇二六").
uint64_t KanjiNumber(StringView Run) {
  uint64_t total = 0, group = 0, digit = 0;
  bool places = false, pending = false;
  for (const char16_t c : Run) {
    const int place = KanjiPlace(c);
    if (place == 10000) {
      total += (group + digit) * 10000;
      group = digit = 0;
      pending = false;
      places = true;
    } else if (place != 0) {
      group += (pending ? digit : 1) * static_cast<uint64_t>(place);
      digit = 0;
      pending = false;
      places = true;
    } else {
      digit = places || !pending ? static_cast<uint64_t>(KanjiDigit(c)) : digit * 10 + static_cast<uint64_t>(KanjiDigit(c));
      pending = true;
    }
    // A title is no ledger: a run too long to be a chapter number stops
    // growing instead of wrapping around.
    if (total > 1'000'000'000'000ULL) break;
  }
  return total + group + digit;
}

// Kanji numerals as digits, every other kanji a blank (its reading cannot
// be told from the character alone, and a Mandarin one is wrong).
String JapaneseWithoutKanji(StringView Text) {
  String result;
  result.reserve(Text.size());
  for (size_t at = 0; at < Text.size();) {
    if (IsKanjiNumeral(Text[at])) {
      size_t end = at;
      while (end < Text.size() && IsKanjiNumeral(Text[end])) ++end;
      for (const char c : std::to_string(KanjiNumber(Text.substr(at, end - at)))) result.push_back(static_cast<char16_t>(c));
      result.push_back(u' ');
      at = end;
      continue;
    }
    char32_t c = Text[at];
    size_t width = 1;
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < Text.size() && Text[at + 1] >= 0xDC00 && Text[at + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[at + 1] - 0xDC00);
      width = 2;
    }
    if (IsHan(c)) {
      result.push_back(u' ');
    } else {
      // A number glued to the kana after it stays a word of its own.
      if (!result.empty() && result.back() >= u'0' && result.back() <= u'9') result.push_back(u' ');
      result.append(Text.substr(at, width));
    }
    at += width;
  }
  return result;
}

}  // namespace

bool TransliterationAvailable() { return AsciiTransliterator(TNameScript::General) != nullptr; }

String TransliterateToAscii(StringView Text, TNameScript Script) {
  icu::Transliterator* transliterator = AsciiTransliterator(Script);
  if (transliterator == nullptr) return String(Text);
  const String japanese = Script == TNameScript::Japanese ? JapaneseWithoutKanji(Text) : String();
  if (Script == TNameScript::Japanese) Text = japanese;
  icu::UnicodeString text(Text.data(), static_cast<int32_t>(Text.size()));
  transliterator->transliterate(text);
  return String(text.getBuffer(), static_cast<size_t>(text.length()));
}

}  // namespace trelmo
