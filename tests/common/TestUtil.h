// Helpers shared by the tests: scratch folders and whole-file access.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace trelmo::test {

// True in a child process that a test forked to run code of its own (see
// ForkedChild.h). Such a child ends by _exit or is killed, so a folder it
// made would never be removed, and the folders it can see are its parent's.
inline bool& InForkedChild() {
  static bool inChild = false;
  return inChild;
}

// A fresh directory under $TMPDIR, removed with everything in it by the
// process that made it.
class TempDir {
 public:
  TempDir() {
    if (InForkedChild()) throw std::logic_error("a forked child must use a folder of its parent, not make one");
    // create_directory refuses an existing name, so a taken name is retried
    // and two tests never share a folder (mkdtemp is POSIX only).
    static std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = base / ("trelmo-test." + std::to_string(random() % 1000000000u));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        fPath = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a scratch folder");
  }
  ~TempDir() {
    if (InForkedChild()) return;
    std::error_code ec;
    // Read-only files and folders must not survive a test.
    std::filesystem::permissions(fPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(fPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return fPath; }
  std::string str() const { return fPath.string(); }
  std::filesystem::path operator/(const std::string& name) const { return fPath / name; }

 private:
  std::filesystem::path fPath;
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

// Changes the working directory for the lifetime of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& to) : fOld(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedChdir() {
    std::error_code ec;
    std::filesystem::current_path(fOld, ec);
  }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path fOld;
};

}  // namespace trelmo::test
