// The real file system on POSIX.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/Exceptions.h"
#include "platform/LargeBuffer.h"
#include "platform/ScopeGuard.h"
#include "platform/posix/PosixFiles.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace trelmo {

namespace {

TFileError Failure(int code, TFileOperation operation, const String& path) { return {code, operation, path}; }

bool StatOk(const String& path, struct stat& st) { return ::stat(posix::NativePath(path).c_str(), &st) == 0; }

// Six characters for a temporary name, different on every call.
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t counter = 0;
  static const uint64_t process = static_cast<uint64_t>(::getpid());
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
               (process << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    suffix += kChars[x % (sizeof kChars - 1)];
  }
  return suffix;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

namespace posix {

TFileHandle OpenRegularFileForReading(const String& path, struct stat* status) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  // A regular file reads the same with the flag set, so it stays.
  TFileHandle file(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) RaiseOpenError(Failure(errno, TFileOperation::Read, path));
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) RaiseOpenError(Failure(errno, TFileOperation::Read, path));
  if (S_ISDIR(st.st_mode)) RaiseOpenError(Failure(EISDIR, TFileOperation::Read, path));
  if (!S_ISREG(st.st_mode)) RaiseNotRegularError(Failure(EINVAL, TFileOperation::Read, path));
  if (status != nullptr) *status = st;
  return file;
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace posix

bool IsPathDelimiter(char16_t c) { return c == u'/'; }

String ExtractFilePath(StringView path) {
  const size_t slash = path.rfind(u'/');
  return slash == StringView::npos ? String() : String(path.substr(0, slash + 1));
}

String ExtractFileName(StringView path) {
  const size_t slash = path.rfind(u'/');
  return String(slash == StringView::npos ? path : path.substr(slash + 1));
}

// ---------------------------------------------------------------------------
// The directory of the last replace

namespace {

// The directory of the last replace stays open for the next one: a run
// replaces many files of one directory, and opening and closing it for
// every flush were two of the thirteen system calls of a replace. Every
// step of a replace goes through it, so all of them act on the same
// directory. An absolute path names the same directory for the whole run
// unless someone replaces the book's folder meanwhile; a relative one
// depends on the working directory, so there the handle is used again
// only after a look shows that the path still leads to it.
struct TDirectoryHandle {
  std::string Path;
  TFileHandle File;
  dev_t Device = 0;
  ino_t Inode = 0;
  // The group a file created there gets, and whether a default ACL
  // decides its permission bits instead of the umask.
  gid_t NewFileGroup = 0;
  bool DefaultAcl = true;
};

// `kept` tells whether the handle is one from an earlier call. nullptr
// (errno set) when the directory cannot be opened.
const TDirectoryHandle* OpenDirectory(TDirectoryHandle& directory, const std::string& path, bool& kept) {
  const bool absolute = !path.empty() && path.front() == '/';
  kept = true;
  if (directory.File.Valid() && absolute && directory.Path == path) return &directory;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (directory.File.Valid() && directory.Device == st.st_dev && directory.Inode == st.st_ino) {
    directory.Path = path;
    return &directory;
  }
  kept = false;
  directory = TDirectoryHandle();
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.Valid() || ::fstat(posix::Fd(file), &st) != 0) return nullptr;
  directory.Path = path;
  directory.Device = st.st_dev;
  directory.Inode = st.st_ino;
  directory.NewFileGroup = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
  directory.DefaultAcl = ::fgetxattr(posix::Fd(file), "system.posix_acl_default", nullptr, 0) >= 0 || errno != ENODATA;
  directory.File = std::move(file);
  return &directory;
}

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

namespace {

// What a file created in the directory of `directory.File` gets.
void LearnNewFileRules(TDirectoryHandle& directory, const struct stat& st) {
  directory.Device = st.st_dev;
  directory.Inode = st.st_ino;
  directory.NewFileGroup = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
  directory.DefaultAcl =
      ::fgetxattr(posix::Fd(directory.File), "system.posix_acl_default", nullptr, 0) >= 0 || errno != ENODATA;
}

// ---------------------------------------------------------------------------
// The book folder

// The folder every call is confined to while a book is open. Its handle is
// the folder itself, whatever happens to its name or to the names above it
// later; every path is resolved from it and may not climb out of it.
struct TBookFolder {
  bool Open = false;
  // The directory as the caller spells it: every path starts with it.
  String Prefix;
  TDirectoryHandle Folder;

  int Fd() const { return posix::Fd(Folder.File); }
};

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The real path of an open file, from the kernel's own record; "" when
// /proc cannot tell.
std::string RealPathOf(int fd) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(ProcFdPath(fd).c_str(), buffer, PATH_MAX);
  if (n <= 0 || buffer[0] != '/') return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// `real` relative to the folder `root` ("." for the folder itself); false
// when it lies elsewhere.
bool RelativeTo(const std::string& root, const std::string& real, std::string& relative) {
  if (real == root) {
    relative.assign(1, '.');  // see TState::Relative
    return true;
  }
  const std::string base = root == "/" ? root : root + "/";
  if (real.compare(0, base.size(), base) != 0) return false;
  relative = real.substr(base.size());
  return !relative.empty();
}

// Where the kernel cannot resolve beneath a folder by itself: `relative`
// (which need not exist when `mayBeMissing`; its folder must) is looked up
// through the folder's handle and its real path compared with the
// folder's. 0, or the errno value (EXDEV: outside).
int CheckByRealPath(int folder, const std::string& relative, bool mayBeMissing) {
  std::string root = RealPathOf(folder);
  if (root.empty()) return EXDEV;
  std::string lookup = ProcFdPath(folder) + "/" + relative;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(lookup.c_str(), nullptr), &std::free);
  if (!real && errno == ENOENT && mayBeMissing) {
    lookup = DirectoryOf(lookup);
    real.reset(::realpath(lookup.c_str(), nullptr));
  }
  if (!real) return errno;
  std::string inside;
  return RelativeTo(root, real.get(), inside) ? 0 : EXDEV;
}

// openat relative to the book folder that refuses to resolve outside it
// (EXDEV), links followed as long as they stay inside. -1 with errno set on
// failure.
int OpenBeneath(const TBookFolder& book, const std::string& relative, int flags, mode_t mode = 0) {
  static bool kernelResolves = true;
#ifdef SYS_openat2
  if (kernelResolves) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long fd = ::syscall(SYS_openat2, book.Fd(), relative.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for
      // another try.
      if (errno != EAGAIN) break;
    }
    if (errno != ENOSYS) return -1;
    kernelResolves = false;
  }
#endif
  if (const int error = CheckByRealPath(book.Fd(), relative, (flags & O_CREAT) != 0)) {
    errno = error;
    return -1;
  }
  return ::openat(book.Fd(), relative.c_str(), flags, mode);
}

// A name of the book folder itself, not a path through another folder.
bool IsPlainName(const std::string& relative) {
  return relative.find('/') == std::string::npos && relative != "..";
}

// Status after following links, never outside the book: 0 or the errno
// value. A plain name that is no link is the folder's own entry and needs
// no resolving.
int StatBeneath(const TBookFolder& book, const std::string& relative, struct stat& st) {
  if (IsPlainName(relative)) {
    if (::fstatat(book.Fd(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return 0;
  }
  const TFileHandle file(OpenBeneath(book, relative, O_PATH | O_CLOEXEC));
  if (!file.Valid()) return errno;
  return ::fstat(posix::Fd(file), &st) == 0 ? 0 : errno;
}

// Where a call on a path acts: a folder and a name in it.
struct TPlace {
  int DirFd = AT_FDCWD;
  std::string Name;
  // A folder below the book folder, opened for this call.
  TDirectoryHandle Owned;
};

// The folder holding `relative` (opened beneath the book) and its last
// part, which is not followed: what links, renames and removals act on.
int ParentBeneath(const TBookFolder& book, const std::string& relative, TPlace& place) {
  const size_t slash = relative.rfind('/');
  place.Name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (place.Name.empty() || place.Name == "." || place.Name == "..") return EINVAL;
  if (slash == std::string::npos) {
    place.DirFd = book.Fd();
    return 0;
  }
  place.Owned.File.Reset(OpenBeneath(book, relative.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!place.Owned.File.Valid()) return errno;
  struct stat st;
  if (::fstat(posix::Fd(place.Owned.File), &st) != 0) return errno;
  LearnNewFileRules(place.Owned, st);
  place.DirFd = posix::Fd(place.Owned.File);
  return 0;
}

// The file `relative` leads to after following links: its folder and name,
// both beneath the book, and whether it exists (`st` then holds its
// status). A name that leads nowhere (missing, or a dangling link) is the
// name itself.
int FinalBeneath(const TBookFolder& book, const std::string& relative, TPlace& place, struct stat& st,
                 bool& exists) {
  exists = false;
  if (IsPlainName(relative)) {
    if (::fstatat(book.Fd(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      return ParentBeneath(book, relative, place);
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return ParentBeneath(book, relative, place);
    }
  }
  const TFileHandle file(OpenBeneath(book, relative, O_PATH | O_CLOEXEC));
  if (!file.Valid()) {
    if (errno != ENOENT) return errno;
    return ParentBeneath(book, relative, place);
  }
  if (::fstat(posix::Fd(file), &st) != 0) return errno;
  // Where the kernel found it, as a path inside the book.
  std::string real = RealPathOf(posix::Fd(file));
  std::string inside;
  if (real.empty() || !RelativeTo(RealPathOf(book.Fd()), real, inside)) return EXDEV;
  if (const int error = ParentBeneath(book, inside, place)) return error;
  // The same file under that name, or someone moved things meanwhile.
  struct stat there;
  if (::fstatat(place.DirFd, place.Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (there.st_dev != st.st_dev || there.st_ino != st.st_ino) return ENOENT;
  exists = true;
  return 0;
}

}  // namespace

struct TRealFileSystem::TState {
  TDirectoryHandle Directory;
  // The directories of prepared replacements, by path, shared by the
  // prepared files of one directory.
  std::map<std::string, std::shared_ptr<TDirectoryHandle>> Batch;
  TBookFolder Book;

  // The path relative to the book folder; false when its spelling already
  // leaves it (another directory, an absolute path).
  bool Relative(const String& path, std::string& relative) const {
    if (path.size() < Book.Prefix.size() || StringView(path).substr(0, Book.Prefix.size()) != Book.Prefix) return false;
    relative = posix::NativePath(path.substr(Book.Prefix.size()));
    // Not `= "."`: GCC 12's restrict check misreads that in an optimised build.
    if (relative.empty()) relative.push_back('.');
    return relative.front() != '/';
  }
};

namespace {

TFileError BookFailure(int code, TFileOperation operation, const String& path) {
  TFileError error{code == EXDEV ? SystemErrorCode(TErrorKind::OutsideBook) : code, operation, path};
  error.OutsideBook = code == EXDEV;
  return error;
}

}  // namespace

TFileError TRealFileSystem::OpenBook(const String& directory) {
  CloseBook();
  TBookFolder book;
  book.Prefix = directory;
  const std::string native = directory.empty() ? std::string(".") : posix::NativePath(directory);
  book.Folder.File.Reset(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!book.Folder.File.Valid() || ::fstat(book.Fd(), &st) != 0)
    return Failure(errno, TFileOperation::Status, directory);
  LearnNewFileRules(book.Folder, st);
  book.Open = true;
  fState->Book = std::move(book);
  return {};
}

// Closing the folder's handle gives the lock up with it.
void TRealFileSystem::CloseBook() { fState->Book = TBookFolder(); }

// flock on the folder's own handle: it needs no write access (a folder
// cannot be opened for writing, so an OFD or POSIX record lock, which
// wants a handle open for writing to lock exclusively, cannot be had on
// it), creates nothing in the book, belongs to this open file, so a
// second open of the folder, in this process or another, is refused, and
// goes with the handle when the process ends, however it ends. Every path
// that leads to the folder (a link, a bind mount) leads to the same lock.
TFileError TRealFileSystem::LockBook() {
  if (!fState->Book.Open) return Failure(EBADF, TFileOperation::Lock, String());
  while (::flock(fState->Book.Fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // EWOULDBLOCK is TErrorKind::Locked: another holds the lock.
    return Failure(errno, TFileOperation::Lock, fState->Book.Prefix);
  }
  return {};
}

TRealFileSystem::TRealFileSystem() : fState(std::make_unique<TState>()) {}
TRealFileSystem::~TRealFileSystem() = default;

// ---------------------------------------------------------------------------
// Looking

namespace {

// Status after following links, in or outside a book as the state says.
TFileError StatPath(const TRealFileSystem::TState& state, const String& path, struct stat& st);

}  // namespace

bool TRealFileSystem::FileExists(const String& path) {
  struct stat st;
  const TFileError error = StatPath(*fState, path, st);
  SetLastError(error);
  return !error.Failed() && S_ISREG(st.st_mode);
}

bool TRealFileSystem::DirectoryExists(const String& path) {
  struct stat st;
  const TFileError error = StatPath(*fState, path, st);
  SetLastError(error);
  return !error.Failed() && S_ISDIR(st.st_mode);
}

bool TRealFileSystem::PathExists(const String& path) {
  struct stat st;
  const TFileError error = StatPath(*fState, path, st);
  SetLastError(error);
  return !error.Failed();
}

bool TRealFileSystem::GetFileStatus(const String& path, TFileStatus& status) {
  struct stat st;
  const TFileError error = StatPath(*fState, path, st);
  SetLastError(error);
  if (error.Failed()) return false;
  status = posix::StatusOf(st);
  return true;
}

namespace {

// Hands every entry of the folder but "." and ".." to `take`, with the
// folder's descriptor for a look of its own; the error when it cannot be
// read.
template <class F>
TFileError ForEachEntry(TRealFileSystem::TState& state, const String& directory, F take) {
  std::unique_ptr<DIR, TDirCloser> dir;
  if (state.Book.Open) {
    std::string relative;
    TFileHandle folder;
    if (state.Relative(directory, relative))
      folder.Reset(OpenBeneath(state.Book, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    else
      errno = EXDEV;
    if (folder.Valid()) {
      dir.reset(::fdopendir(posix::Fd(folder)));
      if (dir) folder.Release();
    }
  } else {
    dir.reset(::opendir(directory.empty() ? "." : posix::NativePath(directory).c_str()));
  }
  if (!dir)
    return state.Book.Open ? BookFailure(errno, TFileOperation::List, directory)
                           : Failure(errno, TFileOperation::List, directory);
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") take(dirFd, *entry);
  }
  return {};
}

}  // namespace

std::vector<TFileSystem::TListedEntry> TRealFileSystem::ListEntries(const String& directory) {
  std::vector<TListedEntry> entries;
  SetLastError(ForEachEntry(*fState, directory, [&](int dirFd, const dirent& found) {
    TListedEntry entry;
    entry.Name = FromUtf8(found.d_name);
    entry.Link = found.d_type == DT_LNK;
    entry.Folder = found.d_type == DT_DIR;
    struct stat st;
    // Some file systems leave the type to a look of its own.
    if (found.d_type == DT_UNKNOWN && ::fstatat(dirFd, found.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.Link = S_ISLNK(st.st_mode);
      entry.Folder = S_ISDIR(st.st_mode);
    }
    // A link counts as a folder when it leads to one.
    if (entry.Link && ::fstatat(dirFd, found.d_name, &st, 0) == 0) entry.Folder = S_ISDIR(st.st_mode);
    entries.push_back(std::move(entry));
  }));
  return entries;
}

namespace {

TFileError StatPath(const TRealFileSystem::TState& state, const String& path, struct stat& st) {
  if (!state.Book.Open) {
    if (StatOk(path, st)) return {};
    return Failure(errno, TFileOperation::Status, path);
  }
  std::string relative;
  const int error = state.Relative(path, relative) ? StatBeneath(state.Book, relative, st) : EXDEV;
  return error == 0 ? TFileError() : BookFailure(error, TFileOperation::Status, path);
}

}  // namespace

int TRealFileSystem::CountFilesWithExtension(const String& directory, StringView extension) {
  return TFileSystem::CountFilesWithExtension(directory, extension);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Reads an open regular file to its end. A file of the size fstat told
// takes one read: a read that returns fewer bytes than asked for once that
// size is reached is at the end, so no further read is spent on finding it.
// The bytes pass through a buffer on the stack, so that the string is
// written once instead of being filled with zeros first.
std::string ReadOpenFile(const TFileHandle& file, off_t size, const String& path) {
  const size_t expected = size > 0 ? static_cast<size_t>(size) : 0;
  std::string bytes;
  bytes.reserve(expected + 1);
  AdviseLargeBuffer(bytes.data(), bytes.capacity());
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(posix::Fd(file), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOpenError(Failure(errno, TFileOperation::Read, path));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() >= expected && static_cast<size_t>(n) < sizeof buffer) break;
  }
  return bytes;
}

}  // namespace

namespace {

// Where a call on `path` acts, its last part not followed: the path itself
// outside a book, its folder beneath the book inside one. 0 or the errno
// value (EXDEV: outside the book).
int PlaceOf(const TRealFileSystem::TState& state, const String& path, TPlace& place) {
  if (!state.Book.Open) {
    place.DirFd = AT_FDCWD;
    place.Name = posix::NativePath(path);
    return 0;
  }
  std::string relative;
  if (!state.Relative(path, relative)) return EXDEV;
  return ParentBeneath(state.Book, relative, place);
}

// open() of `path`, beneath the book while one is open; -1 and errno on
// failure.
int OpenPath(const TRealFileSystem::TState& state, const String& path, int flags, mode_t mode = 0) {
  if (!state.Book.Open) return ::open(posix::NativePath(path).c_str(), flags, mode);
  std::string relative;
  if (!state.Relative(path, relative)) {
    errno = EXDEV;
    return -1;
  }
  return OpenBeneath(state.Book, relative, flags, mode);
}

// A failure of the call itself or of finding its place: only the finding
// can leave the book.
TFileError PathFailure(const TRealFileSystem::TState& state, int code, TFileOperation operation, const String& path) {
  return state.Book.Open ? BookFailure(code, operation, path) : Failure(code, operation, path);
}

}  // namespace

std::string TRealFileSystem::ReadFileBytes(const String& path) {
  if (!fState->Book.Open) {
    struct stat st;
    const TFileHandle file = posix::OpenRegularFileForReading(path, &st);
    return ReadOpenFile(file, st.st_size, path);
  }
  const TFileHandle file(OpenPath(*fState, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!file.Valid() || ::fstat(posix::Fd(file), &st) != 0)
    RaiseOpenError(PathFailure(*fState, errno, TFileOperation::Read, path));
  if (S_ISDIR(st.st_mode)) RaiseOpenError(Failure(EISDIR, TFileOperation::Read, path));
  if (!S_ISREG(st.st_mode)) RaiseNotRegularError(Failure(EINVAL, TFileOperation::Read, path));
  return ReadOpenFile(file, st.st_size, path);
}

TFileRead TRealFileSystem::ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) {
  struct stat st;
  const TFileHandle file(OpenPath(*fState, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid() || ::fstat(posix::Fd(file), &st) != 0) {
    const TFileError openError = PathFailure(*fState, errno, TFileOperation::Read, path);
    SetLastError(openError);
    if (openError.OutsideBook) return TFileRead::OutsideBook;
    // Unopenable is not missing: a file without read permission still
    // has an identity and still counts.
    const TFileError statError = StatPath(*fState, path, st);
    if (statError.Failed()) {
      SetLastError(statError);
      return statError.OutsideBook ? TFileRead::OutsideBook : TFileRead::Missing;
    }
    status = posix::StatusOf(st);
    return status.Regular ? TFileRead::Unreadable : TFileRead::NotRegular;
  }
  SetLastError({});
  status = posix::StatusOf(st);
  if (!status.Regular) return TFileRead::NotRegular;
  try {
    bytes = ReadOpenFile(file, st.st_size, path);
  } catch (const EFOpenError& e) {
    SetLastError(e.Reason());
    return TFileRead::Unreadable;
  }
  return TFileRead::Read;
}

namespace {

// Reads an open regular file, but never more than `limit` bytes: a file
// that grows past it while it is read gives false.
bool ReadOpenFileUpTo(const TFileHandle& file, uint64_t limit, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(posix::Fd(file), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// The name is looked at without following it (fstatat with
// AT_SYMLINK_NOFOLLOW in its own folder, beneath the book), then opened
// with O_NOFOLLOW, and the open file must be the one looked at: a link
// swapped in between is refused by the open, anything else by the
// identity.
TFileRead TRealFileSystem::ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status, std::string& bytes) {
  TPlace place;
  if (const int error = PlaceOf(*fState, path, place)) {
    SetLastError(PathFailure(*fState, error, TFileOperation::Read, path));
    if (LastError().OutsideBook) return TFileRead::OutsideBook;
    return error == ENOENT ? TFileRead::Missing : TFileRead::Unreadable;
  }
  struct stat st;
  if (::fstatat(place.DirFd, place.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    SetLastError(Failure(error, TFileOperation::Read, path));
    return error == ENOENT ? TFileRead::Missing : TFileRead::Unreadable;
  }
  SetLastError({});
  status = posix::StatusOf(st);
  if (S_ISLNK(st.st_mode)) return TFileRead::Link;
  if (!S_ISREG(st.st_mode)) return TFileRead::NotRegular;
  if (static_cast<uint64_t>(st.st_size) > limit) return TFileRead::TooLarge;
  const TFileHandle file(
      ::openat(place.DirFd, place.Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  struct stat opened;
  if (!file.Valid() || ::fstat(posix::Fd(file), &opened) != 0) {
    const int error = errno;
    SetLastError(Failure(error, TFileOperation::Read, path));
    if (error == ELOOP) return TFileRead::Link;
    return error == ENOENT ? TFileRead::Missing : TFileRead::Unreadable;
  }
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    SetLastError(Failure(ENOENT, TFileOperation::Read, path));
    return TFileRead::Unreadable;
  }
  if (!ReadOpenFileUpTo(file, limit, bytes)) {
    const int error = errno;
    if (error == EFBIG) return TFileRead::TooLarge;
    SetLastError(Failure(error, TFileOperation::Read, path));
    return TFileRead::Unreadable;
  }
  return TFileRead::Read;
}

// ---------------------------------------------------------------------------
// Changing

namespace {

// FILE_ATTRIBUTE_READONLY (1) takes the write permissions away; anything
// else, 0 above all, gives the owner write permission.
mode_t ModeWithAttributes(mode_t current, uint32_t attributes) {
  return (attributes & 1u) ? (current & ~mode_t(S_IWUSR)) : (current | S_IWUSR);
}

}  // namespace

TFileError TRealFileSystem::SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus* current) {
  // A status just taken tells when nothing needs to change, without a
  // look of our own; without one the change is made as asked.
  if (current != nullptr) {
    const auto mode = static_cast<mode_t>(current->Permissions);
    if (ModeWithAttributes(mode, attributes) == mode) return {};
  }
  // The file a link leads to, named by its own folder and name, so that
  // the change stays where the look was made.
  TPlace place;
  struct stat st {};
  bool exists = true;
  if (fState->Book.Open) {
    std::string relative;
    const int error = fState->Relative(path, relative) ? FinalBeneath(fState->Book, relative, place, st, exists) : EXDEV;
    if (error != 0) return BookFailure(error, TFileOperation::SetAttributes, path);
    if (!exists) return Failure(ENOENT, TFileOperation::SetAttributes, path);
  } else {
    place.Name = posix::NativePath(path);
    exists = current != nullptr || ::stat(place.Name.c_str(), &st) == 0;
    if (!exists) return Failure(errno, TFileOperation::SetAttributes, path);
  }
  const mode_t mode = current != nullptr ? static_cast<mode_t>(current->Permissions) : st.st_mode;
  const mode_t wanted = ModeWithAttributes(mode, attributes);
  if (::fchmodat(place.DirFd, place.Name.c_str(), wanted & 07777, 0) != 0)
    return Failure(errno, TFileOperation::SetAttributes, path);
  return {};
}

void TRealFileSystem::WriteFileBytes(const String& path, std::string_view bytes) {
  TFileHandle file(OpenPath(*fState, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.Valid()) RaiseCreateError(PathFailure(*fState, errno, TFileOperation::Write, path));
  int error = posix::WriteAll(posix::Fd(file), bytes.data(), bytes.size());
  const int closeError = file.Close();
  if (error == 0 && closeError != EINTR) error = closeError;
  if (error != 0) RaiseInOutError(Failure(error, TFileOperation::Write, path));
}

TFileError TRealFileSystem::MoveFile(const String& existing, const String& newName) {
  auto fail = [&newName](int error) { return Failure(error, TFileOperation::Move, newName); };
  if (!IsValidFileName(ExtractFileName(newName))) return fail(EINVAL);
  TPlace from, to;
  if (const int error = PlaceOf(*fState, existing, from))
    return PathFailure(*fState, error, TFileOperation::Move, existing);
  if (const int error = PlaceOf(*fState, newName, to)) return PathFailure(*fState, error, TFileOperation::Move, newName);
  const char* fromName = from.Name.c_str();
  const char* toName = to.Name.c_str();
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, from.DirFd, fromName, to.DirFd, toName, RENAME_NOREPLACE) == 0) return {};
#else
  errno = ENOSYS;
#endif
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(errno);
  // Without RENAME_NOREPLACE: a hard link cannot replace anything either.
  if (::linkat(from.DirFd, fromName, to.DirFd, toName, 0) == 0) {
    if (::unlinkat(from.DirFd, fromName, 0) == 0) return {};
    const int error = errno;
    ::unlinkat(to.DirFd, toName, 0);
    return fail(error);
  }
  if (errno == EEXIST || errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ENAMETOOLONG ||
      errno == EROFS || errno == ENOSPC || errno == ELOOP)
    return fail(errno);
  // No hard links here (FAT): test, then rename. Nobody else renames in a
  // book while the program runs, so the gap between the two is accepted.
  struct stat st;
  if (::fstatat(to.DirFd, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(EEXIST);
  if (::renameat(from.DirFd, fromName, to.DirFd, toName) != 0) return fail(errno);
  return {};
}

TFileError TRealFileSystem::CreateHardLink(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Failure(EINVAL, TFileOperation::Link, newName);
  TPlace from, to;
  if (const int error = PlaceOf(*fState, existing, from))
    return PathFailure(*fState, error, TFileOperation::Link, existing);
  if (const int error = PlaceOf(*fState, newName, to)) return PathFailure(*fState, error, TFileOperation::Link, newName);
  if (::linkat(from.DirFd, from.Name.c_str(), to.DirFd, to.Name.c_str(), 0) != 0)
    return Failure(errno, TFileOperation::Link, newName);
  return {};
}

TFileError TRealFileSystem::DeleteFile(const String& path) {
  TPlace place;
  if (const int error = PlaceOf(*fState, path, place)) return PathFailure(*fState, error, TFileOperation::Delete, path);
  if (::unlinkat(place.DirFd, place.Name.c_str(), 0) != 0) return Failure(errno, TFileOperation::Delete, path);
  return {};
}

// ---------------------------------------------------------------------------
// The safe replace

namespace {

// What both ways of writing the new content need to know of the target.
struct TReplaceTarget {
  const String& Path;
  std::string_view Bytes;
  int DirFd;
  // The directory handle came from an earlier call and may belong to a
  // folder that was removed since.
  bool KeptDirectory;
  std::string TempStem;
  bool HaveOld;
  struct stat Old;
  // The permission bits the new file gets.
  mode_t Mode;
  // The owner and group a file created in the directory gets are the old
  // file's already, and so (for an unnamed file) are the permission bits.
  bool OwnerAsCreated;
  bool PlainMode;

  // A failed call on the kept directory handle because its folder is gone.
  bool Stale() const { return KeptDirectory && errno == ENOENT; }
};

enum class TTempResult { Written, Unavailable, StaleDirectory };

// 0 or the errno value of the flush.
int FlushFile(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) break;  // not syncable (special fs)
    return errno;
  }
  return 0;
}

// Gives the unnamed file `fd` a temporary name in the directory `dirFd`;
// false (errno set) when it cannot get one.
bool NameUnnamedFile(int fd, int dirFd, const std::string& stem, std::string& temp) {
  // The file is named through its descriptor where the system lets a
  // process do that with a file it created (newer Linux, or privileged),
  // else through /proc, whose path costs a lookup of its own.
  static bool byDescriptor = true;
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + RandomSuffix();
    int linked = -1;
    if (byDescriptor) {
      linked = ::linkat(fd, "", dirFd, candidate.c_str(), AT_EMPTY_PATH);
      if (linked != 0 && (errno == EPERM || errno == ENOENT || errno == EINVAL)) byDescriptor = false;
    }
    if (linked != 0 && !byDescriptor) linked = ::linkat(AT_FDCWD, own.c_str(), dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0) {
      temp = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes the bytes with the old file's owner and permissions and flushes
// them; 0 or the errno value. The flags tell what the file already got
// when it was created, so that only what differs is changed.
int FillTemporaryFile(int fd, const TReplaceTarget& target, bool ownerAsCreated, bool modeAsCreated,
                      bool flush = true) {
  if (const int error = posix::WriteAll(fd, target.Bytes.data(), target.Bytes.size())) return error;
  const bool chown = target.HaveOld && !ownerAsCreated;
  if (chown) {
    // Owner first: changing it may clear set-id bits that fchmod restores.
    if (::fchown(fd, target.Old.st_uid, target.Old.st_gid) != 0) {
      // Only root may give a file away; the permission bits still follow.
    }
  }
  if (chown || !modeAsCreated) {
    if (::fchmod(fd, target.Mode) != 0) {
      // Volumes without POSIX permissions (FAT) refuse; nothing to keep there.
    }
  }
  return flush ? FlushFile(fd) : 0;
}

// The new text goes to an unnamed file (O_TMPFILE) that gets its name only
// once its bytes are on disk, so a process stopped while writing leaves
// nothing behind in the book. The unnamed file can take its final
// permission bits at once: nobody else can open it. Unavailable where the
// volume or the system cannot do this (FAT, no /proc).
TTempResult WriteUnnamedTemporaryFile(const TReplaceTarget& target, std::string& temp) {
  const TFileHandle file(
      ::openat(target.DirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, target.PlainMode ? target.Mode : 0600));
  if (!file.Valid()) return target.Stale() ? TTempResult::StaleDirectory : TTempResult::Unavailable;
  if (const int error = FillTemporaryFile(posix::Fd(file), target, target.OwnerAsCreated, target.PlainMode))
    RaiseInOutError(Failure(error, TFileOperation::Replace, target.Path));
  if (NameUnnamedFile(posix::Fd(file), target.DirFd, target.TempStem, temp)) return TTempResult::Written;
  return target.Stale() ? TTempResult::StaleDirectory : TTempResult::Unavailable;
}

// A named temporary file beside the target, removed again when anything
// fails before it is given away.
TTempResult WriteNamedTemporaryFile(const TReplaceTarget& target, std::string& temp) {
  TFileHandle file;
  std::string name;
  for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
    std::string candidate = target.TempStem + RandomSuffix();
    file.Reset(::openat(target.DirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.Valid())
      name = std::move(candidate);
    else if (errno != EEXIST)
      break;
  }
  if (!file.Valid()) {
    if (target.Stale()) return TTempResult::StaleDirectory;
    RaiseCreateError(Failure(errno, TFileOperation::Replace, target.Path));
  }
  TScopeGuard removeTemp([&] { ::unlinkat(target.DirFd, name.c_str(), 0); });
  if (const int error = FillTemporaryFile(posix::Fd(file), target, !target.HaveOld, false))
    RaiseInOutError(Failure(error, TFileOperation::Replace, target.Path));
  const int closeError = file.Close();
  if (closeError != 0 && closeError != EINTR) RaiseInOutError(Failure(closeError, TFileOperation::Replace, target.Path));
  removeTemp.Dismiss();
  temp = std::move(name);
  return TTempResult::Written;
}

// One attempt of ReplaceFileAtomically. Returns false without a change when
// the directory handle kept from an earlier call turned out to belong to a
// folder that was removed meanwhile; the caller tries again with a new one.
// Replaces `base` in `directory` (no link: the caller followed it; `st`
// its status when `looked`). False without a change when `kept`, the
// handle from an earlier call, turned out to belong to a folder removed
// meanwhile.
bool ReplaceIn(const TDirectoryHandle& directory, bool kept, const std::string& base, bool looked,
               const struct stat& st, const String& path, std::string_view bytes) {
  if (looked && !S_ISREG(st.st_mode))
    RaiseCreateError(Failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, TFileOperation::Replace, path));
  static const uid_t self = ::geteuid();
  TReplaceTarget target{path, bytes, posix::Fd(directory.File), kept, "." + base + ".trelmo-tmp.",
                        looked, st, 0, false, false};
  target.Mode = looked ? (st.st_mode & 07777) : (0666 & ~ProcessUmask());
  target.OwnerAsCreated = !looked || (st.st_uid == self && st.st_gid == directory.NewFileGroup);
  target.PlainMode = (target.Mode & 07000) == 0 && (target.Mode & ProcessUmask()) == 0 && !directory.DefaultAcl;

  std::string temp;
  TTempResult result = WriteUnnamedTemporaryFile(target, temp);
  if (result == TTempResult::Unavailable) result = WriteNamedTemporaryFile(target, temp);
  if (result == TTempResult::StaleDirectory) return false;

  TScopeGuard removeTemp([&] { ::unlinkat(target.DirFd, temp.c_str(), 0); });
  if (::renameat(target.DirFd, temp.c_str(), target.DirFd, base.c_str()) != 0)
    RaiseCreateError(Failure(errno, TFileOperation::Replace, path));
  removeTemp.Dismiss();
  // The rename itself reaches the disk only with the directory.
  ::fsync(target.DirFd);
  return true;
}

// One attempt of ReplaceFileAtomically outside a book (see ReplaceIn).
bool ReplaceThroughDirectory(TDirectoryHandle& directoryHandle, const String& path, std::string_view bytes) {
  std::string native = posix::NativePath(path);
  // A link is followed: its target gets the new content, the link stays.
  struct stat st {};
  bool looked = ::lstat(native.c_str(), &st) == 0;
  if (looked && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(native.c_str(), nullptr), &std::free);
    if (real) native = real.get();
    looked = ::stat(native.c_str(), &st) == 0;
  }
  if (looked && !S_ISREG(st.st_mode))
    RaiseCreateError(Failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, TFileOperation::Replace, path));

  const size_t slash = native.rfind('/');
  const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  bool kept = false;
  const TDirectoryHandle* directory = OpenDirectory(directoryHandle, DirectoryOf(native), kept);
  if (directory == nullptr) RaiseCreateError(Failure(errno, TFileOperation::Replace, path));
  return ReplaceIn(*directory, kept, base, looked, st, path, bytes);
}

// Inside a book: the file a link leads to is found beneath the book
// folder, and its own folder's handle takes the new file.
void ReplaceInBook(const TRealFileSystem::TState& state, const String& path, std::string_view bytes) {
  TPlace place;
  struct stat st {};
  bool exists = false;
  std::string relative;
  const int error = state.Relative(path, relative) ? FinalBeneath(state.Book, relative, place, st, exists) : EXDEV;
  if (error != 0) RaiseCreateError(BookFailure(error, TFileOperation::Replace, path));
  const TDirectoryHandle& directory = place.DirFd == state.Book.Fd() ? state.Book.Folder : place.Owned;
  ReplaceIn(directory, false, place.Name, exists, st, path, bytes);
}

}  // namespace

void TRealFileSystem::ReplaceFileAtomically(const String& path, std::string_view bytes) {
  if (fState->Book.Open) {
    ReplaceInBook(*fState, path, bytes);
    return;
  }
  if (ReplaceThroughDirectory(fState->Directory, path, bytes)) return;
  fState->Directory = TDirectoryHandle();
  ReplaceThroughDirectory(fState->Directory, path, bytes);
}

// ---------------------------------------------------------------------------
// Replacing many files with few flushes

namespace {

// A content written to an unnamed file (O_TMPFILE), open until it is named
// over its target: a stop before that leaves nothing in the book. Where
// the volume has no unnamed files, or the process runs out of descriptors,
// the bytes are kept and the commit is one safe replace of its own.
class TPosixPrepared final : public TFileSystem::TPreparedFile {
 public:
  using TPreparedFile::TPreparedFile;
  // The folder the file is named in: the book folder's handle, or one
  // this prepared file shares (`Directory`).
  const TDirectoryHandle* Folder = nullptr;
  std::shared_ptr<TDirectoryHandle> Directory;
  TFileHandle File;
  std::string Base;
  std::string TempStem;
  // Without an unnamed file: a named temporary file beside the target
  // (FAT, exFAT), removed again unless it is named over the target.
  std::string TempName;
  ~TPosixPrepared() override {
    if (!TempName.empty() && Folder != nullptr) ::unlinkat(posix::Fd(Folder->File), TempName.c_str(), 0);
  }
  // Without any temporary file (out of descriptors): the bytes, for the
  // commit.
  bool Deferred = false;
  std::string Bytes;
};

// A named temporary file for `prepared`, written but not flushed; false
// when none could be made (the caller keeps the bytes instead).
bool PrepareNamedFile(TPosixPrepared& prepared, const TReplaceTarget& target) {
  for (int attempt = 0; attempt < 100 && !prepared.File.Valid(); ++attempt) {
    std::string candidate = target.TempStem + RandomSuffix();
    prepared.File.Reset(::openat(target.DirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (prepared.File.Valid())
      prepared.TempName = std::move(candidate);
    else if (errno != EEXIST)
      return false;
  }
  if (!prepared.File.Valid()) return false;
  if (const int error = FillTemporaryFile(posix::Fd(prepared.File), target, !target.HaveOld, false, false))
    RaiseInOutError(Failure(error, TFileOperation::Replace, target.Path));
  // Closed at once: fusefat writes a file's entry when it is closed and,
  // closed only after other files of the folder were renamed, cross-links
  // it with one of them. The flush goes through the folder's handle.
  const int closeError = prepared.File.Close();
  if (closeError != 0 && closeError != EINTR) RaiseInOutError(Failure(closeError, TFileOperation::Replace, target.Path));
  return true;
}

// 0 or the errno value of flushing a prepared file's bytes on its own.
int FlushPreparedFile(const TPosixPrepared& prepared) {
  if (prepared.File.Valid()) return FlushFile(posix::Fd(prepared.File));
  const TFileHandle file(::openat(posix::Fd(prepared.Folder->File), prepared.TempName.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.Valid()) return errno;
  return FlushFile(posix::Fd(file));
}

// A run holds one descriptor per prepared file until the commit, so the
// soft limit is raised to the hard one once.
void RaiseDescriptorLimit() {
  static const bool raised = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return true;
  }();
  (void)raised;
}

}  // namespace

std::unique_ptr<TFileSystem::TPreparedFile> TRealFileSystem::PrepareReplacement(const String& path,
                                                                                std::string_view bytes) {
  RaiseDescriptorLimit();
  auto prepared = std::make_unique<TPosixPrepared>(path);
  struct stat st {};
  bool looked = false;
  if (fState->Book.Open) {
    // Inside a book the file a link leads to is found beneath the book
    // folder, as for a single replace.
    TPlace place;
    std::string relative;
    const int error =
        fState->Relative(path, relative) ? FinalBeneath(fState->Book, relative, place, st, looked) : EXDEV;
    if (error != 0) RaiseCreateError(BookFailure(error, TFileOperation::Replace, path));
    prepared->Base = place.Name;
    if (place.DirFd == fState->Book.Fd()) {
      prepared->Folder = &fState->Book.Folder;
    } else {
      prepared->Directory = std::make_shared<TDirectoryHandle>(std::move(place.Owned));
      prepared->Folder = prepared->Directory.get();
    }
  } else {
    std::string native = posix::NativePath(path);
    looked = ::lstat(native.c_str(), &st) == 0;
    if (looked && S_ISLNK(st.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(native.c_str(), nullptr), &std::free);
      if (real) native = real.get();
      looked = ::stat(native.c_str(), &st) == 0;
    }
    const size_t slash = native.rfind('/');
    prepared->Base = slash == std::string::npos ? native : native.substr(slash + 1);
    const std::string dirPath = DirectoryOf(native);
    std::shared_ptr<TDirectoryHandle>& shared = fState->Batch[dirPath];
    if (!shared) shared = std::make_shared<TDirectoryHandle>();
    bool kept = false;
    if (OpenDirectory(*shared, dirPath, kept) == nullptr) {
      const int error = errno;
      fState->Batch.erase(dirPath);
      RaiseCreateError(Failure(error, TFileOperation::Replace, path));
    }
    prepared->Directory = shared;
    prepared->Folder = shared.get();
  }
  if (looked && !S_ISREG(st.st_mode))
    RaiseCreateError(Failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, TFileOperation::Replace, path));
  prepared->TempStem = "." + prepared->Base + ".trelmo-tmp.";
  const TDirectoryHandle& directory = *prepared->Folder;

  static const uid_t self = ::geteuid();
  TReplaceTarget target{path, bytes, posix::Fd(directory.File), false, prepared->TempStem, looked, st, 0, false, false};
  target.Mode = looked ? (st.st_mode & 07777) : (0666 & ~ProcessUmask());
  target.OwnerAsCreated = !looked || (st.st_uid == self && st.st_gid == directory.NewFileGroup);
  target.PlainMode = (target.Mode & 07000) == 0 && (target.Mode & ProcessUmask()) == 0 && !directory.DefaultAcl;
  prepared->File.Reset(
      ::openat(target.DirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, target.PlainMode ? target.Mode : 0600));
  if (!prepared->File.Valid() && !PrepareNamedFile(*prepared, target)) {
    prepared->Deferred = true;
    prepared->Bytes.assign(bytes);
    return prepared;
  }
  if (!prepared->TempName.empty()) return prepared;
  if (const int error =
          FillTemporaryFile(posix::Fd(prepared->File), target, target.OwnerAsCreated, target.PlainMode, false))
    RaiseInOutError(Failure(error, TFileOperation::Replace, path));
  return prepared;
}

std::vector<TFileError> TRealFileSystem::FlushPrepared(const std::vector<TPreparedFile*>& files) {
  std::vector<TFileError> errors(files.size());
  // One flush of each file system the unnamed files are on takes all of
  // them to the disk together; only when it reports an error is each file
  // flushed on its own, to tell which one failed.
  std::set<dev_t> flushed;
  bool failed = false;
  for (TPreparedFile* file : files) {
    auto& prepared = static_cast<TPosixPrepared&>(*file);
    if (prepared.Deferred) continue;
    if (!flushed.insert(prepared.Folder->Device).second) continue;
    const int fd = prepared.File.Valid() ? posix::Fd(prepared.File) : posix::Fd(prepared.Folder->File);
    while (::syncfs(fd) != 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
  }
  if (!failed) return errors;
  for (size_t i = 0; i < files.size(); ++i) {
    auto& prepared = static_cast<TPosixPrepared&>(*files[i]);
    if (prepared.Deferred) continue;
    if (const int error = FlushPreparedFile(prepared))
      errors[i] = Failure(error, TFileOperation::Flush, prepared.Path());
  }
  return errors;
}

TFileError TRealFileSystem::CommitReplacement(TPreparedFile& file) {
  auto& prepared = static_cast<TPosixPrepared&>(file);
  if (prepared.Deferred) {
    try {
      ReplaceFileAtomically(prepared.Path(), prepared.Bytes);
    } catch (const Exception& e) {
      return e.Reason().Failed() ? e.Reason() : Failure(EIO, TFileOperation::Replace, prepared.Path());
    }
    return {};
  }
  const int dirFd = posix::Fd(prepared.Folder->File);
  std::string temp = prepared.TempName;
  if (temp.empty() && !NameUnnamedFile(posix::Fd(prepared.File), dirFd, prepared.TempStem, temp))
    return Failure(errno, TFileOperation::Commit, prepared.Path());
  // From here on the temporary name is this function's to remove.
  prepared.TempName.clear();
  // Closed before the rename: a FUSE volume (fusefat) that writes a file's
  // entry when it is closed would otherwise write it under the old name.
  const int closeError = prepared.File.Close();
  if (closeError != 0 && closeError != EINTR) {
    ::unlinkat(dirFd, temp.c_str(), 0);
    return Failure(closeError, TFileOperation::Commit, prepared.Path());
  }
  if (::renameat(dirFd, temp.c_str(), dirFd, prepared.Base.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dirFd, temp.c_str(), 0);
    return Failure(error, TFileOperation::Commit, prepared.Path());
  }
  return {};
}

TFileError TRealFileSystem::FlushDirectory(const String& directory) {
  std::string relative;
  if (fState->Book.Open && fState->Relative(directory, relative) && relative == ".") {
    if (const int error = FlushFile(fState->Book.Fd())) return BookFailure(error, TFileOperation::Flush, directory);
    return {};
  }
  const std::string native = directory.empty() ? std::string(".") : posix::NativePath(directory);
  const TFileHandle dir(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return Failure(errno, TFileOperation::Flush, directory);
  if (const int error = FlushFile(posix::Fd(dir))) return Failure(error, TFileOperation::Flush, directory);
  return {};
}

TFileError TRealFileSystem::FlushCommitted(const std::vector<TPreparedFile*>& files) {
  std::set<const TDirectoryHandle*> flushed;
  TFileError first;
  for (TPreparedFile* file : files) {
    auto& prepared = static_cast<TPosixPrepared&>(*file);
    // A deferred one flushed its folder with its own replace.
    if (prepared.Deferred || !flushed.insert(prepared.Folder).second) continue;
    if (const int error = FlushFile(posix::Fd(prepared.Folder->File)); error != 0 && !first.Failed())
      first = Failure(error, TFileOperation::Flush, prepared.Path());
  }
  return first;
}

// ---------------------------------------------------------------------------

int SystemErrorCode(TErrorKind kind) {
  switch (kind) {
    case TErrorKind::NotFound: return ENOENT;
    case TErrorKind::Exists: return EEXIST;
    case TErrorKind::AccessDenied: return EACCES;
    case TErrorKind::InvalidName: return EINVAL;
    case TErrorKind::IsDirectory: return EISDIR;
    case TErrorKind::NoSpace: return ENOSPC;
    case TErrorKind::QuotaExceeded: return EDQUOT;
    case TErrorKind::ReadOnly: return EROFS;
    case TErrorKind::Busy: return EBUSY;
    case TErrorKind::IoError: return EIO;
    case TErrorKind::NoHardLinks: return EPERM;
    case TErrorKind::CrossDevice: return EXDEV;
    case TErrorKind::NotSupported: return ENOTSUP;
    case TErrorKind::NotImplemented: return ENOSYS;
    case TErrorKind::OutsideBook: return EXDEV;
    case TErrorKind::Locked: return EWOULDBLOCK;
  }
  return EIO;
}

}  // namespace trelmo
