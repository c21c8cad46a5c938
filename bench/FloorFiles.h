// What the two floor programs (floor_run.cpp, safe_floor_run.cpp) share:
// reading and writing whole files, and the plain searches that stand in
// for parsing on the generated books of RunBench.cpp.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace trelmo::bench {

// The folder (ending in "/", "." for none) and the name of an NCC path.
inline void SplitNccPath(const std::string& nccPath, std::string& dirPath, std::string& nccName) {
  const std::size_t slash = nccPath.rfind('/');
  dirPath = slash == std::string::npos ? "." : nccPath.substr(0, slash + 1);
  nccName = slash == std::string::npos ? nccPath : nccPath.substr(slash + 1);
}

// Reads the open file `fd` whole (its size from fstat) and closes it.
inline bool ReadOpenFile(int fd, std::string& out) {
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

inline bool WriteAll(int fd, std::string_view bytes) {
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
inline std::string_view Attribute(std::string_view text, std::string_view name, std::size_t from,
                                  std::size_t& end) {
  const std::size_t at = text.find(name, from);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + name.size();
  const std::size_t close = text.find('"', start);
  if (close == std::string_view::npos) return {};
  end = close + 1;
  return text.substr(start, close - start);
}

inline std::string ReplaceQuoted(std::string_view text, const std::string& oldName, const std::string& newName) {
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

struct TFloorSection {
  std::string smil;
  std::string title;
};

// The NCC file's anchors in order, each SMIL file once (page-number
// anchors into a SMIL file already listed are passed over).
inline std::vector<TFloorSection> FloorSections(const std::string& ncc) {
  std::vector<TFloorSection> sections;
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
  return sections;
}

// "<number>_<title>.mp3", the number as wide as `width`, blanks as "_".
inline std::string FloorTitleName(std::size_t number, std::size_t width, const std::string& title) {
  std::string digits = std::to_string(number);
  digits.insert(0, width > digits.size() ? width - digits.size() : 0, '0');
  std::string name = digits + "_" + title + ".mp3";
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

}  // namespace trelmo::bench
