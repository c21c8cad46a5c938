// Tags and playlist when file operations fail, on a book in memory: a
// section whose plan fails while it is applied is planned anew and left
// out, and the tags count only the sections that made it; a tagged file
// that cannot be replaced keeps its bytes and is not journaled as tagged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Id3Layout.h"
#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/Mp3TestSupport.h"
#include "app/RenamerTestSupport.h"
#include "app/Trelmo.h"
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
  InputFile = u"ncc.html";
  InputDir = String();
  TRecordingConsole console;
  RunRenamer(files, console, TRunOptions{false, true, true, false});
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

TEST(TagFaults, AFileThatCannotBeReplacedKeepsItsBytesAndIsNotJournaledAsTagged) {
  const std::string tone = EncodeTone({});
  TMemoryFileSystem disk;
  WriteBook(disk, tone);
  TFaultFileSystem files(disk, {{F::Replace, u"2_Zwei.mp3", 1, SystemErrorCode(TErrorKind::NoSpace)}});
  const std::string out = RunWithTags(files);
  EXPECT_NE(out.find(Problem("Die MP3-Datei \"2_Zwei.mp3\" konnte nicht mit ID3-Tags versehen werden, (Taste)...")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nMP3-Dateien mit neuen ID3-Tags: 2\n"), std::string::npos) << out;
  EXPECT_EQ(disk.Bytes("2_Zwei.mp3"), tone);
  const TJournal journal = ParseJournal(disk.Bytes("trelmo-journal.txt"));
  std::vector<std::string> tagged;
  for (const TJournalChange& change : journal.Changes)
    if (change.Kind == TJournalKind::Tags) {
      tagged.push_back(ToUtf8(change.File.Name));
      EXPECT_TRUE(change.Applied);
    }
  EXPECT_EQ(tagged, (std::vector<std::string>{"1_Eins.mp3", "3_Drei.mp3"}));
}

}  // namespace
}  // namespace trelmo
