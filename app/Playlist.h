// The book as one playlist for players that play M3U lists: the MP3 files
// in reading order with each file's length and heading, and what it is
// made from (the NCC file's meta data, the clip times of the SMIL files).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/HTMLParser.h"
#include "platform/FileSystem.h"
#include "app/Transliteration.h"
#include "platform/Strings.h"

namespace trelmo {

// The content of the first <meta name="`Name`" content="..."> of a loaded
// document (name compared with ASCII letters folded), character references
// decoded, blanks trimmed; empty when there is none. Does not move the
// document's navigation.
String MetaContent(const THTMLObject& Document, StringView Name);
// "dc:title" and "dc:creator" of the NCC file.
String BookTitle(const THTMLObject& Ncc);
String BookCreator(const THTMLObject& Ncc);
// The year of "dc:date" ("2008-07-08", "2008"): its first four characters
// when they are digits, else empty.
String BookYear(const THTMLObject& Ncc);
// "n/N" from "ncc:setInfo" ("2 of 3") for a book of several volumes;
// empty for a book of one volume or a value that says neither.
String BookVolume(const THTMLObject& Ncc);
// The script rules for the book's player names: from "dc:language", or
// Japanese where it names none and the NCC file's text holds kana.
TNameScript BookNameScript(const THTMLObject& Ncc);

// A SMIL clock value in seconds: "npt=" is optional; a full or partial
// clock ("1:02:03.5", "02:03.5") or a number with an optional unit ("h",
// "min", "s", "ms"; seconds without one). Empty for anything else
// ("smpte=...", "abc", a missing number).
std::optional<double> ParseClockValue(StringView Text);

// The length of one MP3 file as the SMIL files give it.
struct TAudioLength {
  // (clip-begin, clip-end) of each clip, in seconds.
  std::vector<std::pair<double, double>> Clips;
  // False once a clip of the file has no usable clip-begin and clip-end
  // (it plays the whole file, whose length the SMIL file does not say).
  bool Known = true;
  // The time the clips cover together: a stretch that several clips play
  // (a note read from two places) counts once.
  double Seconds() const;
};
// Adds every audio clip of one SMIL file to the clips of its "src", as
// written there.
void AddClipLengths(const String& SmilText, std::map<String, TAudioLength>& Lengths);

// The "src" of every audio element of one SMIL file, as written there, in
// the order they play, each once.
std::vector<String> AudioSourcesInOrder(const String& SmilText);

// One section's MP3 file, in reading order.
struct TPlaylistEntry {
  // Relative to the playlist (the NCC file's folder): the bare name.
  String FileName;
  String Heading;
  // The whole file's length; empty when it is not known.
  std::optional<double> Seconds;
};

// "<title>.m3u8": the title with the characters a FAT or NTFS volume
// cannot hold (and "&" and no-break spaces) as "_", like the renamer's
// title names; with `PlayerSafe` the title made by PlayerSafeTitle, the
// whole name at most kPlayerNameLimit characters. "playlist.m3u8" when
// the book has no title (or nothing of it is left), or when the name is
// one Windows cannot open: a device name such as "nul.m3u8", one of dots,
// blanks and "_" only, or any other IsValidFileName refuses.
String PlaylistFileName(StringView BookTitle, bool PlayerSafe = false, TNameScript Script = TNameScript::General);

// The name of the ASCII playlist beside the playlist `PlaylistName`
// ("<title>.m3u8"): the same base name with ".m3u".
String AsciiPlaylistFileName(StringView PlaylistName);

// The playlist: UTF-8 without a byte-order mark, CR LF line ends,
// "#EXTM3U", then for each file "#EXTINF:<seconds>,<heading>" (seconds
// rounded, -1 when not known; the heading's white space one blank, as HeadingText makes it) and the
// file's name. A file that several sections share stands once, at its
// first place, with that place's heading and seconds. With `Ascii` the
// headings are made ASCII by AsciiText (the names are left as they are:
// changed, they would name no file).
std::string PlaylistBytes(const std::vector<TPlaylistEntry>& Entries, bool Ascii = false,
                          TNameScript Script = TNameScript::General);

// Writes `Bytes` to `Path` with an atomic replace, unless the file already
// holds exactly these bytes. True when it wrote. Raises as
// ReplaceFileAtomically does.
bool WriteFileIfChanged(TFileSystem& FileSystem, const String& Path, std::string_view Bytes);

}  // namespace trelmo
