// The "(Taste)..." prompts with a user at a terminal: the program stops at
// each one until a key arrives, and goes on after it. Without a terminal it
// never stops.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/TerminalRunSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

// Two problems (a missing SMIL file, a missing title) before a section
// that can be renamed.
void WriteBookWithTwoProblems(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("fehlt.smil#x", "Eins") + Anchor("b.smil#x", "<b>Zwei</b>") +
                                       Anchor("c.smil#x", "Drei")));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
  test::WriteAll(dir / "c.smil", Smil({"c.mp3"}));
  test::WriteAll(dir / "b.mp3", Audio("b.mp3"));
  test::WriteAll(dir / "c.mp3", Audio("c.mp3"));
}

TEST(RenamerKeyWait, OnATerminalEachPromptWaitsForAKey) {
  test::TempDir dir;
  WriteBookWithTwoProblems(dir.path());
  TTerminalRun run(dir.path());
  ASSERT_TRUE(run.Started());

  ASSERT_TRUE(run.ReadUntilPrompts(1)) << run.Output();
  EXPECT_TRUE(run.WaitsForKey());
  EXPECT_EQ(run.Prompts(), 1);
  EXPECT_NE(run.Output().find("Die SMIL-Datei \"fehlt.smil\" existiert nicht, (Taste)..."), std::string::npos);
  // The run tells the problems in the order of the sections, each with its
  // key wait, before it changes anything.
  EXPECT_FALSE(fs::exists(dir / "1_Drei.mp3"));

  run.PressKey('x');
  ASSERT_TRUE(run.ReadUntilPrompts(2)) << run.Output();
  EXPECT_TRUE(run.WaitsForKey());
  EXPECT_NE(run.Output().find("Kein Titel bei der SMIL-Datei \"b.smil\" gefunden, (Taste)..."), std::string::npos);
  EXPECT_EQ(run.Output().find("SMIL-Dateien"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "1_Drei.mp3"));

  run.PressKey('\r');
  EXPECT_EQ(run.Finish(), 1) << "two entries failed";
  EXPECT_EQ(run.Prompts(), 2);
  EXPECT_NE(run.Output().find("SMIL-Dateien Fehler: 2"), std::string::npos) << run.Output();
  EXPECT_TRUE(fs::exists(dir / "1_Drei.mp3"));
}

// A user who stops the program (Ctrl+C) at a problem's key wait finds the
// book as it was: every byte, name and mode bit, and no journal. The
// write-protected SMIL file of the section that can be renamed shows a mode
// change made too early.
TEST(RenamerKeyWait, CtrlCAtTheFirstKeyWaitLeavesTheBookAsItWas) {
  test::TempDir dir;
  WriteBookWithTwoProblems(dir.path());
  fs::permissions(dir / "c.smil", fs::perms::owner_read | fs::perms::group_read);
  const auto before = TreeOf(dir.path());
  TTerminalRun run(dir.path());
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.ReadUntilPrompts(1)) << run.Output();
  ASSERT_TRUE(run.WaitsForKey());
  EXPECT_EQ(TreeOf(dir.path()), before);

  // The terminal turns Ctrl+C into SIGINT, which the key wait leaves on.
  run.PressKey('\x03');
  EXPECT_NE(run.Finish(), 0);
  EXPECT_EQ(run.Prompts(), 1) << run.Output();
  EXPECT_EQ(TreeOf(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir / "trelmo-journal.txt"));
}

// The first section takes its new name from a recording named as the
// second section will be: the second can only be linked under that name
// once the first part of the run is applied. The problem of the third
// comes in that second part, and is told before the first part changes
// anything all the same.
void WriteBookOfTwoParts(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", "Eins") + Anchor("b.smil#x", "Zwei") +
                                       Anchor("fehlt.smil#x", "Drei") + Anchor("d.smil#x", "Vier")));
  test::WriteAll(dir / "a.smil", Smil({"2_Zwei.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
  test::WriteAll(dir / "d.smil", Smil({"d.mp3"}));
  test::WriteAll(dir / "2_Zwei.mp3", Audio("2_Zwei.mp3"));
  test::WriteAll(dir / "b.mp3", Audio("b.mp3"));
  test::WriteAll(dir / "d.mp3", Audio("d.mp3"));
}

TEST(RenamerKeyWait, AProblemOfALaterPartIsToldBeforeAnyChange) {
  {
    test::TempDir copy;
    WriteBookOfTwoParts(copy.path());
    const auto before = TreeOf(copy.path());
    TTerminalRun run(copy.path());
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.ReadUntilPrompts(1)) << run.Output();
    ASSERT_TRUE(run.WaitsForKey());
    EXPECT_NE(run.Output().find("Die SMIL-Datei \"fehlt.smil\" existiert nicht, (Taste)..."), std::string::npos);
    EXPECT_EQ(TreeOf(copy.path()), before);
    run.PressKey('\x03');
    EXPECT_NE(run.Finish(), 0);
    EXPECT_EQ(TreeOf(copy.path()), before);
    EXPECT_FALSE(fs::exists(copy / "trelmo-journal.txt"));
  }
  // Let through, the run tells the problem once and names every other
  // recording.
  test::TempDir dir;
  WriteBookOfTwoParts(dir.path());
  TTerminalRun run(dir.path());
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.ReadUntilPrompts(1)) << run.Output();
  run.PressKey('\r');
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_EQ(run.Prompts(), 1) << run.Output();
  EXPECT_NE(run.Output().find("SMIL-Dateien Fehler: 1"), std::string::npos) << run.Output();
  EXPECT_EQ(test::ReadAll(dir / "1_Eins.mp3"), Audio("2_Zwei.mp3"));
  EXPECT_EQ(test::ReadAll(dir / "2_Zwei.mp3"), Audio("b.mp3"));
  EXPECT_EQ(test::ReadAll(dir / "3_Vier.mp3"), Audio("d.mp3"));
  EXPECT_FALSE(fs::exists(dir / "b.mp3"));
}

TEST(RenamerKeyWait, WithoutATerminalTheRunDoesNotStop) {
  test::TempDir dir;
  WriteBookWithTwoProblems(dir.path());
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), "Lade \"ncc.html\"...OK.\n" + MissingSmil("fehlt.smil") + NoTitle("b.smil") +
                                      Summary(1, 2));
  // Each problem beeps, and its cause follows the message on standard error.
  EXPECT_EQ(run.Err,
            "\atrelmo: fehlt.smil: Das System kann die angegebene Datei nicht finden\n"
            "\atrelmo: ncc.html: nach dem Verweis auf \"b.smil\" steht kein Titeltext\n");
}

}  // namespace
}  // namespace trelmo
