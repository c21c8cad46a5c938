// ID3v2.3 tags on real MP3 files: lame encodes a short tone, the tags are
// written in memory, and a second reader (mutagen) reads them back. Linux
// only, where lame and mutagen run; trelmo.exe's tags are read back by the
// player tests that scripts/windows-test.sh runs on it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Mp3TestSupport.h"
#include "app/Id3Tags.h"
#include "common/MemoryFileSystem.h"
#include "common/TestUtil.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using apptest::RunTrelmo;
using namespace mp3test;
using test::TMemoryFileSystem;

TTrackTags SectionTags() {
  TTrackTags tags;
  tags.Title = u"Kapitel 1: Der Aufbruch";
  tags.Track = 2;
  tags.TrackCount = 13;
  tags.Album = u"Die Reise nach K\u00F6ln";
  // No ISO-8859-1 for these: UTF-16.
  tags.Artist = u"\u0422\u0440\u0435\u043B\u044C\u043C\u043E \u2013 Team";
  return tags;
}

TEST(Id3TagsTest, AvailableWithTagLib) { EXPECT_TRUE(Id3TagsAvailable()); }

TEST(Id3TagsTest, UntaggedFileGetsTheFramesAndKeepsItsAudio) {
  const std::string mp3 = EncodeTone({});
  ASSERT_GT(mp3.size(), 1000u);
  ASSERT_EQ(TagEnd(mp3), 0u) << "lame wrote a tag of its own";
  const std::string tagged = TagMp3Bytes(mp3, SectionTags());
  // The audio frames byte for byte, right behind the new tag.
  ASSERT_GT(TagEnd(tagged), 0u);
  EXPECT_TRUE(tagged.compare(TagEnd(tagged), std::string::npos, mp3) == 0);

  const auto before = ReadWithMutagen(mp3);
  const auto after = ReadWithMutagen(tagged);
  EXPECT_EQ(before.at("version"), "none");
  EXPECT_EQ(after.at("version"), "2.3");
  // Encoding 0 is ISO-8859-1, 1 is UTF-16 with a byte-order mark.
  EXPECT_EQ(after.at("TIT2"), "0|Kapitel 1: Der Aufbruch");
  EXPECT_EQ(after.at("TRCK"), "0|2/13");
  EXPECT_EQ(after.at("TALB"), "0|Die Reise nach K\xC3\xB6ln");
  EXPECT_EQ(after.at("TPE1"), "1|\xD0\xA2\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBC\xD0\xBE \xE2\x80\x93 Team");
  EXPECT_EQ(after.at("TCON"), "0|Audiobook");
  EXPECT_EQ(after.at("length"), before.at("length"));
  EXPECT_EQ(after.count("v1"), 0u);
}

// What a book says of its creator, volume and date goes into the frames
// players group and sort by; ID3v2.3 keeps the year as TYER.
TEST(Id3TagsTest, AlbumArtistVolumeAndYear) {
  TTrackTags tags = SectionTags();
  tags.AlbumArtist = tags.Artist;
  tags.Volume = u"2/3";
  tags.Year = u"2008";
  const std::string tagged = TagMp3Bytes(EncodeTone({}), tags);
  const auto after = ReadWithMutagen(tagged);
  EXPECT_EQ(after.at("TPE2"), after.at("TPE1"));
  EXPECT_EQ(after.at("TPOS"), "0|2/3");
  // mutagen shows every date as ID3v2.4's TDRC; the bytes hold v2.3's frame.
  EXPECT_EQ(after.at("TDRC"), "0|2008");
  const std::string tag = tagged.substr(0, TagEnd(tagged));
  EXPECT_NE(tag.find("TYER"), std::string::npos);
  EXPECT_EQ(tag.find("TDRC"), std::string::npos);
  // Without them the frames are not made up.
  const auto plain = ReadWithMutagen(TagMp3Bytes(EncodeTone({}), SectionTags()));
  for (const char* frame : {"TPE2", "TPOS", "TDRC"}) EXPECT_EQ(plain.count(frame), 0u) << frame;
}

// lame writes an ID3v2 tag (title, artist, comment, publisher) and an
// ID3v1 tag; the new values replace only their own frames.
// lame's other frames stay; its ID3v1 tag takes the title, the track, the
// album and the artist in ASCII and keeps its year and comment; the audio
// between the two tags stays byte for byte.
TEST(Id3TagsTest, OtherFramesStayAndTheId3v1TagIsUpdated) {
  const std::string mp3 = EncodeTone({"--add-id3v2", "--tt", "Alter Titel", "--ta", "Alter Sprecher", "--tc",
                                      "Ein Kommentar", "--ty", "1999", "--tv", "TPUB=Der Verlag"});
  const size_t oldEnd = TagEnd(mp3);
  ASSERT_GT(oldEnd, 0u);
  ASSERT_EQ(mp3.compare(mp3.size() - 128, 3, "TAG"), 0) << "lame wrote no ID3v1 tag";
  const auto before = ReadWithMutagen(mp3);
  ASSERT_EQ(before.at("v1"), "Alter Titel");
  ASSERT_EQ(before.count("TPUB"), 1u);

  const std::string tagged = TagMp3Bytes(mp3, SectionTags());
  ASSERT_EQ(tagged.compare(tagged.size() - 128, 3, "TAG"), 0);
  EXPECT_EQ(tagged.substr(TagEnd(tagged), tagged.size() - 128 - TagEnd(tagged)),
            mp3.substr(oldEnd, mp3.size() - 128 - oldEnd));
  const auto after = ReadWithMutagen(tagged);
  EXPECT_EQ(after.at("version"), "2.3");
  EXPECT_EQ(after.at("TIT2"), "0|Kapitel 1: Der Aufbruch");
  EXPECT_EQ(after.at("TRCK"), "0|2/13");
  EXPECT_EQ(after.at("TPE1").substr(0, 2), "1|");
  EXPECT_EQ(after.at("TPUB"), before.at("TPUB"));
  std::vector<std::string> comments;
  for (const auto& [key, value] : before)
    if (key.rfind("COMM", 0) == 0) {
      comments.push_back(key);
      EXPECT_EQ(after.at(key), value) << key;
    }
  EXPECT_FALSE(comments.empty()) << "lame wrote no comment frame";
  EXPECT_EQ(after.at("v1"), "Kapitel 1: Der Aufbruch");
  EXPECT_EQ(after.at("v1TALB"), "Die Reise nach Koeln");
  // The Cyrillic transliterated, the dash as ASCII.
  EXPECT_EQ(after.at("v1TPE1"), "Trel'mo - Team");
  EXPECT_EQ(after.at("v1TRCK"), "2");
  EXPECT_EQ(after.at("v1TDRC"), before.at("v1TDRC"));
  EXPECT_EQ(after.at("v1COMM"), before.at("v1COMM"));
  EXPECT_EQ(after.at("length"), before.at("length"));
  const std::string v1 = tagged.substr(tagged.size() - 128);
  EXPECT_TRUE(std::all_of(v1.begin() + 3, v1.begin() + 93, [](char c) { return c >= 0 && c < 0x7F; }));
}

// The ID3v1 fields by the bytes: 30 at most, zero bytes behind, what has no
// ASCII form left out, an empty value leaving the old field, the track in
// ID3v1.1's byte (0 beyond 255). A file without an ID3v1 tag gets none.
TEST(Id3TagsTest, Id3v1FieldsByTheBytes) {
  const std::string mp3 = EncodeTone({"--add-id3v2", "--tt", "Alt", "--ta", "Alter Sprecher", "--tl", "Altes Album"});
  ASSERT_EQ(mp3.compare(mp3.size() - 128, 3, "TAG"), 0);
  const auto field = [](const std::string& text) { return text + std::string(30 - text.size(), '\0'); };
  const struct {
    const char* Title;
    const char* Album;
    int Track;
    std::string WantTitle;
    std::string WantAlbum;
    char WantTrack;
  } cases[] = {
      {"Ein Titel, der l\xC3\xA4nger ist als drei\xC3\x9Fig Zeichen", "", 7,
       "Ein Titel, der laenger ist als", field("Altes Album"), 7},
      {"\xE2\x82\xAC 5 \xE2\x82\xAC", "Buch", 255, field("5"), field("Buch"), static_cast<char>(255)},
      {"Kurz", "\xE2\x82\xAC", 256, field("Kurz"), field(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    TTrackTags tags;
    tags.Title = FromUtf8(c.Title);
    tags.Album = FromUtf8(c.Album);
    tags.Track = c.Track;
    tags.TrackCount = 300;
    const std::string tagged = TagMp3Bytes(mp3, tags);
    const std::string v1 = tagged.substr(tagged.size() - 128);
    ASSERT_EQ(v1.substr(0, 3), "TAG");
    EXPECT_EQ(v1.substr(3, 30), c.WantTitle);
    EXPECT_EQ(v1.substr(33, 30), mp3.substr(mp3.size() - 128 + 33, 30)) << "no artist given";
    EXPECT_EQ(v1.substr(63, 30), c.WantAlbum);
    EXPECT_EQ(v1[125], '\0');
    EXPECT_EQ(v1[126], c.WantTrack);
    EXPECT_EQ(v1.substr(93, 32), mp3.substr(mp3.size() - 128 + 93, 32)) << "year and comment";
    EXPECT_EQ(v1[127], mp3[mp3.size() - 1]) << "genre";
  }
  const std::string plain = EncodeTone({});
  ASSERT_NE(plain.compare(plain.size() - 128, 3, "TAG"), 0);
  const std::string tagged = TagMp3Bytes(plain, SectionTags());
  EXPECT_EQ(tagged.substr(TagEnd(tagged)), plain);
}

// Without an album or artist the file's own frames stay.
TEST(Id3TagsTest, EmptyAlbumAndArtistLeaveTheFramesAlone) {
  const std::string mp3 = EncodeTone({"--add-id3v2", "--ta", "Alter Sprecher", "--tl", "Altes Album"});
  TTrackTags tags;
  tags.Title = u"Nur der Titel";
  tags.Track = 1;
  tags.TrackCount = 1;
  const auto after = ReadWithMutagen(TagMp3Bytes(mp3, tags));
  EXPECT_EQ(after.at("TIT2"), "0|Nur der Titel");
  EXPECT_EQ(after.at("TRCK"), "0|1/1");
  EXPECT_EQ(after.at("TPE1").substr(after.at("TPE1").find('|')), "|Alter Sprecher");
  EXPECT_EQ(after.at("TALB").substr(after.at("TALB").find('|')), "|Altes Album");
}

// Through the file system: an atomic replace when the tags change, nothing
// at all on a second run.
TEST(Id3TagsTest, WriteMp3TagsReplacesOnlyWhenTheTagsChange) {
  TMemoryFileSystem disk;
  const std::string mp3 = EncodeTone({});
  disk.AddFile("001_Kapitel_1.mp3", mp3);
  const String path = u"001_Kapitel_1.mp3";
  TFileId before;
  ASSERT_TRUE(disk.GetFileId(path, before));
  EXPECT_TRUE(WriteMp3Tags(disk, path, SectionTags()));
  const std::string tagged = disk.Bytes(path);
  EXPECT_EQ(tagged, TagMp3Bytes(mp3, SectionTags()));
  TFileId replaced;
  ASSERT_TRUE(disk.GetFileId(path, replaced));
  EXPECT_NE(before, replaced);

  EXPECT_FALSE(WriteMp3Tags(disk, path, SectionTags()));
  EXPECT_EQ(disk.Bytes(path), tagged);
  TFileId untouched;
  ASSERT_TRUE(disk.GetFileId(path, untouched));
  EXPECT_EQ(untouched, replaced);

  TTrackTags other = SectionTags();
  other.Track = 3;
  EXPECT_TRUE(WriteMp3Tags(disk, path, other));
  EXPECT_EQ(ReadWithMutagen(disk.Bytes(path)).at("TRCK"), "0|3/13");
}

// The cover takes the place of the front covers the file had (mutagen
// put one there, under a description of its own); a back cover stays; a
// second tagging with the same cover changes nothing.
TEST(Id3TagsTest, TheCoverReplacesTheFrontCoverOnly) {
  test::TempDir dir;
  test::WriteAll(dir / "a.mp3", EncodeTone({"--add-id3v2", "--tt", "Alt"}));
  const apptest::TProgramRun pictures =
      RunTrelmo(kPython,
                {"-c",
                 "import sys\nfrom mutagen.id3 import ID3, APIC\nt = ID3(sys.argv[1])\n"
                 "t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='alt', data=b'\\xff\\xd8\\xffalt'))\n"
                 "t.add(APIC(encoding=0, mime='image/png', type=4, desc='hinten', data=b'\\x89PNGhinten'))\n"
                 "t.save(v2_version=3)\n",
                 (dir / "a.mp3").string()},
                dir.path());
  ASSERT_EQ(pictures.ExitCode, 0) << pictures.Err;
  const std::string mp3 = test::ReadAll(dir / "a.mp3");
  ASSERT_EQ(ReadWithMutagen(mp3).count("APIC:alt"), 1u);

  const std::string jpeg("\xFF\xD8\xFF\xE0neu\xFF\xD9", 9);
  TTrackTags tags = SectionTags();
  tags.Cover = jpeg;
  tags.CoverMime = u"image/jpeg";
  const std::string tagged = TagMp3Bytes(mp3, tags);
  // The audio between the tags is the file's own.
  EXPECT_TRUE(tagged.compare(TagEnd(tagged), tagged.size() - 128 - TagEnd(tagged), mp3, TagEnd(mp3),
                             mp3.size() - 128 - TagEnd(mp3)) == 0);
  const auto after = ReadWithMutagen(tagged);
  EXPECT_EQ(after.count("APIC:alt"), 0u);
  EXPECT_EQ(after.at("APIC:"), "0|3,image/jpeg,ffd8ffe06e6575ffd9");
  EXPECT_EQ(after.at("APIC:hinten"), "0|4,image/png," + std::string("89504e4768696e74656e"));
  EXPECT_EQ(after.at("TIT2"), "0|Kapitel 1: Der Aufbruch");
  EXPECT_EQ(TagMp3Bytes(tagged, tags), tagged);

  // Another cover, a PNG this time, replaces the first.
  tags.Cover = std::string("\x89PNG\r\n\x1A\nneu", 11);
  tags.CoverMime = u"image/png";
  const auto png = ReadWithMutagen(TagMp3Bytes(tagged, tags));
  EXPECT_EQ(png.at("APIC:"), "0|3,image/png,89504e470d0a1a0a6e6575");
  EXPECT_EQ(png.count("APIC:hinten"), 1u);
  // Without a cover the pictures stay as they are.
  tags.Cover.clear();
  EXPECT_EQ(ReadWithMutagen(TagMp3Bytes(tagged, tags)).at("APIC:"), after.at("APIC:"));
}

// The books' placeholders and anything else without MPEG frames are
// refused, and the file stays as it is.
TEST(Id3TagsTest, NoMpegAudioIsRefused) {
  for (const std::string& bytes : {std::string(), std::string("Das ist keine MP3-Datei.\r\n"),
                                   std::string(4096, '\0')}) {
    EXPECT_THROW(TagMp3Bytes(bytes, SectionTags()), ETagError) << bytes.size() << " bytes";
    TMemoryFileSystem disk;
    disk.AddFile("leer.mp3", bytes);
    EXPECT_THROW(WriteMp3Tags(disk, u"leer.mp3", SectionTags()), ETagError);
    EXPECT_EQ(disk.Bytes("leer.mp3"), bytes);
  }
}

}  // namespace
}  // namespace trelmo
