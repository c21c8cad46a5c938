// The undo stopped the way a power cut or Ctrl+C would stop it: run in a
// forked child on the real file system, behind a wrapper that kills the
// child at a chosen file operation. Afterwards every SMIL file names an MP3
// file that exists, and a second undo gives back the book as it was
// before the run, names, bytes and permission bits alike.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Journal.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
#include "common/FaultFileSystem.h"
#include "common/ForkedChild.h"
#include "common/TestUtil.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;
using test::TFault;
using test::TFaultFileSystem;
using F = TFileOperation;

struct TUndoRun {
  bool Ok = false;
  std::string Out;
  std::string Err;
};

TUndoRun RunUndoOn(TFileSystem& files, const String& directory) {
  TRecordingConsole console;
  TUndoRun run;
  run.Ok = RunUndo(files, console, BookIn(directory));
  run.Out = console.Out();
  run.Err = console.Err();
  return run;
}

bool UndoKilledAt(const fs::path& dir, const TFault& kill, bool after) {
  return KilledInChild(kill, after, [&](TFileSystem& files) { RunUndoOn(files, BookDir(dir)); });
}

// Notes played from two sections, a recording two sections share, and a
// name already taken.
void WriteBook(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("n.smil#x", "Anmerkungen") + Anchor("a.smil#x", "Kapitel") +
                                       Anchor("b.smil#x", "Ende") + Anchor("c.smil#x", "Anhang")));
  test::WriteAll(dir / "n.smil", Smil({"n.mp3"}));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3", "n.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3", "n.mp3"}, "\n"));
  test::WriteAll(dir / "c.smil", Smil({"b.mp3"}));
  for (const std::string name : {"n.mp3", "a.mp3", "b.mp3"}) test::WriteAll(dir / name, Audio(name));
  test::WriteAll(dir / "2_Kapitel.mp3", "im Weg");
  fs::permissions(dir / "a.mp3", fs::perms::owner_read | fs::perms::owner_write);
}

// Killed before and after every file operation of the undo in turn.
TEST(UndoKill, StoppedAtAnyOperationASecondUndoCompletesIt) {
  for (const bool after : {false, true}) {
    int call = 1;
    for (; call < 400; ++call) {
      SCOPED_TRACE((after ? "after call " : "before call ") + std::to_string(call));
      test::TempDir dir;
      WriteBook(dir.path());
      const auto before = TreeOf(dir.path());
      {
        TRealFileSystem disk;
        RunRenamerOn(disk, BookDir(dir.path()));
      }
      ASSERT_TRUE(fs::exists(dir / "trelmo-journal.txt"));
      const bool killed = UndoKilledAt(dir.path(), {F::None, u"", call, 0}, after);
      ExpectEverySourceExists(dir.path());
      TRealFileSystem disk;
      const TUndoRun again = RunUndoOn(disk, BookDir(dir.path()));
      if (killed) {
        EXPECT_TRUE(again.Ok) << again.Out << again.Err;
      } else {
        // The undo outlived every kill point: the second one finds nothing.
        EXPECT_NE(again.Out.find("Kein Journal"), std::string::npos) << again.Out;
      }
      EXPECT_EQ(TreeOf(dir.path()), before);
      if (!killed || HasFailure()) break;
    }
    EXPECT_GT(call, 10);
    EXPECT_LT(call, 400);
  }
}

// A file the run made writable that the undo cannot protect again keeps
// the journal, which names it, for the next /R; that one protects it and
// only then removes the journal.
TEST(UndoKill, AFileThatCannotBeProtectedAgainKeepsTheJournal) {
  test::TempDir dir;
  WriteBook(dir.path());
  fs::permissions(dir / "a.smil", fs::perms::owner_read);
  const auto before = TreeOf(dir.path());
  const String book = BookDir(dir.path());
  TRealFileSystem disk;
  RunRenamerOn(disk, book);
  ASSERT_TRUE(fs::exists(dir / "trelmo-journal.txt"));

  TFaultFileSystem failing(disk, {{F::SetAttributes, book + u"a.smil", TFault::kEveryCall, EIO}});
  const TUndoRun first = RunUndoOn(failing, book);
  EXPECT_FALSE(first.Ok);
  EXPECT_NE(first.Out.find("Die Datei \"" + dir.path().string() +
                           "/a.smil\" kann nicht wieder schreibgesch\xC3\xBCtzt werden, das Journal bleibt, (Taste)..."),
            std::string::npos)
      << first.Out;
  EXPECT_TRUE(fs::exists(dir / "trelmo-journal.txt"));

  const TUndoRun second = RunUndoOn(disk, book);
  EXPECT_TRUE(second.Ok) << second.Out << second.Err;
  EXPECT_EQ(TreeOf(dir.path()), before);
}

}  // namespace
}  // namespace trelmo
