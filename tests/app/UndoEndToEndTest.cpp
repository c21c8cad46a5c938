// The journal and the undo as a user meets them: the real binary on copies
// of real books, the demo book and generated ones. A run and then /R give
// back the tree as it was, names, bytes and permission bits alike; a file
// changed since the run is refused by name; a damaged journal is refused
// where it cannot be read.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

const char kJournal[] = "trelmo-journal.txt";

struct TFileState {
  std::string Bytes;
  mode_t Mode;
  bool operator==(const TFileState&) const = default;
};

std::map<std::string, TFileState> TreeOf(const fs::path& dir) {
  std::map<std::string, TFileState> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    tree[fs::relative(entry.path(), dir).string()] = {
        S_ISREG(st.st_mode) ? test::ReadAll(entry.path()) : std::string(), st.st_mode};
  }
  return tree;
}

int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Runs, checks that the run left a journal, undoes, and compares.
void RunThenUndo(const fs::path& dir) {
  const auto before = TreeOf(dir);
  const TProgramRun run = RunTrelmo({"ncc.html"}, dir);
  ASSERT_TRUE(run.Exited);
  ASSERT_TRUE(fs::exists(dir / kJournal));
  const std::string journal = test::ReadAll(dir / kJournal);
  EXPECT_EQ(journal.rfind("Trelmo-Journal 1\n", 0), 0u);
  const auto afterRun = TreeOf(dir);
  ASSERT_NE(afterRun, before);

  // The preview of the undo shows each rename back and changes nothing.
  const TProgramRun preview = RunTrelmo({"ncc.html", "/V", "/R"}, dir);
  EXPECT_EQ(preview.ExitCode, 0) << preview.Out << preview.Err;
  EXPECT_EQ(TreeOf(dir), afterRun);
  EXPECT_EQ(Count(preview.Out, "\nVorschau: \""), Count(journal, "\numbenannt ")) << preview.Out;

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir);
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_NE(undo.Out.find("\xC3\x84nderungen abgelehnt: 0\n"), std::string::npos) << undo.Out;
  EXPECT_EQ(TreeOf(dir), before);
}

// Nine sections: two share a recording, notes.smil plays three of them,
// a file already has the name one section would take, and the files have
// permission bits of their own.
void WriteGeneratedBook(const fs::path& dir) {
  WriteBookWithSharedRecordings(dir);
  fs::permissions(dir / "s2.mp3", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(dir / "s6.smil", fs::perms::owner_read | fs::perms::owner_write);
  // Write-protected for its owner only: the run makes it writable, the
  // undo gives back exactly these bits.
  fs::permissions(dir / "s8.smil", fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write |
                                       fs::perms::others_read);
  fs::permissions(dir / "notes.smil", fs::perms::owner_all | fs::perms::group_write, fs::perm_options::add);
}

TEST(UndoEndToEnd, SharedBooksAndTheDemoBookComeBackByteForByte) {
  const std::vector<fs::path> books = SampleBooks();
  for (const fs::path& book : books) {
    SCOPED_TRACE(book.string());
    test::TempDir dir;
    fs::copy(book, dir.path() / "buch", fs::copy_options::recursive);
    RunThenUndo(dir.path() / "buch");
  }
  EXPECT_GE(books.size(), 1u);
}

TEST(UndoEndToEnd, AGeneratedBookWithSharedRecordingsAndCollisions) {
  test::TempDir dir;
  WriteGeneratedBook(dir.path());
  RunThenUndo(dir.path());
}

// A second run that changes something appends its part; the undo reverts
// both, newest first. The title the user changed in between stays.
TEST(UndoEndToEnd, TwoRunsAreUndoneTogether) {
  test::TempDir dir;
  WriteGeneratedBook(dir.path());
  auto before = TreeOf(dir.path());
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  std::string ncc = test::ReadAll(dir / "ncc.html");
  ncc.replace(ncc.find("Teil 2<"), 6, "Zweiter Teil");
  test::WriteAll(dir / "ncc.html", ncc);
  before["ncc.html"].Bytes = ncc;
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  EXPECT_TRUE(fs::exists(dir / "2_Zweiter_Teil.mp3"));
  EXPECT_EQ(Count(test::ReadAll(dir / kJournal), "\nLauf\n"), 2);
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(TreeOf(dir.path()), before);
}

// A second run over a book that changes nothing adds nothing to the
// journal, and a run that changes nothing writes none.
TEST(UndoEndToEnd, ARunThatChangesNothingWritesNone) {
  test::TempDir dir;
  WriteGeneratedBook(dir.path());
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  const std::string journal = test::ReadAll(dir / kJournal);
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  EXPECT_EQ(test::ReadAll(dir / kJournal), journal);
  fs::remove(dir / kJournal);
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  EXPECT_FALSE(fs::exists(dir / kJournal));
}

TEST(UndoEndToEnd, WithoutAJournalOneLineAndSuccess) {
  test::TempDir dir;
  WriteGeneratedBook(dir.path());
  const auto before = TreeOf(dir.path());
  const TProgramRun undo = RunTrelmo({"ncc.html", "--undo"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0);
  EXPECT_EQ(AfterBanner(undo.Out).substr(AfterBanner(undo.Out).find("Kein")),
            "Kein Journal \"trelmo-journal.txt\" gefunden: es gibt nichts r\xC3\xBC" "ckg\xC3\xA4ngig zu machen.\n");
  EXPECT_EQ(TreeOf(dir.path()), before);
}

// Files changed between the run and the undo: a new name renamed by hand,
// a SMIL file edited. Those two changes are refused by file, the others
// reverted, the status is 1 and the journal stays.
TEST(UndoEndToEnd, AFileChangedSinceTheRunIsRefusedTheRestReverted) {
  test::TempDir dir;
  WriteGeneratedBook(dir.path());
  const auto before = TreeOf(dir.path());
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  fs::rename(dir / "1_Teil_1.mp3", dir / "eigener Name.mp3");
  test::WriteAll(dir / "s8.smil", test::ReadAll(dir / "s8.smil") + "<!-- bearbeitet -->");
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 1);
  EXPECT_NE(undo.Out.find("Die Umbenennung von \"s1.mp3\" in \"1_Teil_1.mp3\" kann nicht r\xC3\xBC" "ckg\xC3\xA4ngig "
                          "gemacht werden, (Taste)...\n"),
            std::string::npos)
      << undo.Out;
  EXPECT_NE(undo.Err.find("trelmo: 1_Teil_1.mp3: existiert nicht mehr\n"), std::string::npos) << undo.Err;
  EXPECT_NE(undo.Err.find("trelmo: s8.smil: wurde seit dem Lauf ge\xC3\xA4ndert\n"), std::string::npos) << undo.Err;
  EXPECT_NE(undo.Out.find("\xC3\x84nderungen abgelehnt: 2\n"), std::string::npos) << undo.Out;
  EXPECT_TRUE(fs::exists(dir / kJournal));
  // Everything else is back.
  for (const std::string name : {"s2.mp3", "s3.mp3", "s5.mp3", "s6.mp3", "s7.mp3", "s9.mp3", "notes.smil", "s2.smil"})
    EXPECT_EQ(TreeOf(dir.path())[name], before.at(name)) << name;
  EXPECT_FALSE(fs::exists(dir / "s1.mp3"));
  EXPECT_TRUE(fs::exists(dir / "7_Teil_8.mp3"));

  // Put back as the run left them, the two changes are reverted as well.
  fs::rename(dir / "eigener Name.mp3", dir / "1_Teil_1.mp3");
  std::string s8 = test::ReadAll(dir / "s8.smil");
  test::WriteAll(dir / "s8.smil", s8.substr(0, s8.size() - std::string("<!-- bearbeitet -->").size()));
  const TProgramRun again = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
  EXPECT_EQ(TreeOf(dir.path()), before);
}

// The journal damaged: cut short, a name edited by hand, the header gone.
// What cannot be read is refused; nothing is changed that cannot be
// verified, and every SMIL file still names a file that is there.
TEST(UndoEndToEnd, ADamagedJournalIsRefusedWhereItCannotBeRead) {
  struct TCase {
    const char* Name;
    void (*Damage)(std::string& journal);
    // Sections whose rename stays (not reverted).
    std::vector<std::string> Kept;
  };
  const std::vector<TCase> cases = {
      {"cut short in the middle of the last change",
       [](std::string& j) { j.resize(j.rfind("ende ") - 30); },
       // notes.smil keeps the last change's text, so the changes before
       // that rewrote it are refused as well.
       {"8_Teil_9.mp3", "5_Teil_6_.mp3", "3_Teil_3.mp3"}},
      {"cut short between two changes",
       [](std::string& j) { j.resize(j.rfind("umbenannt ")); },
       {"8_Teil_9.mp3", "5_Teil_6_.mp3", "3_Teil_3.mp3"}},
      {"an old name edited by hand",
       [](std::string& j) { j.replace(j.find("\"s2.mp3\""), 8, "\"s0.mp3\""); },
       {"2_Teil_2.mp3"}},
      {"a base64 line edited by hand",
       [](std::string& j) {
         const size_t at = j.find("\n  ", j.find("\"s5.smil\"")) + 3;
         j[at] = j[at] == 'A' ? 'B' : 'A';
       },
       {"4_Teil_5.mp3"}},
      {"the header gone",
       [](std::string& j) { j.erase(0, j.find('\n') + 1); },
       {"1_Teil_1.mp3", "2_Teil_2.mp3", "3_Teil_3.mp3", "4_Teil_5.mp3", "8_Teil_9.mp3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteGeneratedBook(dir.path());
    ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
    std::string journal = test::ReadAll(dir / kJournal);
    c.Damage(journal);
    test::WriteAll(dir / kJournal, journal);
    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 1) << undo.Out;
    EXPECT_NE(undo.Err.find("trelmo: trelmo-journal.txt: "), std::string::npos) << undo.Err;
    EXPECT_TRUE(fs::exists(dir / kJournal));
    for (const std::string& kept : c.Kept) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    ExpectEverySourceExists(dir.path());
    // Each recording is still there, once.
    std::map<std::string, int> recordings;
    int names = 0;
    for (const std::string& name : FileNames(dir.path())) {
      if (!EndsWith(name, ".mp3")) continue;
      ++recordings[test::ReadAll(dir / name)];
      ++names;
    }
    EXPECT_EQ(recordings.size(), 9u);
    EXPECT_EQ(names, 9);
  }
}

}  // namespace
}  // namespace trelmo
