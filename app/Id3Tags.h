// ID3v2.3 tags for players that sort and show by tags (older ones read
// v2.3, not v2.4), written by TagLib (on Windows one cross-built from
// Debian's source package by scripts/windows-deps.sh).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/Transliteration.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

// The values one section's MP3 file is tagged with. An empty Album,
// Artist, AlbumArtist, Volume or Year leaves that frame as the file has it:
// nothing is made up where the book says nothing.
struct TTrackTags {
  String Title;        // TIT2: the section's heading
  int Track = 0;       // TRCK "Track/TrackCount"
  int TrackCount = 0;
  String Album;        // TALB: the book's title
  String Artist;       // TPE1: the book's creator
  String AlbumArtist;  // TPE2: the book's creator too; players group albums by it
  String Volume;       // TPOS "n/N": the book's volume of several
  String Year;         // TYER: the year of the book's date
  // How an ID3v1 tag's ASCII is written: the rules of the book's language.
  TNameScript Script = TNameScript::General;
  // APIC: the front cover, a JPEG or PNG image with its MIME type; empty
  // leaves the pictures as the file has them.
  std::string Cover;
  String CoverMime;
};
// TCON
constexpr StringView kAudiobookGenre = u"Audiobook";

// "n/N".
inline String TrackText(int Track, int TrackCount) { return IntToStr(Track) + u"/" + IntToStr(TrackCount); }

// False where this build cannot write tags; TagMp3Bytes and WriteMp3Tags
// then raise ETagError.
bool Id3TagsAvailable();

// A file that cannot be tagged: no MPEG audio in it, a tag that cannot be
// written, or a result whose audio would not be the file's own.
class ETagError : public Exception {
 public:
  using Exception::Exception;
  String ClassName() const override { return u"ETagError"; }
};

// The bytes of the MP3 file `Mp3` with its ID3v2 tag at the start set
// (made when there is none) and written as ID3v2.3: TIT2, TRCK, TALB, TPE1,
// TPE2, TPOS, TYER and TCON from `Tags`, each in ISO-8859-1 where every character fits,
// else in UTF-16 with a byte-order mark, and with a cover an APIC frame of
// picture type 3 (front cover) with no description in place of the front
// covers the tag had. Every other frame, other pictures too, stays (frames
// that only ID3v2.4 knows are given their v2.3 form by TagLib or, where
// there is none, dropped). An ID3v1 tag at the end (none is made) gets the
// title, the artist and the album in ASCII (AsciiText, each cut to 30
// bytes; an empty value leaves the field) and the track in ID3v1.1's
// track byte; its year, comment and genre stay. The audio between the
// two tags is the same as before, or it raises.
std::string TagMp3Bytes(std::string_view Mp3, const TTrackTags& Tags);

// The playing time of the MPEG frames in `Mp3` (TagLib's audio
// properties, frames counted where the header does not say); empty where
// there are none.
std::optional<double> Mp3Seconds(std::string_view Mp3);

// Reads `Path`, tags it, and names the result over it with an atomic
// replace (a stop leaves the old or the new file whole); nothing is
// written when the tags are already so. True when it wrote. Raises the
// file system's errors and ETagError.
bool WriteMp3Tags(TFileSystem& FileSystem, const String& Path, const TTrackTags& Tags);

}  // namespace trelmo
