// One Trelmo per book and a journal nobody can turn against the book, with
// the real binary: a second Trelmo on a book another one works on refuses
// at once and changes nothing, the first ends as it would alone, and a
// lock whose process was killed blocks nobody; whatever has the journal's
// name and is no journal (a user's notes, random bytes, a link to a file
// of the book, a file far too large) is refused by the run, the preview
// and the undo before anything is read or changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/Journal.h"
#include "app/TerminalRunSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

const char kJournal[] = "trelmo-journal.txt";

// What an entry of the book folder is: its mode, where a link leads, the
// bytes of a file (only the size of a large one: the oversized journal is
// sparse and is never read here).
struct TEntry {
  mode_t Mode = 0;
  std::string Target;
  uintmax_t Size = 0;
  std::string Bytes;
  bool operator==(const TEntry&) const = default;
};

std::map<std::string, TEntry> Snapshot(const fs::path& dir) {
  std::map<std::string, TEntry> entries;
  for (const auto& item : fs::directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0) continue;
    TEntry entry;
    entry.Mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) entry.Target = fs::read_symlink(item.path()).string();
    if (S_ISREG(st.st_mode)) {
      entry.Size = static_cast<uintmax_t>(st.st_size);
      if (entry.Size <= (1u << 20)) entry.Bytes = test::ReadAll(item.path());
    }
    entries[item.path().filename().string()] = entry;
  }
  return entries;
}

// Two sections and a note body that plays the first one's recording; the
// NCC file is write-protected, which is the first thing a run changes.
void WriteBook(const fs::path& dir) {
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#x", "Anfang") + Anchor("b.smil#x", "Ende")));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "b.smil", Smil({"b.mp3"}));
  test::WriteAll(dir / "notes.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "a.mp3", Audio("a.mp3"));
  test::WriteAll(dir / "b.mp3", Audio("b.mp3"));
  fs::permissions(dir / "ncc.html", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// The program's output after its banner (the empty line that ends it).
std::string AfterHeader(const std::string& out) {
  const size_t at = out.find("\n\n", 1);
  return at == std::string::npos ? out : out.substr(at + 2);
}

struct TMode {
  const char* Name;
  std::vector<std::string> Args;
  // What the program prints before it looks at the book.
  std::string Before;
};

const std::string kPreviewLine = "Vorschau: es wird nichts ge\xC3\xA4ndert.\n";

const std::vector<TMode>& Modes() {
  static const std::vector<TMode> modes = {
      {"run", {"ncc.html"}, ""},
      {"run with playlist and tags", {"ncc.html", "/L", "/T"}, ""},
      {"preview", {"ncc.html", "/V"}, kPreviewLine},
      {"undo", {"ncc.html", "/R"}, ""},
      {"preview of the undo", {"ncc.html", "--dry-run", "--undo"}, kPreviewLine},
  };
  return modes;
}

const std::string kLocked =
    "Ein anderes Trelmo bearbeitet gerade das Buch \"ncc.html\", bitte warten Sie, bis es fertig ist!\n";

// A child process that takes the book's lock as Trelmo does (flock on the
// folder) and holds it until it is killed.
class TLockHolder {
 public:
  explicit TLockHolder(const fs::path& dir) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    fPid = ::fork();
    if (fPid == 0) {
      test::InForkedChild() = true;
      const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const char byte = folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    fLocked = fPid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == '1';
    ::close(ready[0]);
  }
  ~TLockHolder() { Kill(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Locked() const { return fLocked; }
  // As a power cut or `kill -9` ends a process: nothing of it runs after.
  void Kill() {
    if (fPid <= 0) return;
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
    fPid = -1;
  }

 private:
  pid_t fPid = -1;
  bool fLocked = false;
};

// While another process holds the book's lock, every mode refuses at once
// with one line after a beep, status 1, and the book (write protection
// included) stays as it is. The same lock is reached through a link to
// the folder. Once the holder is killed, the book is free again.
TEST(BookLockEndToEnd, WhileAnotherHoldsTheBookEveryModeRefuses) {
  test::TempDir dir;
  const fs::path book = dir / "buch";
  fs::create_directory(book);
  WriteBook(book);
  // A journal of an earlier run, for the undo; the NCC file protected again.
  ASSERT_EQ(RunTrelmo({"ncc.html"}, book).ExitCode, 0);
  fs::permissions(book / "ncc.html", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory_symlink(book, dir / "verknuepfung");
  const auto before = Snapshot(book);
  {
    TLockHolder holder(dir / "verknuepfung");
    ASSERT_TRUE(holder.Locked());
    for (const TMode& mode : Modes()) {
      SCOPED_TRACE(mode.Name);
      const TProgramRun refused = RunTrelmo(mode.Args, book);
      EXPECT_EQ(refused.ExitCode, 1);
      EXPECT_EQ(AfterHeader(refused.Out), mode.Before + kLocked);
      EXPECT_EQ(refused.Err, "\a");
      EXPECT_EQ(Snapshot(book), before);
    }
    holder.Kill();
    // The killed holder's lock went with it.
    const TProgramRun preview = RunTrelmo({"ncc.html", "/V"}, book);
    EXPECT_EQ(preview.ExitCode, 0) << preview.Out;
  }
  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, book);
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_TRUE(fs::exists(book / "a.mp3"));
}

// Two Trelmos on one book: the first waits at a key with the book half
// done; the second, in every mode, refuses and changes nothing; the first
// then ends as it would have alone (the same files and bytes as a run on a
// copy of the book), and afterwards the book is free for the undo.
TEST(BookLockEndToEnd, TwoTrelmosOnOneBookTheSecondRefusesTheFirstEndsAsAlone) {
  test::TempDir dir;
  const auto write = [](const fs::path& book) {
    fs::create_directory(book);
    WriteBook(book);
    // A section that fails: its prompt keeps the first run waiting.
    std::string ncc = test::ReadAll(book / "ncc.html");
    ncc.insert(ncc.find("</body>"), Anchor("fehlt.smil#x", "Fehlt"));
    fs::permissions(book / "ncc.html", fs::perms::owner_write, fs::perm_options::add);
    test::WriteAll(book / "ncc.html", ncc);
  };
  write(dir / "buch");
  write(dir / "allein");
  const TProgramRun alone = RunTrelmo({"ncc.html"}, dir / "allein");
  ASSERT_EQ(alone.ExitCode, 1) << alone.Out;

  TTerminalRun first(dir / "buch");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.ReadUntilPrompts(1)) << first.Output();
  ASSERT_TRUE(first.WaitsForKey());
  // The problems come before any change: the first waits with the book as
  // it was.
  const auto halfDone = Snapshot(dir / "buch");
  EXPECT_TRUE(halfDone.count("1_Anfang.mp3") == 0);
  for (const TMode& mode : Modes()) {
    SCOPED_TRACE(mode.Name);
    const TProgramRun second = RunTrelmo(mode.Args, dir / "buch");
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(AfterHeader(second.Out), mode.Before + kLocked);
    EXPECT_EQ(Snapshot(dir / "buch"), halfDone);
  }
  first.PressKey('\r');
  EXPECT_EQ(first.Finish(), 1);
  EXPECT_NE(first.Output().find("SMIL-Dateien Fehler: 1"), std::string::npos) << first.Output();
  // The journal, the renamed files and the rewritten SMIL files are those
  // of a run alone.
  EXPECT_EQ(Snapshot(dir / "buch"), Snapshot(dir / "allein"));

  const TProgramRun undo = RunTrelmo({"ncc.html", "/R"}, dir / "buch");
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out << undo.Err;
  EXPECT_FALSE(fs::exists(dir / "buch" / kJournal));
}

// What has the journal's name but is no journal is refused by every mode,
// before anything is read or changed: one line naming the file, the cause
// line, status 1; the book, the file itself and what a link leads to stay
// as they are.
TEST(BookJournalEndToEnd, WhatIsNoJournalIsRefusedAndNothingChanges) {
  std::string noise;
  for (uint32_t x = 99, i = 0; i < 8192; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>((x >> 16) & 0xFF);
  }
  const std::string notJournal = "beginnt nicht mit der Zeile \"Trelmo-Journal 2\" und ist kein Journal von Trelmo";
  const std::string link = "ist eine symbolische Verkn\xC3\xBCpfung; das Journal muss eine eigene Datei sein";
  struct TCase {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    std::string Cause;
  };
  const std::vector<TCase> cases = {
      {"a user's notes", [](const fs::path& d) { test::WriteAll(d / kJournal, "Einkaufsliste\nBrot\nMilch\n"); },
       notJournal},
      {"random bytes", [&](const fs::path& d) { test::WriteAll(d / kJournal, noise); }, notJournal},
      {"a symbolic link to a SMIL file of the book",
       [](const fs::path& d) { fs::create_symlink("a.smil", d / kJournal); }, link},
      {"a symbolic link to a journal outside the book",
       [](const fs::path& d) {
         test::WriteAll(d.parent_path() / "anderes-journal.txt", JournalHeader());
         fs::create_symlink("../anderes-journal.txt", d / kJournal);
       },
       link},
      {"a FIFO (never opened, the program does not wait)",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / kJournal).c_str(), 0600), 0); },
       "ist keine regul\xC3\xA4re Datei"},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / kJournal); }, "ist keine regul\xC3\xA4re Datei"},
      {"a journal larger than any book needs (sparse: refused by its size, never read)",
       [](const fs::path& d) {
         test::WriteAll(d / kJournal, JournalHeader());
         fs::resize_file(d / kJournal, kJournalSizeLimit + 1);
       },
       "ist gr\xC3\xB6\xC3\x9F" "er als 1073741824 Bytes, gr\xC3\xB6\xC3\x9F" "er als jedes Journal eines Buches"},
  };
  for (const TCase& c : cases) {
    for (const TMode& mode : Modes()) {
      SCOPED_TRACE(std::string(c.Name) + ", " + mode.Name);
      test::TempDir dir;
      const fs::path book = dir / "buch";
      fs::create_directory(book);
      WriteBook(book);
      c.Make(book);
      const auto before = Snapshot(book);
      const std::string outside =
          fs::exists(dir / "anderes-journal.txt") ? test::ReadAll(dir / "anderes-journal.txt") : "";
      const TProgramRun refused = RunTrelmo(mode.Args, book);
      EXPECT_TRUE(refused.Exited) << "signal " << refused.Signal;
      EXPECT_EQ(refused.ExitCode, 1);
      EXPECT_EQ(AfterHeader(refused.Out),
                mode.Before +
                    "Die Datei \"trelmo-journal.txt\" kann nicht als Journal dienen, das Buch wird nicht bearbeitet!\n");
      EXPECT_EQ(refused.Err, "\atrelmo: trelmo-journal.txt: " + c.Cause + "\n");
      EXPECT_EQ(Snapshot(book), before);
      if (!outside.empty()) {
        EXPECT_EQ(test::ReadAll(dir / "anderes-journal.txt"), outside);
      }
    }
  }
}

}  // namespace
}  // namespace trelmo
