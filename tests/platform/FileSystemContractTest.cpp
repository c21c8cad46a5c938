// The promises of the file-system interface, checked on the real file
// system and on the in-memory one the renamer's tests use, so that a test
// on the in-memory one means what it would mean on a disk.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/MemoryFileSystem.h"
#include "common/TestUtil.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace trelmo {
namespace {

// One file system with a folder to work in, spelled as the program spells
// a book's folder ("" or ending in a delimiter).
struct TPlace {
  virtual ~TPlace() = default;
  virtual TFileSystem& Files() = 0;
  virtual String Dir() const = 0;
  // False where the volume or the system gives no symbolic links.
  virtual bool AddLink(const String& name, const String& target) = 0;
  virtual void AddFolder(const String& name) = 0;
};

struct TDiskPlace final : TPlace {
  test::TempDir Temp;
  TRealFileSystem Disk;
  TFileSystem& Files() override { return Disk; }
  String Dir() const override { return FromUtf8(Temp.str() + "/"); }
  bool AddLink(const String& name, const String& target) override {
    std::error_code error;
    std::filesystem::create_symlink(ToUtf8(target), Temp.str() + "/" + ToUtf8(name), error);
    return !error;
  }
  void AddFolder(const String& name) override { std::filesystem::create_directory(Temp.str() + "/" + ToUtf8(name)); }
};

struct TMemoryPlace final : TPlace {
  test::TMemoryFileSystem Memory;
  TMemoryPlace() { Memory.AddDirectory(u"buch"); }
  TFileSystem& Files() override { return Memory; }
  String Dir() const override { return u"buch/"; }
  bool AddLink(const String& name, const String& target) override {
    Memory.AddLink(Dir() + name, target);
    return true;
  }
  void AddFolder(const String& name) override { Memory.AddDirectory(Dir() + name); }
};

class FileSystemContract : public testing::TestWithParam<bool> {
 protected:
  FileSystemContract()
      : fPlace(GetParam() ? std::unique_ptr<TPlace>(new TMemoryPlace) : std::unique_ptr<TPlace>(new TDiskPlace)) {}
  TFileSystem& Files() { return fPlace->Files(); }
  String P(const char16_t* name) const { return fPlace->Dir() + name; }
  std::string Read(const char16_t* name) { return Files().ReadFileBytes(P(name)); }
  std::unique_ptr<TPlace> fPlace;
};

TEST_P(FileSystemContract, WritesReadsAndLooks) {
  Files().WriteFileBytes(P(u"a.smil"), "alt");
  EXPECT_EQ(Read(u"a.smil"), "alt");
  EXPECT_TRUE(Files().FileExists(P(u"a.smil")));
  EXPECT_FALSE(Files().DirectoryExists(P(u"a.smil")));
  EXPECT_TRUE(Files().PathExists(P(u"a.smil")));
  EXPECT_FALSE(Files().PathExists(P(u"fehlt")));
  TFileStatus status;
  std::string bytes;
  EXPECT_EQ(Files().ReadFileWithStatus(P(u"a.smil"), status, bytes), TFileRead::Read);
  EXPECT_TRUE(status.Regular);
  EXPECT_EQ(bytes, "alt");
  EXPECT_EQ(Files().ReadFileWithStatus(P(u"fehlt"), status, bytes), TFileRead::Missing);
  try {
    (void)Files().ReadFileBytes(P(u"fehlt"));
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Reason().Code, SystemErrorCode(TErrorKind::NotFound));
    EXPECT_EQ(e.Reason().Path, P(u"fehlt"));
  }
  EXPECT_THROW(Files().WriteFileBytes(P(u"fehlt/x"), "x"), EFCreateError);
}

TEST_P(FileSystemContract, MoveNeverReplacesAndLinksShareTheFile) {
  Files().WriteFileBytes(P(u"a.mp3"), "a");
  Files().WriteFileBytes(P(u"b.mp3"), "b");
  // (Windows answers a taken name with either of two codes.)
  EXPECT_TRUE(Files().MoveFile(P(u"a.mp3"), P(u"b.mp3")).Failed());
  EXPECT_TRUE(Files().CreateHardLink(P(u"a.mp3"), P(u"b.mp3")).Failed());
  EXPECT_EQ(Files().MoveFile(P(u"a.mp3"), P(u"a?.mp3")).Code, SystemErrorCode(TErrorKind::InvalidName));
  EXPECT_EQ(Read(u"b.mp3"), "b");
  ASSERT_FALSE(Files().CreateHardLink(P(u"a.mp3"), P(u"1_Titel.mp3")).Failed());
  EXPECT_TRUE(Files().SameFile(P(u"a.mp3"), P(u"1_Titel.mp3")));
  EXPECT_FALSE(Files().SameFile(P(u"a.mp3"), P(u"b.mp3")));
  ASSERT_FALSE(Files().DeleteFile(P(u"a.mp3")).Failed());
  EXPECT_EQ(Files().DeleteFile(P(u"a.mp3")).Code, SystemErrorCode(TErrorKind::NotFound));
  ASSERT_FALSE(Files().MoveFile(P(u"1_Titel.mp3"), P(u"2_Titel.mp3")).Failed());
  EXPECT_EQ(Read(u"2_Titel.mp3"), "a");
  EXPECT_FALSE(Files().FileExists(P(u"1_Titel.mp3")));
  std::vector<String> names = Files().ListFiles(fPlace->Dir());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<String>{u"2_Titel.mp3", u"b.mp3"}));
  EXPECT_EQ(Files().CountFilesWithExtension(fPlace->Dir(), u".MP3"), 2);
}

// A name goes whatever the file's write protection, as unlink removes it
// whatever the mode: the old name of a read-only recording that got its
// new name as a hard link. The file keeps its protection under the other.
TEST_P(FileSystemContract, ANameOfAWriteProtectedFileIsRemovedAndTheFileStaysProtected) {
  Files().WriteFileBytes(P(u"a.mp3"), "a");
  ASSERT_FALSE(Files().SetFileAttributes(P(u"a.mp3"), 1, nullptr).Failed());
  TFileStatus protectedStatus;
  ASSERT_TRUE(Files().GetFileStatus(P(u"a.mp3"), protectedStatus));
  ASSERT_FALSE(Files().CreateHardLink(P(u"a.mp3"), P(u"1_Titel.mp3")).Failed());
  ASSERT_FALSE(Files().DeleteFile(P(u"a.mp3")).Failed());
  EXPECT_FALSE(Files().PathExists(P(u"a.mp3")));
  TFileStatus status;
  ASSERT_TRUE(Files().GetFileStatus(P(u"1_Titel.mp3"), status));
  EXPECT_EQ(status.Permissions, protectedStatus.Permissions);
  EXPECT_EQ(Read(u"1_Titel.mp3"), "a");
}

// A replace gives the name a new file: a second name of the old one keeps
// the old content.
TEST_P(FileSystemContract, ReplaceMakesANewFileUnderTheName) {
  Files().WriteFileBytes(P(u"a.smil"), "alt");
  ASSERT_FALSE(Files().CreateHardLink(P(u"a.smil"), P(u"zweit.smil")).Failed());
  Files().ReplaceFileAtomically(P(u"a.smil"), "neu");
  EXPECT_EQ(Read(u"a.smil"), "neu");
  EXPECT_EQ(Read(u"zweit.smil"), "alt");
  EXPECT_FALSE(Files().SameFile(P(u"a.smil"), P(u"zweit.smil")));
  EXPECT_THROW(Files().ReplaceFileAtomically(P(u"fehlt/a.smil"), "x"), EFCreateError);
}

// Only the link's own kind counts: a link to a file, to nothing and to a
// folder alike, and no file or folder that a link leads to.
TEST_P(FileSystemContract, ListsTheSymbolicLinksThemselves) {
  Files().WriteFileBytes(P(u"a.mp3"), "a");
  if (!fPlace->AddLink(u"verweis.mp3", u"a.mp3")) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(fPlace->AddLink(u"leer.mp3", u"fehlt.mp3"));
  std::vector<String> links = Files().ListSymbolicLinks(fPlace->Dir());
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<String>{u"leer.mp3", u"verweis.mp3"}));
  TFileId linked, file;
  ASSERT_TRUE(Files().GetFileId(P(u"verweis.mp3"), linked));
  ASSERT_TRUE(Files().GetFileId(P(u"a.mp3"), file));
  EXPECT_EQ(linked, file);
  EXPECT_TRUE(Files().ListSymbolicLinks(P(u"fehlt/")).empty());
}

// The listing tells every entry's kind: folders are listed too, and a link
// to a folder counts as one.
TEST_P(FileSystemContract, ListsEveryEntryWithItsKind) {
  Files().WriteFileBytes(P(u"a.mp3"), "a");
  fPlace->AddFolder(u"ordner");
  const bool links = fPlace->AddLink(u"zum_ordner", u"ordner") && fPlace->AddLink(u"verweis.mp3", u"a.mp3");
  std::vector<TFileSystem::TListedEntry> entries = Files().ListEntries(fPlace->Dir());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  std::vector<std::string> seen;
  for (const TFileSystem::TListedEntry& e : entries)
    seen.push_back(ToUtf8(e.Name) + (e.Folder ? " folder" : "") + (e.Link ? " link" : ""));
  if (links)
    EXPECT_EQ(seen, (std::vector<std::string>{"a.mp3", "ordner folder", "verweis.mp3 link", "zum_ordner folder link"}));
  else
    EXPECT_EQ(seen, (std::vector<std::string>{"a.mp3", "ordner folder"}));
  std::vector<String> files = Files().ListFiles(fPlace->Dir());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, links ? (std::vector<String>{u"a.mp3", u"verweis.mp3"}) : (std::vector<String>{u"a.mp3"}));
  EXPECT_TRUE(Files().ListEntries(P(u"fehlt/")).empty());
}

INSTANTIATE_TEST_SUITE_P(RealAndInMemory, FileSystemContract, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "InMemory" : "Real"; });

}  // namespace
}  // namespace trelmo
