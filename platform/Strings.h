// Text as the program sees it: UTF-16 code units, with the run-time helpers
// (trimming, case, formatting, number conversion) the rest of the code uses.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace trelmo {

using String = std::u16string;
using StringView = std::u16string_view;

// Conversions at the edges. An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(StringView text);
// Lenient decoding for names coming from the system (arguments, directory
// entries): invalid sequences become U+FFFD.
String FromUtf8(std::string_view bytes);
// Strict decoding: false on any invalid sequence, `out` is then unspecified.
bool TryDecodeUtf8(std::string_view bytes, String& out);
// For ASCII literals in code ("Lade ..."), never for outside data.
String FromAscii(std::string_view ascii);

// Removes every code unit up to U+0020 at the ends.
String Trim(StringView text);
String TrimLeft(StringView text);
String TrimRight(StringView text);

// ASCII-only case: a-z <-> A-Z, nothing else touched.
constexpr char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
constexpr char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
String UpperCase(StringView text);
String LowerCase(StringView text);
// ASCII-only comparison (a-z equal to A-Z); 0 when equal.
int CompareText(StringView a, StringView b);
bool SameText(StringView a, StringView b);

// Locale-aware case ("by the user's locale"): Unicode simple case mapping,
// one code unit in, one out; surrogate units unchanged.
char16_t AnsiUpperChar(char16_t c);
String AnsiUpperCase(StringView text);
bool AnsiSameText(StringView a, StringView b);

// "%s" and "%d" are both filled, in order, from `args`; "%%" gives "%".
String Format(StringView format, std::initializer_list<StringView> args);

String IntToStr(int64_t value);
// The run-time integer conversion: leading blanks, optional sign, decimal
// digits or hex after "$", "x", "X", "0x", "0X"; nothing may follow; the
// value must fit in 32 bits signed.
bool TryStrToInt(StringView text, int32_t& value);
int32_t StrToIntDef(StringView text, int32_t fallback);

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  std::array<String, 7> ShortDayNames;    // Sunday first, as on Windows
  std::array<String, 7> LongDayNames;
  std::array<String, 12> ShortMonthNames;
  std::array<String, 12> LongMonthNames;
};

// The process-wide default settings. Filled from the user's locale
// (LC_TIME, LC_NUMERIC) by InitFormatSettings, before anything else runs.
TFormatSettings& FormatSettings();
void InitFormatSettings();

// Floating-point conversion under `settings.DecimalSeparator`; raises
// EConvertError "'%s' ist kein gültiger Gleitkommawert" on failure.
double StrToFloat(StringView text, const TFormatSettings& settings);
bool TryStrToFloat(StringView text, double& value, const TFormatSettings& settings);
// General format with 15 significant digits (as "%.15g", trailing zeros
// dropped) using the separator of `settings`.
String FloatToStr(double value, const TFormatSettings& settings);

}  // namespace trelmo
