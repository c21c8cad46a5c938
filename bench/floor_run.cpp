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

namespace {

bool ReadAll(int dir, const std::string& name, std::string& out) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = read(fd, out.data() + done, out.size() - done);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  out.resize(done);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The value of the attribute `name` (double-quoted) at or after `from`.
std::string_view Attribute(std::string_view text, std::string_view name, std::size_t from, std::size_t& end) {
  const std::size_t at = text.find(name, from);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + name.size();
  const std::size_t close = text.find('"', start);
  if (close == std::string_view::npos) return {};
  end = close + 1;
  return text.substr(start, close - start);
}

std::string ReplaceQuoted(std::string_view text, const std::string& oldName, const std::string& newName) {
  const std::string search = "\"" + oldName + "\"";
  const std::string replacement = "\"" + newName + "\"";
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(search, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out += replacement;
    from = at + search.size();
  }
  out.append(text.substr(from));
  return out;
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
  const std::size_t slash = nccPath.rfind('/');
  const std::string dirPath = slash == std::string::npos ? "." : nccPath.substr(0, slash + 1);
  const std::string nccName = slash == std::string::npos ? nccPath : nccPath.substr(slash + 1);
  const int dir = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string ncc;
  if (dir < 0 || !ReadAll(dir, nccName, ncc)) {
    std::fprintf(stderr, "cannot read %s\n", nccPath.c_str());
    return 1;
  }

  // Anchors first, so that the number width is known before the first name.
  struct TSection {
    std::string smil;
    std::string title;
  };
  std::vector<TSection> sections;
  std::unordered_set<std::string> seen;
  std::size_t from = 0;
  for (;;) {
    const std::size_t anchor = ncc.find("<a href=\"", from);
    if (anchor == std::string::npos) break;
    std::size_t end = anchor;
    const std::string_view href = Attribute(ncc, "href=\"", anchor, end);
    const std::size_t textEnd = ncc.find('<', end + 1);
    from = end;
    if (textEnd == std::string::npos) break;
    std::string smil(href.substr(0, href.find('#')));
    if (!seen.insert(smil).second) continue;
    sections.push_back({std::move(smil), ncc.substr(end + 1, textEnd - end - 1)});
  }
  const std::size_t width = std::to_string(sections.size()).size();

  int changed = 0;
  int failed = 0;
  std::string smilText;
  for (const TSection& section : sections) {
    struct stat st;
    if (!ReadAll(dir, section.smil, smilText) || fstatat(dir, section.smil.c_str(), &st, 0) != 0) {
      ++failed;
      continue;
    }
    std::size_t end = 0;
    const std::size_t audio = smilText.find("<audio");
    const std::string oldName(audio == std::string::npos ? std::string_view()
                                                         : Attribute(smilText, "src=\"", audio, end));
    std::string number = std::to_string(changed + 1);
    number.insert(0, width > number.size() ? width - number.size() : 0, '0');
    std::string newName = number + "_" + section.title + ".mp3";
    for (char& c : newName)
      if (c == ' ') c = '_';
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
