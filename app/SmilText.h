// The text work of a rename: the parts of the book's references, the
// section titles as names take them, the audio source a SMIL file names,
// and the rewrite of a SMIL file's quoted names in its own encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/RenamePlan.h"
#include "html/HTMLObjs.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {

// The file part of an href: the first run of characters other than "#".
String HrefFilePart(StringView Href);
// True when a reference taken from the book is absolute or climbs out of
// the NCC file's directory with "..".
bool ReachesOutsideBook(StringView Reference);
// A section title as the file name takes it: character references decoded,
// blanks, control characters and no-break spaces trimmed at both ends, and
// each run of white space that holds a line break or tab one blank.
String CleanTitle(StringView RawText);
// The "src" of an audio tag; an XML empty-element "/" glued to the closing
// double quote (src="a.mp3"/>) is not part of it.
String AudioSource(const TTagObject& Tag);
// The source of the first audio tag that navigation from the start of the
// document reaches (AudioSource of it); "" when there is none. `AudioTag`,
// when given, receives that tag's text.
String FirstAudioSource(const String& Text, String* AudioTag = nullptr);
// The same by a load of the whole text up to that tag.
String FirstAudioSourceByParsing(const String& Text, String* AudioTag = nullptr);
// The same by a scan of the text (ScanForTag) that makes only the audio
// tag; nothing, and `AudioTag` untouched, when the scan is unsure.
std::optional<String> FirstAudioSourceByScanning(const String& Text, String* AudioTag = nullptr);
// FirstAudioSource of `Text` with every `"OldName"` replaced by
// `"NewName"`. `AudioTag` is the text FirstAudioSource gave for `Text`:
// when both names are inert text (IsInertText) only that tag is read
// again.
String RewrittenAudioSource(const String& Text, const String& AudioTag, const String& OldName,
                            const String& NewName);
// Every occurrence, left to right, never overlapping; exact comparison.
String ReplaceAll(StringView Text, StringView Search, StringView Replacement);
// "1.000.000": a "." before every group of three digits from the right.
String GroupThousands(int64_t Count);

// Prepares the new content of a SMIL file read for a rename: every quoted
// spelling in `searches` becomes `replacement`. Refuses (ESmilRefused) a
// file the string list would save cut short (a NUL ends its text) and a
// new name its encoding cannot hold; both before anything is renamed.
// `decoded` is the text of `bytes` when the caller has it already.
// `holdsOldName` tells whether any spelling was found.
TSmilEdit PrepareSmilEdit(const String& path, std::string bytes, const TTextFile* decoded,
                          const std::vector<String>& searches, const String& replacement, const String& newName,
                          bool& holdsOldName);

}  // namespace trelmo
