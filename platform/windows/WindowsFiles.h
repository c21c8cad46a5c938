// Helpers shared by the Windows file code (file system and file stream);
// not part of the platform's interface. No system header here: a HANDLE
// travels in a TFileHandle.
#pragma once

#include <string>

#include "platform/FileHandle.h"
#include "platform/Strings.h"

namespace trelmo::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

// The path as the system takes it.
inline const wchar_t* NativePath(const String& path) { return reinterpret_cast<const wchar_t*>(path.c_str()); }

inline void* Handle(const TFileHandle& file) { return reinterpret_cast<void*>(file.Get()); }

// Opens a file for reading, shared with readers only; raises EFOpenError
// with the German reason when it is missing or no disk file.
TFileHandle OpenRegularFileForReading(const String& path);

// Writes all bytes. Returns 0 or the system error code.
unsigned long WriteAll(void* handle, const char* data, size_t size);

}  // namespace trelmo::windows
