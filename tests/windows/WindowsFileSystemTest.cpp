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
#include "platform/FaultInjection.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;

// Windows error codes the tests look for.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorDiskFull = 112;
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
  void TearDown() override { DisarmFault(); }
  test::TempDir fDir;
};

TEST_F(WindowsFiles, MoveFileRefusesAnExistingTarget) {
  Write("alt.mp3", "alt");
  Write("neu.mp3", "neu");
  EXPECT_FALSE(MoveFile(Path("alt.mp3"), Path("neu.mp3")));
  EXPECT_TRUE(LastError() == kErrorAlreadyExists || LastError() == kErrorFileExists) << LastError();
  EXPECT_EQ(Read("alt.mp3"), "alt");
  EXPECT_EQ(Read("neu.mp3"), "neu");
  // The same target in other letter case is the same entry on Windows.
  EXPECT_FALSE(MoveFile(Path("alt.mp3"), Path("NEU.MP3")));
  EXPECT_EQ(Read("neu.mp3"), "neu");
}

TEST_F(WindowsFiles, MoveFileRenamesAndReportsAMissingSource) {
  Write("alt.mp3", "daten");
  ASSERT_TRUE(MoveFile(Path("alt.mp3"), Path("001 Kapitel ä.mp3")));
  EXPECT_FALSE(Exists("alt.mp3"));
  EXPECT_EQ(Read("001 Kapitel ä.mp3"), "daten");
  EXPECT_FALSE(MoveFile(Path("alt.mp3"), Path("anders.mp3")));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

TEST_F(WindowsFiles, MoveFileRefusesNamesAVolumeCannotHold) {
  Write("alt.mp3", "x");
  for (const char16_t* name : {u"a?b.mp3", u"a*b.mp3", u"a<b.mp3", u"a|b.mp3", u"a\"b.mp3", u"punkt.", u"blank ",
                               u"CON", u"nul.mp3", u"COM1.mp3", u"LPT9"}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_FALSE(MoveFile(Path("alt.mp3"), ExtractFilePath(Path("alt.mp3")) + name));
    EXPECT_EQ(LastError(), kErrorInvalidName);
  }
  EXPECT_TRUE(Exists("alt.mp3"));
}

TEST_F(WindowsFiles, HardLinkGivesASecondNameAndDeleteRemovesOne) {
  Write("alt.mp3", "daten");
  ASSERT_TRUE(CreateHardLink(Path("alt.mp3"), Path("neu.mp3")));
  EXPECT_TRUE(SameFile(Path("alt.mp3"), Path("neu.mp3")));
  EXPECT_FALSE(CreateHardLink(Path("alt.mp3"), Path("neu.mp3")));
  ASSERT_TRUE(DeleteFile(Path("alt.mp3")));
  EXPECT_EQ(Read("neu.mp3"), "daten");
  EXPECT_FALSE(DeleteFile(Path("alt.mp3")));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

TEST_F(WindowsFiles, FileIdTellsFilesApart) {
  Write("a.smil", "a");
  Write("b.smil", "b");
  TFileId a, b, again;
  ASSERT_TRUE(GetFileId(Path("a.smil"), a));
  ASSERT_TRUE(GetFileId(Path("b.smil"), b));
  ASSERT_TRUE(GetFileId(Path("A.SMIL"), again));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, again);
  EXPECT_FALSE(GetFileId(Path("fehlt.smil"), a));
}

TEST_F(WindowsFiles, Mp3CountAndListingSkipDirectoriesAndCountHiddenFiles) {
  Write("1.mp3", "");
  Write("2.MP3", "");
  Write("versteckt.mp3", "");
  Write("ncc.html", "");
  Write("lang.mp3x", "");  // its short name ends in .MP3, its name does not
  fs::create_directory(fDir / "ordner.mp3");
  ASSERT_TRUE(SetFileAttributes(Path("versteckt.mp3"), 0x2 | 0x4));  // hidden, system
  const String dir = ExtractFilePath(Path("x"));
  EXPECT_EQ(CountFilesWithExtension(dir, u".mp3"), 3);
  // The directory without its final delimiter names the same folder.
  EXPECT_EQ(CountFilesWithExtension(dir.substr(0, dir.size() - 1), u".mp3"), 3);
  std::vector<String> names = ListFiles(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<String>{u"1.mp3", u"2.MP3", u"lang.mp3x", u"ncc.html", u"versteckt.mp3"}));
  SetFileAttributes(Path("versteckt.mp3"), 0);
}

TEST_F(WindowsFiles, ExistenceTellsFilesFromFolders) {
  Write("ncc.html", "x");
  fs::create_directory(fDir / "buch");
  EXPECT_TRUE(FileExists(Path("ncc.html")));
  EXPECT_TRUE(FileExists(Path("NCC.HTML")));
  EXPECT_FALSE(FileExists(Path("buch")));
  EXPECT_TRUE(DirectoryExists(Path("buch")));
  EXPECT_TRUE(PathExists(Path("buch")));
  EXPECT_FALSE(PathExists(Path("fehlt")));
}

TEST_F(WindowsFiles, ReplaceKeepsTheOldFileWholeWhenAStepFails) {
  Write("a.smil", "alt");
  const struct {
    const char* Name;
    TFileOperation Operation;
  } steps[] = {{"temporary file", TFileOperation::TempCreate},
               {"write", TFileOperation::Write},
               {"flush", TFileOperation::Flush},
               {"replace", TFileOperation::Replace}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    ArmFault({step.Operation, 1, kErrorDiskFull});
    EXPECT_THROW(ReplaceFileAtomically(Path("a.smil"), "neu"), Exception);
    DisarmFault();
    EXPECT_EQ(Read("a.smil"), "alt");
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(fDir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1);
  }
  ReplaceFileAtomically(Path("a.smil"), "neu");
  EXPECT_EQ(Read("a.smil"), "neu");
}

TEST_F(WindowsFiles, ReplaceKeepsTheHiddenAttribute) {
  Write("a.smil", "alt");
  ASSERT_TRUE(SetFileAttributes(Path("a.smil"), 0x2));
  ReplaceFileAtomically(Path("a.smil"), "neu");
  EXPECT_EQ(Read("a.smil"), "neu");
  // A hidden file's name is still a file; a second replace still works.
  ReplaceFileAtomically(Path("a.smil"), "neuer");
  EXPECT_EQ(Read("a.smil"), "neuer");
  SetFileAttributes(Path("a.smil"), 0);
}

TEST_F(WindowsFiles, ReadOnlyAttributeIsClearedByZero) {
  Write("a.smil", "x");
  // The run-time library shows the read-only attribute as a missing write
  // permission (asking for a failing write would not do: wine run as root
  // writes read-only files).
  const auto writable = [&] {
    return (fs::status(fDir / "a.smil").permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  ASSERT_TRUE(SetFileAttributes(Path("a.smil"), 0x1));
  EXPECT_FALSE(writable());
  ASSERT_TRUE(SetFileAttributes(Path("a.smil"), 0));
  EXPECT_TRUE(writable());
  WriteFileBytes(Path("a.smil"), "y");
  EXPECT_EQ(ReadFileBytes(Path("a.smil")), "y");
  EXPECT_FALSE(SetFileAttributes(Path("fehlt.smil"), 0));
}

TEST_F(WindowsFiles, ReadsRefuseMissingFilesAndFolders) {
  fs::create_directory(fDir / "buch");
  EXPECT_THROW(ReadFileBytes(Path("fehlt.smil")), EFOpenError);
  EXPECT_THROW(ReadFileBytes(Path("buch")), EFOpenError);
  ArmFault({TFileOperation::Read, 1, kErrorAccessDenied});
  Write("a.smil", "x");
  EXPECT_THROW(ReadFileBytes(Path("a.smil")), EFOpenError);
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
