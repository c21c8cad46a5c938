// The real file system: existence, renaming without replacing, links,
// directory counts, whole-file access and the safe replacement of a file,
// also when the volume refuses to take the new content.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Each test gets its own fixture object and so its own folder and file system object. P spells a
// path for the code under test, Native spells the same one for the standard library, which checks
// results independently.
class FileSystemTest : public testing::Test {
 protected:
  String P(const std::string& name) const { return FromUtf8((fDir / name).string()); }
  fs::path Native(const std::string& name) const { return fDir / name; }
  // Looks at the entries directly in the test folder, not in subfolders, so a test relying on it
  // has to replace files at the top level.
  bool TempLeft() const {
    for (const auto& entry : fs::directory_iterator(fDir.path()))
      if (entry.path().filename().string().find(".trelmo-tmp") != std::string::npos) return true;
    return false;
  }
  static mode_t Mode(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type, so results compare directly with values such as 0640.
    return st.st_mode & 07777;
  }
  TempDir fDir;
  TRealFileSystem disk;
};

TEST(PathTest, SplitsAtTheLastSlashOnly) {
  // The folder part keeps its slash and is empty when there is none, so folder plus name gives the
  // original path again in each row.
  const struct {
    const char16_t* path;
    const char16_t* dir;
    const char16_t* name;
  } cases[] = {{u"buch/ncc.html", u"buch/", u"ncc.html"},
               {u"/home/anna/ncc.html", u"/home/anna/", u"ncc.html"},
               {u"ncc.html", u"", u"ncc.html"},
               {u"a\\b:c.html", u"", u"a\\b:c.html"},  // ordinary characters here
               {u"dir/", u"dir/", u""},
               {u"", u"", u""}};
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << ToUtf8(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name) << ToUtf8(c.path);
  }
  EXPECT_TRUE(IsPathDelimiter(u'/'));
  EXPECT_FALSE(IsPathDelimiter(u'\\'));
  EXPECT_FALSE(IsPathDelimiter(u':'));
}

// One walk of a path serves both the planner's name keys and the check
// for references that leave the book.
TEST(FileNameTest, NormalPathWalksSegmentsAsTheSystemDoes) {
  // A \"..\" removes the segment before it, if there is one, and is kept otherwise. In
  // sub/../../../x the first one cancels sub and the other two stay, giving ..|..|x. Under a root
  // there is nothing above, so /etc/../x is just x.
  const struct {
    const char16_t* Path;
    bool Rooted;
    const char* Segments;  // joined with "|"
  } cases[] = {
      {u"a.mp3", false, "a.mp3"},           {u"./sub//a.mp3", false, "sub|a.mp3"},
      {u"sub/../a.mp3", false, "a.mp3"},    {u"a/b/../../c/", false, "c"},
      {u"../a.mp3", false, "..|a.mp3"},     {u"sub/../../../x", false, "..|..|x"},
      {u"/etc/../x", true, "x"},            {u"//", true, ""},
      {u"", false, ""},                     {u"..a/a..", false, "..a|a.."},
  };
  for (const auto& c : cases) {
    const TNormalPath normal = NormalPath(c.Path);
    std::string joined;
    for (const StringView segment : normal.Segments) joined += (joined.empty() ? "" : "|") + ToUtf8(segment);
    EXPECT_EQ(normal.Rooted, c.Rooted) << ToUtf8(c.Path);
    EXPECT_EQ(joined, c.Segments) << ToUtf8(c.Path);
    // A path leaves its start when it is rooted or its first remaining segment is exactly \"..\".
    // The search is anchored at position 0 and includes the separator, so a name such as ..a does
    // not count.
    EXPECT_EQ(normal.LeavesStart(), c.Rooted || joined.rfind("..|", 0) == 0 || joined == "..") << ToUtf8(c.Path);
  }
}

TEST(FileNameTest, AcceptsOnlyNamesFatAndNtfsCanHold) {
  // Device names are refused in any case and with any extension, judged by the part before the
  // first dot: AUX.a.b is refused, CONSOLE.mp3 is not. COM and LPT need exactly one digit from 1
  // to 9, and the superscript digits count as such, so COM¹ is refused but COM¹² is allowed. A
  // leading space is fine, a trailing one is not.
  const struct {
    String name;
    bool valid;
  } cases[] = {
      {u"001 Kapitel ä.mp3", true}, {u"a<b.mp3", false}, {u"a>b.mp3", false}, {u"a:b.mp3", false},
      {u"a\"b.mp3", false},         {u"a/b.mp3", false}, {u"a\\b.mp3", false}, {u"a|b.mp3", false},
      {u"a?b.mp3", false},          {u"a*b.mp3", false}, {u"a\x01" u"b.mp3", false}, {u"a\x1F" u"b", false},
      {u"tab\t.mp3", false},        {u"ende.", false},   {u"ende ", false},     {u" anfang.mp3", true},
      {u"CON", false},              {u"con.mp3", false}, {u"Nul.txt", false},   {u"PRN", false},
      {u"AUX.a.b", false},          {u"COM1", false},    {u"com9.mp3", false},  {u"LPT1", false},
      {u"lpt9.mp3", false},         {u"COM0.mp3", true}, {u"COM10.mp3", true},  {u"CONSOLE.mp3", true},
      {u"COM\u00B9", false},        {u"lpt\u00B3.m3u8", false}, {u"COM\u00B9\u00B2", true},
      {u"", false},                 {String(255, u'x'), true}, {String(256, u'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFileName(c.name), c.valid) << ToUtf8(c.name);
}

// What the cause line says of a name IsValidFileName refuses, instead of
// the system's "Der Parameter ist falsch".
TEST(FileNameTest, SaysInWordsWhatIsWrongWithAName) {
  // The texts are predicates without a subject, to be put after the name. An empty text means that
  // the name is acceptable.
  const struct {
    String name;
    const char* problem;
  } cases[] = {
      {u"1_Kapitel.mp3", ""},
      {String(256, u'x'), "ist mit 256 Zeichen zu lang f\xC3\xBCr einen Dateinamen (h\xC3\xB6" "chstens 255)"},
      {u"1_A|B.mp3", "enth\xC3\xA4lt das Zeichen \"|\", das Windows in Dateinamen nicht erlaubt"},
      {u"1_A?B.mp3", "enth\xC3\xA4lt das Zeichen \"?\", das Windows in Dateinamen nicht erlaubt"},
      {u"1_A\tB.mp3", "enth\xC3\xA4lt einen Tabulator, den Windows in Dateinamen nicht erlaubt"},
      {u"1_A\aB.mp3", "enth\xC3\xA4lt das Steuerzeichen U+0007, das Windows in Dateinamen nicht erlaubt"},
      {u"1_A\x1F" u"B.mp3", "enth\xC3\xA4lt das Steuerzeichen U+001F, das Windows in Dateinamen nicht erlaubt"},
      {u"ende.", "endet auf einen Punkt oder ein Leerzeichen, was Windows in Dateinamen nicht erlaubt"},
      {u"com1.mp3", "ist unter Windows der Name eines Ger\xC3\xA4ts (com1) und kann keine Datei benennen"},
      {u"", "ist leer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(FileNameProblem(c.name)), c.problem) << ToUtf8(c.name);
    // Ties the two functions together: a name must have a problem text exactly when
    // IsValidFileName refuses it.
    EXPECT_EQ(IsValidFileName(c.name), *c.problem == '\0') << ToUtf8(c.name);
  }
  // A name of 200 "ä" is one a FAT volume holds, but 400 bytes in UTF-8.
  EXPECT_EQ(ToUtf8(NameTooLongProblem(String(200, u'\u00E4'))),
            "ist mit 400 Bytes zu lang f\xC3\xBCr einen Dateinamen auf diesem Datentr\xC3\xA4ger (h\xC3\xB6" "chstens 255)");
  // ENAMETOOLONG is how the system reports a name over its byte limit, the case the text above
  // explains. EINVAL has other causes and must not get that text.
  EXPECT_TRUE(IsNameTooLongError(ENAMETOOLONG));
  EXPECT_FALSE(IsNameTooLongError(EINVAL));
}

TEST_F(FileSystemTest, ExistenceFollowsLinksAndCountsOnlyRegularFiles) {
  WriteAll(Native("file"), "x");
  fs::create_directory(Native("dir"));
  // A FIFO exists but is neither a regular file nor a folder, so it tells PathExists apart from
  // the other two queries.
  ASSERT_EQ(::mkfifo(Native("fifo").c_str(), 0600), 0);
  fs::create_symlink(Native("file"), Native("link-file"));
  fs::create_symlink(Native("dir"), Native("link-dir"));
  // The link itself is there, but the queries follow it to a missing target, so all three must say
  // no.
  fs::create_symlink(Native("gone"), Native("link-dangling"));
  const struct {
    const char* name;
    bool file, directory, exists;
  } cases[] = {{"file", true, false, true},           {"dir", false, true, true},
               {"fifo", false, false, true},          {"link-file", true, false, true},
               {"link-dir", false, true, true},       {"link-dangling", false, false, false},
               {"missing", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(disk.FileExists(P(c.name)), c.file);
    EXPECT_EQ(disk.DirectoryExists(P(c.name)), c.directory);
    EXPECT_EQ(disk.PathExists(P(c.name)), c.exists);
  }
}

TEST_F(FileSystemTest, MoveFileRenamesButNeverReplaces) {
  WriteAll(Native("alt.mp3"), "alt");
  WriteAll(Native("da.mp3"), "da");
  // A plain rename would silently replace the target on this system. Both files are read
  // afterwards to show that the refused move changed neither of them.
  EXPECT_EQ(disk.MoveFile(P("alt.mp3"), P("da.mp3")).Code, EEXIST);
  EXPECT_EQ(ReadAll(Native("da.mp3")), "da");
  EXPECT_EQ(ReadAll(Native("alt.mp3")), "alt");

  ASSERT_FALSE(disk.MoveFile(P("alt.mp3"), P("001 Kapitel ä.mp3")).Failed());
  EXPECT_FALSE(fs::exists(Native("alt.mp3")));
  EXPECT_EQ(ReadAll(Native("001 Kapitel ä.mp3")), "alt");

  EXPECT_EQ(disk.MoveFile(P("fehlt.mp3"), P("neu.mp3")).Code, ENOENT);
}

TEST_F(FileSystemTest, MoveFileRefusesInvalidNewNames) {
  WriteAll(Native("alt.mp3"), "alt");
  // Linux itself would accept these names, so the refusal has to come from the program's own name
  // check. The b after \x01 is written as \x62 because a plain b would be taken into the hex
  // escape.
  const char* names[] = {"a<b.mp3", "a>b.mp3", "a:b.mp3", "a\"b.mp3", "a\\b.mp3", "a|b.mp3",
                         "a?b.mp3", "a*b.mp3", "a\x01\x62.mp3", "ende.", "ende ", "CON", "con.mp3", "LPT3.mp3"};
  for (const char* name : names) {
    EXPECT_EQ(disk.MoveFile(P("alt.mp3"), P(name)).Code, EINVAL) << name;
    EXPECT_EQ(disk.CreateHardLink(P("alt.mp3"), P(name)).Code, EINVAL) << name;
    EXPECT_FALSE(fs::exists(Native(name))) << name;
  }
  // The system would answer ENAMETOOLONG for 256 bytes; EINVAL shows that the name check runs
  // before the system call.
  EXPECT_EQ(disk.MoveFile(P("alt.mp3"), P(std::string(256, 'x'))).Code, EINVAL);
  EXPECT_EQ(ReadAll(Native("alt.mp3")), "alt");
}

TEST_F(FileSystemTest, HardLinkGivesASecondNameAndNeverReplaces) {
  WriteAll(Native("alt.mp3"), "alt");
  WriteAll(Native("da.mp3"), "da");
  ASSERT_FALSE(disk.CreateHardLink(P("alt.mp3"), P("neu.mp3")).Failed());
  // Both names lead to one file, which is why the content is still there under neu.mp3 after
  // alt.mp3 is deleted below.
  EXPECT_TRUE(disk.SameFile(P("alt.mp3"), P("neu.mp3")));
  EXPECT_FALSE(disk.SameFile(P("alt.mp3"), P("da.mp3")));
  EXPECT_EQ(disk.CreateHardLink(P("alt.mp3"), P("da.mp3")).Code, EEXIST);
  EXPECT_EQ(ReadAll(Native("da.mp3")), "da");
  ASSERT_FALSE(disk.DeleteFile(P("alt.mp3")).Failed());
  EXPECT_EQ(ReadAll(Native("neu.mp3")), "alt");
  EXPECT_EQ(disk.DeleteFile(P("alt.mp3")).Code, ENOENT);
}

TEST_F(FileSystemTest, SetAttributesZeroGivesTheOwnerWriteAccess) {
  WriteAll(Native("ro.smil"), "x");
  // Starts at 0440. Attribute value 0 adds only the owner's write bit, giving 0640; the group's
  // rights stay as they were.
  fs::permissions(Native("ro.smil"), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(disk.SetFileAttributes(P("ro.smil"), 0, nullptr).Failed());
  EXPECT_EQ(Mode(Native("ro.smil")), mode_t(0640));
  EXPECT_EQ(disk.SetFileAttributes(P("fehlt"), 0, nullptr).Code, ENOENT);
}

TEST_F(FileSystemTest, CountsMp3FilesInAnyCaseIncludingHiddenOnes) {
  fs::create_directory(Native("sub"));
  WriteAll(Native("sub/target.txt"), "");
  // A link is judged by its own name and by whether it leads to a folder. A dangling link leads to
  // none and therefore counts as a file.
  enum Kind { File, Dir, LinkToFile, LinkToDir, Dangling };
  const struct {
    const char* name;
    Kind kind;
    bool counted;
  } entries[] = {
      {"a.mp3", File, true},        {"B.MP3", File, true},         {"c.Mp3", File, true},
      {".hidden.mp3", File, true},  {".mp3", File, true},          {"d.mp3x", File, false},
      {"e.mp3.txt", File, false},   {"mp3", File, false},          {"dir.mp3", Dir, false},
      {"link-dir.mp3", LinkToDir, false}, {"link-file.MP3", LinkToFile, true},
      {"dangling.mp3", Dangling, true},
  };
  int expected = 0;
  for (const auto& e : entries) {
    const auto path = Native(e.name);
    switch (e.kind) {
      case File: WriteAll(path, ""); break;
      case Dir: fs::create_directory(path); break;
      // The target ends in .txt, so link-file.MP3 can count only through the link's own name.
      case LinkToFile: fs::create_symlink(Native("sub/target.txt"), path); break;
      case LinkToDir: fs::create_symlink(Native("sub"), path); break;
      case Dangling: fs::create_symlink(Native("nirgends"), path); break;
    }
    // The expected number comes from the table, so a new row needs no change here. The rows now
    // give 7.
    expected += e.counted ? 1 : 0;
  }
  EXPECT_EQ(disk.CountFilesWithExtension(FromUtf8(fDir.str()), u".mp3"), expected);
  {
    test::ScopedChdir here(fDir.path());
    // An empty folder name means the current directory, and the extension asked for matches in any
    // case too.
    EXPECT_EQ(disk.CountFilesWithExtension(u"", u".MP3"), expected);
  }
  const auto names = disk.ListFiles(FromUtf8(fDir.str()));
  for (const auto& e : entries) {
    const bool listed = std::find(names.begin(), names.end(), FromUtf8(e.name)) != names.end();
    EXPECT_EQ(listed, e.kind != Dir && e.kind != LinkToDir) << e.name;
  }
  // A folder that is missing counts as empty; no exception is thrown.
  EXPECT_EQ(disk.CountFilesWithExtension(P("fehlt"), u".mp3"), 0);
}

TEST_F(FileSystemTest, ReadFileBytesRefusesWhatIsNotARegularFile) {
  // The length is given explicitly because the text contains a zero byte, at which the constructor
  // without a length would stop. Neither that byte nor the invalid UTF-8 byte FF may be altered by
  // the read.
  const std::string bytes("a\0b\xFF", 4);
  WriteAll(Native("data"), bytes);
  EXPECT_EQ(disk.ReadFileBytes(P("data")), bytes);
  // An ordinary open of a FIFO for reading waits for a writer. There is none here, so a read that
  // did not refuse it would hang the test.
  ASSERT_EQ(::mkfifo(Native("fifo").c_str(), 0600), 0);
  fs::create_directory(Native("dir"));
  for (const char* name : {"fifo", "dir", "fehlt"})
    EXPECT_THROW((void)disk.ReadFileBytes(P(name)), EFOpenError) << name;
  try {
    (void)disk.ReadFileBytes(P("fehlt"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), u"Datei \"" + P("fehlt") +
                               u"\" kann nicht geöffnet werden. Das System kann die angegebene Datei nicht finden");
  }
}

TEST_F(FileSystemTest, WriteFileBytesCreatesOrTruncates) {
  // The old content is longer on purpose: writing over it without truncating would leave \"neu
  // langer alter Inhalt\".
  WriteAll(Native("f"), "ein langer alter Inhalt");
  disk.WriteFileBytes(P("f"), "neu");
  EXPECT_EQ(ReadAll(Native("f")), "neu");
  // Writing no bytes must still create the file.
  disk.WriteFileBytes(P("g"), "");
  EXPECT_TRUE(fs::exists(Native("g")));
  EXPECT_THROW(disk.WriteFileBytes(P("fehlt/f"), "x"), EFCreateError);
}

TEST_F(FileSystemTest, ReplaceKeepsPermissionsAndLeavesNoTemporaryFile) {
  WriteAll(Native("a.smil"), "alt");
  fs::permissions(Native("a.smil"), fs::perms(0640));
  disk.ReplaceFileAtomically(P("a.smil"), "neuer Inhalt");
  EXPECT_EQ(ReadAll(Native("a.smil")), "neuer Inhalt");
  EXPECT_EQ(Mode(Native("a.smil")), mode_t(0640));
  EXPECT_FALSE(TempLeft());

  // A link keeps pointing at the file that got the new content.
  fs::create_symlink(Native("a.smil"), Native("link.smil"));
  disk.ReplaceFileAtomically(P("link.smil"), "über den Link");
  // Renaming a new file over the link's own name would have turned the link into a regular file
  // and left a.smil with the old content.
  EXPECT_TRUE(fs::is_symlink(Native("link.smil")));
  EXPECT_EQ(ReadAll(Native("a.smil")), "über den Link");
  EXPECT_FALSE(TempLeft());
}

// The new file gets the old one's permission bits whether they could be
// given at creation (nothing the umask takes away) or need a change after.
TEST_F(FileSystemTest, ReplaceKeepsEveryPermissionWord) {
  // The umask is set to a known value because it decides which modes survive creation. Of the five
  // only 0666 loses bits to 022 and would come out as 0644; the other four pass unchanged. It
  // applies to the whole process and is put back at the end.
  const mode_t mask = ::umask(022);
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0666), mode_t(0751), mode_t(0444)}) {
    WriteAll(Native("m.smil"), "alt");
    // chmod is not subject to the umask, so the old file really has the mode under test.
    ASSERT_EQ(::chmod(Native("m.smil").c_str(), mode), 0);
    disk.ReplaceFileAtomically(P("m.smil"), "neu");
    EXPECT_EQ(Mode(Native("m.smil")), mode) << std::oct << mode;
    EXPECT_EQ(ReadAll(Native("m.smil")), "neu");
  }
  ::umask(mask);
}

// Replaces keep the directory open between calls; they must still land in
// the directory the path names at the time of the call.
TEST_F(FileSystemTest, ReplaceGoesWhereThePathLeadsNow) {
  // The same absolute path, but the folder was removed and made again.
  fs::create_directory(Native("d"));
  WriteAll(Native("d/a.smil"), "alt");
  disk.ReplaceFileAtomically(P("d/a.smil"), "erste");
  EXPECT_EQ(ReadAll(Native("d/a.smil")), "erste");
  // The same disk object has already replaced a file in this folder. A directory kept open from
  // that call now refers to the removed folder, not to the new one of the same name.
  fs::remove_all(Native("d"));
  fs::create_directory(Native("d"));
  WriteAll(Native("d/a.smil"), "alt");
  disk.ReplaceFileAtomically(P("d/a.smil"), "zweite");
  EXPECT_EQ(ReadAll(Native("d/a.smil")), "zweite");

  // The same relative path from another working directory.
  fs::create_directory(Native("x"));
  fs::create_directory(Native("y"));
  WriteAll(Native("x/r.smil"), "x alt");
  WriteAll(Native("y/r.smil"), "y alt");
  {
    test::ScopedChdir into(Native("x"));
    // Both calls pass the same text r.smil, so a directory remembered by its spelling alone would
    // send the second replace into x.
    disk.ReplaceFileAtomically(u"r.smil", "x neu");
  }
  {
    test::ScopedChdir into(Native("y"));
    disk.ReplaceFileAtomically(u"r.smil", "y neu");
  }
  EXPECT_EQ(ReadAll(Native("x/r.smil")), "x neu");
  EXPECT_EQ(ReadAll(Native("y/r.smil")), "y neu");
}

// A volume that takes no more bytes (a file-size limit here) fails the
// replace while the new content is written: the old file stays whole and
// no temporary file is left; the reason names the operation and the path.
TEST_F(FileSystemTest, FailedReplaceLeavesTheOldFileWhole) {
  WriteAll(Native("b.smil"), "der alte Inhalt");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process. When it is ignored,
  // the write fails with EFBIG instead, which is the error the replace has to report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    // 100000 bytes do not fit under 4096, so the failure comes in the middle of writing, when a
    // temporary file with part of the content may already exist.
    disk.ReplaceFileAtomically(P("b.smil"), std::string(100000, 'n'));
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), EFBIG);
    EXPECT_EQ(e.Reason().Operation, TFileOperation::Replace);
    EXPECT_EQ(e.Reason().Path, P("b.smil"));
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ReadAll(Native("b.smil")), "der alte Inhalt");
  EXPECT_FALSE(TempLeft());
}

// What cannot be replaced at all is refused before anything is written.
TEST_F(FileSystemTest, ReplaceRefusesFoldersAndMissingDirectories) {
  fs::create_directory(Native("dir.smil"));
  // The error codes tell the two refusals apart: a folder already has the name, or the folder that
  // should hold the file is missing.
  const struct {
    const char* name;
    int error;
  } cases[] = {{"dir.smil", EISDIR}, {"fehlt/a.smil", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      disk.ReplaceFileAtomically(P(c.name), "neu");
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Reason().Code, c.error);
      // The message is built from the path as the caller gave it and the system text for the same
      // code that Reason carries.
      EXPECT_EQ(e.Message(), u"Datei \"" + P(c.name) + u"\" kann nicht erstellt werden. " + SysErrorMessage(c.error));
    }
  }
  EXPECT_TRUE(fs::is_directory(Native("dir.smil")));
  EXPECT_FALSE(TempLeft());
}

// The book's lock: one file system object (one process) at a time holds
// it, whatever path leads to the folder; closing the book gives it up,
// and so does the end of a process, killed or not.
TEST_F(FileSystemTest, TheBookLockIsHeldByOneAtATime) {
  fs::create_directory(Native("buch"));
  fs::create_directory_symlink(Native("buch"), Native("verknuepfung"));
  // LockBook takes no path; it locks the folder that OpenBook opened, so the order of the two
  // calls matters.
  ASSERT_FALSE(disk.OpenBook(P("buch/")).Failed());
  ASSERT_FALSE(disk.LockBook().Failed());
  TRealFileSystem other;
  // Three spellings of one folder, one of them through a symbolic link. The refusal comes although
  // both objects live in one process, so a lock owned by the process as a whole, like a POSIX
  // record lock, would not pass.
  for (const char* path : {"buch/", "verknuepfung/", "buch/./"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(other.OpenBook(P(path)).Failed());
    const TFileError refused = other.LockBook();
    EXPECT_EQ(refused.Code, SystemErrorCode(TErrorKind::Locked));
    EXPECT_EQ(refused.Operation, TFileOperation::Lock);
  }
  // Another folder is another lock.
  TRealFileSystem third;
  ASSERT_FALSE(third.OpenBook(P("")).Failed());
  EXPECT_FALSE(third.LockBook().Failed());
  disk.CloseBook();
  // The other object still has the folder open from the last round of the loop, so it can lock
  // without opening it again. Its refused attempts have left nothing behind that stands in the
  // way.
  EXPECT_FALSE(other.LockBook().Failed());
  // Locking again what one holds already is no conflict.
  EXPECT_FALSE(other.LockBook().Failed());
  other.CloseBook();
  // Without an open book there is nothing to lock.
  EXPECT_TRUE(other.LockBook().Failed());

  // A child process that holds the lock and is killed leaves none behind.
  int ready[2];
  // The child sends one byte through this pipe after its attempt to lock, so the parent tests
  // against a lock that is surely taken and needs no waiting time.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::InForkedChild() = true;
    TRealFileSystem held;
    const bool locked = !held.OpenBook(P("buch/")).Failed() && !held.LockBook().Failed();
    const char byte = locked ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    // The child stays here until it is killed. No destructor and no CloseBook runs, so only the
    // end of the process can release the lock.
    for (;;) ::pause();
  }
  // Killed and waited for also when an assertion ends the test early.
  struct TChild {
    pid_t Pid;
    ~TChild() {
      // Negative numbers have a special meaning for kill: -1 would signal every process this one
      // may signal. The test sets Pid to -1 once the child has been waited for.
      if (Pid <= 0) return;
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  } holder{child};
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has reported. The parent's own write end is closed already, so a child
  // that died early gives 0 bytes here instead of an endless wait.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, '1');
  ASSERT_FALSE(other.OpenBook(P("buch/")).Failed());
  EXPECT_EQ(other.LockBook().Code, SystemErrorCode(TErrorKind::Locked));
  ::kill(child, SIGKILL);
  int status = 0;
  // The wait must come before the next lock attempt: kill only sends the signal, and the child's
  // descriptors are surely closed only when it has ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  holder.Pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(other.LockBook().Failed());
}

// The read of a file that must be what its own name holds: a link is
// never followed, a FIFO never opened, a file above the limit never read.
TEST_F(FileSystemTest, ReadOwnFileTakesTheNameItself) {
  WriteAll(Native("journal.txt"), "Trelmo-Journal 1\n");
  WriteAll(Native("a.smil"), "<smil/>");
  fs::create_symlink("a.smil", Native("link.txt"));
  fs::create_symlink("fehlt", Native("dangling.txt"));
  fs::create_directory(Native("ordner"));
  ASSERT_EQ(::mkfifo(Native("fifo.txt").c_str(), 0600), 0);
  // The answers must be the same whether the path is reached directly or while its folder is open
  // as a book.
  for (const bool inBook : {false, true}) {
    SCOPED_TRACE(inBook ? "in a book" : "outside a book");
    if (inBook) {
      ASSERT_FALSE(disk.OpenBook(P("")).Failed());
    }
    TFileStatus status;
    std::string bytes;
    EXPECT_EQ(disk.ReadOwnFile(P("journal.txt"), 100, status, bytes), TFileRead::Read);
    EXPECT_EQ(bytes, "Trelmo-Journal 1\n");
    EXPECT_TRUE(status.Regular);
    // The limit is inclusive. The content is 17 bytes long with its line feed, so 17 still reads
    // it and 16 is refused.
    EXPECT_EQ(disk.ReadOwnFile(P("journal.txt"), 17, status, bytes), TFileRead::Read);
    // Cleared so that the check after the refused read sees whether that read put anything into
    // the buffer.
    bytes.clear();
    EXPECT_EQ(disk.ReadOwnFile(P("journal.txt"), 16, status, bytes), TFileRead::TooLarge);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(disk.ReadOwnFile(P("link.txt"), 100, status, bytes), TFileRead::Link);
    EXPECT_EQ(bytes, "");
    // A link to nothing is reported as a link, not as missing, because its target is not looked
    // at.
    EXPECT_EQ(disk.ReadOwnFile(P("dangling.txt"), 100, status, bytes), TFileRead::Link);
    EXPECT_EQ(disk.ReadOwnFile(P("ordner"), 100, status, bytes), TFileRead::NotRegular);
    EXPECT_EQ(disk.ReadOwnFile(P("fifo.txt"), 100, status, bytes), TFileRead::NotRegular);
    EXPECT_EQ(disk.ReadOwnFile(P("fehlt.txt"), 100, status, bytes), TFileRead::Missing);
    // LastError has to be asked right after the call it belongs to; here it gives the system's
    // reason for Missing.
    EXPECT_EQ(disk.LastError().Code, ENOENT);
    disk.CloseBook();
  }
  // A sparse file far above the limit is refused by its size alone.
  {
    const int fd = ::open(Native("gross.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Gives the file a size of 1 TiB without writing data, against a limit of 1 GiB. Reading it
    // first and measuring afterwards would take far too long and too much memory.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ::close(fd);
  }
  TFileStatus status;
  std::string bytes;
  EXPECT_EQ(disk.ReadOwnFile(P("gross.txt"), uint64_t(1) << 30, status, bytes), TFileRead::TooLarge);
  // A file without read permission (root reads every file).
  if (::geteuid() != 0) {
    fs::permissions(Native("journal.txt"), fs::perms::none);
    // The file is there but may not be opened, which must stay distinct from Missing; the error
    // code gives the reason.
    EXPECT_EQ(disk.ReadOwnFile(P("journal.txt"), 100, status, bytes), TFileRead::Unreadable);
    EXPECT_EQ(disk.LastError().Code, EACCES);
  }
}

TEST_F(FileSystemTest, FileStreamReadsWritesAndReportsOpenErrors) {
  {
    TFileStream out(P("s.bin"), TFileMode::Create);
    out.Write("hallo welt", 10);
    EXPECT_EQ(out.Size(), 10);
    // Position 6 is the w of welt. Writing one byte there replaces it and keeps the length at 10,
    // so the file then holds \"hallo Welt\".
    out.SetPosition(6);
    out.Write("W", 1);
  }
  TFileStream in(P("s.bin"), TFileMode::OpenRead);
  char buffer[16] = {};
  // Asking for more than is left gives what there is, 10 of 16 bytes. At the end a read returns 0
  // and does not throw.
  EXPECT_EQ(in.Read(buffer, 16), 10);
  EXPECT_EQ(std::string(buffer, 10), "hallo Welt");
  EXPECT_EQ(in.Position(), 10);
  EXPECT_EQ(in.Read(buffer, 16), 0);
  EXPECT_THROW(TFileStream(P("fehlt"), TFileMode::OpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(P("fehlt/x"), TFileMode::Create), EFCreateError);

  TMemoryStream memory;
  memory.Write("abc", 3);
  // Moving past the end is allowed. The write at 5 fills the gap after the 3 existing bytes with
  // zeros: a, b, c, 0, 0, z, six bytes in all.
  memory.SetPosition(5);
  memory.Write("z", 1);
  EXPECT_EQ(memory.Bytes(), std::string("abc\0\0z", 6));
  memory.SetPosition(1);
  EXPECT_EQ(memory.Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  // Position 9 lies beyond the 6 bytes held, so the read returns 0, as it does at the end of a
  // file stream.
  memory.SetPosition(9);
  EXPECT_EQ(memory.Read(buffer, 2), 0);
}

}  // namespace
}  // namespace trelmo
