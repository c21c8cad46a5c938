// The cover picture (/B) on real books: the real binary puts it into
// every MP3 file's tag and beside the recordings, mutagen reads the tags
// back, and the undo gives back the tree as it was. A run stopped before
// or after any file operation of the cover's writes leaves every file old
// or new, and the next run and the undo complete the book.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Mp3TestSupport.h"
#include "app/RenamerTestSupport.h"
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

const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00Umschlag\xFF\xD9", 21);
const std::string kOtherJpeg("\xFF\xD8\xFF\xE1" "Anderes\xFF\xD9", 13);
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDRtitel", 21);

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes) {
    hex += "0123456789abcdef"[(static_cast<unsigned char>(c) >> 4) & 15];
    hex += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// How mutagen shows the front cover `bytes` with no description.
std::string FrontCover(const std::string& mime, const std::string& bytes) { return "0|3," + mime + "," + Hex(bytes); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two sections; the second recording comes with a tag of lame's.
void WriteBook(const fs::path& dir) {
  fs::create_directories(dir);
  test::WriteAll(dir / "ncc.html",
                 "<html><head><meta name=\"dc:title\" content=\"Buch\"/><meta name=\"dc:creator\" content=\"Autorin\"/>"
                 "</head><body>\r\n" +
                     Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei") + "</body></html>\r\n");
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
  static const std::string plain = EncodeTone({});
  static const std::string tagged = EncodeTone({"--add-id3v2", "--tt", "Alt"});
  test::WriteAll(dir / "a.mp3", plain);
  test::WriteAll(dir / "b.mp3", tagged);
}

// The front cover of every MP3 file of `dir` as mutagen reads it; "" for
// a file without one.
std::map<std::string, std::string> FrontCovers(const fs::path& dir) {
  std::map<std::string, std::string> covers;
  for (const auto& [name, frames] : ReadFolderWithMutagen(dir)) {
    const auto apic = frames.find("APIC:");
    covers[name] = apic == frames.end() ? "" : apic->second;
  }
  return covers;
}

void ExpectUndoneToTree(const fs::path& dir, const std::map<std::string, std::pair<std::string, mode_t>>& before) {
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir);
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_TRUE(TreeOf(dir) == before) << "the undo did not give back the tree";
}

TEST(CoverEndToEnd, ANamedPictureGoesIntoEveryFileAndBesideThem) {
  test::TempDir dir;
  const fs::path book = dir / "buch";
  WriteBook(book);
  fs::create_directories(dir / "bilder");
  test::WriteAll(dir / "bilder" / "umschlag.jpg", kJpeg);
  const auto before = TreeOf(book);

  const TProgramRun run = RunTrelmo({"ncc.html", "/T", "/B", "../bilder/umschlag.jpg"}, book);
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "Titelbild: \"../bilder/umschlag.jpg\"\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Das Titelbild \"folder.jpg\" wurde geschrieben.\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nMP3-Dateien mit neuen ID3-Tags: 2\nWiedergabeliste, ID3-Tags und Titelbild Fehler: 0\n"))
      << run.Out;
  EXPECT_EQ(test::ReadAll(book / "folder.jpg"), kJpeg);
  const auto tags = ReadFolderWithMutagen(book);
  ASSERT_EQ(tags.size(), 2u);
  for (const auto& [name, frames] : tags) {
    SCOPED_TRACE(name);
    EXPECT_EQ(frames.at("APIC:"), FrontCover("image/jpeg", kJpeg));
    EXPECT_EQ(frames.at("TALB"), "0|Buch");
    EXPECT_EQ(frames.at("version"), "2.3");
  }

  // A second run finds everything in place and writes nothing.
  const auto afterRun = TreeOf(book);
  const TProgramRun again = RunTrelmo({"ncc.html", "/T", "/B", "../bilder/umschlag.jpg"}, book);
  EXPECT_TRUE(Contains(again.Out, "Das Titelbild \"folder.jpg\" ist schon aktuell.\n")) << again.Out;
  EXPECT_TRUE(Contains(again.Out, "\nMP3-Dateien mit neuen ID3-Tags: 0\n")) << again.Out;
  EXPECT_TRUE(TreeOf(book) == afterRun) << "a second run wrote something";
  ExpectUndoneToTree(book, before);
}

// The book's own picture, by the names a cover goes by; a PNG goes beside
// the recordings as folder.png; without /T only the picture file is
// written; without any picture nothing is.
TEST(CoverEndToEnd, ThePictureOfTheBooksFolder) {
  const struct {
    const char* Name;
    std::map<std::string, std::string> Pictures;
    std::vector<std::string> Args;
    std::string Taken;
    std::string Written;  // the picture file the run writes, "" for none
    std::string Mime;     // the front cover in the tags, "" for none
    std::string Bytes;
  } cases[] = {
      {"a cover in capitals", {{"Cover.JPG", kJpeg}, {"folder.png", kPng}}, {"/T", "/B"}, "Cover.JPG", "folder.jpg",
       "image/jpeg", kJpeg},
      {"the German name, a PNG", {{"titelbild.png", kPng}}, {"/B", "/T"}, "titelbild.png", "folder.png", "image/png",
       kPng},
      {"folder.jpg itself", {{"folder.jpg", kJpeg}}, {"/T", "/B"}, "folder.jpg", "", "image/jpeg", kJpeg},
      {"without tags", {{"front.jpeg", kJpeg}}, {"/B"}, "front.jpeg", "folder.jpg", "", kJpeg},
      {"no picture", {{"bild.jpg", kJpeg}}, {"/T", "/B"}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteBook(dir.path());
    for (const auto& [name, bytes] : c.Pictures) test::WriteAll(dir / name, bytes);
    const auto before = TreeOf(dir.path());
    std::vector<std::string> args{"ncc.html"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TProgramRun run = RunTrelmo(args, dir.path());
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    if (c.Taken.empty()) {
      EXPECT_TRUE(Contains(run.Out, "\nKein Titelbild: im Ordner des Buches liegt kein Bild namens cover, front, "
                                    "titelbild oder folder (.jpg, .jpeg, .png).\n"))
          << run.Out;
    } else {
      EXPECT_TRUE(Contains(run.Out, "\nTitelbild: \"" + c.Taken + "\"\n")) << run.Out;
    }
    std::set<std::string> added;
    for (const auto& [name, state] : TreeOf(dir.path()))
      if (before.count(name) == 0) added.insert(name);
    std::set<std::string> expected{"1_Eins.mp3", "2_Zwei.mp3", "trelmo-journal.txt"};
    if (!c.Written.empty()) expected.insert(c.Written);
    EXPECT_EQ(added, expected);
    if (!c.Written.empty()) {
      EXPECT_EQ(test::ReadAll(dir / c.Written), c.Bytes);
    }
    const std::string cover = c.Mime.empty() ? "" : FrontCover(c.Mime, c.Bytes);
    for (const auto& [name, read] : FrontCovers(dir.path())) EXPECT_EQ(read, cover) << name;
    ExpectUndoneToTree(dir.path(), before);
  }
}

// A picture that cannot be taken, or a folder.jpg that is the user's own,
// is a problem of its own: told with the key wait, the rest of the run
// goes on, and nothing of the picture is written where it was refused.
TEST(CoverEndToEnd, APictureThatCannotBeTakenIsToldAndTheRunGoesOn) {
  const auto problem = [](const std::string& message) { return message + ", (Taste)..."; };
  const struct {
    const char* Name;
    std::map<std::string, std::string> Files;
    std::vector<std::string> Args;
    std::string Message;
    std::string CauseLine;
    std::string Cover;  // the front cover the tags get, "" for none
  } cases[] = {
      {"a named file that is not there", {}, {"/B", "fehlt.jpg"},
       problem("Das Titelbild \"fehlt.jpg\" kann nicht verwendet werden"), "trelmo: fehlt.jpg: existiert nicht", ""},
      {"a named file that is no image", {{"bild.jpg", "kein Bild"}}, {"/B", "bild.jpg"},
       problem("Das Titelbild \"bild.jpg\" kann nicht verwendet werden"),
       "trelmo: bild.jpg: ist weder ein JPEG- noch ein PNG-Bild", ""},
      {"an empty cover of the book", {{"cover.png", ""}}, {"/B"},
       problem("Das Titelbild \"cover.png\" kann nicht verwendet werden"), "trelmo: cover.png: ist leer", ""},
      {"the user's own folder.jpg", {{"cover.jpg", kJpeg}, {"folder.jpg", kOtherJpeg}}, {"/B"},
       problem("Das Titelbild \"folder.jpg\" konnte nicht geschrieben werden"),
       "trelmo: folder.jpg: dort liegt schon ein anderes Bild, das Trelmo nicht geschrieben hat",
       FrontCover("image/jpeg", kJpeg)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteBook(dir.path());
    for (const auto& [name, bytes] : c.Files) test::WriteAll(dir / name, bytes);
    const auto before = TreeOf(dir.path());
    std::vector<std::string> args{"ncc.html", "/T"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TProgramRun run = RunTrelmo(args, dir.path());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Out, c.Message)) << run.Out;
    EXPECT_TRUE(Contains(run.Err, c.CauseLine + "\n")) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "\nMP3-Dateien mit neuen ID3-Tags: 2\nWiedergabeliste, ID3-Tags und Titelbild Fehler: 1\n"))
        << run.Out;
    for (const auto& [name, bytes] : c.Files) EXPECT_EQ(test::ReadAll(dir / name), bytes) << name;
    EXPECT_FALSE(Contains(run.Out, "wurde geschrieben")) << run.Out;
    for (const auto& [name, read] : FrontCovers(dir.path())) EXPECT_EQ(read, c.Cover) << name;
    ExpectUndoneToTree(dir.path(), before);
  }
}

// folder.jpg as an earlier run left it is the run's to replace when the
// cover changes; the undo of both runs takes it away again.
TEST(CoverEndToEnd, TheFolderPictureOfAnEarlierRunIsReplaced) {
  test::TempDir dir;
  WriteBook(dir.path());
  test::WriteAll(dir / "a.jpg", kJpeg);
  test::WriteAll(dir / "b.jpg", kOtherJpeg);
  const auto before = TreeOf(dir.path());
  EXPECT_EQ(RunTrelmo({"ncc.html", "/T", "/B", "a.jpg"}, dir.path()).ExitCode, 0);
  ASSERT_EQ(test::ReadAll(dir / "folder.jpg"), kJpeg);
  const TProgramRun second = RunTrelmo({"ncc.html", "/T", "/B", "b.jpg"}, dir.path());
  EXPECT_EQ(second.ExitCode, 0) << second.Out << second.Err;
  EXPECT_TRUE(Contains(second.Out, "Das Titelbild \"folder.jpg\" wurde geschrieben.\n")) << second.Out;
  EXPECT_EQ(test::ReadAll(dir / "folder.jpg"), kOtherJpeg);
  for (const auto& [name, read] : FrontCovers(dir.path())) EXPECT_EQ(read, FrontCover("image/jpeg", kOtherJpeg)) << name;
  ExpectUndoneToTree(dir.path(), before);
}

// A picture file the user changed after the run is theirs: the undo
// refuses to take it back and leaves it, and gives back everything else.
TEST(CoverEndToEnd, TheUndoLeavesAPictureFileChangedSince) {
  test::TempDir dir;
  WriteBook(dir.path());
  test::WriteAll(dir / "cover.jpg", kJpeg);
  const auto before = TreeOf(dir.path());
  ASSERT_EQ(RunTrelmo({"ncc.html", "/T", "/B"}, dir.path()).ExitCode, 0);
  test::WriteAll(dir / "folder.jpg", kOtherJpeg);
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 1);
  EXPECT_TRUE(Contains(undo.Out, "Das Titelbild \"folder.jpg\" kann nicht zur\xC3\xBC" "ckgesetzt werden, (Taste)..."))
      << undo.Out;
  EXPECT_TRUE(Contains(undo.Err, "trelmo: folder.jpg: wurde seit dem Lauf ge\xC3\xA4ndert\n")) << undo.Err;
  EXPECT_EQ(test::ReadAll(dir / "folder.jpg"), kOtherJpeg);
  auto rest = TreeOf(dir.path());
  rest.erase("folder.jpg");
  rest.erase("trelmo-journal.txt");
  EXPECT_TRUE(rest == before) << "the undo did not give back the rest of the book";
}

// The summary of a preview is the run's; it announces the picture file
// and the cover in each tag line, and on the finished book nothing.
TEST(CoverEndToEnd, ThePreviewShowsThePictureItWouldWrite) {
  test::TempDir dir;
  WriteBook(dir.path());
  test::WriteAll(dir / "cover.jpg", kJpeg);
  const auto before = TreeOf(dir.path());
  const TProgramRun preview = RunTrelmo({"ncc.html", "/V", "/T", "/B"}, dir.path());
  EXPECT_TRUE(TreeOf(dir.path()) == before) << "the preview changed the book";
  EXPECT_TRUE(Contains(preview.Out, "\nVorschau: Titelbild \"folder.jpg\"\n")) << preview.Out;
  EXPECT_TRUE(Contains(preview.Out, "Nummer \"2/2\", Album \"Buch\", Interpret \"Autorin\", Genre \"Audiobook\", "
                                    "Titelbild \"cover.jpg\"\n"))
      << preview.Out;
  const auto summary = [](const std::string& out) { return out.substr(out.rfind("\nSMIL-Dateien ge")); };
  const TProgramRun run = RunTrelmo({"ncc.html", "/T", "/B"}, dir.path());
  EXPECT_EQ(summary(preview.Out), summary(run.Out));
  const TProgramRun after = RunTrelmo({"ncc.html", "/V", "/T", "/B"}, dir.path());
  EXPECT_FALSE(Contains(after.Out, "Vorschau: Titelbild")) << after.Out;
  EXPECT_FALSE(Contains(after.Out, "Vorschau: ID3-Tags")) << after.Out;
  EXPECT_TRUE(Contains(after.Out, "Das Titelbild \"folder.jpg\" ist schon aktuell.\n")) << after.Out;
}

// The bytes between the ID3v2 tag and an ID3v1 tag (which lame writes
// along with its ID3v2 tag, and tagging changes).
std::string AudioBetweenTags(const std::string& bytes) {
  const size_t end = bytes.size() >= TagEnd(bytes) + 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0
                         ? bytes.size() - 128
                         : bytes.size();
  return bytes.substr(TagEnd(bytes), end - TagEnd(bytes));
}

// Old or new, never in between: each MP3 file is as written or a tag in
// front of its own audio; the picture file is missing or whole.
void ExpectFilesWhole(const fs::path& dir, const std::set<std::string>& olds, const std::set<std::string>& audio) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string bytes = test::ReadAll(entry.path());
    if (entry.path().extension() == ".jpg") {
      EXPECT_EQ(bytes, kJpeg) << entry.path().filename();
    } else if (entry.path().extension() == ".mp3" && olds.count(bytes) == 0) {
      EXPECT_EQ(audio.count(AudioBetweenTags(bytes)), 1u) << entry.path().filename() << " is torn";
    }
  }
}

bool RunWithCover(TFileSystem& files, const fs::path& dir, const String& picture) {
  TRunOptions options;
  options.Book = BookIn(BookDir(dir));
  options.Tags = true;
  options.Cover = true;
  options.CoverFile = picture;
  TRecordingConsole console;
  return RunRenamer(files, console, options);
}

TEST(CoverKill, StoppedAtAnyOperationOfThePlayerFilesTheNextRunAndTheUndoComplete) {
  test::TempDir outside;
  test::WriteAll(outside / "umschlag.jpg", kJpeg);
  const String picture = FromUtf8((outside / "umschlag.jpg").string());
  std::set<std::string> olds;
  std::set<std::string> audio;
  {
    test::TempDir probe;
    WriteBook(probe.path());
    for (const char* name : {"a.mp3", "b.mp3"}) {
      const std::string bytes = test::ReadAll(probe / name);
      olds.insert(bytes);
      audio.insert(AudioBetweenTags(bytes));
    }
  }
  // The renames have kill tests of their own: the stops begin where the
  // run first looks at the picture file beside the recordings.
  int64_t first = 0;
  int64_t total = 0;
  {
    test::TempDir probe;
    WriteBook(probe.path());
    TRealFileSystem disk;
    test::TFaultFileSystem files(disk);
    ASSERT_TRUE(RunWithCover(files, probe.path(), picture));
    total = static_cast<int64_t>(files.Calls().size());
    for (const test::TFileCall& call : files.Calls()) {
      ++first;
      if (Contains(ToUtf8(call.Path), "folder.jpg")) break;
    }
    ASSERT_LT(first, total);
  }
  for (const bool after : {false, true}) {
    int64_t call = first;
    for (; call <= total + 1; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      WriteBook(dir.path());
      const auto before = TreeOf(dir.path());
      const bool killed = KilledInChild({TFileOperation::None, u"", call, 0}, after,
                                        [&](TFileSystem& files) { RunWithCover(files, dir.path(), picture); });
      ExpectFilesWhole(dir.path(), olds, audio);
      ExpectEverySourceExists(dir.path());

      TRealFileSystem disk;
      EXPECT_TRUE(RunWithCover(disk, dir.path(), picture));
      EXPECT_EQ(test::ReadAll(dir / "folder.jpg"), kJpeg);
      for (const auto& [name, read] : FrontCovers(dir.path())) EXPECT_EQ(read, FrontCover("image/jpeg", kJpeg)) << name;

      TRecordingConsole console;
      EXPECT_TRUE(RunUndo(disk, console, BookIn(BookDir(dir.path())))) << console.Out() << console.Err();
      EXPECT_TRUE(TreeOf(dir.path()) == before) << "the undo did not give back the tree";
      if (!killed || HasFailure()) break;
    }
    // The last operation was reached, and no stop came after it.
    EXPECT_EQ(call, total + 1);
  }
}

}  // namespace
}  // namespace trelmo
