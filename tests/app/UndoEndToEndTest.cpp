// The journal and the undo as a user meets them: the real binary on copies
// of real books, the demo book and generated ones. A run and then /R give
// back the tree as it was, names, bytes and permission bits alike; a file
// changed since the run is refused by name; a damaged journal is refused
// where it cannot be read.
#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_EQ(journal.rfind("Trelmo-Journal 2\n", 0), 0u);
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

// One notes.smil naming every recording: its old text is journaled once,
// not once per section, so the journal stays within a small multiple of
// the book's SMIL text; /R gives the book back byte for byte.
TEST(UndoEndToEnd, ANotesFileNamingEveryRecordingIsJournaledOnce) {
  constexpr int kSections = 300;
  test::TempDir dir;
  std::string body;
  std::string notes;
  for (int k = 1; k <= kSections; ++k) {
    const std::string id = "s" + std::to_string(k);
    body += Anchor(id + ".smil#h", "Kapitel " + std::to_string(k));
    test::WriteAll(dir / (id + ".smil"), Smil({id + ".mp3"}));
    test::WriteAll(dir / (id + ".mp3"), Audio(id + ".mp3"));
    notes += "<par id=\"n" + std::to_string(k) + "\"><audio src=\"" + id + ".mp3\" clip-begin=\"npt=0.000s\" " +
             "clip-end=\"npt=1.000s\" id=\"na" + std::to_string(k) + "\"/></par>\r\n";
  }
  test::WriteAll(dir / "ncc.html", Ncc(body));
  std::string noteText = Smil({});
  noteText.insert(noteText.find("</seq>"), notes);
  test::WriteAll(dir / "notes.smil", noteText);
  uintmax_t smilBytes = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".smil") smilBytes += entry.file_size();
  const auto before = TreeOf(dir.path());

  const TProgramRun run = RunTrelmo({"ncc.html"}, dir.path());
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  ExpectEverySourceExists(dir.path());
  const std::string journal = test::ReadAll(dir / kJournal);
  // Base64 takes 4/3 of the bytes, its lines 3 more per 57; each change
  // adds its names, lengths and hashes. Kept per change, the notes text
  // alone would be some 300 times its size here.
  EXPECT_LT(journal.size(), 3 * smilBytes / 2 + 200u * kSections) << journal.size() << " for " << smilBytes;
  EXPECT_EQ(Count(journal, "\nsmil \"notes.smil\" sp\xC3\xA4ter\n"), kSections - 1);
  EXPECT_EQ(Count(journal, "\nsmil \"notes.smil\" neu "), 1);

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(TreeOf(dir.path()), before);
}

// A version 1 journal (the layout without "später") is still undone, and
// a run that appends to one makes it version 2; "später" in a version 1
// journal is a line that layout does not know.
TEST(UndoEndToEnd, AVersion1JournalIsStillUndone) {
  auto toVersion1 = [](const fs::path& dir) {
    std::string journal = test::ReadAll(dir / kJournal);
    ASSERT_EQ(journal.rfind("Trelmo-Journal 2\n", 0), 0u);
    journal.replace(0, 16, "Trelmo-Journal 1");
    test::WriteAll(dir / kJournal, journal);
  };
  {
    SCOPED_TRACE("undone");
    test::TempDir dir;
    WriteGeneratedBook(dir.path());
    fs::remove(dir / "notes.smil");
    const auto before = TreeOf(dir.path());
    ASSERT_EQ(RunTrelmo({"ncc.html"}, dir.path()).ExitCode, 0);
    ASSERT_EQ(Count(test::ReadAll(dir / kJournal), "sp\xC3\xA4ter"), 0);
    toVersion1(dir.path());
    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
    EXPECT_EQ(TreeOf(dir.path()), before);
  }
  {
    SCOPED_TRACE("appended to");
    test::TempDir dir;
    WriteGeneratedBook(dir.path());
    auto before = TreeOf(dir.path());
    ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
    toVersion1(dir.path());
    std::string ncc = test::ReadAll(dir / "ncc.html");
    ncc.replace(ncc.find("Teil 2<"), 6, "Zweiter Teil");
    test::WriteAll(dir / "ncc.html", ncc);
    before["ncc.html"].Bytes = ncc;
    ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
    const std::string journal = test::ReadAll(dir / kJournal);
    EXPECT_EQ(journal.rfind("Trelmo-Journal 2\n", 0), 0u);
    EXPECT_EQ(Count(journal, "\nLauf\n"), 2);
    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
    EXPECT_EQ(TreeOf(dir.path()), before);
  }
  {
    SCOPED_TRACE("version 1 with later");
    test::TempDir dir;
    WriteGeneratedBook(dir.path());
    ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
    ASSERT_GT(Count(test::ReadAll(dir / kJournal), "sp\xC3\xA4ter"), 0);
    toVersion1(dir.path());
    const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
    EXPECT_EQ(undo.ExitCode, 1) << undo.Out;
    EXPECT_NE(undo.Out.find("ist beschädigt und wird nicht rückgängig gemacht"), std::string::npos) << undo.Out;
    ExpectEverySourceExists(dir.path());
  }
}

// A book copied with "cp -al" shares every inode with its original. The
// run changes no mode of the original: a write-protected SMIL file that
// shares its inode is refused (its section fails, nothing of it changes),
// a writable one is replaced by a file of the copy's own, the NCC file is
// only read. /R gives the copy back; the original never changes. Run as
// root, a replaced SMIL file keeps its owner and group.
TEST(UndoEndToEnd, ABookCopiedWithHardLinksLeavesTheOriginalAlone) {
  test::TempDir dir;
  const fs::path original = dir / "original";
  const fs::path copy = dir / "kopie";
  fs::create_directories(original);
  WriteBookWithSharedRecordings(original);
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(original / "s2.smil", readOnly);
  fs::permissions(original / "ncc.html", readOnly);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((original / "s5.smil").c_str(), 1234, 2345), 0);
  }
  const auto originalBefore = TreeOf(original);
  fs::copy(original, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  ASSERT_EQ(fs::hard_link_count(copy / "s2.smil"), 2u);
  const auto copyBefore = TreeOf(copy);

  const TProgramRun run = RunTrelmo({"ncc.html"}, copy);
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_NE(run.Out.find("Es trat ein Fehler beim Bearbeiten der SMIL-Datei \"s2.smil\" auf, (Taste)..."),
            std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("trelmo: s2.smil: ist schreibgeschützt und hat eine weitere harte Verknüpfung"),
            std::string::npos) << run.Err;
  EXPECT_EQ(test::ReadAll(copy / "s2.smil"), copyBefore.at("s2.smil").Bytes);
  EXPECT_TRUE(fs::exists(copy / "s2.mp3"));
  EXPECT_TRUE(fs::exists(copy / "1_Teil_1.mp3"));
  EXPECT_EQ(fs::status(copy / "ncc.html").permissions(), readOnly);
  ExpectEverySourceExists(copy);
  EXPECT_EQ(TreeOf(original), originalBefore);
  struct stat st {};
  ASSERT_EQ(::stat((copy / "s5.smil").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, copy);
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(TreeOf(copy), copyBefore);
  EXPECT_EQ(TreeOf(original), originalBefore);
  if (root) {
    ASSERT_EQ(::stat((copy / "s5.smil").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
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

// The user protects the SMIL files of a finished book; a second run
// changes nothing, not a mode bit or a time stamp, and /R gives back the
// book as it was before the first run, those files protected again.
TEST(UndoEndToEnd, ASecondRunOverAFinishedBookChangesNothing) {
  test::TempDir dir;
  WriteGeneratedBook(dir.path());
  auto before = TreeOf(dir.path());
  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".smil") continue;
    fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    before[entry.path().filename().string()].Mode = st.st_mode;
  }
  const auto finished = TreeOf(dir.path());
  std::map<std::string, struct timespec> times;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    times[entry.path().filename().string()] = st.st_mtim;
  }

  ASSERT_TRUE(RunTrelmo({"ncc.html"}, dir.path()).Exited);
  EXPECT_EQ(TreeOf(dir.path()), finished);
  for (const auto& [name, time] : times) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mtim.tv_sec == time.tv_sec && st.st_mtim.tv_nsec == time.tv_nsec) << name;
  }

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_EQ(TreeOf(dir.path()), before);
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
      // The change of s6 shares notes.smil with the last one, which holds
      // the file's old text: given back, it would name "s6.mp3", which the
      // damaged change keeps as "5_Teil_6_.mp3".
      {"the old name of a change that shares a SMIL file edited by hand",
       [](std::string& j) { j.replace(j.find("\"s6.mp3\""), 8, "\"s0.mp3\""); },
       {"8_Teil_9.mp3", "5_Teil_6_.mp3", "3_Teil_3.mp3"}},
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
