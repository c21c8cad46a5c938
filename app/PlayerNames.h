// File names for plain MP3 players: ASCII letters, digits and a few marks
// only, at most 64 characters, as producers of talking books keep them,
// because many players show other names wrongly or not at all.
#pragma once

#include <cstddef>

#include "app/Transliteration.h"
#include "platform/Strings.h"

namespace trelmo {

// The longest name, number and extension included.
constexpr size_t kPlayerNameLimit = 64;

// A-Z, a-z, 0-9, "-", "_", ".", "(" and ")".
bool IsPlayerSafeChar(char16_t c);

// The script rules for a book's names, from its language code
// (dc:language: "ja", "ja-JP", "jpn", "ru", "rus", any letter case);
// `HasKana` says whether its titles hold kana, which marks a Japanese book
// that names no language.
TNameScript NameScriptFor(StringView Language, bool HasKana);

// Hiragana, katakana (full and half width) and their marks.
bool HoldsKana(StringView Text);

// The title in those characters: transliterated to ASCII
// (TransliterateToAscii), apostrophes left out ("Dont"), every other
// character "_", a run of "_" one "_", and no "_" at either end nor "." at
// its end (a name would end in "..mp3"). Not cut; empty when nothing is
// left.
String PlayerSafeText(StringView Title, TNameScript Script = TNameScript::General);

// The text for an ASCII playlist or tag: transliterated
// (TransliterateToAscii), a control character (tab, line end) a blank,
// every character beyond ASCII left out, runs of blanks one blank, none
// at either end.
String AsciiText(StringView Text, TNameScript Script = TNameScript::General);

// PlayerSafeText cut to at most `Limit` characters: at the last "_" within
// the limit (that "_" goes too), or at the limit where there is none.
String PlayerSafeTitle(StringView Title, size_t Limit, TNameScript Script = TNameScript::General);

// The name "<number>_<title><extension>", with `CollisionMarks` times "_"
// before the extension for the renamer's collision test (it asks again
// with one more mark for each name taken), the title cut so that the whole
// name stays within kPlayerNameLimit. The number is never cut; when nothing
// of the title is left (or fits) the name is the number alone ("007.mp3").
String PlayerSafeFileName(StringView Number, StringView Title, size_t CollisionMarks = 0,
                          TNameScript Script = TNameScript::General, StringView Extension = u".mp3");

// The longest extension RecordingExtension takes, "." not counted.
constexpr size_t kLongestExtension = 8;

// The extension a recording keeps, "." included and letter case as it is:
// the part from the last "." on when it is ASCII letters and digits only
// (at most kLongestExtension); ".mp3" for a name without one, or with one
// that is no plain extension (the value of src='a.mp3' in single quotes
// is "'a.mp3'").
String RecordingExtension(StringView FileName);

}  // namespace trelmo
