// Titles written in plain ASCII letters for players that show nothing
// else. Linux asks ICU's transliterator; the Windows build has no ICU (see
// app/nolib/Transliteration.cpp) and says so through
// TransliterationAvailable.
#pragma once

#include "platform/Strings.h"

namespace trelmo {

// False where this build cannot transliterate (no ICU, or its data lacks
// the transforms); TransliterateToAscii then gives the text back as it is.
bool TransliterationAvailable();

// German letters first (ä ae, ö oe, ü ue, ß ss; Ä Ae before a small letter,
// AE in a word of capitals), then every other script into Latin letters
// and those into ASCII. What has no ASCII form (€, ①) stays as it is, for
// the caller to replace.
String TransliterateToAscii(StringView Text);

}  // namespace trelmo
