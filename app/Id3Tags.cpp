// Tagging through TagLib, in memory: the file's bytes go into a
// ByteVectorStream and come back tagged, so that every file access stays
// with the file system object and its atomic replace.
#include "app/Id3Tags.h"

#include "app/Id3Layout.h"
#include "app/PlayerNames.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace trelmo {

namespace {

bool FitsLatin1(StringView text) {
  for (char16_t c : text)
    if (c > 0xFF) return false;
  return true;
}

// Fields of ID3v1.1: "TAG", title, artist, album (30 bytes each, padded
// with zero bytes), year (4), comment (28), a zero byte, track, genre.
constexpr size_t kV1Title = 3;
constexpr size_t kV1Artist = 33;
constexpr size_t kV1Album = 63;
constexpr size_t kV1Field = 30;
constexpr size_t kV1CommentEnd = 125;
constexpr size_t kV1Track = 126;

std::string Id3v1Tag(std::string_view Old, const TTrackTags& Tags) {
  std::string tag(Old);
  const auto put = [&tag, &Tags](size_t at, StringView value) {
    if (value.empty()) return;
    const std::string text = ToUtf8(AsciiText(value, Tags.Script)).substr(0, kV1Field);
    std::fill_n(tag.begin() + static_cast<std::ptrdiff_t>(at), kV1Field, '\0');
    text.copy(tag.data() + at, text.size());
  };
  put(kV1Title, Tags.Title);
  put(kV1Artist, Tags.Artist);
  put(kV1Album, Tags.Album);
  // A zero byte before the track byte marks ID3v1.1; a track beyond a
  // byte is none.
  tag[kV1CommentEnd] = '\0';
  tag[kV1Track] = static_cast<char>(Tags.Track >= 1 && Tags.Track <= 255 ? Tags.Track : 0);
  return tag;
}

TagLib::String ToTagLib(StringView text) { return TagLib::String(ToUtf8(text), TagLib::String::UTF8); }

void SetTextFrame(TagLib::ID3v2::Tag& tag, const char* id, StringView value) {
  tag.removeFrames(id);
  const TagLib::String::Type encoding = FitsLatin1(value) ? TagLib::String::Latin1 : TagLib::String::UTF16;
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, encoding);
  frame->setText(ToTagLib(value));
  tag.addFrame(frame);  // the tag owns it from here
}

// A picture of another type (the back cover, the artist) is the file's
// own and stays.
void SetFrontCover(TagLib::ID3v2::Tag& tag, const std::string& picture, StringView mime) {
  const TagLib::ID3v2::FrameList pictures = tag.frameList("APIC");
  for (TagLib::ID3v2::Frame* frame : pictures) {
    const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (apic != nullptr && apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
      tag.removeFrame(frame);  // and deletes it
  }
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
  frame->setTextEncoding(TagLib::String::Latin1);
  frame->setMimeType(ToTagLib(mime));
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setDescription(TagLib::String());
  frame->setPicture(TagLib::ByteVector(picture.data(), static_cast<unsigned int>(picture.size())));
  tag.addFrame(frame);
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
  if (!Tags.Cover.empty()) SetFrontCover(*tag, Tags.Cover, Tags.CoverMime);
  // Only the ID3v2 tag is written by TagLib; an ID3v1 or APE tag stays as
  // it is, and nothing is copied between them.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3,
                 TagLib::File::DoNotDuplicate))
    throw ETagError(u"das ID3-Tag konnte nicht geschrieben werden");
  // Read from the bytes rather than from TagLib, so that the check does
  // not trust what it checks.
  const TagLib::ByteVector* data = stream.data();
  std::string tagged(data->data(), data->size());
  // The ID3v1 tag is written here, byte by byte, so that its text is
  // ASCII and the fields the book says nothing of keep their very bytes.
  const size_t oldV1 = Id3v1TagStart(Mp3);
  const size_t newV1 = Id3v1TagStart(tagged);
  if (oldV1 < Mp3.size() && newV1 < tagged.size())
    tagged.replace(newV1, kId3v1Size, Id3v1Tag(Mp3.substr(oldV1), Tags));
  if (Id3Audio(Mp3) != Id3Audio(tagged) || (oldV1 < Mp3.size()) != (newV1 < tagged.size()))
    throw ETagError(u"das Tag würde die Audiodaten ändern");
  return tagged;
}

std::optional<double> Mp3Seconds(std::string_view Mp3) {
  TagLib::ByteVectorStream stream(TagLib::ByteVector(Mp3.data(), static_cast<unsigned int>(Mp3.size())));
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true,
                          TagLib::AudioProperties::Accurate);
  if (!file.isValid() || file.firstFrameOffset() < 0 || file.audioProperties() == nullptr) return std::nullopt;
  const int milliseconds = file.audioProperties()->lengthInMilliseconds();
  if (milliseconds <= 0) return std::nullopt;
  return milliseconds / 1000.0;
}

bool WriteMp3Tags(TFileSystem& FileSystem, const String& Path, const TTrackTags& Tags) {
  const std::string old = FileSystem.ReadFileBytes(Path);
  const std::string tagged = TagMp3Bytes(old, Tags);
  if (tagged == old) return false;
  FileSystem.ReplaceFileAtomically(Path, tagged);
  return true;
}

}  // namespace trelmo
