// Bad input of every kind given to the real binary: broken and hostile
// markup, odd encodings, huge files, and things that are not regular files
// where files are expected. The program must finish (a FIFO must not make
// it wait), give its usual message for each problem, and leave the book
// whole.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

// Builds small damaged books in scratch folders, runs the real binary on them and compares exit
// status, messages and the files left behind. RunTable drives most tests: it lets a row's Setup
// write the book, takes a snapshot with Contents, runs the program through RunGuarded and hands
// both to ExpectOutcome. That order matters, because the snapshot is what an unchanged book is
// measured against. The tests on unusable names, on an unusable NCC file and on file modes call
// RunGuarded themselves, since they check more or other things than the table can express.
const std::string kLoaded = "Lade \"ncc.html\"...OK.\n";
// No summary follows this text: a failed load ends the run, and ExpectOutcome then expects exit
// status 1.
const std::string kLoadFailed =
    "Lade \"ncc.html\"...Fehler!\nEs trat ein Fehler beim Laden der Indatei \"ncc.html\" auf!\n";

// Like RunTrelmo, but a run that does not end within five minutes is killed
// and reported, so a program blocked on a FIFO fails the test instead of
// hanging it.
TProgramRun RunGuarded(const std::vector<std::string>& args, const fs::path& cwd) {
  // The output files live outside the book's folder, so they cannot appear in a later Contents
  // comparison. The folder goes away on return, which is why both files are read before that.
  test::TempDir outDir;
  const std::string outFile = (outDir / "out").string();
  const std::string errFile = (outDir / "err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // A child that cannot go on must leave through _exit: returning would carry on the test run in
    // a second process and delete the parent's scratch folders. 126 and 127 differ from the
    // statuses the tests expect (0, 1 and 2).
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> storage{TRELMO_BINARY};
    storage.insert(storage.end(), args.begin(), args.end());
    // The pointers refer into storage, so storage must not change between this loop and execv. The
    // closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(TRELMO_BINARY, argv.data());
    // Reached only when execv fails, as a successful call does not return.
    _exit(127);
  }
  TProgramRun run;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  int status = 0;
  bool ended = false;
  // 3000 waits of 100,000 microseconds make the 300 seconds of the limit; a program that ends
  // sooner is noticed within about a tenth of a second.
  for (int tenths = 0; tenths < 3000 && !ended; ++tenths) {
    // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has ended, and
    // only then is status filled in.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(100000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    // Waits without WNOHANG to collect the killed child and set status, so the exit code below
    // becomes 128 + 9 = 137.
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  // Only ExitCode, Out and Err are set here; Exited and Signal keep their defaults, so tests using
  // this function must go by ExitCode.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = test::ReadAll(outFile);
  run.Err = test::ReadAll(errFile);
  return run;
}

// Puts the little-endian byte order mark in front and a zero byte after each character, so "A"
// becomes 41 00. This holds only for ASCII; a UTF-8 umlaut would turn into two wrong characters.
// Callers append one more byte to get an odd length.
std::string Utf16Le(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// One section "Kapitel" in a.smil playing a.mp3.
void WriteBook(const fs::path& dir, const std::string& ncc = Ncc(Anchor("a.smil#x", "Kapitel"))) {
  test::WriteAll(dir / "ncc.html", ncc);
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "a.mp3", Audio("a.mp3"));
}

// Maps each relative path to its bytes, subfolders included. Links are left out, as are FIFOs,
// which would block the read; a change to a link, a FIFO or an empty folder therefore does not
// show in a comparison.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && !entry.is_symlink())
      files[fs::relative(entry.path(), dir).string()] = test::ReadAll(entry.path());
  return files;
}

struct TBadInput {
  const char* Name;
  // Receives an empty folder and has to write the whole book, since it runs before the snapshot is
  // taken.
  std::function<void(const fs::path&)> Setup;
  std::string Output;  // after the banner
  // The MP3 file of the section afterwards; empty: the book is unchanged.
  std::string Mp3After;
};

void ExpectOutcome(const TBadInput& c, const fs::path& dir, const std::map<std::string, std::string>& before,
                   const TProgramRun& run) {
  // Only a run whose summary reports success may end with status 0.
  const bool succeeded = c.Output.find("\" wurde erfolgreich ge\xC3\xA4ndert!\n") != std::string::npos;
  EXPECT_EQ(run.ExitCode, succeeded ? 0 : 1);
  EXPECT_EQ(AfterBanner(run.Out), c.Output);
  if (c.Mp3After.empty()) {
    // Comparing the whole map also catches files the run added, not just changed or missing ones.
    EXPECT_EQ(Contents(dir), before);
  } else {
    // The recording is recognised by its bytes: WriteBook made them from "a.mp3", and the rename
    // must carry them over unchanged.
    EXPECT_EQ(test::ReadAll(dir / c.Mp3After), Audio("a.mp3"));
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));
  }
  // Every SMIL file that is a file and can be read names files that exist
  // (one that cannot be read was left as it was, checked above).
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The check follows links, so a linked SMIL file is read, while a FIFO or a folder ending in
    // .smil is skipped; opening the FIFO would hang the test itself.
    if (entry.path().extension() != ".smil" || !fs::is_regular_file(entry.path())) continue;
    TStringList list;
    try {
      list.LoadFromBytes(test::ReadAll(entry.path()));
    } catch (const std::exception&) {
      continue;
    }
    const std::string text = ToUtf8(list.Text());
    const std::regex source("<audio src=\"([^\"]*)\"");
    // The target is looked up without following links, so the dangling a.mp3 link counts as
    // present: the run had to leave it in place, not repair it.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), source); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir / (*it)[1].str()))) << (*it)[1].str();
  }
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".trelmo-tmp"), std::string::npos);
}

void RunTable(const std::vector<TBadInput>& cases) {
  for (const TBadInput& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    c.Setup(dir.path());
    const auto before = Contents(dir.path());
    ExpectOutcome(c, dir.path(), before, RunGuarded({"ncc.html"}, dir.path()));
  }
}

TEST(BadInput, BrokenAndHostileNccFiles) {
  const std::string section = Anchor("a.smil#x", "Kapitel");
  std::string binary;
  // A fixed start value yields the same 65,536 bytes in each run, so a failure can be repeated.
  // The unsigned arithmetic wraps by definition.
  for (uint32_t x = 12345, i = 0; i < 65536; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    binary += static_cast<char>((x >> 16) & 0xFF);
  }
  RunTable({
      {"truncated inside the anchor tag", [&](const fs::path& d) { WriteBook(d, Ncc(section).substr(0, 100)); },
       kLoaded + Summary(0, 0), ""},
      {"truncated right after the title",
       [&](const fs::path& d) {
         // "Kapitel" has 7 characters, so the cut falls right behind the title and the closing
         // tags are lost; the anchor then counts as one without a title.
         const std::string ncc = Ncc(section);
         WriteBook(d, ncc.substr(0, ncc.find("Kapitel") + 7));
       },
       kLoaded + NoTitle("a.smil") + Summary(0, 1), ""},
      {"64 KB of binary noise", [&](const fs::path& d) { WriteBook(d, binary); }, kLoaded + Summary(0, 0), ""},
      {"invalid UTF-8 after a UTF-8 mark",
       [&](const fs::path& d) { WriteBook(d, "\xEF\xBB\xBF" + Ncc(section) + "\xC3\x28"); }, kLoadFailed, ""},
      {"UTF-16 of odd length", [&](const fs::path& d) { WriteBook(d, Utf16Le(Ncc(section)) + "x"); },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"a NUL byte ends the text: the anchor behind it is not seen",
       [&](const fs::path& d) { WriteBook(d, Ncc(std::string("<p>x</p>\0", 9) + section)); }, kLoaded + Summary(0, 0),
       ""},
      {"one line of 5 MB", [&](const fs::path& d) { WriteBook(d, Ncc(std::string(5 << 20, 'x') + section)); },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"100,000 anchors into the one SMIL file",
       [&](const fs::path& d) {
         std::string pages;
         // The page anchors point into the section's own SMIL file, so they must not become
         // sections: the expected summary still counts one.
         for (int i = 0; i < 100000; ++i) pages += "<span><a href=\"a.smil#p\">" + std::to_string(i) + "</a></span>";
         WriteBook(d, Ncc(section + pages));
       },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"200,000 nested elements",
       [&](const fs::path& d) {
         std::string open, close;
         // Nesting this deep would exhaust the stack of a parser that calls itself for each level.
         for (int i = 0; i < 200000; ++i) {
           open += "<div>";
           close += "</div>";
         }
         WriteBook(d, Ncc(open + section + close));
       },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"unclosed elements, comment and script after the section",
       [&](const fs::path& d) { WriteBook(d, "<html><body><div><p>" + section + "<!-- <a href=\"x\"> <script> var a"); },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"a 1 MB title: the file system refuses the name",
       [&](const fs::path& d) { WriteBook(d, Ncc(Anchor("a.smil#x", std::string(1 << 20, 'T')))); },
       kLoaded + RenameFailed("a.mp3", "1_" + std::string(1 << 20, 'T') + ".mp3") + Summary(0, 1), ""},
      {"a title with a character the file system refuses",
       [&](const fs::path& d) { WriteBook(d, Ncc(Anchor("a.smil#x", "A|B"))); },
       kLoaded + RenameFailed("a.mp3", "1_A|B.mp3") + Summary(0, 1), ""},
      {"a title with a control character written as a reference",
       [&](const fs::path& d) { WriteBook(d, Ncc(Anchor("a.smil#x", "A&#7;B"))); },
       kLoaded + RenameFailed("a.mp3", "1_A\aB.mp3") + Summary(0, 1), ""},
  });
}

// A new name no volume or FAT/NTFS player can hold: the rename message,
// nothing changed, and the cause line says in German what is wrong with
// the name, not the system's "Der Parameter ist falsch".
TEST(BadInput, ANameThatCannotBeGivenSaysWhy) {
  std::string umlauts;
  // Each umlaut is one character but two bytes. With "1_" and ".mp3" the name has 206 characters
  // and 400 + 6 = 406 bytes, so only the byte limit is exceeded.
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA4";
  const struct {
    const char* Name;
    std::string Title;
    std::string NewName;
    // The text after the name on the error line. Its literals are split before "chstens" because
    // the c would otherwise be read as part of the hex escape.
    std::string Cause;
  } cases[] = {
      {"a character Windows forbids", "A|B", "1_A|B.mp3",
       "enth\xC3\xA4lt das Zeichen \"|\", das Windows in Dateinamen nicht erlaubt"},
      {"a control character", "A&#7;B", "1_A\aB.mp3",
       "enth\xC3\xA4lt das Steuerzeichen U+0007, das Windows in Dateinamen nicht erlaubt"},
      {"more than 255 characters", std::string(300, 'T'), "1_" + std::string(300, 'T') + ".mp3",
       "ist mit 306 Zeichen zu lang f\xC3\xBCr einen Dateinamen (h\xC3\xB6" "chstens 255)"},
      {"206 characters, but more than 255 bytes", umlauts, "1_" + umlauts + ".mp3",
       "ist mit 406 Bytes zu lang f\xC3\xBCr einen Dateinamen auf diesem Datentr\xC3\xA4ger (h\xC3\xB6" "chstens 255)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    WriteBook(dir.path(), Ncc(Anchor("a.smil#x", c.Title)));
    const auto before = Contents(dir.path());
    const TProgramRun run = RunGuarded({"ncc.html"}, dir.path());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(AfterBanner(run.Out), kLoaded + RenameFailed("a.mp3", c.NewName) + Summary(0, 1));
    // Compares all of standard error, so exactly one line is allowed. It opens with a bell
    // character, and the refused name appears raw, control character included.
    EXPECT_EQ(run.Err, "\atrelmo: " + c.NewName + ": " + c.Cause + "\n");
    EXPECT_EQ(Contents(dir.path()), before);
  }
}

// The NCC file is intact in these rows, so loading succeeds and the trouble shows only at the
// section. Each Setup writes the good book first and then overwrites a.smil.
TEST(BadInput, BrokenSmilFiles) {
  using namespace std::string_literals;
  RunTable({
      {"invalid UTF-8 after a UTF-8 mark",
       [](const fs::path& d) {
         WriteBook(d);
         test::WriteAll(d / "a.smil", "\xEF\xBB\xBF" + Smil({"a.mp3"}) + "\xFF");
       },
       kLoaded + NoMp3("a.smil") + Summary(0, 1), ""},
      {"UTF-16 of odd length",
       [](const fs::path& d) {
         WriteBook(d);
         test::WriteAll(d / "a.smil", Utf16Le(Smil({"a.mp3"})) + "x");
       },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"a NUL byte: saving would cut it short",
       [](const fs::path& d) {
         WriteBook(d);
         // The s suffix keeps the NUL and what follows it; as a plain literal the appended text
         // would end at the NUL and be empty.
         test::WriteAll(d / "a.smil", Smil({"a.mp3"}) + "\0<!-- -->"s);
       },
       kLoaded + SmilFailed("a.smil") + Summary(0, 1), ""},
      {"truncated before its audio element",
       [](const fs::path& d) {
         WriteBook(d);
         // The first 150 bytes end before the audio element, so the section has no recording to
         // rename.
         test::WriteAll(d / "a.smil", Smil({"a.mp3"}).substr(0, 150));
       },
       kLoaded + NoMp3("a.smil") + Summary(0, 1), ""},
  });
}

TEST(BadInput, WhatIsNotARegularFile) {
  // The ASSERT leaves only this lambda: if mkfifo fails, the failure is recorded but the row still
  // runs.
  auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
  RunTable({
      {"the NCC file is a link to a file", [](const fs::path& d) {
         WriteBook(d);
         fs::rename(d / "ncc.html", d / "real.html");
         // A relative link target is resolved from the link's own folder, so this works wherever
         // the scratch folder lies.
         fs::create_symlink("real.html", d / "ncc.html");
       },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"the SMIL file is a link into a folder of the book",
       [](const fs::path& d) {
         WriteBook(d);
         fs::create_directory(d / "smil");
         fs::rename(d / "a.smil", d / "smil" / "a.smil");
         fs::create_symlink("smil/a.smil", d / "a.smil");
       },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"the SMIL file is a link to a folder",
       [](const fs::path& d) {
         WriteBook(d);
         fs::remove(d / "a.smil");
         fs::create_directory(d / "dir");
         fs::create_directory_symlink("dir", d / "a.smil");
       },
       kLoaded + MissingSmil("a.smil") + Summary(0, 1), ""},
      {"the MP3 file is a dangling link",
       [](const fs::path& d) {
         WriteBook(d);
         fs::remove(d / "a.mp3");
         // The system could rename the link itself, so the expected refusal shows that the program
         // wants a real file behind the name.
         fs::create_symlink("gone.mp3", d / "a.mp3");
       },
       kLoaded + RenameFailed("a.mp3", "1_Kapitel.mp3") + Summary(0, 1), ""},
      {"the SMIL file is a FIFO",
       [&](const fs::path& d) {
         WriteBook(d);
         fs::remove(d / "a.smil");
         fifo(d / "a.smil");
       },
       kLoaded + MissingSmil("a.smil") + Summary(0, 1), ""},
      {"a FIFO that no anchor names ends in .smil",
       [&](const fs::path& d) {
         WriteBook(d);
         // No section uses this file, yet its extension matches. A program that opened it for
         // reading would wait for a writer, so success shows that it was passed over.
         fifo(d / "z.smil");
       },
       kLoaded + Summary(1, 0), "1_Kapitel.mp3"},
      {"the MP3 file is a FIFO",
       [&](const fs::path& d) {
         WriteBook(d);
         fs::remove(d / "a.mp3");
         fifo(d / "a.mp3");
       },
       kLoaded + RenameFailed("a.mp3", "1_Kapitel.mp3") + Summary(0, 1), ""},
      {"the SMIL file is a folder",
       [](const fs::path& d) {
         WriteBook(d);
         fs::remove(d / "a.smil");
         fs::create_directory(d / "a.smil");
       },
       kLoaded + MissingSmil("a.smil") + Summary(0, 1), ""},
      {"the MP3 file is a folder",
       [](const fs::path& d) {
         WriteBook(d);
         fs::remove(d / "a.mp3");
         // A rename would work on a folder too; the row expects the program to refuse it because
         // it is no file.
         fs::create_directory(d / "a.mp3");
       },
       kLoaded + RenameFailed("a.mp3", "1_Kapitel.mp3") + Summary(0, 1), ""},
  });
}

TEST(BadInput, TheNccFileIsNoRegularFile) {
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Make;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("gone.html", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    c.Make(dir / "ncc.html");
    const TProgramRun run = RunGuarded({"ncc.html"}, dir.path());
    // Status 2 instead of 1 sets a refused input file apart from a run that started and had
    // failures.
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Out.find("Die Indatei \"ncc.html\" existiert nicht!\n"), std::string::npos) << run.Out;
    // The loading message must be absent, which shows that the refusal came before any attempt to
    // read the file.
    EXPECT_EQ(run.Out.find("Lade"), std::string::npos);
  }
}

// A read-only file the run writes is made writable for the owner, as
// clearing the attributes does on Windows, and keeps its other bits; one
// it only reads (the NCC file, a SMIL file whose text stays) keeps its
// mode. /R gives back exactly the bits the run found.
TEST(BadInput, OnlyReadOnlyFilesTheRunWritesAreMadeWritable) {
  test::TempDir dir;
  WriteBook(dir.path(), Ncc(Anchor("a.smil#x", "Kapitel") + Anchor("b.smil#x", "Zwei")));
  // The second section's recording already bears the name it would get, so the text of b.smil
  // needs no change and the file must not be written.
  test::WriteAll(dir / "b.smil", Smil({"2_Zwei.mp3"}));
  test::WriteAll(dir / "2_Zwei.mp3", Audio("b"));
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read;
  // The modes are set after all files are written, since a read-only file could not be filled
  // afterwards.
  for (const char* name : {"a.smil", "b.smil", "ncc.html"}) fs::permissions(dir / name, readOnly);
  const TProgramRun run = RunGuarded({"ncc.html"}, dir.path());
  EXPECT_EQ(AfterBanner(run.Out), kLoaded + Summary(2, 0));
  // The owner's write bit is added and nothing else: 0440 becomes 0640.
  EXPECT_EQ(fs::status(dir / "a.smil").permissions(), readOnly | fs::perms::owner_write);
  EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({"1_Kapitel.mp3"}));
  EXPECT_EQ(fs::status(dir / "b.smil").permissions(), readOnly);
  EXPECT_EQ(fs::status(dir / "ncc.html").permissions(), readOnly);
  const std::string journal = test::ReadAll(dir / "trelmo-journal.txt");
  // The line breaks on both sides make sure the entry is a whole line of the journal.
  EXPECT_NE(journal.find("\nschreibgesch\xC3\xBCtzt \"a.smil\"\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("\"b.smil\""), std::string::npos) << journal;

  // Works in the same folder, on the journal the first run left there.
  const TProgramRun undo = RunGuarded({"ncc.html", "/R"}, dir.path());
  EXPECT_EQ(undo.ExitCode, 0) << undo.Out;
  EXPECT_EQ(test::ReadAll(dir / "a.smil"), Smil({"a.mp3"}));
  // For a.smil the added write bit has to be gone again, 0640 back to 0440; the other two must
  // still have the mode they started with.
  for (const char* name : {"a.smil", "b.smil", "ncc.html"}) EXPECT_EQ(fs::status(dir / name).permissions(), readOnly) << name;
}

}  // namespace
}  // namespace trelmo
