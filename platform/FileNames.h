// How file names compare and how a file is told apart from another one on
// this platform. The renamer asks here instead of guessing: a POSIX file
// system tells letter case apart, a Windows one does not.
#pragma once

#include <cstdint>

#include "platform/Strings.h"

namespace trelmo {

// True when the two bare names denote the same directory entry on this
// platform's usual file systems. Exact on POSIX (letter case counts).
bool SameFileName(StringView a, StringView b);

// The identity of a file independent of the name it is reached by (device
// and inode on POSIX).
struct TFileId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
  friend auto operator<=>(const TFileId&, const TFileId&) = default;
};

// What one look at a file tells, so that a caller who needs its identity,
// whether it is a regular file and its permissions asks the system once.
struct TFileStatus {
  TFileId Id;
  // What TFileSystem::FileExists answers: a regular file, not a directory, FIFO or device.
  bool Regular = false;
  // The permission word SetFileAttributes starts from (st_mode on POSIX,
  // the attribute bits on Windows).
  uint32_t Permissions = 0;
  // The names the file has on its volume (st_nlink): more than one may
  // mean a file outside the book shares it (a copy made with "cp -al").
  uint32_t Links = 1;
};

// True when the status shows a file SetFileAttributes(path, 0) would make
// writable (no owner write permission on POSIX, read-only on Windows).
bool IsWriteProtected(const TFileStatus& status);

// True when a failed CreateHardLink only means that the file system has no
// hard links (FAT, some network shares), so a plain rename may stand in.
bool IsLinkUnsupportedError(int errorCode);

// True when a failed link or rename means that the new name is too long
// for the volume (ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE on Windows).
bool IsNameTooLongError(int errorCode);

}  // namespace trelmo
