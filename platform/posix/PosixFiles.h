// Helpers shared by the POSIX file code (file system and file stream);
// not part of the platform's interface.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/FileHandle.h"
#include "platform/FileNames.h"
#include "platform/Strings.h"

namespace trelmo::posix {

// The path as the system takes it (UTF-8).
inline std::string NativePath(const String& path) { return ToUtf8(path); }

inline int Fd(const TFileHandle& handle) { return static_cast<int>(handle.Get()); }

// What GetFileStatus tells, from a stat the caller already took.
TFileStatus StatusOf(const struct stat& st);

// Opens a regular file for reading (never blocking on a FIFO); raises
// EFOpenError with the German reason otherwise. `status`, when given,
// receives what fstat told of the open file.
TFileHandle OpenRegularFileForReading(const String& path, struct stat* status = nullptr);

// Writes all bytes, retrying interrupted and partial writes. Returns 0 or
// the errno value.
int WriteAll(int fd, const char* data, size_t size);

}  // namespace trelmo::posix
