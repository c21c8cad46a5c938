// Titles written in plain ASCII letters for players that show nothing
// else, by ICU's transliterator (on Windows an ICU built from the same
// Debian source as Linux's, so both give the same names).
#pragma once

#include "platform/Strings.h"

namespace trelmo {

// False where this build cannot transliterate (no ICU, or its data lacks
// the transforms); TransliterateToAscii then gives the text back as it is.
bool TransliterationAvailable();

// The script rules a book's language asks for. ICU's general transform
// reads every Han character in Mandarin and Cyrillic by an older scheme;
// a Japanese or Russian reader expects neither.
enum class TNameScript { General, Japanese, Russian };

// German letters first (ä ae, ö oe, ü ue, ß ss; Ä Ae before a small letter,
// AE in a word of capitals), then every other script into Latin letters
// and those into ASCII. What has no ASCII form (€, ①) stays as it is, for
// the caller to replace.
// Japanese: kana in Hepburn romaji, kanji numerals as digits, every other
// kanji left out. Russian: the BGN/PCGN romanization ("Начало" Nachalo).
String TransliterateToAscii(StringView Text, TNameScript Script = TNameScript::General);

}  // namespace trelmo
