// Tagging through TagLib, in memory: the file's bytes go into a
// ByteVectorStream and come back tagged, so that every file access stays
// with the file system object and its atomic replace.
#include "app/Id3Tags.h"

#include "app/Id3Layout.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <cstdint>

namespace trelmo {

namespace {

bool FitsLatin1(StringView text) {
  for (char16_t c : text)
    if (c > 0xFF) return false;
  return true;
}

TagLib::String ToTagLib(StringView text) { return TagLib::String(ToUtf8(text), TagLib::String::UTF8); }

void SetTextFrame(TagLib::ID3v2::Tag& tag, const char* id, StringView value) {
  tag.removeFrames(id);
  const TagLib::String::Type encoding = FitsLatin1(value) ? TagLib::String::Latin1 : TagLib::String::UTF16;
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, encoding);
  frame->setText(ToTagLib(value));
  tag.addFrame(frame);  // the tag owns it from here
}

}  // namespace

bool Id3TagsAvailable() { return true; }

std::string TagMp3Bytes(std::string_view Mp3, const TTrackTags& Tags) {
  TagLib::ByteVectorStream stream(TagLib::ByteVector(Mp3.data(), static_cast<unsigned int>(Mp3.size())));
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  // TagLib opens nearly anything; a file without one MPEG frame header is
  // no MP3 file (an empty placeholder, a text).
  if (!file.isValid() || file.firstFrameOffset() < 0) throw ETagError(u"keine MPEG-Audiodaten gefunden");
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  SetTextFrame(*tag, "TIT2", Tags.Title);
  SetTextFrame(*tag, "TRCK", TrackText(Tags.Track, Tags.TrackCount));
  if (!Tags.Album.empty()) SetTextFrame(*tag, "TALB", Tags.Album);
  if (!Tags.Artist.empty()) SetTextFrame(*tag, "TPE1", Tags.Artist);
  if (!Tags.AlbumArtist.empty()) SetTextFrame(*tag, "TPE2", Tags.AlbumArtist);
  if (!Tags.Volume.empty()) SetTextFrame(*tag, "TPOS", Tags.Volume);
  // TagLib keeps dates as ID3v2.4's TDRC and writes it as v2.3's TYER.
  if (!Tags.Year.empty()) SetTextFrame(*tag, "TDRC", Tags.Year);
  SetTextFrame(*tag, "TCON", kAudiobookGenre);
  // Only the ID3v2 tag is written; an ID3v1 or APE tag stays as it is,
  // and nothing is copied between them.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3,
                 TagLib::File::DoNotDuplicate))
    throw ETagError(u"das ID3-Tag konnte nicht geschrieben werden");
  // Read from the bytes rather than from TagLib, so that the check does
  // not trust what it checks.
  const TagLib::ByteVector* data = stream.data();
  std::string tagged(data->data(), data->size());
  if (Mp3.substr(Id3v2TagEnd(Mp3)) != std::string_view(tagged).substr(Id3v2TagEnd(tagged)))
    throw ETagError(u"das Tag würde die Audiodaten ändern");
  return tagged;
}

bool WriteMp3Tags(TFileSystem& FileSystem, const String& Path, const TTrackTags& Tags) {
  const std::string old = FileSystem.ReadFileBytes(Path);
  const std::string tagged = TagMp3Bytes(old, Tags);
  if (tagged == old) return false;
  FileSystem.ReplaceFileAtomically(Path, tagged);
  return true;
}

}  // namespace trelmo
