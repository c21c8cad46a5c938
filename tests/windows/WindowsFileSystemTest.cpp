// The Windows file system through the platform layer: renames that never
// replace, hard links, the MP3 count and listing, safe replacement, file
// identity, path delimiters and name comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;

// Windows error codes the tests look for.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorInvalidName = 123;
constexpr int kErrorAlreadyExists = 183;
constexpr int kErrorFileExists = 80;

class WindowsFiles : public ::testing::Test {
 protected:
  String Path(const std::string& name) const {
    return String(reinterpret_cast<const char16_t*>((fDir / name).wstring().c_str()));
  }
  void Write(const std::string& name, const std::string& bytes) const { test::WriteAll(fDir / name, bytes); }
  std::string Read(const std::string& name) const { return test::ReadAll(fDir / name); }
  bool Exists(const std::string& name) const { return fs::exists(fDir / name); }
  test::TempDir fDir;
  TRealFileSystem disk;
};

TEST_F(WindowsFiles, MoveFileRefusesAnExistingTarget) {
  Write("alt.mp3", "alt");
  Write("neu.mp3", "neu");
  const int code = disk.MoveFile(Path("alt.mp3"), Path("neu.mp3")).Code;
  EXPECT_TRUE(code == kErrorAlreadyExists || code == kErrorFileExists) << code;
  EXPECT_EQ(Read("alt.mp3"), "alt");
  EXPECT_EQ(Read("neu.mp3"), "neu");
  // The same target in other letter case is the same entry on Windows.
  EXPECT_TRUE(disk.MoveFile(Path("alt.mp3"), Path("NEU.MP3")).Failed());
  EXPECT_EQ(Read("neu.mp3"), "neu");
}

TEST_F(WindowsFiles, MoveFileRenamesAndReportsAMissingSource) {
  Write("alt.mp3", "daten");
  ASSERT_FALSE(disk.MoveFile(Path("alt.mp3"), Path("001 Kapitel ä.mp3")).Failed());
  EXPECT_FALSE(Exists("alt.mp3"));
  EXPECT_EQ(Read("001 Kapitel ä.mp3"), "daten");
  EXPECT_EQ(disk.MoveFile(Path("alt.mp3"), Path("anders.mp3")).Code, kErrorFileNotFound);
}

TEST_F(WindowsFiles, MoveFileRefusesNamesAVolumeCannotHold) {
  Write("alt.mp3", "x");
  for (const char16_t* name : {u"a?b.mp3", u"a*b.mp3", u"a<b.mp3", u"a|b.mp3", u"a\"b.mp3", u"punkt.", u"blank ",
                               u"CON", u"nul.mp3", u"COM1.mp3", u"LPT9"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_EQ(disk.MoveFile(Path("alt.mp3"), ExtractFilePath(Path("alt.mp3")) + name).Code, kErrorInvalidName);
  }
  EXPECT_TRUE(Exists("alt.mp3"));
}

TEST_F(WindowsFiles, HardLinkGivesASecondNameAndDeleteRemovesOne) {
  Write("alt.mp3", "daten");
  ASSERT_FALSE(disk.CreateHardLink(Path("alt.mp3"), Path("neu.mp3")).Failed());
  EXPECT_TRUE(disk.SameFile(Path("alt.mp3"), Path("neu.mp3")));
  EXPECT_TRUE(disk.CreateHardLink(Path("alt.mp3"), Path("neu.mp3")).Failed());
  ASSERT_FALSE(disk.DeleteFile(Path("alt.mp3")).Failed());
  EXPECT_EQ(Read("neu.mp3"), "daten");
  EXPECT_EQ(disk.DeleteFile(Path("alt.mp3")).Code, kErrorFileNotFound);
}

TEST_F(WindowsFiles, FileIdTellsFilesApart) {
  Write("a.smil", "a");
  Write("b.smil", "b");
  TFileId a, b, again;
  ASSERT_TRUE(disk.GetFileId(Path("a.smil"), a));
  ASSERT_TRUE(disk.GetFileId(Path("b.smil"), b));
  ASSERT_TRUE(disk.GetFileId(Path("A.SMIL"), again));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, again);
  EXPECT_FALSE(disk.GetFileId(Path("fehlt.smil"), a));
}

TEST_F(WindowsFiles, Mp3CountAndListingSkipDirectoriesAndCountHiddenFiles) {
  Write("1.mp3", "");
  Write("2.MP3", "");
  Write("versteckt.mp3", "");
  Write("ncc.html", "");
  Write("lang.mp3x", "");  // its short name ends in .MP3, its name does not
  fs::create_directory(fDir / "ordner.mp3");
  ASSERT_FALSE(disk.SetFileAttributes(Path("versteckt.mp3"), 0x2 | 0x4, nullptr).Failed());  // hidden, system
  const String dir = ExtractFilePath(Path("x"));
  EXPECT_EQ(disk.CountFilesWithExtension(dir, u".mp3"), 3);
  // The directory without its final delimiter names the same folder.
  EXPECT_EQ(disk.CountFilesWithExtension(dir.substr(0, dir.size() - 1), u".mp3"), 3);
  std::vector<String> names = disk.ListFiles(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<String>{u"1.mp3", u"2.MP3", u"lang.mp3x", u"ncc.html", u"versteckt.mp3"}));
  EXPECT_FALSE(disk.SetFileAttributes(Path("versteckt.mp3"), 0, nullptr).Failed());
}

TEST_F(WindowsFiles, ExistenceTellsFilesFromFolders) {
  Write("ncc.html", "x");
  fs::create_directory(fDir / "buch");
  EXPECT_TRUE(disk.FileExists(Path("ncc.html")));
  EXPECT_TRUE(disk.FileExists(Path("NCC.HTML")));
  EXPECT_FALSE(disk.FileExists(Path("buch")));
  EXPECT_TRUE(disk.DirectoryExists(Path("buch")));
  EXPECT_TRUE(disk.PathExists(Path("buch")));
  EXPECT_FALSE(disk.PathExists(Path("fehlt")));
}

// A replace that cannot take the name (the target is a folder, or its
// folder is missing) fails before or after the temporary file is written;
// either way the old file is whole and no temporary file is left.
TEST_F(WindowsFiles, AFailedReplaceLeavesNoTemporaryFile) {
  Write("a.smil", "alt");
  fs::create_directory(fDir / "ordner.smil");
  EXPECT_THROW(disk.ReplaceFileAtomically(Path("ordner.smil"), "neu"), EFCreateError);
  EXPECT_THROW(disk.ReplaceFileAtomically(Path("fehlt") + u"\\a.smil", "neu"), EFCreateError);
  EXPECT_EQ(Read("a.smil"), "alt");
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(fDir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
  disk.ReplaceFileAtomically(Path("a.smil"), "neu");
  EXPECT_EQ(Read("a.smil"), "neu");
}

TEST_F(WindowsFiles, ReplaceKeepsTheHiddenAttribute) {
  Write("a.smil", "alt");
  ASSERT_FALSE(disk.SetFileAttributes(Path("a.smil"), 0x2, nullptr).Failed());
  disk.ReplaceFileAtomically(Path("a.smil"), "neu");
  EXPECT_EQ(Read("a.smil"), "neu");
  // A hidden file's name is still a file; a second replace still works.
  disk.ReplaceFileAtomically(Path("a.smil"), "neuer");
  EXPECT_EQ(Read("a.smil"), "neuer");
  EXPECT_FALSE(disk.SetFileAttributes(Path("a.smil"), 0, nullptr).Failed());
}

TEST_F(WindowsFiles, ReadOnlyAttributeIsClearedByZero) {
  Write("a.smil", "x");
  // The run-time library shows the read-only attribute as a missing write
  // permission (asking for a failing write would not do: wine run as root
  // writes read-only files).
  const auto writable = [&] {
    return (fs::status(fDir / "a.smil").permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  ASSERT_FALSE(disk.SetFileAttributes(Path("a.smil"), 0x1, nullptr).Failed());
  EXPECT_FALSE(writable());
  ASSERT_FALSE(disk.SetFileAttributes(Path("a.smil"), 0, nullptr).Failed());
  EXPECT_TRUE(writable());
  disk.WriteFileBytes(Path("a.smil"), "y");
  EXPECT_EQ(disk.ReadFileBytes(Path("a.smil")), "y");
  EXPECT_TRUE(disk.SetFileAttributes(Path("fehlt.smil"), 0, nullptr).Failed());
}

TEST_F(WindowsFiles, ReadsRefuseMissingFilesAndFolders) {
  fs::create_directory(fDir / "buch");
  EXPECT_THROW((void)disk.ReadFileBytes(Path("fehlt.smil")), EFOpenError);
  EXPECT_THROW((void)disk.ReadFileBytes(Path("buch")), EFOpenError);
  try {
    (void)disk.ReadFileBytes(Path("fehlt.smil"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Reason().Code, kErrorFileNotFound);
    EXPECT_EQ(e.Reason().Operation, TFileOperation::Read);
  }
}

// The book's lock: one file system object (one process) at a time holds
// it; closing the book gives it up.
TEST_F(WindowsFiles, TheBookLockIsHeldByOneAtATime) {
  fs::create_directory(fDir / "buch");
  ASSERT_FALSE(disk.OpenBook(Path("buch") + u"\\").Failed());
  ASSERT_FALSE(disk.LockBook().Failed());
  TRealFileSystem other;
  for (const char16_t* spelling : {u"buch\\", u"BUCH\\", u"buch/./"}) {
    SCOPED_TRACE(ToUtf8(spelling));
    ASSERT_FALSE(other.OpenBook(ExtractFilePath(Path("x")) + spelling).Failed());
    const TFileError refused = other.LockBook();
    EXPECT_EQ(refused.Code, SystemErrorCode(TErrorKind::Locked));
    EXPECT_EQ(refused.Operation, TFileOperation::Lock);
  }
  TRealFileSystem third;
  ASSERT_FALSE(third.OpenBook(ExtractFilePath(Path("x"))).Failed());
  EXPECT_FALSE(third.LockBook().Failed());
  disk.CloseBook();
  EXPECT_FALSE(other.LockBook().Failed());
  EXPECT_FALSE(other.LockBook().Failed());
  other.CloseBook();
  EXPECT_TRUE(other.LockBook().Failed());
}

// The read of a file that must be what its own name holds: a folder is
// no file, a file above the limit is not read.
TEST_F(WindowsFiles, ReadOwnFileTakesTheNameItself) {
  Write("journal.txt", "Trelmo-Journal 1\n");
  fs::create_directory(fDir / "ordner");
  TFileStatus status;
  std::string bytes;
  EXPECT_EQ(disk.ReadOwnFile(Path("journal.txt"), 100, status, bytes), TFileRead::Read);
  EXPECT_EQ(bytes, "Trelmo-Journal 1\n");
  bytes.clear();
  EXPECT_EQ(disk.ReadOwnFile(Path("journal.txt"), 16, status, bytes), TFileRead::TooLarge);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(disk.ReadOwnFile(Path("ordner"), 100, status, bytes), TFileRead::NotRegular);
  EXPECT_EQ(disk.ReadOwnFile(Path("fehlt.txt"), 100, status, bytes), TFileRead::Missing);
  EXPECT_EQ(disk.LastError().Code, kErrorFileNotFound);
}

TEST(WindowsPaths, BackslashSlashAndColonEndTheDirectory) {
  const struct {
    String Path, Dir, Name;
  } cases[] = {
      {u"ncc.html", u"", u"ncc.html"},
      {u"D:ncc.html", u"D:", u"ncc.html"},
      {u"C:\\buch\\ncc.html", u"C:\\buch\\", u"ncc.html"},
      {u"buch/ncc.html", u"buch/", u"ncc.html"},
      {u"a\\b/c:d", u"a\\b/c:", u"d"},
      {u"buch\\", u"buch\\", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.Path), c.Dir) << ToUtf8(c.Path);
    EXPECT_EQ(ExtractFileName(c.Path), c.Name) << ToUtf8(c.Path);
  }
  for (char16_t c : {u'\\', u'/', u':'}) EXPECT_TRUE(IsPathDelimiter(c));
  EXPECT_FALSE(IsPathDelimiter(u'.'));
}

TEST(WindowsPaths, FileNamesCompareWithoutLetterCase) {
  EXPECT_TRUE(SameFileName(u"kapitel.mp3", u"KAPITEL.MP3"));
  EXPECT_TRUE(SameFileName(u"Äpfel.mp3", u"äpfel.mp3"));
  EXPECT_FALSE(SameFileName(u"a.mp3", u"b.mp3"));
  EXPECT_FALSE(SameFileName(u"a.mp3", u"a.mp"));
}

TEST(WindowsUpperCase, TableMappingIsUsed) {
  EXPECT_EQ(AnsiUpperCase(u"straße äöü ÿ ω"), u"STRAßE ÄÖÜ Ÿ Ω");
  EXPECT_TRUE(AnsiSameText(u"ÄPFEL", u"äpfel"));
}

}  // namespace
}  // namespace trelmo
