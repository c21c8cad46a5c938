// The simple upper-case mapping behind AnsiUpperChar. Linux asks ICU;
// Windows has no ICU build, so it reads a table generated from ICU and
// committed beside this header. A test on Linux holds the two together.
#pragma once

#include "platform/Strings.h"

namespace trelmo {

// The platform's mapping of one BMP code unit outside ASCII and outside
// the surrogates; the unit itself when it has no single-unit upper case.
char16_t SystemUpperChar(char16_t c);

// The generated table's answer for any code unit (the unit itself when the
// table holds no entry for it).
char16_t TableUpperChar(char16_t c);

}  // namespace trelmo
