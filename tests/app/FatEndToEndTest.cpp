// The real binary on volumes without hard links: a FAT image made by
// mkfs.vfat and mounted with fusefat, and an exFAT image mounted with
// exfat-fuse (FUSE, no kernel module), so the run and the undo rename
// section by section.
//
// fusefat itself is frail with long names: it loses a file it is asked to
// rename to a name with letters outside ASCII (the rename fails and the
// old entry is gone; `mv` shows the same), and after a few renames to long
// names it fails to create files at all (plain shell and Python do the
// same there). So every name here fits 8.3 ("5_Teil_6.mp3"); a kernel FAT
// driver has neither fault, and the in-memory volume without hard links
// covers the other names.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Mp3TestSupport.h"
#include "app/RenamerTestSupport.h"
#include "common/FaultFileSystem.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) tree[entry.path().filename().string()] = test::ReadAll(entry.path());
  return tree;
}

// A second run over the finished book changes nothing, and /R gives back
// the book as it was before the first.
void ExpectSecondRunAndUndo(const fs::path& book, const std::map<std::string, std::string>& after,
                            const std::map<std::string, std::string>& before) {
  const TProgramRun again = RunTrelmo({"ncc.html"}, book);
  EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
  EXPECT_EQ(Tree(book), after);

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, book);
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(Tree(book), before);
}

// A FAT image in a scratch folder, mounted for the lifetime of the object.
class TFatVolume {
 public:
  TFatVolume() {
    if (!fs::exists("/dev/fuse")) return;
    const fs::path image = fScratch / "fat.img";
    test::WriteAll(image, "");
    fs::resize_file(image, 8 * 1024 * 1024);
    fs::create_directory(Mount());
    // Clusters of 8 KiB hold the book's folder in one: fusefat cross-links
    // a renamed file with another (fsck.fat: "share clusters") once a
    // folder grows into a second cluster, whoever renames there.
    if (RunTrelmo("/usr/sbin/mkfs.vfat", {"-s", "16", "fat.img"}, fScratch.path()).ExitCode != 0) return;
    fMounted = RunTrelmo("/usr/bin/fusefat", {"-o", "rw+", "fat.img", "mnt"}, fScratch.path()).ExitCode == 0;
  }
  ~TFatVolume() {
    if (fMounted) RunTrelmo("/usr/bin/fusermount", {"-u", "mnt"}, fScratch.path());
  }
  TFatVolume(const TFatVolume&) = delete;
  TFatVolume& operator=(const TFatVolume&) = delete;

  bool Mounted() const { return fMounted; }
  fs::path Mount() const { return fScratch / "mnt"; }

 private:
  test::TempDir fScratch;
  bool fMounted = false;
};

TEST(FatEndToEnd, PreviewRunSecondRunAndUndoWithoutHardLinks) {
  TFatVolume fat;
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
  ASSERT_TRUE(fat.Mounted());
  // A volume with hard links would test the other way of applying.
  test::WriteAll(fat.Mount() / "probe", "x");
  std::error_code linkError;
  fs::create_hard_link(fat.Mount() / "probe", fat.Mount() / "probe2", linkError);
  ASSERT_TRUE(linkError);
  fs::remove(fat.Mount() / "probe");
  const fs::path book = fat.Mount() / "buch";
  fs::create_directory(book);
  WriteBookWithSharedRecordings(book);
  const auto before = Tree(book);

  const TProgramRun preview = RunTrelmo({"ncc.html", "/V"}, book);
  EXPECT_EQ(preview.ExitCode, 0) << preview.Out << preview.Err;
  EXPECT_EQ(Tree(book), before);

  const TProgramRun run = RunTrelmo({"ncc.html"}, book);
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const auto after = Tree(book);
  // What the preview showed is what the run did.
  for (const auto& [name, bytes] : after) {
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".mp3") != 0 || before.count(name) != 0) continue;
    EXPECT_NE(preview.Out.find("\" -> \"" + name + "\""), std::string::npos) << name << "\n" << preview.Out;
  }
  ExpectEverySourceExists(book);
  EXPECT_EQ(after.at("3_Teil_3.mp3"), Audio("s3.mp3"));
  EXPECT_EQ(after.at("5_Teil_6_.mp3"), Audio("s6.mp3"));
  EXPECT_EQ(after.at("5_Teil_6.mp3"), "im Weg");
  EXPECT_EQ(after.count("s3.mp3"), 0u);
  EXPECT_NE(test::ReadAll(book / "notes.smil").find("\"5_Teil_6_.mp3\""), std::string::npos);
  ASSERT_EQ(after.count("trelmo-journal.txt"), 1u);

  ExpectSecondRunAndUndo(book, after, before);
}

// An exFAT image (the file system of SD cards and USB sticks) on a loop
// device, mounted with exfat-fuse for the lifetime of the object. Needs
// root for the loop device.
class TExfatVolume {
 public:
  explicit TExfatVolume(uintmax_t bytes = 64 * 1024 * 1024) {
    if (!fs::exists("/dev/fuse") || ::geteuid() != 0) return;
    const fs::path image = fScratch / "exfat.img";
    test::WriteAll(image, "");
    fs::resize_file(image, bytes);
    fs::create_directory(Mount());
    if (RunTrelmo("/usr/sbin/mkfs.exfat", {"exfat.img"}, fScratch.path()).ExitCode != 0) return;
    const TProgramRun loop = RunTrelmo("/usr/sbin/losetup", {"-f", "--show", "exfat.img"}, fScratch.path());
    if (loop.ExitCode != 0) return;
    fLoop = loop.Out.substr(0, loop.Out.find('\n'));
    fMounted = RunTrelmo("/usr/sbin/mount.exfat-fuse", {fLoop, "mnt"}, fScratch.path()).ExitCode == 0;
  }
  ~TExfatVolume() {
    if (fMounted) RunTrelmo("/usr/bin/fusermount", {"-u", "mnt"}, fScratch.path());
    if (!fLoop.empty()) RunTrelmo("/usr/sbin/losetup", {"-d", fLoop}, fScratch.path());
  }
  TExfatVolume(const TExfatVolume&) = delete;
  TExfatVolume& operator=(const TExfatVolume&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Loop() const { return fLoop; }
  fs::path Mount() const { return fScratch / "mnt"; }

 private:
  test::TempDir fScratch;
  std::string fLoop;
  bool fMounted = false;
};

// On exFAT the new texts go to named temporary files first (no unnamed
// files there); what a stopped run left of them is removed by the next
// start, which says so in one line. Names with letters outside ASCII work
// here, unlike on fusefat.
TEST(ExfatEndToEnd, RunSecondRunAndUndoWithoutHardLinks) {
  TExfatVolume exfat;
  if (!exfat.Mounted()) {
    GTEST_SKIP() << "no exFAT volume here (needs root, /dev/fuse and a loop device; loop: \"" << exfat.Loop()
                 << "\")";
  }
  const fs::path book = exfat.Mount() / "buch";
  fs::create_directory(book);
  WriteBookWithSharedRecordings(book);
  std::string ncc = test::ReadAll(book / "ncc.html");
  ncc.replace(ncc.find("Teil 2<"), 6, "Teil Zwei \xC3\x84hnlich");
  test::WriteAll(book / "ncc.html", ncc);
  const auto before = Tree(book);
  // Left by a stopped run; a file of the user that only looks alike stays.
  test::WriteAll(book / ".s1.smil.trelmo-tmp.Ab3dE9", "halb");
  test::WriteAll(book / "notiz.trelmo-tmp.txt", "Notiz");

  const TProgramRun preview = RunTrelmo({"ncc.html", "/V"}, book);
  EXPECT_NE(preview.Out.find("Vorschau: tempor\xC3\xA4re Dateien eines abgebrochenen Laufs w\xC3\xBCrden entfernt: 1\n"),
            std::string::npos)
      << preview.Out;
  EXPECT_TRUE(fs::exists(book / ".s1.smil.trelmo-tmp.Ab3dE9"));

  const TProgramRun run = RunTrelmo({"ncc.html"}, book);
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("Tempor\xC3\xA4re Dateien eines abgebrochenen Laufs entfernt: 1\n"), std::string::npos)
      << run.Out;
  EXPECT_FALSE(fs::exists(book / ".s1.smil.trelmo-tmp.Ab3dE9"));
  EXPECT_EQ(test::ReadAll(book / "notiz.trelmo-tmp.txt"), "Notiz");
  fs::remove(book / "notiz.trelmo-tmp.txt");
  ExpectEverySourceExists(book);
  const auto after = Tree(book);
  EXPECT_EQ(after.at("2_Teil_Zwei_\xC3\x84hnlich.mp3"), Audio("s2.mp3"));
  for (const auto& [name, bytes] : after) EXPECT_EQ(name.find(".trelmo-tmp."), std::string::npos) << name;

  ExpectSecondRunAndUndo(book, after, before);
}

// A stick with little room left. Tagging needs a second copy of each
// recording until it is named over the first, and the copies wait to be
// flushed together: where they fill the volume, the waiting ones are put
// in place first, which frees their old copies, so with room for a few
// copies every recording is tagged. With room for none each tag is refused
// with the system's reason. Either way every SMIL file names a recording
// that exists, and /R gives back every byte.
TEST(ExfatEndToEnd, OnAVolumeWithLittleRoomLeftTheBookStaysWhole) {
  std::string recording;
  for (const std::string tone = mp3test::EncodeTone({}); recording.size() < 160 * 1024;) recording += tone;
  const int sections = 16;
  const struct {
    uintmax_t Room;
    bool AllTagged;
  } cases[] = {{4 * recording.size(), true}, {recording.size() / 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Room);
    TExfatVolume exfat(16 * 1024 * 1024);
    if (!exfat.Mounted()) GTEST_SKIP() << "no exFAT volume here (needs root, /dev/fuse and a loop device)";
    const fs::path book = exfat.Mount() / "buch";
    fs::create_directory(book);
    std::string body;
    for (int k = 1; k <= sections; ++k) {
      const std::string id = "s" + std::to_string(k);
      body += Anchor(id + ".smil#x", "Teil " + std::to_string(k));
      test::WriteAll(book / (id + ".smil"), Smil({id + ".mp3"}));
      test::WriteAll(book / (id + ".mp3"), recording);
    }
    test::WriteAll(book / "ncc.html", Ncc(body));
    const auto before = Tree(book);
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(exfat.Mount().c_str(), &volume), 0);
    const uintmax_t free = static_cast<uintmax_t>(volume.f_bavail) * volume.f_frsize;
    ASSERT_GT(free, c.Room);
    test::WriteAll(exfat.Mount() / "voll", std::string(free - c.Room, '\0'));

    const TProgramRun run = RunTrelmo({"ncc.html", "/T", "/L"}, book);
    ExpectEverySourceExists(book);
    if (c.AllTagged) {
      EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
      EXPECT_NE(run.Out.find("MP3-Dateien mit neuen ID3-Tags: " + std::to_string(sections) + "\n"), std::string::npos)
          << run.Out;
    } else {
      EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
      EXPECT_NE(run.Err.find("Auf dem Datentr\xC3\xA4ger ist nicht gen\xC3\xBCgend Speicherplatz vorhanden"),
                std::string::npos)
          << run.Err;
    }
    for (const auto& [name, bytes] : Tree(book))
      if (fs::path(name).extension() == ".mp3") {
        // Tagged whole or not at all: the audio after any tag is the recording.
        EXPECT_EQ(bytes.substr(mp3test::TagEnd(bytes)), recording) << name;
      }

    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, book);
    EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
    EXPECT_EQ(Tree(book), before);
  }
}

std::map<std::string, std::string> WithoutJournal(std::map<std::string, std::string> tree) {
  tree.erase("trelmo-journal.txt");
  return tree;
}

// After a run of the book in `dir` was stopped: the real binary's next run
// completes it (every file as `finished` has it, the journal aside), a
// further run changes nothing, and /R gives back `before`. True when the
// next run took back a stopped part.
bool ExpectCompletedThenGivenBack(const fs::path& dir, const std::map<std::string, std::string>& finished,
                                  const std::map<std::string, std::string>& before) {
  const TProgramRun again = RunTrelmo({"ncc.html"}, dir);
  EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
  ExpectEverySourceExists(dir);
  EXPECT_EQ(WithoutJournal(Tree(dir)), finished);
  const auto completed = Tree(dir);
  const TProgramRun third = RunTrelmo({"ncc.html"}, dir);
  EXPECT_EQ(third.ExitCode, 0) << third.Out << third.Err;
  EXPECT_EQ(Tree(dir), completed);
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir);
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(Tree(dir), before);
  return again.Out.find("\xC3\x84nderungen eines abgebrochenen Laufs zur\xC3\xBC" "ckgenommen: ") != std::string::npos;
}

// Stopped before and after every file operation on a volume without hard
// links, the way a power cut or a pulled stick stops it (killed in a child
// process, nothing cleaned up): a stop between a recording's move and its
// SMIL file's replace leaves that file naming a name that is gone. The
// real binary's next run takes the stopped part back from the journal and
// completes the book; /R then gives back the book as it was.
void ExpectEveryStopRepaired(const fs::path& volume) {
  const fs::path dir = volume / "buch";
  fs::create_directory(dir);
  WriteBookWithSharedRecordings(dir);
  ASSERT_EQ(RunTrelmo({"ncc.html"}, dir).ExitCode, 0);
  const auto finished = WithoutJournal(Tree(dir));
  fs::remove_all(dir);

  int repaired = 0;
  for (const bool after : {false, true}) {
    int call = 1;
    for (; call < 400; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      fs::create_directory(dir);
      WriteBookWithSharedRecordings(dir);
      const auto before = Tree(dir);
      const bool killed = KilledInChild({TFileOperation::None, u"", call, 0}, after,
                                        [&](TFileSystem& files) { RunRenamerOn(files, BookDir(dir)); });
      if (ExpectCompletedThenGivenBack(dir, finished, before)) ++repaired;
      fs::remove_all(dir);
      if (!killed || ::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(call, 20);
    EXPECT_LT(call, 400);
  }
  EXPECT_GT(repaired, 5);
}

TEST(ExfatEndToEnd, StoppedAtAnyOperationTheNextRunCompletesTheBook) {
  TExfatVolume exfat;
  if (!exfat.Mounted()) {
    GTEST_SKIP() << "no exFAT volume here (needs root, /dev/fuse and a loop device; loop: \"" << exfat.Loop()
                 << "\")";
  }
  ExpectEveryStopRepaired(exfat.Mount());
}

// The real binary killed at random moments of a run over a larger book on
// exFAT: whatever the moment (a run that was already done included), the
// next run completes the book and /R gives it back. The moments come from
// a fixed seed, spread over the time a whole run takes here.
TEST(ExfatEndToEnd, KilledAtRandomMomentsTheNextRunCompletesTheBook) {
  TExfatVolume exfat;
  if (!exfat.Mounted()) {
    GTEST_SKIP() << "no exFAT volume here (needs root, /dev/fuse and a loop device; loop: \"" << exfat.Loop()
                 << "\")";
  }
  constexpr int kSections = 150;
  auto writeBook = [](const fs::path& dir) {
    fs::create_directory(dir);
    std::string body;
    std::string notes;
    for (int k = 1; k <= kSections; ++k) {
      const std::string id = "s" + std::to_string(k);
      body += Anchor(id + ".smil#h", "Kapitel " + std::to_string(k));
      test::WriteAll(dir / (id + ".smil"), Smil({id + ".mp3"}));
      test::WriteAll(dir / (id + ".mp3"), Audio(id + ".mp3"));
      if (k % 10 == 0) notes += "<par><audio src=\"" + id + ".mp3\" id=\"n\"/></par>\r\n";
    }
    test::WriteAll(dir / "ncc.html", Ncc(body));
    std::string noteText = Smil({});
    noteText.insert(noteText.find("</seq>"), notes);
    test::WriteAll(dir / "notes.smil", noteText);
  };
  const fs::path dir = exfat.Mount() / "buch";
  writeBook(dir);
  const auto before = Tree(dir);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTrelmo({"ncc.html"}, dir).ExitCode, 0);
  const long whole = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  const auto finished = WithoutJournal(Tree(dir));
  fs::remove_all(dir);

  std::mt19937 random(20261217);
  int killed = 0;
  for (int stop = 0; stop < 8; ++stop) {
    const long moment = std::uniform_int_distribution<long>(0, whole)(random);
    SCOPED_TRACE("killed after " + std::to_string(moment) + " us of " + std::to_string(whole));
    writeBook(dir);
    const TProgramRun first = RunTrelmo(TRELMO_BINARY, {"ncc.html"}, dir, "", moment);
    if (first.Signal == SIGKILL) ++killed;
    ExpectCompletedThenGivenBack(dir, finished, before);
    fs::remove_all(dir);
    if (HasFailure()) break;
  }
  EXPECT_GT(killed, 0);
}

TEST(FatEndToEnd, StoppedAtAnyOperationTheNextRunCompletesTheBook) {
  TFatVolume fat;
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
  ASSERT_TRUE(fat.Mounted());
  ExpectEveryStopRepaired(fat.Mount());
}

}  // namespace
}  // namespace trelmo
