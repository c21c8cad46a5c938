// Upper case from ICU, whatever the process locale says.
#include "platform/UnicodeCase.h"

#include <unicode/uchar.h>

namespace trelmo {

char16_t SystemUpperChar(char16_t c) {
  const UChar32 up = u_toupper(static_cast<UChar32>(c));
  // One unit in, one unit out: a mapping outside the BMP is not taken.
  if (up < 0 || up > 0xFFFF) return c;
  return static_cast<char16_t>(up);
}

}  // namespace trelmo
