// The process-wide format settings from the user's locale. The names are
// read through a locale object of their own (newlocale/nl_langinfo_l), so
// the C library's global locale stays "C" and no conversion elsewhere
// changes with LANG.
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/Strings.h"

namespace trelmo {

namespace {

// nl_langinfo_l answers in the locale's own character set.
String FromLocaleText(const char* text, bool utf8) {
  if (text == nullptr) return String();
  const std::string_view bytes(text);
  if (utf8) return FromUtf8(bytes);
  // Legacy 8-bit locales (de_DE ISO-8859-1/-15): Latin-1 covers the umlauts.
  String out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

void FillNames(TFormatSettings& s, locale_t time) {
  const char* codeset = nl_langinfo_l(CODESET, time);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  auto take = [&](nl_item item, String& target) {
    String value = FromLocaleText(nl_langinfo_l(item, time), utf8);
    if (!value.empty()) target = std::move(value);
  };
  for (int i = 0; i < 7; ++i) {
    take(static_cast<nl_item>(ABDAY_1 + i), s.ShortDayNames[static_cast<size_t>(i)]);
    take(static_cast<nl_item>(DAY_1 + i), s.LongDayNames[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < 12; ++i) {
    take(static_cast<nl_item>(ABMON_1 + i), s.ShortMonthNames[static_cast<size_t>(i)]);
    take(static_cast<nl_item>(MON_1 + i), s.LongMonthNames[static_cast<size_t>(i)]);
  }
}

void FillSeparators(TFormatSettings& s, locale_t numeric) {
  const char* codeset = nl_langinfo_l(CODESET, numeric);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  const String radix = FromLocaleText(nl_langinfo_l(RADIXCHAR, numeric), utf8);
  if (radix.size() == 1) s.DecimalSeparator = radix[0];
  const String thousands = FromLocaleText(nl_langinfo_l(THOUSEP, numeric), utf8);
  // A multi-unit separator (some locales use U+202F) keeps its first unit.
  if (!thousands.empty()) s.ThousandSeparator = thousands[0];
}

}  // namespace

void InitFormatSettings() {
  TFormatSettings& s = FormatSettings();
  // Each category on its own, so a broken LC_NUMERIC does not cost the
  // names and the other way round; an unknown locale keeps the defaults.
  if (locale_t time = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    FillNames(s, time);
    freelocale(time);
  }
  if (locale_t numeric = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    FillSeparators(s, numeric);
    freelocale(numeric);
  }
}

}  // namespace trelmo
