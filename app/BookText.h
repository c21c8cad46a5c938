// What the renamer and the playlist both take from the book's markup and
// turn into file names, kept in one place so that the two never disagree.
#pragma once

#include <optional>

#include "html/HTMLObjs.h"
#include "platform/Strings.h"

namespace trelmo {

// A property as written; an XML empty-element "/" glued to the closing
// double quote (src="a.mp3"/>) is not part of it. Empty when the tag has
// none.
std::optional<String> TagAttribute(const TTagObject& Tag, StringView Name);

// Unicode general category Cf: bidirectional controls, zero-width
// joiners, the soft hyphen, the byte-order mark and the like.
bool IsFormatCharacter(char32_t c);

// The title rules of a file name: each character a FAT or NTFS volume
// cannot hold, "&" (which players and playlists tend to mangle), "#" and
// "%" (which a SMIL reference cannot carry as they are) and blanks (a
// no-break space would stay invisible in the name) becomes "_"; format
// characters (IsFormatCharacter) are left out.
String TitleNameText(StringView Text);

// A heading as players and the console show it: every run of blanks, tabs
// and line breaks (a heading that spans two lines of the NCC file) one
// blank, none at either end.
String HeadingText(StringView Title);

}  // namespace trelmo
