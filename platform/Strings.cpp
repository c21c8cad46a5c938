// Portable string helpers: UTF conversions, trimming, case, formatting and
// the run-time library's number conversions.
#include "platform/Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/UnicodeCase.h"

namespace trelmo {

namespace {

// Marks what has no valid conversion: ToUtf8 writes it for an unpaired surrogate, and the lenient
// decoder writes one for each byte it has to skip. In UTF-8 it takes three bytes, which the size
// count in ToUtf8 relies on.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes one code point as UTF-8 and returns the place after it.
char* PutUtf8(char* dst, char32_t cp) {
  // Nothing here checks the room left, so the caller must have up to four bytes free at `dst`.
  // U+20AC takes the three-byte branch: 0x2 gives E2, the middle six bits 0x02 give 82, the low
  // six bits 0x2C give AC.
  if (cp < 0x80) {
    *dst++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *dst++ = static_cast<char>(0xC0 | (cp >> 6));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *dst++ = static_cast<char>(0xE0 | (cp >> 12));
    *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *dst++ = static_cast<char>(0xF0 | (cp >> 18));
    *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return dst;
}

// Decodes one well-formed UTF-8 sequence at bytes[i] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF). Returns its length, or 0
// when the bytes there are not a valid sequence.
size_t DecodeOne(std::string_view bytes, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  const size_t rest = bytes.size() - i;
  // Reads without a bounds check, so each branch tests `rest` before it asks for a following byte.
  auto cont = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // C0 and C1 are left out because they could only start overlong forms of ASCII; 80 to BF are
  // continuation bytes and fall through to the 0 at the end.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (rest < 2 || (cont(1) & 0xC0) != 0x80) return 0;
    cp = (char32_t(b0 & 0x1F) << 6) | (cont(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (rest < 3) return 0;
    const unsigned char b1 = cont(1);
    // The second byte carries the limits of the range. After E0 anything below A0 would be an
    // overlong form of a value under U+0800; after ED anything above 9F would give a surrogate,
    // U+D800 or higher.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || (cont(2) & 0xC0) != 0x80) return 0;
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (cont(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (rest < 4) return 0;
    const unsigned char b1 = cont(1);
    // The same narrowing for four bytes: F0 needs 90 or more to reach U+10000, and F4 allows at
    // most 8F, which ends at U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || (cont(2) & 0xC0) != 0x80 || (cont(3) & 0xC0) != 0x80) return 0;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
         (char32_t(cont(2) & 0x3F) << 6) | (cont(3) & 0x3F);
    return 4;
  }
  return 0;
}

// Shared by the strict and the lenient decoder; `strict` stops at the first
// invalid byte and reports it. Writes into a buffer sized for the worst case
// (one unit per byte) and trims it once: large files are decoded here.
bool DecodeUtf8(std::string_view bytes, String& out, bool strict) {
  out.resize(bytes.size());
  char16_t* dst = out.data();
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Markup is mostly ASCII: eight such bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, src + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII. The mask is the same for every
      // byte, so the machine's byte order does not matter.
      if ((word & 0x8080808080808080ull) != 0) break;
      for (int k = 0; k < 8; ++k) dst[k] = src[i + k];
      dst += 8;
      i += 8;
    }
    // The eight-byte loop may have used up the input exactly; without this test the next line
    // would read past the end.
    if (i == n) break;
    // Reached by the ASCII bytes just before a non-ASCII one and by a tail of fewer than eight
    // bytes. After each single byte the fast loop is tried again.
    if (src[i] < 0x80) {
      *dst++ = src[i++];
      continue;
    }
    char32_t cp = 0;
    const size_t len = DecodeOne(bytes, i, cp);
    if (len == 0) {
      if (strict) {
        out.clear();
        return false;
      }
      *dst++ = static_cast<char16_t>(kReplacement);
      // Only one byte is skipped, so a valid character right after a broken sequence is kept: E2
      // 82 41 gives U+FFFD, U+FFFD, "A".
      ++i;
      continue;
    }
    // A four-byte sequence gives two units: never more units than bytes.
    if (cp < 0x10000) {
      *dst++ = static_cast<char16_t>(cp);
    } else {
      // Splits the 20 bits left after the subtraction into two halves. U+1F600 becomes 0xF600,
      // whose high part 0x3D gives D83D and whose low part 0x200 gives DE00.
      cp -= 0x10000;
      *dst++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *dst++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return true;
}

// Covers tab, CR, LF, NUL and the other control characters as well as the space, but not the
// no-break space U+00A0.
bool IsBlank(char16_t c) { return c <= u' '; }

}  // namespace

std::string ToUtf8(StringView text) {
  // Sized exactly first and written through a pointer: most texts here are
  // markup, nearly all ASCII, and a byte appended at a time cost more than
  // the rest of a save.
  const size_t n = text.size();
  // The largest unit tells at once whether the text is ASCII; a maximum
  // over the whole text is one vectorized pass.
  char16_t most = 0;
  for (const char16_t c : text) most = std::max(most, c);
  size_t ascii = 0;
  // A unit of 0x80 or more is known to exist here, so the scan below must stop inside the text and
  // needs no bounds test.
  if (most >= 0x80)
    while (text[ascii] < 0x80) ++ascii;
  else
    ascii = n;
  if (ascii == n) {
    std::string out(n, '\0');
    // Through plain pointers: a store through the string's own operator
    // may change the string for all the compiler knows, which keeps the
    // loop from being vectorized.
    char* dst = out.data();
    const char16_t* src = text.data();
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(src[i]);
    return out;
  }
  size_t size = ascii;
  // This pass only counts. It must sort units into the same lengths as the writing loop below,
  // since that one writes through a bare pointer into a buffer of exactly this size; change both
  // together.
  for (size_t i = ascii; i < n; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      size += 4;
      ++i;
    } else {
      size += 3;  // also U+FFFD for an unpaired surrogate
    }
  }
  std::string out(size, '\0');
  char* dst = out.data();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      *dst++ = static_cast<char>(c);
    } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      // The inverse of the split in DecodeUtf8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600. The extra step of `i` then passes over the low surrogate.
      dst = PutUtf8(dst, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      dst = PutUtf8(dst, kReplacement);
    } else {
      dst = PutUtf8(dst, c);
    }
  }
  return out;
}

String FromUtf8(std::string_view bytes) {
  String out;
  // The result can be ignored, because the lenient mode has no failing path.
  DecodeUtf8(bytes, out, false);
  return out;
}

bool TryDecodeUtf8(std::string_view bytes, String& out) { return DecodeUtf8(bytes, out, true); }

String FromAscii(std::string_view ascii) {
  String out(ascii.size(), u'\0');
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
  // is signed; it would become U+FFxx instead of U+00xx.
  for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii[i]));
  return out;
}

// The string from TrimLeft is a temporary, but it lives until TrimRight has made its own copy, so
// the view on it stays valid.
String Trim(StringView text) { return TrimRight(TrimLeft(text)); }

String TrimLeft(StringView text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return String(text.substr(i));
}

String TrimRight(StringView text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return String(text.substr(0, n));
}

String UpperCase(StringView text) {
  String out(text);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}

String LowerCase(StringView text) {
  String out(text);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}

int CompareText(StringView a, StringView b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = AsciiUpper(a[i]);
    const int cb = AsciiUpper(b[i]);
    // Only the sign is meaningful to a caller, as the size is a distance between code units.
    // Letters compare in upper case, so "_" (0x5F) sorts after "a", which counts as 0x41.
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  // With equal beginnings the shorter text comes first: "ab" before "abc".
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

char16_t AnsiUpperChar(char16_t c) {
  if (c < 0x80) return AsciiUpper(c);
  // Half of a pair has no case of its own, and SystemUpperChar is declared for units outside the
  // surrogates only.
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return c;
  return SystemUpperChar(c);
}

String AnsiUpperCase(StringView text) {
  String out(text);
  for (auto& c : out) c = AnsiUpperChar(c);
  return out;
}

bool AnsiSameText(StringView a, StringView b) {
  // Comparing lengths first is valid because the mapping turns one unit into one unit; a text can
  // therefore never equal one of another length, such as "ß" and "SS".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && AnsiUpperChar(a[i]) != AnsiUpperChar(b[i])) return false;
  return true;
}

String Format(StringView format, std::initializer_list<StringView> args) {
  String out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    // A "%" at the very end, or before any character other than "%", "s" or "d", is copied as it
    // stands: "50%" stays "50%". Arguments left over at the end are ignored.
    if (c == u'%' && i + 1 < format.size()) {
      const char16_t conversion = format[i + 1];
      if (conversion == u'%') {
        out.push_back(u'%');
        ++i;
        continue;
      }
      // Both conversions insert the argument's text unchanged, so a number must already be a
      // string, for example from IntToStr.
      if (conversion == u's' || conversion == u'd') {
        if (next == args.end()) {
          // The run-time library refuses a format with too few arguments
          // rather than printing a half-filled message.
          throw EConvertError(u"Format '" + String(format) + u"' ungültig oder nicht kompatibel mit Argument");
        }
        out.append(*next);
        ++next;
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

String IntToStr(int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room. No NUL is written; the length comes from the returned pointer.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return FromAscii(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

bool TryStrToInt(StringView text, int32_t& value) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  // The sign comes before the hex prefix: "-$10" is -16, while "$-10" is refused at the digit
  // loop.
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  unsigned base = 10;
  if (i < n && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Refuses an empty text, a lone sign and a prefix without digits, such as "$" or "0x".
  if (i >= n) return false;
  // The magnitude may reach 2^31 only for a negative value.
  const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<unsigned>(c - u'0');
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = static_cast<unsigned>(c - u'a' + 10);
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = static_cast<unsigned>(c - u'A' + 10);
    } else {
      return false;
    }
    magnitude = magnitude * base + digit;
    // Checking after every digit keeps the magnitude within 2^31 before the next multiplication,
    // so the 64-bit value cannot overflow however long the text is. "2147483648" fails here,
    // "-2147483648" passes.
    if (magnitude > limit) return false;
  }
  // Negated in 64 bits, since 2^31 itself does not fit in an int32_t. `value` is written only on
  // success.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

int32_t StrToIntDef(StringView text, int32_t fallback) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}

TFormatSettings& FormatSettings() {
  // Built on the first call and shared from then on. Callers get a reference to the one object, so
  // a change made through it is seen by all later readers. The separators keep the defaults of the
  // struct.
  static TFormatSettings settings = [] {
    TFormatSettings s;
    s.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    s.LongDayNames = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
    s.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    s.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                        u"July",    u"August",   u"September", u"October", u"November", u"December"};
    return s;
  }();
  return settings;
}

bool TryStrToFloat(StringView text, double& value, const TFormatSettings& settings) {
  size_t i = 0;
  size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;
  while (n > i && text[n - 1] == u' ') --n;
  // Rebuilt in the C form ('.') so the conversion never depends on the
  // C library's locale.
  std::string ascii;
  ascii.reserve(n - i);
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    // A leading plus is dropped because std::from_chars does not accept one; in the exponent it
    // does, so there the sign is copied.
    if (text[i] == u'-') ascii.push_back('-');
    ++i;
  }
  size_t digits = 0;
  while (i < n && text[i] >= u'0' && text[i] <= u'9') {
    ascii.push_back(static_cast<char>(text[i++]));
    ++digits;
  }
  if (i < n && text[i] == settings.DecimalSeparator) {
    ascii.push_back('.');
    ++i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
      ascii.push_back(static_cast<char>(text[i++]));
      ++digits;
    }
  }
  // Digits on both sides of the separator count together: "5." and ".5" pass, "." alone does not.
  if (digits == 0) return false;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ascii.push_back('e');
    ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ascii.push_back(static_cast<char>(text[i++]));
    size_t expDigits = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
      ascii.push_back(static_cast<char>(text[i++]));
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  // Any character left over fails the conversion. That includes thousand separators, which are not
  // skipped: "1,234" is refused when the decimal separator is ".".
  if (i != n) return false;
  double result = 0;
  const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
  // Also catches well-formed numbers outside the range of a double, such as "1E999".
  if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size()) return false;
  value = result;
  return true;
}

double StrToFloat(StringView text, const TFormatSettings& settings) {
  double value = 0;
  if (!TryStrToFloat(text, value, settings))
    throw EConvertError(Format(u"'%s' ist kein gültiger Gleitkommawert", {text}));
  return value;
}

String FloatToStr(double value, const TFormatSettings& settings) {
  // These names are for output only: TryStrToFloat finds no digits in them and refuses them.
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  const std::string_view raw(buf, static_cast<size_t>(res.ptr - buf));
  // The run-time library writes exponents as "1E20" / "1E-5".
  String out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '.') {
      out.push_back(settings.DecimalSeparator);
    } else if (c == 'e') {
      out.push_back(u'E');
      // std::to_chars writes at least two exponent digits and always a sign. The plus and the
      // leading zeros are dropped here, the last digit is always kept: "1e+20" becomes "1E20",
      // "1e-05" becomes "1E-5".
      size_t k = i + 1;
      if (k < raw.size() && raw[k] == '-') out.push_back(u'-');
      if (k < raw.size() && (raw[k] == '+' || raw[k] == '-')) ++k;
      while (k + 1 < raw.size() && raw[k] == '0') ++k;
      for (; k < raw.size(); ++k) out.push_back(static_cast<char16_t>(raw[k]));
      // The inner loop has already copied the rest of the text, so the outer one must not go on.
      break;
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace trelmo
