// A run with playlist and tags stopped the way a power cut or Ctrl+C
// would stop it: in a forked child on the real file system, killed before
// or after one file operation, every one in turn. Each MP3 file is whole
// afterwards (its old bytes, or a new tag in front of its own audio),
// every SMIL file names a file that is there, a second run completes the
// book, and the undo then gives back the tree as it was, tags included.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/Mp3TestSupport.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
#include "common/FaultFileSystem.h"
#include "common/TestUtil.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;
using namespace mp3test;
using F = TFileOperation;

bool RunOn(TFileSystem& files, const fs::path& dir) {
  TRecordingConsole console;
  // With /A: the ASCII playlist is written too.
  return RunRenamer(files, console,
                    TRunOptions{.Book = BookIn(BookDir(dir)), .Playlist = true, .Tags = true, .PlayerNames = true});
}

// The names whose bytes or permission bits differ, or that only one of
// the trees has (the bytes themselves would bury the message).
void ExpectSameTree(const std::map<std::string, std::pair<std::string, mode_t>>& actual,
                    const std::map<std::string, std::pair<std::string, mode_t>>& expected) {
  std::string differ;
  for (const auto& [name, state] : actual) {
    const auto other = expected.find(name);
    if (other == expected.end())
      differ += " +" + name;
    else if (other->second != state)
      differ += " ~" + name;
  }
  for (const auto& [name, state] : expected)
    if (actual.count(name) == 0) differ += " -" + name;
  EXPECT_EQ(differ, "");
}

struct TBook {
  // The recordings as written, by name.
  std::map<std::string, std::string> Mp3;
  // The tags each file has at the end, by its name then.
  std::map<std::string, TTrackTags> Tags;
};

// Three sections, one playing a recording another one started (it stands
// once), one recording tagged by lame with an ID3v1 tag behind the audio,
// and older playlists of the book's name.
TBook WriteBook(const fs::path& dir, const std::string& plain, const std::string& tagged) {
  test::WriteAll(dir / "ncc.html",
                 "<html><head><meta name=\"dc:title\" content=\"Buch\"/><meta name=\"dc:creator\" content=\"Eine "
                 "Autorin\"/></head><body>\r\n" +
                     Anchor("a.smil#x", "Anfang") + Anchor("b.smil#x", "Mitte") + Anchor("c.smil#x", "Wieder") +
                     Anchor("d.smil#x", "Schluss") + "</body></html>\r\n");
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3", "a.mp3"}));
  test::WriteAll(dir / "c.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "d.smil", Smil({"d.mp3"}));
  test::WriteAll(dir / "Buch.m3u8", "#EXTM3U\r\nalt.mp3\r\n");
  test::WriteAll(dir / "Buch.m3u", "#EXTM3U\r\nalt.mp3\r\n");
  TBook book;
  book.Mp3 = {{"a.mp3", plain}, {"b.mp3", tagged}, {"d.mp3", plain}};
  for (const auto& [name, bytes] : book.Mp3) test::WriteAll(dir / name, bytes);
  const auto tags = [](const char* title, int track) {
    TTrackTags t;
    t.Title = FromUtf8(title);
    t.Track = track;
    t.TrackCount = 3;
    t.Album = u"Buch";
    t.Artist = u"Eine Autorin";
    t.AlbumArtist = t.Artist;
    return t;
  };
  book.Tags = {{"1_Anfang.mp3", tags("Anfang", 1)}, {"2_Mitte.mp3", tags("Mitte", 2)},
               {"3_Schluss.mp3", tags("Schluss", 3)}};
  return book;
}

// The bytes between the ID3v2 tag and an ID3v1 tag.
std::string AudioBetweenTags(const std::string& bytes) {
  const size_t end = bytes.size() >= TagEnd(bytes) + 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0
                         ? bytes.size() - 128
                         : bytes.size();
  return bytes.substr(TagEnd(bytes), end - TagEnd(bytes));
}

// Old or new, never in between: the file is one of the recordings as
// written, or an ID3v2 tag in front of a recording's own audio (and an
// ID3v1 tag behind it where it had one).
void ExpectMp3FilesWhole(const fs::path& dir, const TBook& book) {
  std::set<std::string> olds;
  std::set<std::string> audio;
  for (const auto& [name, bytes] : book.Mp3) {
    olds.insert(bytes);
    audio.insert(AudioBetweenTags(bytes));
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".mp3") continue;
    const std::string bytes = test::ReadAll(entry.path());
    if (olds.count(bytes) != 0) continue;
    EXPECT_EQ(bytes.compare(0, 3, "ID3"), 0) << entry.path().filename();
    EXPECT_EQ(audio.count(AudioBetweenTags(bytes)), 1u) << entry.path().filename() << " is torn";
  }
}

void Retitle(const fs::path& dir, const std::string& from, const std::string& to) {
  std::string ncc = test::ReadAll(dir / "ncc.html");
  ncc.replace(ncc.find("content=\"" + from + "\""), from.size() + 10, "content=\"" + to + "\"");
  test::WriteAll(dir / "ncc.html", ncc);
}

// A run under the book's earlier title: the stopped run then also
// removes the playlists it left.
void RunUnderEarlierTitle(const fs::path& dir) {
  Retitle(dir, "Buch", "Altes Buch");
  TRealFileSystem disk;
  ASSERT_TRUE(RunOn(disk, dir));
  ASSERT_TRUE(fs::exists(dir / "Altes_Buch.m3u"));
  Retitle(dir, "Altes Buch", "Buch");
}

TEST(TagKill, StoppedAtAnyOperationEveryMp3StaysWholeAndTheUndoGivesBackTheTree) {
  const std::string plain = EncodeTone({});
  const std::string tagged = EncodeTone({"--add-id3v2", "--tt", "Alt", "--ta", "Jemand", "--tc", "Bleibt"});
  // The renames before have kill tests of their own: the stops begin where
  // the run first looks at the playlist, and go on to its last operation.
  int64_t first = 0;
  int64_t total = 0;
  {
    test::TempDir probe;
    WriteBook(probe.path(), plain, tagged);
    RunUnderEarlierTitle(probe.path());
    TRealFileSystem disk;
    test::TFaultFileSystem files(disk);
    ASSERT_TRUE(RunOn(files, probe.path()));
    total = static_cast<int64_t>(files.Calls().size());
    for (const test::TFileCall& call : files.Calls()) {
      ++first;
      if (ToUtf8(call.Path).find(".m3u8") != std::string::npos) break;
    }
    // Reading, journaling and writing two playlists and three tags, and
    // removing two.
    ASSERT_GT(total - first, 14);
  }
  for (const bool after : {false, true}) {
    int64_t call = first;
    for (; call <= total + 1; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      const TBook book = WriteBook(dir.path(), plain, tagged);
      const auto before = TreeOf(dir.path());
      RunUnderEarlierTitle(dir.path());
      const bool killed = KilledInChild({F::None, u"", call, 0}, after,
                                        [&](TFileSystem& files) { RunOn(files, dir.path()); });
      ExpectMp3FilesWhole(dir.path(), book);
      ExpectEverySourceExists(dir.path());

      // A second run completes the book: each file carries its tags (a
      // third tagging would change nothing) and the playlist is there.
      TRealFileSystem disk;
      EXPECT_TRUE(RunOn(disk, dir.path()));
      for (const auto& [name, tags] : book.Tags) {
        SCOPED_TRACE(name);
        const std::string bytes = test::ReadAll(dir / name);
        EXPECT_EQ(TagMp3Bytes(bytes, tags), bytes);
      }
      EXPECT_NE(test::ReadAll(dir / "Buch.m3u8").find("3_Schluss.mp3"), std::string::npos);
      EXPECT_NE(test::ReadAll(dir / "Buch.m3u").find("3_Schluss.mp3"), std::string::npos);
      // lame's ID3v1 tag has the section's title.
      const std::string mitte = test::ReadAll(dir / "2_Mitte.mp3");
      EXPECT_EQ(mitte.substr(mitte.size() - 128, 9), std::string("TAGMitte\0", 9));
      EXPECT_FALSE(fs::exists(dir / "Altes_Buch.m3u8"));
      EXPECT_FALSE(fs::exists(dir / "Altes_Buch.m3u"));

      TRecordingConsole console;
      EXPECT_TRUE(RunUndo(disk, console, BookIn(BookDir(dir.path())))) << console.Out() << console.Err();
      ExpectSameTree(TreeOf(dir.path()), before);
      if (!killed || HasFailure()) break;
    }
    // The last operation was reached, and no stop came after it.
    EXPECT_EQ(call, total + 1);
  }
}

// Two runs with tags and playlist (the second after the book's title
// changed, so that it tags every file again and writes a second playlist),
// then the undo killed before and after each of its file operations in
// turn: a second undo completes it, and the book is as before the first
// run, the NCC file aside, which no run writes.
TEST(TagKill, AnUndoStoppedAnywhereIsCompletedByTheNextOne) {
  const std::string plain = EncodeTone({});
  const std::string tagged = EncodeTone({"--add-id3v2", "--tt", "Alt", "--tc", "Bleibt"});
  const auto undoOn = [](TFileSystem& files, const fs::path& dir) {
    TRecordingConsole console;
    return RunUndo(files, console, BookIn(BookDir(dir)));
  };
  for (const bool after : {false, true}) {
    int64_t call = 1;
    for (; call < 400; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      const TBook book = WriteBook(dir.path(), plain, tagged);
      auto before = TreeOf(dir.path());
      before.erase("ncc.html");
      {
        TRealFileSystem disk;
        ASSERT_TRUE(RunOn(disk, dir.path()));
        std::string ncc = test::ReadAll(dir / "ncc.html");
        ncc.replace(ncc.find("content=\"Buch\""), 14, "content=\"Buch zwei\"");
        test::WriteAll(dir / "ncc.html", ncc);
        ASSERT_TRUE(RunOn(disk, dir.path()));
        ASSERT_TRUE(fs::exists(dir / "Buch_zwei.m3u8"));
      }
      const bool killed = KilledInChild({F::None, u"", call, 0}, after,
                                        [&](TFileSystem& files) { undoOn(files, dir.path()); });
      ExpectMp3FilesWhole(dir.path(), book);
      ExpectEverySourceExists(dir.path());
      TRealFileSystem disk;
      EXPECT_TRUE(undoOn(disk, dir.path()));
      auto now = TreeOf(dir.path());
      now.erase("ncc.html");
      ExpectSameTree(now, before);
      if (!killed || HasFailure()) break;
    }
    EXPECT_GT(call, 20);
    EXPECT_LT(call, 400);
  }
}

}  // namespace
}  // namespace trelmo
