// Upper case from the table generated from ICU, so a book gets the same
// names on Windows as on Linux (CharUpperW follows the Windows version's
// own, older tables).
#include "platform/UnicodeCase.h"

namespace trelmo {

char16_t SystemUpperChar(char16_t c) { return TableUpperChar(c); }

}  // namespace trelmo
