// File-system services on POSIX. Every operation that changes or reads a
// file passes the fault seam first, so tests can make any of them fail.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/FaultInjection.h"
#include "platform/posix/PosixFiles.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace trelmo {

namespace {

thread_local int gLastError = 0;

bool Fail(int error) {
  gLastError = error;
  errno = error;
  return false;
}

// The fault seam as a failing system call: sets errno and returns true
// when the operation must fail.
bool Faulted(TFileOperation operation) {
  const int error = CheckFault(operation);
  if (error == 0) return false;
  errno = error;
  return true;
}

bool StatOk(const String& path, struct stat& st) { return ::stat(posix::NativePath(path).c_str(), &st) == 0; }

// A name occupies its directory entry even when it is a dangling link.
bool NameTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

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

}  // namespace

namespace posix {

void RaiseOpenError(const String& path, int error) {
  throw EFOpenError(Format(u"Datei \"%s\" kann nicht geöffnet werden. %s", {path, SysErrorMessage(error)}));
}

void RaiseCreateError(const String& path, int error) {
  throw EFCreateError(Format(u"Datei \"%s\" kann nicht erstellt werden. %s", {path, SysErrorMessage(error)}));
}

int OpenRegularFileForReading(const String& path, struct stat* status) {
  if (Faulted(TFileOperation::Read)) RaiseOpenError(path, errno);
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  // A regular file reads the same with the flag set, so it stays.
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) RaiseOpenError(path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    RaiseOpenError(path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) RaiseOpenError(path, error);
    throw EFOpenError(Format(u"Datei \"%s\" kann nicht geöffnet werden. %s", {path, u"Keine reguläre Datei"}));
  }
  if (status != nullptr) *status = st;
  return fd;
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (Faulted(TFileOperation::Write)) return errno;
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

bool FileExists(const String& path) {
  struct stat st;
  return StatOk(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const String& path) {
  struct stat st;
  return StatOk(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(const String& path) {
  struct stat st;
  return StatOk(path, st);
}

namespace {

// FILE_ATTRIBUTE_READONLY (1) takes the write permissions away; anything
// else, 0 above all, gives the owner write permission.
mode_t ModeWithAttributes(mode_t current, uint32_t attributes) {
  return (attributes & 1u) ? (current & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (current | S_IWUSR);
}

}  // namespace

bool SetFileAttributes(const String& path, uint32_t attributes) {
  if (Faulted(TFileOperation::SetAttributes)) return Fail(errno);
  const std::string native = posix::NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Fail(errno);
  if (::chmod(native.c_str(), ModeWithAttributes(st.st_mode, attributes) & 07777) != 0) return Fail(errno);
  return true;
}

bool SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus& current) {
  if (Faulted(TFileOperation::SetAttributes)) return Fail(errno);
  const auto mode = static_cast<mode_t>(current.Permissions);
  const mode_t wanted = ModeWithAttributes(mode, attributes);
  if (wanted == mode) return true;
  if (::chmod(posix::NativePath(path).c_str(), wanted & 07777) != 0) return Fail(errno);
  return true;
}

bool MoveFile(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Fail(EINVAL);
  if (Faulted(TFileOperation::Rename)) return Fail(errno);
  const std::string from = posix::NativePath(existing);
  const std::string to = posix::NativePath(newName);
  if (RenameNoReplace(from, to) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Fail(errno);
  // Without RENAME_NOREPLACE: a hard link cannot replace anything either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(to.c_str());
    return Fail(error);
  }
  if (errno == EEXIST || errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ENAMETOOLONG ||
      errno == EROFS || errno == ENOSPC || errno == ELOOP)
    return Fail(errno);
  // No hard links here (FAT): test, then rename. Nobody else renames in a
  // book while the program runs, so the gap between the two is accepted.
  if (NameTaken(to)) return Fail(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno);
  return true;
}

bool CreateHardLink(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Fail(EINVAL);
  if (Faulted(TFileOperation::Link)) return Fail(errno);
  if (::link(posix::NativePath(existing).c_str(), posix::NativePath(newName).c_str()) != 0) return Fail(errno);
  return true;
}

bool DeleteFile(const String& path) {
  if (Faulted(TFileOperation::Unlink)) return Fail(errno);
  if (::unlink(posix::NativePath(path).c_str()) != 0) return Fail(errno);
  return true;
}

bool SameFile(const String& a, const String& b) {
  struct stat sa, sb;
  return StatOk(a, sa) && StatOk(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int LastError() { return gLastError; }

std::vector<String> ListFiles(const String& directory) {
  std::vector<String> names;
  const std::string native = directory.empty() ? std::string(".") : posix::NativePath(directory);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) {
    gLastError = errno;
    return names;
  }
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) continue;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    names.push_back(FromUtf8(name));
  }
  ::closedir(dir);
  return names;
}

int CountFilesWithExtension(const String& directory, StringView extension) {
  int count = 0;
  for (const String& name : ListFiles(directory)) {
    if (name.size() >= extension.size() &&
        AnsiSameText(StringView(name).substr(name.size() - extension.size()), extension))
      ++count;
  }
  return count;
}

namespace {

// Reads an open regular file to its end. A file of the size fstat told
// takes one read: a read that returns fewer bytes than asked for once that
// size is reached is at the end, so no further read is spent on finding it.
// The bytes pass through a buffer on the stack, so that the string is
// written once instead of being filled with zeros first.
std::string ReadOpenFile(int fd, off_t size, const String& path) {
  const size_t expected = size > 0 ? static_cast<size_t>(size) : 0;
  std::string bytes;
  bytes.reserve(expected + 1);
  AdviseLargeBuffer(bytes.data(), bytes.capacity());
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      posix::RaiseOpenError(path, error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() >= expected && static_cast<size_t>(n) < sizeof buffer) break;
  }
  ::close(fd);
  return bytes;
}

}  // namespace

void AdviseLargeBuffer(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  // Only whole huge pages inside the buffer; the hint fails harmlessly
  // where the kernel has no transparent huge pages.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string ReadFileBytes(const String& path) {
  struct stat st;
  const int fd = posix::OpenRegularFileForReading(path, &st);
  return ReadOpenFile(fd, st.st_size, path);
}

TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) {
  struct stat st;
  const int fd = ::open(posix::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const bool looked = fd >= 0 && ::fstat(fd, &st) == 0;
  if (!looked) {
    if (fd >= 0) ::close(fd);
    // Unopenable is not missing: a file without read permission still
    // has an identity and still counts.
    if (!StatOk(path, st)) return TFileRead::Missing;
    status = posix::StatusOf(st);
    return status.Regular ? TFileRead::Unreadable : TFileRead::NotRegular;
  }
  status = posix::StatusOf(st);
  if (!status.Regular) {
    ::close(fd);
    return TFileRead::NotRegular;
  }
  if (Faulted(TFileOperation::Read)) {
    ::close(fd);
    return TFileRead::Unreadable;
  }
  try {
    bytes = ReadOpenFile(fd, st.st_size, path);
  } catch (const EFOpenError&) {
    return TFileRead::Unreadable;
  }
  return TFileRead::Read;
}

void CheckRepeatedRead(const String& path) {
  if (Faulted(TFileOperation::Read)) posix::RaiseOpenError(path, errno);
}

void WriteFileBytes(const String& path, std::string_view bytes) {
  const int fd = ::open(posix::NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) posix::RaiseCreateError(path, errno);
  int error = posix::WriteAll(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) throw EInOutError(error);
}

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
  int Fd = -1;
  dev_t Device = 0;
  ino_t Inode = 0;
  // The group a file created there gets, and whether a default ACL
  // decides its permission bits instead of the umask.
  gid_t NewFileGroup = 0;
  bool DefaultAcl = true;
};

TDirectoryHandle gDirectory;

void CloseDirectory() {
  if (gDirectory.Fd >= 0) ::close(gDirectory.Fd);
  gDirectory = TDirectoryHandle();
}

// `kept` tells whether the handle is one from an earlier call.
const TDirectoryHandle* OpenDirectory(const std::string& path, bool& kept) {
  const bool absolute = !path.empty() && path.front() == '/';
  kept = true;
  if (gDirectory.Fd >= 0 && absolute && gDirectory.Path == path) return &gDirectory;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (gDirectory.Fd >= 0 && gDirectory.Device == st.st_dev && gDirectory.Inode == st.st_ino) {
    gDirectory.Path = path;
    return &gDirectory;
  }
  kept = false;
  CloseDirectory();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  gDirectory.Path = path;
  gDirectory.Fd = fd;
  gDirectory.Device = st.st_dev;
  gDirectory.Inode = st.st_ino;
  gDirectory.NewFileGroup = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
  gDirectory.DefaultAcl = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) >= 0 || errno != ENODATA;
  return &gDirectory;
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

// One attempt of ReplaceFileAtomically. Returns false without a change when
// the directory handle kept from an earlier call turned out to belong to a
// folder that was removed meanwhile; the caller tries again with a new one.
bool ReplaceThroughDirectory(const String& path, std::string_view bytes) {
  std::string target = posix::NativePath(path);
  // A link is followed: its target gets the new content, the link stays.
  struct stat st;
  bool looked = ::lstat(target.c_str(), &st) == 0;
  if (looked && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
    if (real) target = real.get();
    looked = ::stat(target.c_str(), &st) == 0;
  }
  mode_t mode;
  bool haveOld = false;
  if (looked) {
    if (!S_ISREG(st.st_mode)) posix::RaiseCreateError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    mode = st.st_mode & 07777;
    haveOld = true;
  } else {
    mode = 0666 & ~ProcessUmask();
  }

  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string tempStem = "." + base + ".trelmo-tmp.";
  bool kept = false;
  const TDirectoryHandle* directory = OpenDirectory(DirectoryOf(target), kept);
  if (directory == nullptr) posix::RaiseCreateError(path, errno);
  const int dirFd = directory->Fd;
  // Only a handle from an earlier call can have lost its folder.
  auto stale = [kept] { return kept && errno == ENOENT; };

  // Writes the bytes with the old file's owner and permissions and flushes
  // them; 0 or the errno value. The flags tell what the file already got
  // when it was created, so that only what differs is changed.
  auto fill = [&](int fd, bool ownerAsCreated, bool modeAsCreated) -> int {
    if (const int error = posix::WriteAll(fd, bytes.data(), bytes.size())) return error;
    const bool chown = haveOld && !ownerAsCreated;
    if (chown) {
      // Owner first: changing it may clear set-id bits that fchmod restores.
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; the permission bits still follow.
      }
    }
    if (chown || !modeAsCreated) {
      if (::fchmod(fd, mode) != 0) {
        // Volumes without POSIX permissions (FAT) refuse; nothing to keep there.
      }
    }
    if (Faulted(TFileOperation::Flush)) return errno;
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == EROFS) break;  // not syncable (special fs)
      return errno;
    }
    return 0;
  };

  if (Faulted(TFileOperation::TempCreate)) posix::RaiseCreateError(path, errno);
  // The new text goes to an unnamed file (O_TMPFILE) that gets its name
  // only once its bytes are on disk, so a process stopped while writing
  // leaves nothing behind in the book. Where that is not possible (FAT, no
  // /proc) a named temporary file is written instead. The unnamed file can
  // take its final permission bits at once: nobody else can open it.
  static const uid_t self = ::geteuid();
  const bool ownerAsCreated = !haveOld || (st.st_uid == self && st.st_gid == directory->NewFileGroup);
  const bool plainMode = (mode & 07000) == 0 && (mode & ProcessUmask()) == 0 && !directory->DefaultAcl;
  std::string temp;
  int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, plainMode ? mode : 0600);
  if (fd < 0 && stale()) return false;
  if (fd >= 0) {
    if (const int error = fill(fd, ownerAsCreated, plainMode)) {
      ::close(fd);
      throw EInOutError(error);
    }
    if (Faulted(TFileOperation::Replace)) {
      const int error = errno;
      ::close(fd);
      posix::RaiseCreateError(path, error);
    }
    // The file is named through its descriptor where the system lets a
    // process do that with a file it created (newer Linux, or privileged),
    // else through /proc, whose path costs a lookup of its own.
    static bool byDescriptor = true;
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
      std::string candidate = tempStem + RandomSuffix();
      int linked = -1;
      if (byDescriptor) {
        linked = ::linkat(fd, "", dirFd, candidate.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && (errno == EPERM || errno == ENOENT || errno == EINVAL)) byDescriptor = false;
      }
      if (linked != 0 && !byDescriptor)
        linked = ::linkat(AT_FDCWD, own.c_str(), dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
      if (linked == 0)
        temp = std::move(candidate);
      else if (errno != EEXIST)
        break;
    }
    if (temp.empty() && stale()) {
      ::close(fd);
      return false;
    }
    ::close(fd);
    fd = -1;
  }
  if (temp.empty()) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      std::string candidate = tempStem + RandomSuffix();
      fd = ::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0)
        temp = std::move(candidate);
      else if (errno != EEXIST)
        break;
    }
    if (fd < 0 && stale()) return false;
    if (fd < 0) posix::RaiseCreateError(path, errno);
    if (const int error = fill(fd, !haveOld, false)) {
      ::close(fd);
      ::unlinkat(dirFd, temp.c_str(), 0);
      throw EInOutError(error);
    }
    if (::close(fd) != 0 && errno != EINTR) {
      const int error = errno;
      ::unlinkat(dirFd, temp.c_str(), 0);
      throw EInOutError(error);
    }
    if (Faulted(TFileOperation::Replace)) {
      const int error = errno;
      ::unlinkat(dirFd, temp.c_str(), 0);
      posix::RaiseCreateError(path, error);
    }
  }
  if (::renameat(dirFd, temp.c_str(), dirFd, base.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dirFd, temp.c_str(), 0);
    posix::RaiseCreateError(path, error);
  }
  // The rename itself reaches the disk only with the directory.
  ::fsync(dirFd);
  return true;
}

}  // namespace

void ReplaceFileAtomically(const String& path, std::string_view bytes) {
  if (ReplaceThroughDirectory(path, bytes)) return;
  CloseDirectory();
  ReplaceThroughDirectory(path, bytes);
}

}  // namespace trelmo
