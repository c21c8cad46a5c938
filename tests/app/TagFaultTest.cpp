// Tags and playlist when file operations fail, on a book in memory: a
// section whose plan fails while it is applied is planned anew and left
// out, and the tags count only the sections that made it; a tagged file
// that cannot be replaced keeps its bytes and is not journaled as tagged.
// Tagged files and playlist are flushed together, however many there are.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Id3Layout.h"
#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/Mp3TestSupport.h"
#include "app/RenamerTestSupport.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
#include "common/FaultFileSystem.h"
#include "common/MemoryFileSystem.h"

namespace trelmo {
namespace {

using namespace apptest;
using namespace mp3test;
using test::TFault;
using test::TFaultFileSystem;
using test::TMemoryFileSystem;
using F = TFileOperation;

TTrackTags Tags(const char* title, int track, int count) {
  TTrackTags tags;
  tags.Title = FromUtf8(title);
  tags.Track = track;
  tags.TrackCount = count;
  tags.Album = u"Buch";
  return tags;
}

// Three sections with real recordings.
void WriteBook(TMemoryFileSystem& book, const std::string& tone) {
  book.AddFile("ncc.html", "<html><head><meta name=\"dc:title\" content=\"Buch\"/></head><body>\r\n" +
                               Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei") + Anchor("c.smil#x", "Drei") +
                               "</body></html>\r\n");
  for (const std::string id : {"a", "b", "c"}) {
    book.AddFile(id + ".smil", Smil({id + ".mp3"}));
    book.AddFile(id + ".mp3", tone);
  }
}

std::string RunWithTags(TFileSystem& files) {
  TRecordingConsole console;
  RunRenamer(files, console, TRunOptions{.Book = BookIn(), .Playlist = true, .Tags = true});
  return console.Out();
}

// With hard links the plan is applied by linking, without (FAT) by moving.
// The section that failed keeps its recording under the present name, and
// the tags and the playlist take it there, in its place.
TEST(TagFaults, ASectionThatFailsWhileAppliedIsTaggedAndListedUnderItsName) {
  const std::string tone = EncodeTone({});
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with hard links" : "without hard links");
    TMemoryFileSystem disk;
    disk.SetHardLinks(links);
    WriteBook(disk, tone);
    // The second section's SMIL file cannot be saved when the plan is applied.
    TFaultFileSystem files(disk, {{F::Replace, u"b.smil", 1, SystemErrorCode(TErrorKind::NoSpace)}});
    const std::string out = RunWithTags(files);
    EXPECT_NE(out.find(SmilFailed("b.smil")), std::string::npos) << out;
    EXPECT_EQ(disk.Bytes("b.smil"), Smil({"b.mp3"}));
    const std::string one = disk.Bytes("1_Eins.mp3");
    const std::string failed = disk.Bytes("b.mp3");
    const std::string three = disk.Bytes("2_Drei.mp3");
    EXPECT_EQ(TagMp3Bytes(one, Tags("Eins", 1, 3)), one);
    EXPECT_EQ(TagMp3Bytes(failed, Tags("Zwei", 2, 3)), failed);
    EXPECT_EQ(failed.substr(Id3v2TagEnd(failed)), tone);
    EXPECT_EQ(TagMp3Bytes(three, Tags("Drei", 3, 3)), three);
    EXPECT_EQ(disk.Bytes("Buch.m3u8"),
              "#EXTM3U\r\n#EXTINF:5,Eins\r\n1_Eins.mp3\r\n#EXTINF:5,Zwei\r\nb.mp3\r\n#EXTINF:5,Drei\r\n2_Drei.mp3\r\n");
  }
}

// The new contents wait for one flush together, so a volume can fill up
// with them: a file that cannot be written then is tried once more after
// the others are in place. One that still cannot keeps its bytes and is
// not journaled as tagged.
TEST(TagFaults, AFileThatCannotBeReplacedKeepsItsBytesAndIsNotJournaledAsTagged) {
  const std::string tone = EncodeTone({});
  const struct {
    int64_t Call;
    bool Tagged;
  } cases[] = {{1, true}, {TFault::kEveryCall, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    TMemoryFileSystem disk;
    WriteBook(disk, tone);
    TFaultFileSystem files(disk, {{F::Replace, u"2_Zwei.mp3", c.Call, SystemErrorCode(TErrorKind::NoSpace)}});
    const std::string out = RunWithTags(files);
    const std::string problem =
        Problem("Die MP3-Datei \"2_Zwei.mp3\" konnte nicht mit ID3-Tags versehen werden, (Taste)...");
    EXPECT_EQ(out.find(problem) != std::string::npos, !c.Tagged) << out;
    EXPECT_NE(out.find(c.Tagged ? "\nMP3-Dateien mit neuen ID3-Tags: 3\n" : "\nMP3-Dateien mit neuen ID3-Tags: 2\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(disk.Bytes("2_Zwei.mp3") == tone, !c.Tagged);
    const TJournal journal = ParseJournal(disk.Bytes("trelmo-journal.txt"));
    std::vector<std::string> tagged;
    for (const TJournalChange& change : journal.Changes)
      if (change.Kind == TJournalKind::Tags) {
        tagged.push_back(ToUtf8(change.File.Name));
        EXPECT_TRUE(change.Applied);
      }
    EXPECT_EQ(tagged, c.Tagged ? (std::vector<std::string>{"1_Eins.mp3", "2_Zwei.mp3", "3_Drei.mp3"})
                               : (std::vector<std::string>{"1_Eins.mp3", "3_Drei.mp3"}));
  }
}

// The flushes of a run with tags and playlist, and of its undo, do not
// grow with the book, with hard links or without (FAT, exFAT): no tagged
// file is replaced by a call that flushes on its own.
TEST(TagFaults, TagsAndPlaylistAreFlushedTogether) {
  const std::string tone = EncodeTone({});
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with hard links" : "without hard links");
    int64_t runFlushes[2] = {};
    int64_t undoFlushes[2] = {};
    const int sizes[2] = {5, 60};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(sizes[k]);
      TMemoryFileSystem disk;
      disk.SetHardLinks(links);
      std::string body;
      for (int n = 1; n <= sizes[k]; ++n) {
        const std::string id = "s" + std::to_string(n);
        body += Anchor(id + ".smil#x", "Kapitel " + std::to_string(n));
        disk.AddFile(id + ".smil", Smil({id + ".mp3"}));
        disk.AddFile(id + ".mp3", tone);
      }
      disk.AddFile("ncc.html",
                   "<html><head><meta name=\"dc:title\" content=\"Buch\"/></head><body>\r\n" + body + "</body></html>\r\n");
      const auto original = disk.Files();
      TFaultFileSystem files(disk);
      const std::string out = RunWithTags(files);
      EXPECT_NE(out.find("\nMP3-Dateien mit neuen ID3-Tags: " + std::to_string(sizes[k]) + "\n"), std::string::npos)
          << out;
      // The journal alone is written by calls that flush on their own.
      EXPECT_LE(files.AtomicReplaces(), 4);
      runFlushes[k] = files.CallCount(F::Flush);

      TFaultFileSystem undo(disk);
      TRecordingConsole console;
      EXPECT_TRUE(RunUndo(undo, console, BookIn())) << console.Out();
      EXPECT_EQ(disk.Files(), original);
      EXPECT_EQ(undo.AtomicReplaces(), 0);
      undoFlushes[k] = undo.CallCount(F::Flush);
    }
    EXPECT_EQ(runFlushes[0], runFlushes[1]);
    EXPECT_LE(runFlushes[1], 14);
    EXPECT_EQ(undoFlushes[0], undoFlushes[1]);
    EXPECT_LE(undoFlushes[1], 8);
  }
}

}  // namespace
}  // namespace trelmo
