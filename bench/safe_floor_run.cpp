// The least file work a title renamer must do on a book with the
// guarantees trelmo gives, where floor_run.cpp does the least with the
// same durability only: every file is opened beneath the book folder
// (openat2 RESOLVE_BENEATH), the folder is listed once, each MP3 file is
// looked at for its identity and each new name before it is taken; a
// journal of the changes (the old SMIL bytes in base64 and FNV-1a hashes,
// as trelmo writes it) is on disk before the first change and again after
// the last; the MP3 file gets its new name as a second link and loses the
// old one only after every SMIL file names the new one; each new SMIL text
// is an unnamed file (O_TMPFILE) that gets a name only once it is on disk.
// The flushes come in phases (syncfs and a flush of the folder), as in
// trelmo's run, not per section.
//
//   trelmo_safe_floor_run DIR/ncc.html
//
// Like floor_run.cpp it parses nothing: anchors, titles and audio sources
// are found by plain searches that only hold for the generated books of
// RunBench.cpp. What trelmo costs beyond this program is its own work
// (parsing, planning, checking); what this program costs beyond the floor
// is the price of those guarantees.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FloorFiles.h"

namespace {

using namespace trelmo::bench;

int OpenBeneath(int dir, const char* name, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dir, name, &how, sizeof how));
}

bool ReadAll(int dir, const std::string& name, std::string& out) {
  return ReadOpenFile(OpenBeneath(dir, name.c_str(), O_RDONLY | O_NONBLOCK), out);
}

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// Base64 in lines of 76 characters.
void AppendBase64Lines(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (n > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += n > 1 ? kDigits[(group >> 6) & 63] : '=';
    out += n > 2 ? kDigits[group & 63] : '=';
    column += 4;
    if (column == 76) {
      out += '\n';
      column = 0;
    }
  }
  if (column != 0) out += '\n';
}

// A new content, written to an unnamed file of the folder and not yet named.
struct TPrepared {
  int Fd = -1;
  std::string Name;
};

bool Prepare(int dir, const std::string& name, std::string_view bytes, TPrepared& prepared) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  prepared.Name = name;
  prepared.Fd = openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, st.st_mode & 07777);
  return prepared.Fd >= 0 && WriteAll(prepared.Fd, bytes);
}

// Names a prepared content over its file: a temporary name first (link
// the unnamed file), then renamed over the old file.
bool Commit(int dir, TPrepared& prepared) {
  const std::string temp = "." + prepared.Name + ".safe-floor-tmp";
  bool linked = linkat(prepared.Fd, "", dir, temp.c_str(), AT_EMPTY_PATH) == 0;
  if (!linked) {
    const std::string proc = "/proc/self/fd/" + std::to_string(prepared.Fd);
    linked = linkat(AT_FDCWD, proc.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  const bool named = linked && renameat(dir, temp.c_str(), dir, prepared.Name.c_str()) == 0;
  if (linked && !named) unlinkat(dir, temp.c_str(), 0);
  close(prepared.Fd);
  prepared.Fd = -1;
  return named;
}

bool WriteJournal(int dir, const std::string& text) {
  TPrepared journal;
  journal.Name = "trelmo-journal.txt";
  journal.Fd = openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
  if (journal.Fd < 0 || !WriteAll(journal.Fd, text) || syncfs(journal.Fd) != 0) return false;
  return Commit(dir, journal) && fsync(dir) == 0;
}

struct TChange {
  std::string Smil;
  std::string OldName;
  std::string NewName;
  std::string NewText;
  std::string Journal;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trelmo_safe_floor_run DIR/ncc.html\n");
    return 2;
  }
  const std::string nccPath = argv[1];
  std::string dirPath;
  std::string nccName;
  SplitNccPath(nccPath, dirPath, nccName);
  const int dir = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string ncc;
  if (dir < 0 || !ReadAll(dir, nccName, ncc)) {
    std::fprintf(stderr, "cannot read %s\n", nccPath.c_str());
    return 1;
  }

  // The folder's names, listed once (the number width, the SMIL files).
  std::unordered_set<std::string> names;
  const int listing = OpenBeneath(dir, ".", O_RDONLY | O_DIRECTORY);
  if (DIR* folder = listing < 0 ? nullptr : fdopendir(listing)) {
    while (const dirent* entry = readdir(folder)) names.insert(entry->d_name);
    closedir(folder);
  }

  const std::vector<TFloorSection> sections = FloorSections(ncc);
  const std::size_t width = std::to_string(sections.size()).size();

  // The plan: every SMIL file read, every MP3 file and new name looked at,
  // every new text and journal entry made, before the first change.
  std::vector<TChange> changes;
  int failed = 0;
  std::string smilText;
  for (const TFloorSection& section : sections) {
    if (!ReadAll(dir, section.smil, smilText)) {
      ++failed;
      continue;
    }
    std::size_t end = 0;
    const std::size_t audio = smilText.find("<audio");
    TChange change;
    change.Smil = section.smil;
    change.OldName = audio == std::string::npos ? std::string() : std::string(Attribute(smilText, "src=\"", audio, end));
    change.NewName = FloorTitleName(changes.size() + 1, width, section.title);
    struct stat st;
    // The MP3 file's identity, and the new name free (a folder in the way
    // is no entry of the listing, so the listing cannot tell).
    if (change.OldName.empty() || fstatat(dir, change.OldName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(dir, change.NewName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      ++failed;
      continue;
    }
    change.NewText = ReplaceQuoted(smilText, change.OldName, change.NewName);
    change.Journal = "umbenannt \"" + change.OldName + "\" -> \"" + change.NewName + "\"\nsmil \"" + change.Smil +
                     "\" neu " + std::to_string(change.NewText.size()) + " " + Hex(Fnv1a(change.NewText)) + "\n";
    AppendBase64Lines(change.Journal, smilText);
    change.Journal += "ende " + Hex(Fnv1a(change.Journal)) + "\n";
    changes.push_back(std::move(change));
  }

  std::string journal = "Trelmo-Journal 1\nLauf\n";
  for (const TChange& change : changes) journal += change.Journal;
  if (!WriteJournal(dir, journal + "Lauf-Ende " + std::to_string(changes.size()) + "\n")) return 1;

  // The phases: new names linked; new texts written and flushed together,
  // then named over the old files; old names removed.
  for (const TChange& change : changes)
    if (linkat(dir, change.OldName.c_str(), dir, change.NewName.c_str(), 0) != 0) return 1;
  if (fsync(dir) != 0) return 1;
  std::vector<TPrepared> prepared(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!Prepare(dir, changes[i].Smil, changes[i].NewText, prepared[i])) return 1;
  if (!prepared.empty() && syncfs(prepared.front().Fd) != 0) return 1;
  for (TPrepared& file : prepared)
    if (!Commit(dir, file)) return 1;
  if (fsync(dir) != 0) return 1;
  for (const TChange& change : changes)
    if (unlinkat(dir, change.OldName.c_str(), 0) != 0) return 1;
  if (fsync(dir) != 0) return 1;

  journal = "Trelmo-Journal 1\nLauf\n";
  for (const TChange& change : changes) journal += change.Journal + "angewendet\n";
  if (!WriteJournal(dir, journal + "Lauf-Ende " + std::to_string(changes.size()) + "\n")) return 1;
  close(dir);
  std::printf("changed %zu, failed %d\n", changes.size(), failed);
  return failed == 0 ? 0 : 1;
}
