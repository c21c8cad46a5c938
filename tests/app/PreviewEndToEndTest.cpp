// The preview as a user meets it: the real binary with /V on copies of
// real books, the demo book and a generated one. The preview leaves every
// file as it was, bytes, names, permission bits and time stamps alike,
// and its rename lines are the renames the run then makes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "common/TestUtil.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;
using namespace apptest;

// Everything the preview must not change, for every entry below `dir`.
struct TEntryState {
  std::string Bytes;
  mode_t Mode;
  ino_t Inode;
  long ModifiedSeconds;
  long ModifiedNanoseconds;
  long ChangedSeconds;
  long ChangedNanoseconds;
  bool operator==(const TEntryState&) const = default;
};

std::map<std::string, TEntryState> TreeState(const fs::path& dir) {
  std::map<std::string, TEntryState> tree;
  std::vector<fs::path> all{dir};
  for (const auto& entry : fs::recursive_directory_iterator(dir)) all.push_back(entry.path());
  for (const fs::path& path : all) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    TEntryState state{S_ISREG(st.st_mode) ? test::ReadAll(path) : std::string(), st.st_mode, st.st_ino,
                      static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                      static_cast<long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec};
    tree[fs::relative(path, dir).string()] = state;
  }
  return tree;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// Preview, then the run, on the book in `dir` whose NCC file is `ncc`.
void PreviewThenRun(const fs::path& dir, const std::string& ncc) {
  // Read-only SMIL files show that the preview does not clear attributes.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".smil") fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);
  const auto before = TreeState(dir);
  const TProgramRun preview = RunTrelmo({"/V", ncc}, dir);
  EXPECT_EQ(TreeState(dir), before) << "the preview changed the book";

  std::set<std::string> namesBefore = FileNames(dir);
  const TProgramRun run = RunTrelmo({ncc}, dir);
  EXPECT_EQ(preview.ExitCode, run.ExitCode);
  // The same causes on standard error, without the beeps.
  std::string runErr = run.Err;
  runErr.erase(std::remove(runErr.begin(), runErr.end(), '\a'), runErr.end());
  EXPECT_EQ(preview.Err, runErr);
  // The preview's output is the run's, with its first line and the rename
  // lines added.
  const std::vector<std::string> previewLines = LinesOf(AfterBanner(preview.Out));
  std::vector<std::string> others;
  std::vector<std::pair<std::string, std::string>> renames;
  for (const std::string& line : previewLines) {
    if (line.rfind("Vorschau: \"", 0) == 0) {
      const size_t arrow = line.find("\" -> \"");
      ASSERT_NE(arrow, std::string::npos) << line;
      renames.emplace_back(line.substr(11, arrow - 11), line.substr(arrow + 6, line.size() - arrow - 7));
    } else {
      others.push_back(line);
    }
  }
  EXPECT_EQ(others, LinesOf(AfterBanner(run.Out)));
  EXPECT_NE(preview.Out.find("\nVorschau: es wird nichts ge\xC3\xA4ndert.\nLade \""), std::string::npos) << preview.Out;
  // Each rename shown is made: the new name holds the old file's bytes.
  const std::set<std::string> namesAfter = FileNames(dir);
  for (const auto& [from, to] : renames) {
    SCOPED_TRACE(from + " -> " + to);
    EXPECT_EQ(test::ReadAll(to.front() == '/' ? fs::path(to) : dir / to), before.at(fs::relative(from.front() == '/' ? fs::path(from) : dir / from, dir).string()).Bytes);
    EXPECT_EQ(namesBefore.count(fs::path(to).filename().string()), 0u);
  }
  // ... and no other name comes but the run's journal.
  size_t added = 0;
  for (const std::string& name : namesAfter) added += namesBefore.count(name) == 0 ? 1 : 0;
  EXPECT_EQ(namesAfter.count("trelmo-journal.txt"), renames.empty() ? 0u : 1u);
  EXPECT_EQ(added, renames.size() + namesAfter.count("trelmo-journal.txt"));
}

TEST(PreviewEndToEnd, SharedBooksAndTheDemoBook) {
  const std::vector<fs::path> books = SampleBooks();
  for (const fs::path& book : books) {
    SCOPED_TRACE(book.string());
    test::TempDir dir;
    fs::copy(book, dir.path() / "buch", fs::copy_options::recursive);
    PreviewThenRun(dir.path() / "buch", "ncc.html");
    ExpectEverySourceExists(dir.path() / "buch");
  }
  EXPECT_GE(books.size(), 1u);
}

TEST(PreviewEndToEnd, AGeneratedBookWithEveryKindOfSection) {
  test::TempDir dir;
  std::string body;
  for (int k = 1; k <= 12; ++k) {
    const std::string id = "s" + std::to_string(k);
    body += Anchor(id + ".smil#h", k == 5 ? "" : "Teil " + std::to_string(k));
    if (k % 3 == 0) body += "<span class=\"page-normal\"><a href=\"" + id + ".smil#p\">" + std::to_string(k) + "</a></span>\r\n";
    test::WriteAll(dir / (id + ".smil"), Smil({k == 7 ? "s6.mp3" : id + ".mp3"}));
    if (k != 9) test::WriteAll(dir / (id + ".mp3"), Audio(id));
  }
  body += Anchor("fehlt.smil#h", "Fehlt");
  test::WriteAll(dir / "01_Teil_1.mp3", "belegt");
  test::WriteAll(dir / "ncc.html", Ncc(body));
  PreviewThenRun(dir.path(), "ncc.html");
}

// Through an absolute path the preview shows absolute paths, as the
// rename message does.
TEST(PreviewEndToEnd, PathsAsTheRenameMessageShowsThem) {
  test::TempDir dir;
  test::WriteAll(dir / "ncc.html", Ncc(Anchor("a.smil#h", "Eins")));
  test::WriteAll(dir / "a.smil", Smil({"a.mp3"}));
  test::WriteAll(dir / "a.mp3", Audio("a"));
  const std::string abs = dir.path().string() + "/";
  const TProgramRun run = RunTrelmo({"--dry-run", abs + "ncc.html"}, dir.path());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(AfterBanner(run.Out), "Lade \"" + abs + "ncc.html\"...OK.\nVorschau: \"" + abs + "a.mp3\" -> \"" + abs +
                                      "1_Eins.mp3\"\n" + Summary(1, 0, abs + "ncc.html"));
  EXPECT_TRUE(fs::exists(dir / "a.mp3"));
}

}  // namespace
}  // namespace trelmo
