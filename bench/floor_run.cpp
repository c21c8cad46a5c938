// The least file work a title renamer must do on a book, with the same
// durability as trelmo: read the NCC file once; for each section anchor
// read its SMIL file, give the MP3 file its new name without replacing
// anything (renameat2 RENAME_NOREPLACE), write the changed SMIL text to a
// temporary file, fsync it, rename it over the old one and fsync the
// directory so that the rename is on disk too.
//
//   trelmo_floor_run DIR/ncc.html
//
// The markup is not parsed: the anchors, titles and audio sources are
// found by plain searches that only hold for well-formed generated books.
// Page-number anchors (a SMIL file already handled) are passed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FloorFiles.h"

namespace {

using namespace trelmo::bench;

bool ReadAll(int dir, const std::string& name, std::string& out) {
  return ReadOpenFile(openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC), out);
}

bool ReplaceAtomically(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
  const std::string temp = "." + name + ".floor-tmp";
  const int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  return fsync(dir) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trelmo_floor_run DIR/ncc.html\n");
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

  // Anchors first, so that the number width is known before the first name.
  const std::vector<TFloorSection> sections = FloorSections(ncc);
  const std::size_t width = std::to_string(sections.size()).size();

  int changed = 0;
  int failed = 0;
  std::string smilText;
  for (const TFloorSection& section : sections) {
    struct stat st;
    if (!ReadAll(dir, section.smil, smilText) || fstatat(dir, section.smil.c_str(), &st, 0) != 0) {
      ++failed;
      continue;
    }
    std::size_t end = 0;
    const std::size_t audio = smilText.find("<audio");
    const std::string oldName(audio == std::string::npos ? std::string_view()
                                                         : Attribute(smilText, "src=\"", audio, end));
    const std::string newName = FloorTitleName(static_cast<std::size_t>(changed) + 1, width, section.title);
    if (oldName.empty() ||
        renameat2(dir, oldName.c_str(), dir, newName.c_str(), RENAME_NOREPLACE) != 0 ||
        !ReplaceAtomically(dir, section.smil, ReplaceQuoted(smilText, oldName, newName), st.st_mode & 07777)) {
      ++failed;
      continue;
    }
    ++changed;
  }
  close(dir);
  std::printf("changed %d, failed %d\n", changed, failed);
  return failed == 0 ? 0 : 1;
}
