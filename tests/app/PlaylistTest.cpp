// The playlist: the book's meta data, the clip times of SMIL files, the
// playlist's name and bytes, and its write-through. Nothing here needs the
// system beyond reading the demo book, so these tests run on Windows too.
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Playlist.h"
#include "common/MemoryFileSystem.h"
#include "html/HTMLParser.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

using test::TMemoryFileSystem;

TEST(ClockValueTest, Table) {
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      // As the books write them.
      {"npt=0.000s", 0.0},
      {"npt=12.345s", 12.345},
      {"npt=4712.081s", 4712.081},
      // Other SMIL forms.
      {"NPT=3s", 3.0},
      {"12.5", 12.5},
      {" npt=7s ", 7.0},
      {"npt=.5s", 0.5},
      {"npt=1500ms", 1.5},
      {"npt=2min", 120.0},
      {"npt=1.5h", 5400.0},
      {"npt=1:02:03.5", 3723.5},
      {"npt=02:03.5", 123.5},
      {"npt=75:00", 4500.0},
      // Not a clock value.
      {"", std::nullopt},
      {"npt=", std::nullopt},
      {"npt=s", std::nullopt},
      {"smpte=00:00:10:00", std::nullopt},
      {"npt=12.3x", std::nullopt},
      {"npt=1:60:00", std::nullopt},
      {"npt=1:02:60", std::nullopt},
      {"npt=1:2:3:4", std::nullopt},
      {"npt=1::3", std::nullopt},
      {"npt=-3s", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    const std::optional<double> parsed = ParseClockValue(FromUtf8(text));
    ASSERT_EQ(parsed.has_value(), seconds.has_value()) << text;
    if (seconds) {
      EXPECT_NEAR(*parsed, *seconds, 1e-9) << text;
    }
  }
}

TEST(ClipLengthsTest, SumsEachSourceOverItsClipsAndFiles) {
  std::map<String, TAudioLength> lengths;
  AddClipLengths(u"<smil><body><seq>"
                 u"<par><audio src=\"a.mp3\" clip-begin=\"npt=0.000s\" clip-end=\"npt=2.500s\" id=\"x1\"/></par>"
                 u"<par><audio src=\"a.mp3\" clip-begin=\"npt=2.500s\" clip-end=\"npt=10.25s\"/></par>"
                 u"<par><audio src=\"b.mp3\" clip-begin=\"npt=1:00\" clip-end=\"npt=1:30.5\" /></par>"
                 u"</seq></body></smil>",
                 lengths);
  // A second SMIL file goes on with the same file.
  AddClipLengths(u"<audio src=\"b.mp3\" clip-end=\"npt=4s\" clip-begin=\"npt=3s\">", lengths);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_NEAR(lengths[u"a.mp3"].Seconds(), 10.25, 1e-9);
  EXPECT_TRUE(lengths[u"a.mp3"].Known);
  EXPECT_NEAR(lengths[u"b.mp3"].Seconds(), 31.5, 1e-9);
  EXPECT_TRUE(lengths[u"b.mp3"].Known);
}

TEST(ClipLengthsTest, AClipWithoutUsableTimesMakesTheLengthUnknown) {
  std::map<String, TAudioLength> lengths;
  AddClipLengths(u"<audio src=\"whole.mp3\"/>"
                 u"<audio src=\"half.mp3\" clip-begin=\"npt=0s\"/>"
                 u"<audio src=\"back.mp3\" clip-begin=\"npt=5s\" clip-end=\"npt=4s\"/>"
                 u"<audio src=\"odd.mp3\" clip-begin=\"smpte=00:00:01:00\" clip-end=\"npt=4s\"/>"
                 u"<audio src=\"fine.mp3\" clip-begin=\"npt=1s\" clip-end=\"npt=4s\"/>"
                 u"<audio clip-begin=\"npt=1s\" clip-end=\"npt=4s\"/>",
                 lengths);
  for (const char16_t* unknown : {u"whole.mp3", u"half.mp3", u"back.mp3", u"odd.mp3"})
    EXPECT_FALSE(lengths[unknown].Known) << ToUtf8(unknown);
  EXPECT_TRUE(lengths[u"fine.mp3"].Known);
  EXPECT_NEAR(lengths[u"fine.mp3"].Seconds(), 3.0, 1e-9);
  EXPECT_EQ(lengths.size(), 5u);
}

// A stretch that two clips play is one stretch of the file; a gap between
// clips is no part of what the book plays.
TEST(ClipLengthsTest, OverlappingClipsCountOnce) {
  const std::vector<std::pair<std::vector<std::pair<double, double>>, double>> cases = {
      {{}, 0.0},
      {{{0, 1}, {0, 2}, {2, 5}}, 5.0},
      {{{2, 5}, {0, 1}, {0, 1}}, 4.0},
      {{{0, 10}, {2, 3}}, 10.0},
      {{{0, 1}, {3, 4}}, 2.0},
      {{{1, 1}}, 0.0},
  };
  for (const auto& [clips, seconds] : cases) {
    TAudioLength length;
    length.Clips = clips;
    EXPECT_NEAR(length.Seconds(), seconds, 1e-9) << clips.size() << " clips";
  }
}

TEST(MetaContentTest, ReadsTheFirstMetaOfThatName) {
  THTMLObject ncc;
  ncc.SetText(u"<html><head><title>T</title>\r\n"
              u"<meta name=\"dc:format\" content=\"Daisy 2.02\"/>\r\n"
              u"<meta name=\"DC:Title\" content=\" Max &amp; Moritz&#x2019;s Streiche \"/>\r\n"
              u"<meta name=\"dc:title\" content=\"der zweite\" />\r\n"
              u"<meta content=\"Wilhelm Busch\" name=\"dc:creator\">\r\n"
              u"</head><body><h1><a href=\"a.smil#x\">Eins</a></h1></body></html>");
  ncc.SetTagName(u"a");
  EXPECT_EQ(BookTitle(ncc), u"Max & Moritz\u2019s Streiche");
  EXPECT_EQ(BookCreator(ncc), u"Wilhelm Busch");
  EXPECT_EQ(MetaContent(ncc, u"dc:format"), u"Daisy 2.02");
  EXPECT_EQ(MetaContent(ncc, u"dc:publisher"), u"");
  // The renamer's walk over the anchors still starts at the beginning.
  ASSERT_NE(ncc.Next(), nullptr);
}

TEST(MetaContentTest, NoTitle) {
  THTMLObject ncc;
  ncc.SetText(u"<html><head><meta name=\"dc:title\"/><title>Nur hier</title></head></html>");
  EXPECT_EQ(BookTitle(ncc), u"");
}

// What the tags take from the book's date and set: only what it says
// plainly, and a volume number only for a book of several.
TEST(MetaContentTest, YearAndVolume) {
  const struct {
    const char16_t* Date;
    const char16_t* SetInfo;
    const char16_t* Year;
    const char16_t* Volume;
  } cases[] = {
      {u"2008-07-08", u"2 of 3", u"2008", u"2/3"},
      {u"2008", u"1 of 1", u"2008", u""},
      {u" 1999-12 ", u"3/3", u"1999", u"3/3"},
      {u"08-07-2008", u"4 of 3", u"", u""},
      {u"20080708", u"0 of 2", u"", u""},
      {u"", u"of", u"", u""},
      {u"ca. 1900", u"1 of 2 of 3", u"", u""},
  };
  for (const auto& c : cases) {
    THTMLObject ncc;
    ncc.SetText(u"<html><head><meta name=\"dc:date\" content=\"" + String(c.Date) +
                u"\"/><meta name=\"ncc:setInfo\" content=\"" + String(c.SetInfo) + u"\"/></head></html>");
    EXPECT_EQ(BookYear(ncc), String(c.Year)) << ToUtf8(c.Date);
    EXPECT_EQ(BookVolume(ncc), String(c.Volume)) << ToUtf8(c.SetInfo);
  }
}

TEST(PlaylistFileNameTest, Table) {
  struct TCase {
    const char* Title;
    bool PlayerSafe;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"Keyboard shortcuts", false, "Keyboard_shortcuts.m3u8"},
      {"Don't Worry, Be Happy Lyrics", false, "Don't_Worry,_Be_Happy_Lyrics.m3u8"},
      {"Teil 2: Ende?", false, "Teil_2__Ende_.m3u8"},
      {"Max & Moritz", false, "Max___Moritz.m3u8"},
      {"  ", false, "playlist.m3u8"},
      {"", false, "playlist.m3u8"},
      {"Don't Worry, Be Happy Lyrics", true, "Dont_Worry_Be_Happy_Lyrics.m3u8"},
      {"Teil 2: Ende?", true, "Teil_2_Ende.m3u8"},
      {"???", true, "playlist.m3u8"},
      // Windows keeps these names for devices, with any extension and in
      // any letter case, and cannot open a file so named.
      {"nul", false, "playlist.m3u8"},
      {"NUL", true, "playlist.m3u8"},
      {"Con", false, "playlist.m3u8"},
      {"prn.txt", false, "playlist.m3u8"},
      {"aux ", false, "playlist.m3u8"},
      {"com1", false, "playlist.m3u8"},
      {"LPT9", true, "playlist.m3u8"},
      {"com\xC2\xB9", false, "playlist.m3u8"},
      {"Nullpunkt", false, "Nullpunkt.m3u8"},
      {"COM10", false, "COM10.m3u8"},
      {".", false, "playlist.m3u8"},
      {"..", false, "playlist.m3u8"},
      {". . .", false, "playlist.m3u8"},
      {"Teil 1.", false, "Teil_1..m3u8"},
      {"...", false, "playlist.m3u8"},
      {"Kapitel C# 50 %", false, "Kapitel_C__50__.m3u8"},
      {"\xE2\x80\xAE" "8u3m.exe", false, "8u3m.exe.m3u8"},
      {"a|b", false, "playlist.m3u8"},
      // 59 characters of room besides ".m3u8".
      {"Ein sehr langer Buchtitel der nicht mehr in die vierundsechzig Zeichen passt", true,
       "Ein_sehr_langer_Buchtitel_der_nicht_mehr_in_die.m3u8"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ToUtf8(PlaylistFileName(FromUtf8(c.Title), c.PlayerSafe)), c.Expected) << c.Title;
}

// The ASCII playlist takes the playlist's base name, so that a title cut
// to the name limit is cut the same for both.
TEST(PlaylistFileNameTest, TheAsciiPlaylistHasTheSameBaseName) {
  for (const char* title : {"Teil 2: Ende?", "nul", "", "Ein sehr langer Buchtitel der nicht mehr in die vierundsechzig Zeichen passt"}) {
    const String name = PlaylistFileName(FromUtf8(title), true);
    EXPECT_EQ(AsciiPlaylistFileName(name), name.substr(0, name.size() - 1)) << title;
  }
  EXPECT_EQ(AsciiPlaylistFileName(u"Buch.M3U8"), u"Buch.m3u");
}

TEST(PlaylistBytesTest, ExtendedM3uInUtf8WithCrLf) {
  const std::vector<TPlaylistEntry> entries = {
      {u"001_Vorwort.mp3", u"Vorwort", 12.4},
      {u"002_Kapitel_1.mp3", u"Kapitel 1: Der Aufbruch", 65.5},
      // A page anchor into the same file: the file stands once.
      {u"002_Kapitel_1.mp3", u"Seite 3", 65.5},
      {u"003_Über_Köln.mp3", u"Über Köln, am Rhein", std::nullopt},
      {u"004_Nachwort.mp3", u"Nach\r\nwort\t", 0.49},
  };
  EXPECT_EQ(PlaylistBytes(entries),
            "#EXTM3U\r\n"
            "#EXTINF:12,Vorwort\r\n001_Vorwort.mp3\r\n"
            "#EXTINF:66,Kapitel 1: Der Aufbruch\r\n002_Kapitel_1.mp3\r\n"
            "#EXTINF:-1,\xC3\x9C" "ber K\xC3\xB6ln, am Rhein\r\n003_\xC3\x9C" "ber_K\xC3\xB6ln.mp3\r\n"
            "#EXTINF:0,Nach wort\r\n004_Nachwort.mp3\r\n");
  EXPECT_EQ(PlaylistBytes({}), "#EXTM3U\r\n");
}

TEST(WriteFileIfChangedTest, WritesOnlyWhatDiffers) {
  TMemoryFileSystem disk;
  const String path = u"Buch.m3u8";
  EXPECT_TRUE(WriteFileIfChanged(disk, path, "#EXTM3U\r\n"));
  EXPECT_EQ(disk.Bytes(path), "#EXTM3U\r\n");
  TFileId first;
  ASSERT_TRUE(disk.GetFileId(path, first));
  // The same bytes: the file is not touched (an atomic replace would give
  // it a new identity).
  EXPECT_FALSE(WriteFileIfChanged(disk, path, "#EXTM3U\r\n"));
  TFileId same;
  ASSERT_TRUE(disk.GetFileId(path, same));
  EXPECT_EQ(first, same);
  EXPECT_TRUE(WriteFileIfChanged(disk, path, "#EXTM3U\r\n#EXTINF:1,a\r\na.mp3\r\n"));
  EXPECT_EQ(disk.Bytes(path), "#EXTM3U\r\n#EXTINF:1,a\r\na.mp3\r\n");
}

// The demo book, without renaming: its title from the NCC file
// (Windows-1252), and the lengths of its files. Every section is 5 seconds
// long; the note body in dtb_0011.mp3 is also read from dtb_0005.smil.
TEST(PlaylistDemoBookTest, TitleAndLengthsOfTheDemoBook) {
  const std::filesystem::path demo = std::filesystem::path(TRELMO_SOURCE_DIR) / "samples" / "demo";
  THTMLObject ncc;
  ncc.LoadFromFile(FromUtf8((demo / "ncc.html").string()));
  EXPECT_EQ(BookTitle(ncc), u"Die Reise nach K\u00F6ln");
  EXPECT_EQ(BookCreator(ncc), u"Trelmo-Entwickler");
  EXPECT_EQ(PlaylistFileName(BookTitle(ncc)), u"Die_Reise_nach_K\u00F6ln.m3u8");

  std::map<String, TAudioLength> lengths;
  for (const auto& entry : std::filesystem::directory_iterator(demo)) {
    if (entry.path().extension() != ".smil") continue;
    AddClipLengths(LoadTextFile(FromUtf8(entry.path().string())).Text, lengths);
  }
  EXPECT_EQ(lengths.size(), 12u);
  EXPECT_EQ(lengths[u"dtb_0011.mp3"].Clips.size(), 3u);
  for (const auto& [source, length] : lengths) {
    EXPECT_TRUE(length.Known) << ToUtf8(source);
    EXPECT_NEAR(length.Seconds(), 5.0, 1e-9) << ToUtf8(source);
  }
}

}  // namespace
}  // namespace trelmo
