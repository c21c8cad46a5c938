// File-system services on Windows. Every operation that changes or reads a
// file passes the fault seam first, so tests can make any of them fail.
#include "platform/FileSystem.h"

#include "platform/Exceptions.h"
#include "platform/FaultInjection.h"
#include "platform/FileNames.h"
#include "platform/windows/WindowsFiles.h"

#include "platform/windows/Win32.h"
// The program's own functions carry the plain names.
#undef CreateHardLink
#undef DeleteFile
#undef MoveFile
#undef SetFileAttributes

namespace trelmo {

namespace {

thread_local DWORD gLastError = 0;

bool Fail(DWORD error) {
  gLastError = error;
  ::SetLastError(error);
  return false;
}

// The fault seam as a failing system call: sets the last error and
// returns true when the operation must fail.
bool Faulted(TFileOperation operation) {
  const int error = CheckFault(operation);
  if (error == 0) return false;
  ::SetLastError(static_cast<DWORD>(error));
  return true;
}

DWORD Attributes(const String& path) { return ::GetFileAttributesW(windows::NativePath(path)); }

// A directory as the start of a search pattern or a file path: "" stays the
// current directory, anything else ends in a delimiter.
String DirectoryPrefix(const String& directory) {
  if (directory.empty() || IsPathDelimiter(directory.back())) return directory;
  return directory + u'\\';
}

// Calls `take` with the name of every entry matching `pattern` that is not
// a directory (a link to a directory carries the directory attribute, too).
template <typename F>
void ForEachFile(const String& pattern, F take) {
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileW(windows::NativePath(pattern), &data);
  if (find == INVALID_HANDLE_VALUE) {
    gLastError = ::GetLastError();
    return;
  }
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    take(String(reinterpret_cast<const char16_t*>(data.cFileName)));
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

}  // namespace

namespace windows {

void RaiseOpenError(const String& path, unsigned long error) {
  throw EFOpenError(Format(u"Datei \"%s\" kann nicht geöffnet werden. %s",
                           {path, SysErrorMessage(static_cast<int>(error))}));
}

void RaiseCreateError(const String& path, unsigned long error) {
  throw EFCreateError(Format(u"Datei \"%s\" kann nicht erstellt werden. %s",
                             {path, SysErrorMessage(static_cast<int>(error))}));
}

void* OpenRegularFileForReading(const String& path) {
  if (Faulted(TFileOperation::Read)) RaiseOpenError(path, ::GetLastError());
  const HANDLE h = ::CreateFileW(NativePath(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseOpenError(path, ::GetLastError());
  // Devices (CON, NUL, COM1) and pipes open as well; only a disk file is a file.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    throw EFOpenError(Format(u"Datei \"%s\" kann nicht geöffnet werden. %s", {path, u"Keine reguläre Datei"}));
  }
  return h;
}

unsigned long WriteAll(void* handle, const char* data, size_t size) {
  while (size > 0) {
    if (Faulted(TFileOperation::Write)) return ::GetLastError();
    const DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

}  // namespace windows

bool IsPathDelimiter(char16_t c) { return c == u'\\' || c == u'/' || c == u':'; }

namespace {

size_t LastDelimiter(StringView path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) return i - 1;
  return StringView::npos;
}

}  // namespace

String ExtractFilePath(StringView path) {
  const size_t at = LastDelimiter(path);
  return at == StringView::npos ? String() : String(path.substr(0, at + 1));
}

String ExtractFileName(StringView path) {
  const size_t at = LastDelimiter(path);
  return String(at == StringView::npos ? path : path.substr(at + 1));
}

bool FileExists(const String& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const String& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const String& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool SetFileAttributes(const String& path, uint32_t attributes) {
  if (Faulted(TFileOperation::SetAttributes)) return Fail(::GetLastError());
  if (!::SetFileAttributesW(windows::NativePath(path), attributes)) return Fail(::GetLastError());
  return true;
}

bool SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus& current) {
  // The archive bit is set on nearly every file, so the call is hardly
  // ever spared here; it is made as it stands.
  (void)current;
  return SetFileAttributes(path, attributes);
}

// MoveFileW itself refuses an existing target; the name check keeps the
// new name one that every volume a book is copied to can hold.
bool MoveFile(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Fail(ERROR_INVALID_NAME);
  if (Faulted(TFileOperation::Rename)) return Fail(::GetLastError());
  if (!::MoveFileW(windows::NativePath(existing), windows::NativePath(newName))) return Fail(::GetLastError());
  return true;
}

bool CreateHardLink(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Fail(ERROR_INVALID_NAME);
  if (Faulted(TFileOperation::Link)) return Fail(::GetLastError());
  if (!::CreateHardLinkW(windows::NativePath(newName), windows::NativePath(existing), nullptr))
    return Fail(::GetLastError());
  return true;
}

bool DeleteFile(const String& path) {
  if (Faulted(TFileOperation::Unlink)) return Fail(::GetLastError());
  if (!::DeleteFileW(windows::NativePath(path))) return Fail(::GetLastError());
  return true;
}

bool SameFile(const String& a, const String& b) {
  TFileId ia, ib;
  return GetFileId(a, ia) && GetFileId(b, ib) && ia == ib;
}

int LastError() { return static_cast<int>(gLastError); }

std::vector<String> ListFiles(const String& directory) {
  std::vector<String> names;
  ForEachFile(DirectoryPrefix(directory) + u"*", [&](String name) { names.push_back(std::move(name)); });
  return names;
}

int CountFilesWithExtension(const String& directory, StringView extension) {
  int count = 0;
  // The search also matches short 8.3 names ("LANGER~1.MP3" for
  // "langer name.mp3x"); only the long name decides.
  ForEachFile(DirectoryPrefix(directory) + u"*" + String(extension), [&](const String& name) {
    if (name.size() >= extension.size() &&
        AnsiSameText(StringView(name).substr(name.size() - extension.size()), extension))
      ++count;
  });
  return count;
}

std::string ReadFileBytes(const String& path) {
  const HANDLE h = windows::OpenRegularFileForReading(path);
  std::string bytes;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(h);
      windows::RaiseOpenError(path, error);
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  ::CloseHandle(h);
  return bytes;
}

void AdviseLargeBuffer(void*, size_t) {
  // Large pages need a privilege ordinary users do not hold; nothing to ask.
}

TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) {
  if (!GetFileStatus(path, status)) return TFileRead::Missing;
  if (!status.Regular) return TFileRead::NotRegular;
  try {
    bytes = ReadFileBytes(path);
  } catch (const EFOpenError&) {
    return TFileRead::Unreadable;
  }
  return TFileRead::Read;
}

void CheckRepeatedRead(const String& path) {
  if (Faulted(TFileOperation::Read)) windows::RaiseOpenError(path, ::GetLastError());
}

void WriteFileBytes(const String& path, std::string_view bytes) {
  const HANDLE h = ::CreateFileW(windows::NativePath(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) windows::RaiseCreateError(path, ::GetLastError());
  const unsigned long error = windows::WriteAll(h, bytes.data(), bytes.size());
  ::CloseHandle(h);
  if (error != 0) throw EInOutError(static_cast<int>(error));
}

void ReplaceFileAtomically(const String& path, std::string_view bytes) {
  const DWORD oldAttributes = Attributes(path);
  const bool haveOld = oldAttributes != INVALID_FILE_ATTRIBUTES;
  if (haveOld && (oldAttributes & FILE_ATTRIBUTE_DIRECTORY)) windows::RaiseCreateError(path, ERROR_ACCESS_DENIED);

  // The temporary file lives beside the target, so the final move stays on
  // one volume and replaces in one step.
  // Built by appending: g++ 12 flags "literal + String" with a false -Wrestrict.
  String base(u".");
  base.append(ExtractFileName(path)).append(u".trelmo-tmp.");
  const String dir = ExtractFilePath(path);
  if (Faulted(TFileOperation::TempCreate)) windows::RaiseCreateError(path, ::GetLastError());
  String temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD seed = ::GetCurrentProcessId() ^ ::GetTickCount();
  for (DWORD attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir + base + IntToStr(static_cast<int64_t>((seed + attempt * 7919u) % 1000000u));
    h = ::CreateFileW(windows::NativePath(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) windows::RaiseCreateError(path, ::GetLastError());

  auto abandon = [&](DWORD error) {
    ::CloseHandle(h);
    ::DeleteFileW(windows::NativePath(temp));
    throw EInOutError(static_cast<int>(error));
  };
  if (const unsigned long error = windows::WriteAll(h, bytes.data(), bytes.size())) abandon(error);
  if (Faulted(TFileOperation::Flush)) abandon(::GetLastError());
  if (!::FlushFileBuffers(h)) abandon(::GetLastError());
  ::CloseHandle(h);

  if (Faulted(TFileOperation::Replace) ||
      !::MoveFileExW(windows::NativePath(temp), windows::NativePath(path),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(windows::NativePath(temp));
    windows::RaiseCreateError(path, error);
  }
  // The new file takes the old one's attributes (hidden, system, archive),
  // as the permission bits are kept on POSIX.
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (haveOld && (oldAttributes & kKept) != 0)
    ::SetFileAttributesW(windows::NativePath(path), oldAttributes & kKept);
}

}  // namespace trelmo
