// The Windows build: no ICU for mingw in Debian, so no transliteration.
// Upper case has a generated table there; a table of every script's
// transliteration would be far larger and would still lack ICU's rules
// that look at the neighbouring letters (Ä as Ae or AE).
#include "app/Transliteration.h"

namespace trelmo {

bool TransliterationAvailable() { return false; }

String TransliterateToAscii(StringView Text, TNameScript) { return String(Text); }

}  // namespace trelmo
