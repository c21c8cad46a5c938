// File-system services: existence, attributes, renaming without replacing,
// directory listing, whole-file reads and the safe replacement of a file.
// Paths are UTF-16 here and converted on every call.
#pragma once

#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Strings.h"

namespace trelmo {

// The directory delimiters of this platform ("/" on POSIX).
bool IsPathDelimiter(char16_t c);
// Everything through the last delimiter ("" when there is none).
String ExtractFilePath(StringView path);
// Everything after the last delimiter.
String ExtractFileName(StringView path);

// After following links, a regular file.
bool FileExists(const String& path);
// After following links, a directory.
bool DirectoryExists(const String& path);
// FileExists or DirectoryExists (or anything else that exists).
bool PathExists(const String& path);

// SetFileAttributes(path, 0): clears read-only etc. On POSIX adds the
// owner's write permission. Returns false on failure; callers ignore it.
bool SetFileAttributes(const String& path, uint32_t attributes);
// The same for a file whose status the caller has just taken: nothing is
// changed when the file already has what `attributes` asks for.
bool SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus& current);

// A name a FAT or NTFS volume can hold: no code below U+0020, none of
// < > : " / \ | ? *, not ending in "." or blank, no device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, with or without extension), at most 255 units.
bool IsValidFileName(StringView name);

// MoveFileW: rename `existing` to `newName`, failing when `newName` exists or
// its file-name part is not a valid name. On failure returns false and
// LastError() holds the errno value.
bool MoveFile(const String& existing, const String& newName);
// A second name for an existing file, failing when `newName` exists or is not
// a valid name; false when the file system has no hard links (LastError()
// is then EPERM/ENOTSUP/EXDEV...).
bool CreateHardLink(const String& existing, const String& newName);
bool DeleteFile(const String& path);
// Both paths name the same file (same device and inode on POSIX).
bool SameFile(const String& a, const String& b);
int LastError();

// Names (not paths) of the entries of `directory` ("" is the current one),
// directories excluded after following links, in no particular order.
std::vector<String> ListFiles(const String& directory);
// Entries of `directory` whose name ends in `extension` in any letter case
// (hidden files included, directories excluded after following links).
int CountFilesWithExtension(const String& directory, StringView extension);

// The whole file; raises EFOpenError when it is missing, unreadable or not
// a regular file.
std::string ReadFileBytes(const String& path);
// What GetFileStatus and ReadFileBytes tell together, with the file opened
// once: Missing when `path` does not exist (links are followed); otherwise
// `status` is filled, and for a regular file that could be read (passing
// the fault seam as ReadFileBytes does) `bytes` holds its content.
enum class TFileRead { Missing, NotRegular, Unreadable, Read };
TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes);
// Asks the system to back a large buffer that a whole file is read or
// decoded into, and that is about to be written for the first time, with
// huge pages where it can: a cold load of tens of megabytes otherwise
// spends a good part of its time in the first touch of each small page.
// Only a hint; does nothing for small buffers or where there is no such
// thing.
void AdviseLargeBuffer(void* data, size_t size);
// Stands for one more read of `path` when the caller still holds the bytes
// of an earlier read of the unchanged file: it does no file work, but it
// passes the fault seam as ReadFileBytes would and raises the same
// EFOpenError where a failing read is planned, so a test can make a load
// fail at the same points whether or not its bytes were kept.
void CheckRepeatedRead(const String& path);
// Creates (or truncates) and writes; raises EFCreateError / EInOutError.
void WriteFileBytes(const String& path, std::string_view bytes);
// Never in place: writes `bytes` to a temporary file in the same directory,
// flushes it to disk, keeps the permission bits of `path` and renames it
// over `path`. On failure the temporary file is removed, `path` is whole,
// and EFCreateError / EInOutError is raised.
void ReplaceFileAtomically(const String& path, std::string_view bytes);

}  // namespace trelmo
