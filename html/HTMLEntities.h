// Character references of HTML 4 text ("&auml;", "&#228;", "&#xE4;").
#pragma once

#include "platform/Strings.h"

namespace trelmo {

// Replaces every well-formed character reference by its character, one
// pass: the 252 named references of HTML 4 and XML's "&apos;" (names are
// case-sensitive), decimal "&#NNN;" and hexadecimal "&#xHHH;". The ";" is
// required. Unknown names, missing ";", and numbers that are no Unicode
// scalar value (0, surrogates, above U+10FFFF) stay as written.
String DecodeCharacterReferences(StringView text);

// The character of a named reference without "&" and ";", or 0 when the
// name is not known.
char32_t LookupCharacterEntity(StringView name);

}  // namespace trelmo
