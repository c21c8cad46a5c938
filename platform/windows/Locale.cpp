// The process-wide format settings from the user's locale
// (GetLocaleInfoEx with the user's default locale).
#include <iterator>

#include "platform/Strings.h"

#include "platform/windows/Win32.h"

namespace trelmo {

namespace {

// Empty when the locale does not answer; the caller keeps its default then.
String LocaleText(LCTYPE type) {
  wchar_t buffer[128];
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, static_cast<int>(std::size(buffer)));
  if (n <= 1) return String();
  return String(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n - 1));
}

void Take(LCTYPE type, String& target) {
  String value = LocaleText(type);
  if (!value.empty()) target = std::move(value);
}

}  // namespace

void InitFormatSettings() {
  TFormatSettings& s = FormatSettings();
  // Windows counts the days from Monday; the settings, like the run-time
  // library, from Sunday.
  static constexpr LCTYPE kShortDays[7] = {LOCALE_SABBREVDAYNAME7, LOCALE_SABBREVDAYNAME1, LOCALE_SABBREVDAYNAME2,
                                           LOCALE_SABBREVDAYNAME3, LOCALE_SABBREVDAYNAME4, LOCALE_SABBREVDAYNAME5,
                                           LOCALE_SABBREVDAYNAME6};
  static constexpr LCTYPE kLongDays[7] = {LOCALE_SDAYNAME7, LOCALE_SDAYNAME1, LOCALE_SDAYNAME2, LOCALE_SDAYNAME3,
                                          LOCALE_SDAYNAME4, LOCALE_SDAYNAME5, LOCALE_SDAYNAME6};
  static constexpr LCTYPE kShortMonths[12] = {
      LOCALE_SABBREVMONTHNAME1, LOCALE_SABBREVMONTHNAME2,  LOCALE_SABBREVMONTHNAME3,  LOCALE_SABBREVMONTHNAME4,
      LOCALE_SABBREVMONTHNAME5, LOCALE_SABBREVMONTHNAME6,  LOCALE_SABBREVMONTHNAME7,  LOCALE_SABBREVMONTHNAME8,
      LOCALE_SABBREVMONTHNAME9, LOCALE_SABBREVMONTHNAME10, LOCALE_SABBREVMONTHNAME11, LOCALE_SABBREVMONTHNAME12};
  static constexpr LCTYPE kLongMonths[12] = {
      LOCALE_SMONTHNAME1, LOCALE_SMONTHNAME2, LOCALE_SMONTHNAME3,  LOCALE_SMONTHNAME4,
      LOCALE_SMONTHNAME5, LOCALE_SMONTHNAME6, LOCALE_SMONTHNAME7,  LOCALE_SMONTHNAME8,
      LOCALE_SMONTHNAME9, LOCALE_SMONTHNAME10, LOCALE_SMONTHNAME11, LOCALE_SMONTHNAME12};
  for (size_t i = 0; i < 7; ++i) {
    Take(kShortDays[i], s.ShortDayNames[i]);
    Take(kLongDays[i], s.LongDayNames[i]);
  }
  for (size_t i = 0; i < 12; ++i) {
    Take(kShortMonths[i], s.ShortMonthNames[i]);
    Take(kLongMonths[i], s.LongMonthNames[i]);
  }
  const String decimal = LocaleText(LOCALE_SDECIMAL);
  if (decimal.size() == 1) s.DecimalSeparator = decimal[0];
  // A multi-unit separator keeps its first unit; an empty one (no grouping)
  // keeps the default.
  const String thousands = LocaleText(LOCALE_STHOUSAND);
  if (!thousands.empty()) s.ThousandSeparator = thousands[0];
}

}  // namespace trelmo
