// The program shell as a user meets it: the real binary, run in a scratch
// folder with no keyboard, its output bytes and its exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/RenamerTestSupport.h"
#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "support/LumKonsole.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;

using apptest::RunTrelmo;
using apptest::TProgramRun;

// Starts the built program as a child process and compares what it writes to standard output and
// standard error, byte by byte in most cases, and its exit status with texts put together here.
// The expected output grows from the banner, then the help text or the lines of a run, then the
// closing message; a beep and the causes of errors are expected on standard error. Each test on
// the fixture gets a scratch folder of its own, so renames in one cannot disturb another. The last
// test alone calls the handler for fatal exceptions within the test process.
std::string Line(const std::string& text) { return text + "\n"; }

// The empty line, the three banner lines and the empty line after them.
std::string Header(const std::string& exe) {
  // The version and the years are spelled out here, so a change of either in the program must be
  // made here as well; the build tag, owner, maker and addresses come from the Banner constants.
  return Line("") + Line(exe + " V1.02 (" + ToUtf8(BannerBuildTag) + ")") +
         Line(ToUtf8(BannerOwnerText) + ToUtf8(BannerMaker) + " 2009-2019") +
         Line("    E-Mail: " + ToUtf8(BannerEMail) + ", Internet: " + ToUtf8(BannerInternet)) + Line("");
}

// The text is compared whole, so each change of the help, down to a blank, has to be repeated
// here. The name of the executable appears twice, in the syntax line and in the example. The empty
// line at the end sets off an error message that follows.
std::string Usage(const std::string& exe) {
  // Some literals are split after an umlaut because a hex escape takes in every hex digit that
  // follows: in "\xBC" "ckg" the "c" would otherwise become part of the escape. Before letters
  // such as "n" or "r" no split is needed.
  return Line("Dieses Programm \xC3\xA4ndert MP3-Dateinamen einer DAISY-CD in Titelnamen.") + Line("") +
         Line("Syntax: " + exe + " <Indatei> [/V] [/R] [/L] [/T] [/A] [/B [<Bilddatei>]] [/?|/H]") + Line("") +
         Line("Indatei     =  Zu ladende NCC-Datei der DAISY-CD.") +
         Line("/V          =  Vorschau: zeigt, was ge\xC3\xA4ndert w\xC3\xBCrde, und \xC3\xA4ndert nichts.") +
         Line("/R          =  R\xC3\xBC" "ckg\xC3\xA4ngig: stellt die alten Namen und SMIL-Dateien wieder her.") +
         Line("/L          =  Wiedergabeliste: schreibt \"<Buchtitel>.m3u8\" neben die NCC-Datei.") +
         Line("/T          =  ID3-Tags: Titel, Nummer, Buchtitel und Autor in jede MP3-Datei.") +
         Line("/A          =  Namen f\xC3\xBCr einfache Player: nur ASCII, h\xC3\xB6" "chstens 64 Zeichen.") +
         Line("/B          =  Titelbild: schreibt \"folder.jpg\", mit /T auch in jede MP3-Datei;") +
         Line("              ohne <Bilddatei> ein Bild des Buchordners namens cover, front,") +
         Line("              titelbild oder folder (.jpg, .jpeg, .png).") +
         Line("/? oder /H  =  Zeigt diese Hilfe.") + Line("") +
         Line("Jeder Lauf schreibt die alten Namen in die Datei \"trelmo-journal.txt\" neben der NCC-Datei;") +
         Line("/R liest sie und macht alle L\xC3\xA4ufe r\xC3\xBC" "ckg\xC3\xA4ngig.") + Line("") +
         Line("Beispiel: " + exe + " ncc.html") +
         Line("");
}

// Two input files get this message as well, and so does an argument that is empty or only blanks.
const std::string kNoInputFile = Line("Es muss eine Indatei angegeben werden!");
// For a wrong call this is the whole of standard error; the message itself goes to standard
// output. A run with failed files writes the beep first and the cause after it.
const char kBel[] = "\a";
// Shared by the run under a memory limit and the direct call of the handler, so both are held to
// the same sentence.
const std::string kOutOfMemory = Line("Der Arbeitsspeicher reichte nicht aus, das Programm wurde abgebrochen.");

// Takes the switch as the program shows it, with its first letter in upper case: /x is reported as
// /X, /hilfe as /Hilfe, and "\xC3\xA4" as "\xC3\x84". Passing the argument unchanged would make
// the comparison fail.
std::string UnknownSwitch(const std::string& sw) { return Line("Der Parameter \"" + sw + "\" existiert nicht!"); }
// A folder given as the input file gets the same message. It follows the banner directly, without
// the help text that goes with an unknown switch.
std::string Missing(const std::string& path) { return Line("Die Indatei \"" + path + "\" existiert nicht!"); }

// A book without anchors: accepted, loaded, nothing to rename.
const char kEmptyNcc[] =
    "<html><head><title>Buch</title></head>\r\n<body><h1 class=\"title\">Buch</h1></body></html>\r\n";

// The scratch folder every case runs in: ncc.html, buch/ncc.html, two
// more files and an empty folder.
class EntryEndToEnd : public ::testing::Test {
 protected:
  // GoogleTest calls this before each test of the fixture, on a new object. The order matters:
  // "buch" must exist before a file can be written into it.
  void SetUp() override {
    fs::create_directory(fDir / "buch");
    fs::create_directory(fDir / "leer");
    test::WriteAll(fDir / "ncc.html", kEmptyNcc);
    test::WriteAll(fDir / "buch" / "ncc.html", kEmptyNcc);
    test::WriteAll(fDir / "a.html", kEmptyNcc);
    test::WriteAll(fDir / "b.html", kEmptyNcc);
  }
  // The program repeats a path as it was given, so the same string serves as the argument and
  // inside the expected message.
  std::string Abs(const std::string& relative) const { return (fDir / relative).string(); }

  test::TempDir fDir;
};

// The banner and the help show the name of the executable file that runs. A link must therefore
// still show "trelmo", and a copy its new name "kopie".
enum class Launch { Direct, Symlink, Copy };

// Puts the binary under another name in `dir` and returns the path to run.
fs::path Prepare(Launch how, const fs::path& dir) {
  const fs::path binary = TRELMO_BINARY;
  switch (how) {
    case Launch::Direct:
      return binary;
    case Launch::Symlink: {
      const fs::path link = dir / "verknuepfung";
      // The target has to be absolute: a relative one would be looked up from the folder that
      // holds the link, not from the current folder of the test.
      fs::create_symlink(fs::absolute(binary), link);
      return link;
    }
    case Launch::Copy: {
      const fs::path copy = dir / "kopie";
      fs::copy_file(binary, copy);
      // The add option sets the one bit and leaves the other permissions of the copy as they are.
      fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
      return copy;
    }
  }
  // The three cases all return on their own; this line gives the function a value on the path
  // after the switch.
  return binary;
}

// Statuses a calling script tells the outcomes apart by.
constexpr int kSuccess = 0;
// Stands both for a run that finished with failed files and for one that an exception ended.
constexpr int kFailure = 1;
// The call itself was wrong, which includes an input file that does not exist; no book was loaded.
constexpr int kArgumentError = 2;

// The rows fix which answer wins when several apply. A request for help or for the version beats a
// missing file, and help beats an unknown switch even when it comes later: "/x /h" prints the help
// with status 0, while "/x" alone ends with 2. An unknown word with two dashes counts as a file
// name, not as a switch, so "--hilfe" is reported as a missing file.
TEST_F(EntryEndToEnd, ArgumentCheck) {
  const std::string T = "trelmo";
  const struct {
    const char* Name;
    Launch How;
    std::vector<std::string> Args;
    std::string ExpectedOut;
    std::string ExpectedErr;
    int ExpectedStatus;
  } cases[] = {
      {"no argument", Launch::Direct, {}, Header(T) + Usage(T) + kNoInputFile, kBel, kArgumentError},
      {"argument of blanks", Launch::Direct, {"   "}, Header(T) + Usage(T) + kNoInputFile, kBel, kArgumentError},
      {"empty argument", Launch::Direct, {""}, Header(T) + Usage(T) + kNoInputFile, kBel, kArgumentError},
      {"two files", Launch::Direct, {"a.html", "b.html"}, Header(T) + Usage(T) + kNoInputFile, kBel,
       kArgumentError},
      {"help /?", Launch::Direct, {"/?"}, Header(T) + Usage(T), "", kSuccess},
      {"help /h", Launch::Direct, {"/h"}, Header(T) + Usage(T), "", kSuccess},
      {"help /H", Launch::Direct, {"/H"}, Header(T) + Usage(T), "", kSuccess},
      {"help /? with a valid file", Launch::Direct, {"ncc.html", "/?"}, Header(T) + Usage(T), "", kSuccess},
      {"help /H with a valid file", Launch::Direct, {"/H", "ncc.html"}, Header(T) + Usage(T), "", kSuccess},
      {"help /h with a missing file", Launch::Direct, {"fehlt.html", "/h"}, Header(T) + Usage(T), "", kSuccess},
      {"valid switch, then invalid", Launch::Direct, {"/h", "/x"}, Header(T) + Usage(T), "", kSuccess},
      {"--help", Launch::Direct, {"--help"}, Header(T) + Usage(T), "", kSuccess},
      {"-h", Launch::Direct, {"-h"}, Header(T) + Usage(T), "", kSuccess},
      {"--help with a valid file", Launch::Direct, {"--help", "ncc.html"}, Header(T) + Usage(T), "", kSuccess},
      {"--version", Launch::Direct, {"--version"}, Header(T), "", kSuccess},
      {"--version with a valid file", Launch::Direct, {"ncc.html", "--version"}, Header(T), "", kSuccess},
      {"unknown switch", Launch::Direct, {"/x"}, Header(T) + Usage(T) + UnknownSwitch("/X"), kBel, kArgumentError},
      // A request for help wins wherever it stands.
      {"unknown switch first", Launch::Direct, {"/x", "/h"}, Header(T) + Usage(T), "", kSuccess},
      {"unknown switch before --help", Launch::Direct, {"/x", "--help"}, Header(T) + Usage(T), "", kSuccess},
      {"preview without a file", Launch::Direct, {"/V"}, Header(T) + Usage(T) + kNoInputFile, kBel, kArgumentError},
      {"preview with two files", Launch::Direct, {"/v", "a.html", "b.html"}, Header(T) + Usage(T) + kNoInputFile,
       kBel, kArgumentError},
      {"preview with an unknown switch", Launch::Direct, {"/V", "/x"}, Header(T) + Usage(T) + UnknownSwitch("/X"),
       kBel, kArgumentError},
      {"preview with help", Launch::Direct, {"--dry-run", "/?"}, Header(T) + Usage(T), "", kSuccess},
      {"long switch", Launch::Direct, {"/hilfe"}, Header(T) + Usage(T) + UnknownSwitch("/Hilfe"), kBel,
       kArgumentError},
      {"umlaut switch", Launch::Direct, {"/\xC3\xA4"}, Header(T) + Usage(T) + UnknownSwitch("/\xC3\x84"), kBel,
       kArgumentError},
      {"missing file", Launch::Direct, {"fehlt.html"}, Header(T) + Missing("fehlt.html"), kBel, kArgumentError},
      {"missing file in a folder", Launch::Direct, {"b\xC3\xBC" "cher/ncc.html"},
       Header(T) + Missing("b\xC3\xBC" "cher/ncc.html"), kBel, kArgumentError},
      {"an unknown long option is a missing file", Launch::Direct, {"--hilfe"}, Header(T) + Missing("--hilfe"),
       kBel, kArgumentError},
      {"folder as input file", Launch::Direct, {"leer"}, Header(T) + Missing("leer"), kBel, kArgumentError},
      {"absolute folder as input file", Launch::Direct, {Abs("leer")}, Header(T) + Missing(Abs("leer")), kBel,
       kArgumentError},
      {"missing absolute path", Launch::Direct, {Abs("fehlt/ncc.html")},
       Header(T) + Missing(Abs("fehlt/ncc.html")), kBel, kArgumentError},
      // The name shown is that of the executable file actually running.
      {"symlink shows its target's name", Launch::Symlink, {}, Header(T) + Usage(T) + kNoInputFile, kBel,
       kArgumentError},
      {"copy shows its own name", Launch::Copy, {"/?"}, Header("kopie") + Usage("kopie"), "", kSuccess},
      {"copy, --version", Launch::Copy, {"--version"}, Header("kopie"), "", kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A folder apart from the working folder takes the link or the copy. It is new for each row
    // because both keep the same name, and creating either a second time would throw.
    test::TempDir binDir;
    const TProgramRun r = RunTrelmo(Prepare(c.How, binDir.path()), c.Args, fDir.path());
    EXPECT_EQ(r.Out, c.ExpectedOut);
    // The comparison above would fail on a carriage return too; this check says in plain words
    // which rule was broken.
    EXPECT_EQ(r.Out.find('\r'), std::string::npos) << "a console line on Linux ends in LF alone";
    EXPECT_EQ(r.Err, c.ExpectedErr);
    // An exit status means something only when the process ended by itself, so a crash is reported
    // here with its signal.
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, c.ExpectedStatus);
  }
}

// The outcomes of a run that got as far as the renamer.
TEST_F(EntryEndToEnd, RunOutcomes) {
  // Puts sections into the frame of a book, so that a row spells out only its headings.
  const auto nccWith = [](const std::string& sections) {
    return "<html><head><title>Buch</title></head><body>\r\n" + sections + "</body></html>\r\n";
  };
  const std::string ncc = nccWith("<h1><a href=\"a.smil#x\">Kapitel</a></h1>\r\n");
  const std::string smil = "<smil><body><audio src=\"a.mp3\"/></body></smil>\r\n";
  const std::string loaded = Line("Lade \"ncc.html\"...OK.");
  // The first count is that of the changed SMIL files, and a single failure already turns the
  // closing sentence. With (1, 1), for the book whose second MP3 file is missing, the lines say
  // one changed and one failed, then that errors occurred.
  const auto summary = [](int changed, int failed) {
    return Line("") + Line("SMIL-Dateien ge\xC3\xA4ndert: " + std::to_string(changed)) +
           Line("SMIL-Dateien Fehler: " + std::to_string(failed)) +
           Line(failed == 0 ? "Die Indatei \"ncc.html\" wurde erfolgreich ge\xC3\xA4ndert!"
                            : "Es traten Fehler beim \xC3\x84ndern der Indatei \"ncc.html\" auf!");
  };
  // A missing file is made by leaving it out of Book. In the row that cannot be decoded, the mark
  // at the start claims UTF-8, but the byte C3 needs a following byte from 80 to BF and gets 28;
  // loading then fails and no summary is printed.
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Book;
    std::string ExpectedOut;  // after the banner
    std::string ExpectedErr;
    int ExpectedStatus;
  } cases[] = {
      {"a book without anchors", {{"ncc.html", kEmptyNcc}}, loaded + summary(0, 0), "", kSuccess},
      {"one section renamed", {{"ncc.html", ncc}, {"a.smil", smil}, {"a.mp3", "ID3"}}, loaded + summary(1, 0), "",
       kSuccess},
      {"a section whose SMIL file is missing", {{"ncc.html", ncc}, {"a.mp3", "ID3"}},
       loaded + Line("Die SMIL-Datei \"a.smil\" existiert nicht, (Taste)...") + summary(0, 1),
       std::string(kBel) + "trelmo: a.smil: Das System kann die angegebene Datei nicht finden\n", kFailure},
      {"one renamed, one missing MP3 file",
       {{"ncc.html", nccWith("<h1><a href=\"a.smil#x\">Kapitel</a></h1>\r\n<h1><a href=\"b.smil#x\">Zwei</a></h1>\r\n")},
        {"a.smil", smil},
        {"a.mp3", "ID3"},
        {"b.smil", "<smil><body><audio src=\"b.mp3\"/></body></smil>"}},
       loaded + Line("Die MP3-Datei \"b.mp3\" konnte nicht in \"2_Zwei.mp3\" umbenannt werden, (Taste)...") +
           summary(1, 1),
       std::string(kBel) + "trelmo: b.mp3: existiert nicht\n", kFailure},
      {"an NCC file that cannot be decoded", {{"ncc.html", "\xEF\xBB\xBF" + ncc + "\xC3\x28"}},
       Line("Lade \"ncc.html\"...Fehler!") +
           Line("Es trat ein Fehler beim Laden der Indatei \"ncc.html\" auf!"),
       std::string(kBel) + "trelmo: ncc.html: ung\xC3\xBCltige UTF-8-Bytes nach der UTF-8-Markierung\n", kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A run renames files and rewrites the book, so each row needs a folder that no earlier run
    // has touched.
    test::TempDir dir;
    for (const auto& [name, bytes] : c.Book) test::WriteAll(dir / name, bytes);
    const TProgramRun r = RunTrelmo(TRELMO_BINARY, {"ncc.html"}, dir.path());
    // The whole output is compared, so a line too many, or one out of order, fails as well.
    EXPECT_EQ(r.Out, Header("trelmo") + c.ExpectedOut);
    EXPECT_EQ(r.Out.find('\r'), std::string::npos) << "a console line on Linux ends in LF alone";
    EXPECT_EQ(r.Err, c.ExpectedErr);
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, c.ExpectedStatus);
  }
}

// An existing file goes on to the renamer, whatever its path looks like:
// the "/" of a POSIX path is not taken for a switch.
TEST_F(EntryEndToEnd, ExistingFileIsHandedToTheRenamer) {
  // The absolute paths begin with "/" just as a switch does. Several paths lead to the same file,
  // which does no harm because a book without anchors gives a run nothing to rename.
  const std::vector<std::string> paths = {"ncc.html", "buch/ncc.html", Abs("buch/ncc.html"), Abs("ncc.html")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const TProgramRun r = RunTrelmo(TRELMO_BINARY, {path}, fDir.path());
    const std::string start = Header("trelmo") + "Lade \"" + path + "\"...";
    // Only the start is compared, up to the path repeated as it was given; the lines after it are
    // the matter of RunOutcomes.
    EXPECT_EQ(r.Out.substr(0, start.size()), start);
    EXPECT_EQ(r.Out.find("Syntax:"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("existiert nicht"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, "") << "a book without anchors has nothing to complain about";
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, kSuccess);
  }
}

// Standard output that cannot take a single byte: the write error reaches
// the entry's handler, which cannot tell anyone but beeps, and the status
// says that the run failed.
TEST_F(EntryEndToEnd, UnwritableOutputEndsWithFailure) {
  // Each write to this Linux device fails as on a full disk. Where the device is absent, the case
  // cannot be set up and the test is skipped.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  // The three calls reach their first output by different ways. With a working output they would
  // end with 2, 0 and 0; here all of them must end with 1.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"ncc.html"},
                                               std::vector<std::string>{"--version"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    const TProgramRun r = RunTrelmo(TRELMO_BINARY, args, fDir.path(), "/dev/full");
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, kFailure);
    // The beep goes to standard error, which still works, and nothing may follow it there.
    EXPECT_EQ(r.Err, kBel) << "the handler beeps before it tries to write";
  }
}

// Whatever lies under the name "ptags.txt" in the current folder, a run
// renames as without it: only nesting reads that file, and the renamer
// never nests. A FIFO there must not make the run wait for a writer.
TEST_F(EntryEndToEnd, BrokenPtagsFileDoesNotMatterToARun) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the path they work
    // on comes in as the argument.
    void (*make)(const fs::path& ptags);
  };
  const Case cases[] = {
      {"undecodable after a UTF-8 mark",
       [](const fs::path& p) { test::WriteAll(p, "\xEF\xBB\xBF" "P\r\n\xE4\xF6\xFC\r\n"); }},
      {"a link to the process's memory", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"unreadable", [](const fs::path& p) {
         // The file has to be written before its permissions go, since afterwards an ordinary user
         // could not open it for writing.
         test::WriteAll(p, "P\r\n");
         fs::permissions(p, fs::perms::none);
       }},
  };
  const std::string ncc = apptest::Ncc(apptest::Anchor("s1.smil#t1", "Kapitel 1"));
  auto makeBook = [&](const fs::path& dir) {
    fs::create_directory(dir);
    test::WriteAll(dir / "ncc.html", ncc);
    test::WriteAll(dir / "s1.smil", apptest::Smil({"a1.mp3"}));
    test::WriteAll(dir / "a1.mp3", apptest::Audio("a1"));
  };
  // The same book without the file: what every row must print.
  makeBook(fDir / "ohne");
  // This output is the yardstick for all rows. It can be compared byte by byte because each run is
  // given the same relative name, so the name of its folder does not enter the output.
  const TProgramRun plain = RunTrelmo(TRELMO_BINARY, {"ncc.html"}, fDir / "ohne");
  // Stops the test if the plain run failed; otherwise the rows could match a failure and pass.
  ASSERT_EQ(plain.ExitCode, kSuccess) << plain.Out;
  ASSERT_TRUE(fs::exists(fDir / "ohne" / "1_Kapitel_1.mp3")) << plain.Out;

  // Counted up only for rows that run, so that makeBook finds a new folder name each time: mit1,
  // mit2 and so on.
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is recognised by the word "memory" in its name, so renaming it would switch off this
    // skip on a system without /proc.
    if (std::string(c.name).find("memory") != std::string::npos && !fs::exists("/proc/self/mem")) continue;
    const fs::path dir = fDir / ("mit" + std::to_string(++row));
    makeBook(dir);
    // Comes after makeBook, which creates the folder, and before the run that is to meet the file.
    c.make(dir / "ptags.txt");
    const TProgramRun r = RunTrelmo(TRELMO_BINARY, {"ncc.html"}, dir);
    EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitCode, kSuccess);
    EXPECT_EQ(r.Out, plain.Out);
    EXPECT_EQ(r.Err, plain.Err);
    // Equal output alone would not prove the rename, so the new file is looked for as well.
    EXPECT_TRUE(fs::exists(dir / "1_Kapitel_1.mp3"));
  }
}

// An exception that is none of the program's own errors (here the
// allocation that fails when an NCC file does not fit into the memory the
// process may use) still reaches the handler: class name and message, and
// no abort().
TEST_F(EntryEndToEnd, ForeignExceptionReachesTheHandler) {
  // 96 MiB: enough to start, far too little to load 30 MB of text.
  const std::string limited = "ulimit -v 98304 && exec \"$0\" \"$@\"";
  // After "-c" and its script, the shell takes the next argument as $0 and the rest as "$@". So $0
  // is the program, and exec puts it in the place of the shell, with the limit still in force. The
  // limit is counted in KiB: 98304 / 1024 = 96 MiB. This first call only finds out whether the
  // program starts at all under it.
  const TProgramRun probe = RunTrelmo("/bin/sh", {"-c", limited, TRELMO_BINARY, "--version"}, fDir.path());
  if (probe.ExitCode != kSuccess || probe.Out != Header("trelmo"))
    GTEST_SKIP() << "this build cannot start within the memory limit (a sanitizer build?)";
  // 30u << 20 is 31457280 bytes in a single paragraph, written by the test process, which is not
  // under the limit.
  test::WriteAll(fDir / "gross.html", "<html><body><p>" + std::string(30u << 20, 'x') + "</p></body></html>");
  const TProgramRun r = RunTrelmo("/bin/sh", {"-c", limited, TRELMO_BINARY, "gross.html"}, fDir.path());
  EXPECT_TRUE(r.Exited) << "signal " << r.Signal;
  EXPECT_EQ(r.ExitCode, kFailure);
  // The load line is still open when the allocation fails. The handler's leading line break ends
  // it, so the German sentence starts on a line of its own.
  EXPECT_EQ(r.Out, Header("trelmo") + "Lade \"gross.html\"..." + Line("") + kOutOfMemory +
                       Line("std::bad_alloc: std::bad_alloc"));
  EXPECT_EQ(r.Err, kBel);
}

// The handler itself, for every way the memory can run out: a German
// sentence comes before the class and message; other errors keep their
// one line.
TEST(LastResortHandler, MemoryRunningOutIsSaidInGerman) {
  const struct {
    const char* Name;
    // Builds the exception only when the row runs and hands back the status that the handler
    // returns.
    std::function<int()> Report;
    std::string Out;
  } cases[] = {
      {"std::bad_alloc", [] { return ReportFatalException(std::bad_alloc()); },
       Line("") + kOutOfMemory + Line("std::bad_alloc: std::bad_alloc")},
      {"std::bad_array_new_length", [] { return ReportFatalException(std::bad_array_new_length()); },
       Line("") + kOutOfMemory + Line("std::bad_array_new_length: std::bad_array_new_length")},
      {"the program's own error", [] { return ReportFatalException(EInOutError(28)); },
       Line("") + Line("EInOutError: E/A-Fehler 28")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Has to exist before the handler is called, so that its output is caught; Finish then hands
    // over the text for the comparison.
    apptest::TCapturedConsole console;
    EXPECT_EQ(c.Report(), kFailure);
    EXPECT_EQ(console.Finish(), c.Out);
  }
}

}  // namespace
}  // namespace trelmo
