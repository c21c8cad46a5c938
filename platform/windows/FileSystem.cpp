// The real file system on Windows.
#include "platform/FileSystem.h"

#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/ScopeGuard.h"
#include "platform/windows/WindowsFiles.h"

#include "platform/windows/Win32.h"
// The program's own functions carry the plain names.
#undef CreateHardLink
#undef DeleteFile
#undef MoveFile
#undef SetFileAttributes

namespace trelmo {

namespace {

TFileError Failure(DWORD code, TFileOperation operation, const String& path) {
  return {static_cast<int>(code), operation, path};
}

DWORD Attributes(const String& path) { return ::GetFileAttributesW(windows::NativePath(path)); }

// A directory as the start of a search pattern or a file path: "" stays the
// current directory, anything else ends in a delimiter.
String DirectoryPrefix(const String& directory) {
  if (directory.empty() || IsPathDelimiter(directory.back())) return directory;
  return directory + u'\\';
}

struct TFindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};

// Calls `take` with the name of every entry matching `pattern` that is not
// a directory (a link to a directory carries the directory attribute, too).
template <typename F>
void ForEachFile(const String& pattern, F take) {
  WIN32_FIND_DATAW data;
  const HANDLE first = ::FindFirstFileW(windows::NativePath(pattern), &data);
  if (first == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, TFindCloser> find(first);
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    take(String(reinterpret_cast<const char16_t*>(data.cFileName)));
  } while (::FindNextFileW(find.get(), &data));
}

TFileHandle Owned(HANDLE h) {
  return TFileHandle(h == INVALID_HANDLE_VALUE ? TFileHandle::kNone : reinterpret_cast<TFileHandle::TNative>(h));
}

}  // namespace

namespace windows {

TFileHandle OpenRegularFileForReading(const String& path) {
  TFileHandle file = Owned(::CreateFileW(NativePath(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) RaiseOpenError(Failure(::GetLastError(), TFileOperation::Read, path));
  // Devices (CON, NUL, COM1) and pipes open as well; only a disk file is a file.
  if (::GetFileType(Handle(file)) != FILE_TYPE_DISK)
    RaiseNotRegularError(Failure(ERROR_INVALID_PARAMETER, TFileOperation::Read, path));
  return file;
}

unsigned long WriteAll(void* handle, const char* data, size_t size) {
  while (size > 0) {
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

// While a book is open: its folder held open (so it cannot be removed or
// renamed away), and its final path, which every file the program opens
// or changes must lie beneath once reparse points (links, junctions) are
// followed.
struct TRealFileSystem::TState {
  bool Open = false;
  String Prefix;
  TFileHandle Folder;
  String FinalPath;
  // The named mutex that stands for the book's lock (see LockBook).
  TFileHandle Lock;
};

namespace {

// The path the system reached through an open handle ("" when it cannot
// tell), without the "\\?\" it puts in front.
String FinalPathOf(const TFileHandle& file) {
  std::wstring buffer(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(windows::Handle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(windows::Handle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= buffer.size()) return String();
  String path(reinterpret_cast<const char16_t*>(buffer.data()), n);
  if (path.compare(0, 4, u"\\\\?\\") == 0) path.erase(0, 4);
  return path;
}

TFileHandle OpenForLooking(const String& path) {
  // No access rights asked for: the identity of a file open elsewhere, or
  // of a directory (backup semantics), can still be read.
  return Owned(::CreateFileW(windows::NativePath(path.empty() ? String(u".") : path), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

TFileError Outside(TFileOperation operation, const String& path) {
  TFileError error{SystemErrorCode(TErrorKind::OutsideBook), operation, path};
  error.OutsideBook = true;
  return error;
}

// Whether the handle's file lies in the book folder.
bool HandleInBook(const TRealFileSystem::TState& state, const TFileHandle& file) {
  const String final = FinalPathOf(file);
  const String& book = state.FinalPath;
  if (final.empty() || book.empty() || final.size() < book.size()) return false;
  if (!AnsiSameText(StringView(final).substr(0, book.size()), book)) return false;
  return final.size() == book.size() || IsPathDelimiter(final[book.size()]) || IsPathDelimiter(book.back());
}

// Nothing to check outside a book. Inside, the path must start with the
// book's spelling, and the file it leads to (`followLast`) or the folder
// that holds its name must lie in the book; a file that does not exist yet
// is judged by its folder.
TFileError CheckInBook(const TRealFileSystem::TState& state, const String& path, bool followLast,
                       TFileOperation operation) {
  if (!state.Open) return {};
  if (path.size() < state.Prefix.size() || !AnsiSameText(StringView(path).substr(0, state.Prefix.size()), state.Prefix))
    return Outside(operation, path);
  if (followLast) {
    const TFileHandle file = OpenForLooking(path);
    if (file.Valid()) return HandleInBook(state, file) ? TFileError() : Outside(operation, path);
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return Failure(error, operation, path);
  }
  const TFileHandle folder = OpenForLooking(ExtractFilePath(path));
  if (!folder.Valid()) return Failure(::GetLastError(), operation, path);
  return HandleInBook(state, folder) ? TFileError() : Outside(operation, path);
}

}  // namespace

TRealFileSystem::TRealFileSystem() : fState(std::make_unique<TState>()) {}
TRealFileSystem::~TRealFileSystem() = default;

TFileError TRealFileSystem::OpenBook(const String& directory) {
  CloseBook();
  TFileHandle folder = OpenForLooking(directory);
  if (!folder.Valid()) return Failure(::GetLastError(), TFileOperation::Status, directory);
  String final = FinalPathOf(folder);
  if (final.empty()) return Failure(::GetLastError(), TFileOperation::Status, directory);
  fState->Prefix = directory;
  fState->Folder = std::move(folder);
  fState->FinalPath = std::move(final);
  fState->Open = true;
  return {};
}

// Closing the mutex's handle gives the lock up with it.
void TRealFileSystem::CloseBook() { *fState = TState(); }

// The lock is a named mutex whose name is the folder's identity (volume
// serial number and file index, the same by every path, drive letter or
// junction that leads to the folder): it exists exactly as long as a
// process holds a handle to it, and the system closes the handles of a
// process that ends, however it ends. A byte-range lock (LockFileEx)
// needs a file, and a folder handle cannot take one; an exclusive open of
// the folder would keep Explorer, and the program's own listings and
// renames, out of it as well. The mutex is never waited for: the one who
// creates it holds the lock.
TFileError TRealFileSystem::LockBook() {
  if (!fState->Open) return Failure(ERROR_INVALID_HANDLE, TFileOperation::Lock, String());
  if (fState->Lock.Valid()) return {};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(windows::Handle(fState->Folder), &info))
    return Failure(::GetLastError(), TFileOperation::Lock, fState->Prefix);
  const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // "Global": another user's trelmo on the same book counts as well.
  String name(u"Global\\trelmo-book-");
  name.append(IntToStr(static_cast<int64_t>(info.dwVolumeSerialNumber)))
      .append(u"-")
      .append(IntToStr(static_cast<int64_t>(index)));
  ::SetLastError(ERROR_SUCCESS);
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, windows::NativePath(name));
  const DWORD error = ::GetLastError();
  const DWORD locked = static_cast<DWORD>(SystemErrorCode(TErrorKind::Locked));
  // Access denied: it exists, made by another user's process.
  if (mutex == nullptr)
    return Failure(error == ERROR_ACCESS_DENIED ? locked : error, TFileOperation::Lock, fState->Prefix);
  if (error == ERROR_ALREADY_EXISTS) {
    // Our handle to the other's mutex; one that will not close is only a
    // handle the process keeps until it ends.
    (void)::CloseHandle(mutex);
    return Failure(locked, TFileOperation::Lock, fState->Prefix);
  }
  fState->Lock.Reset(reinterpret_cast<TFileHandle::TNative>(mutex));
  return {};
}

// ---------------------------------------------------------------------------
// Looking

bool TRealFileSystem::FileExists(const String& path) {
  TFileStatus status;
  return GetFileStatus(path, status) && status.Regular;
}

bool TRealFileSystem::DirectoryExists(const String& path) {
  TFileStatus status;
  return GetFileStatus(path, status) && (status.Permissions & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TRealFileSystem::PathExists(const String& path) {
  TFileStatus status;
  return GetFileStatus(path, status);
}

bool TRealFileSystem::GetFileStatus(const String& path, TFileStatus& status) {
  if (fState->Open && (path.size() < fState->Prefix.size() ||
                       !AnsiSameText(StringView(path).substr(0, fState->Prefix.size()), fState->Prefix))) {
    SetLastError(Outside(TFileOperation::Status, path));
    return false;
  }
  const TFileHandle file = OpenForLooking(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !::GetFileInformationByHandle(windows::Handle(file), &info)) {
    SetLastError(Failure(::GetLastError(), TFileOperation::Status, path));
    return false;
  }
  if (fState->Open && !HandleInBook(*fState, file)) {
    SetLastError(Outside(TFileOperation::Status, path));
    return false;
  }
  SetLastError({});
  status.Id.Device = info.dwVolumeSerialNumber;
  status.Id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.Regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  status.Permissions = info.dwFileAttributes;
  status.Links = info.nNumberOfLinks;
  return true;
}

std::vector<TFileSystem::TListedEntry> TRealFileSystem::ListEntries(const String& directory) {
  std::vector<TListedEntry> entries;
  if (const TFileError error = CheckInBook(*fState, DirectoryPrefix(directory) + u"*", false, TFileOperation::List); error.Failed()) {
    SetLastError(error);
    return entries;
  }
  WIN32_FIND_DATAW data;
  const HANDLE first = ::FindFirstFileW(windows::NativePath(DirectoryPrefix(directory) + u"*"), &data);
  if (first == INVALID_HANDLE_VALUE) return entries;
  const std::unique_ptr<void, TFindCloser> find(first);
  do {
    TListedEntry entry;
    entry.Name = reinterpret_cast<const char16_t*>(data.cFileName);
    if (entry.Name == u"." || entry.Name == u"..") continue;
    // A link to a folder carries the folder attribute, too.
    entry.Folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Junctions are folders; only a symbolic link names another file by its path.
    entry.Link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find.get(), &data));
  return entries;
}

int TRealFileSystem::CountFilesWithExtension(const String& directory, StringView extension) {
  int count = 0;
  if (CheckInBook(*fState, DirectoryPrefix(directory) + u"*", false, TFileOperation::List).Failed()) return count;
  // The search also matches short 8.3 names ("LANGER~1.MP3" for
  // "langer name.mp3x"); only the long name decides.
  ForEachFile(DirectoryPrefix(directory) + u"*" + String(extension), [&](const String& name) {
    if (name.size() >= extension.size() &&
        AnsiSameText(StringView(name).substr(name.size() - extension.size()), extension))
      ++count;
  });
  return count;
}

// ---------------------------------------------------------------------------
// Reading

std::string TRealFileSystem::ReadFileBytes(const String& path) {
  if (const TFileError error = CheckInBook(*fState, path, true, TFileOperation::Read); error.Failed())
    RaiseOpenError(error);
  const TFileHandle file = windows::OpenRegularFileForReading(path);
  // The handle itself, too: the path may have been changed since the look.
  if (fState->Open && !HandleInBook(*fState, file)) RaiseOpenError(Outside(TFileOperation::Read, path));
  std::string bytes;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(windows::Handle(file), &size) && size.QuadPart > 0)
    bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(windows::Handle(file), buffer, sizeof buffer, &n, nullptr))
      RaiseOpenError(Failure(::GetLastError(), TFileOperation::Read, path));
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

TFileRead TRealFileSystem::ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) {
  if (!GetFileStatus(path, status)) return LastError().OutsideBook ? TFileRead::OutsideBook : TFileRead::Missing;
  if (!status.Regular) return TFileRead::NotRegular;
  try {
    bytes = ReadFileBytes(path);
  } catch (const EFOpenError& e) {
    SetLastError(e.Reason());
    return e.Reason().OutsideBook ? TFileRead::OutsideBook : TFileRead::Unreadable;
  }
  return TFileRead::Read;
}

// The name itself is opened (FILE_FLAG_OPEN_REPARSE_POINT): a symbolic
// link or junction is the reparse point, not what it leads to, and the
// attributes of the open handle tell what it is.
TFileRead TRealFileSystem::ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status, std::string& bytes) {
  if (fState->Open && (path.size() < fState->Prefix.size() ||
                       !AnsiSameText(StringView(path).substr(0, fState->Prefix.size()), fState->Prefix))) {
    SetLastError(Outside(TFileOperation::Read, path));
    return TFileRead::OutsideBook;
  }
  const TFileHandle file = Owned(::CreateFileW(windows::NativePath(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING,
                                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !::GetFileInformationByHandle(windows::Handle(file), &info)) {
    const DWORD error = ::GetLastError();
    SetLastError(Failure(error, TFileOperation::Read, path));
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TFileRead::Missing : TFileRead::Unreadable;
  }
  if (fState->Open && !HandleInBook(*fState, file)) {
    SetLastError(Outside(TFileOperation::Read, path));
    return TFileRead::OutsideBook;
  }
  SetLastError({});
  status.Id.Device = info.dwVolumeSerialNumber;
  status.Id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.Regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                   ::GetFileType(windows::Handle(file)) == FILE_TYPE_DISK;
  status.Permissions = info.dwFileAttributes;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return TFileRead::Link;
  if (!status.Regular) return TFileRead::NotRegular;
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return TFileRead::TooLarge;
  bytes.clear();
  bytes.reserve(static_cast<size_t>(size));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(windows::Handle(file), buffer, sizeof buffer, &n, nullptr)) {
      SetLastError(Failure(::GetLastError(), TFileOperation::Read, path));
      return TFileRead::Unreadable;
    }
    if (n == 0) break;
    // Grown past the limit while it was read.
    if (bytes.size() + n > limit) return TFileRead::TooLarge;
    bytes.append(buffer, n);
  }
  return TFileRead::Read;
}

// ---------------------------------------------------------------------------
// Changing

TFileError TRealFileSystem::SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus* current) {
  // The archive bit is set on nearly every file, so a status just taken
  // hardly ever spares the call; it is made as it stands.
  (void)current;
  if (const TFileError error = CheckInBook(*fState, path, true, TFileOperation::SetAttributes); error.Failed())
    return error;
  if (!::SetFileAttributesW(windows::NativePath(path), attributes))
    return Failure(::GetLastError(), TFileOperation::SetAttributes, path);
  return {};
}

void TRealFileSystem::WriteFileBytes(const String& path, std::string_view bytes) {
  if (const TFileError error = CheckInBook(*fState, path, true, TFileOperation::Write); error.Failed())
    RaiseCreateError(error);
  TFileHandle file = Owned(::CreateFileW(windows::NativePath(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) RaiseCreateError(Failure(::GetLastError(), TFileOperation::Write, path));
  const unsigned long error = windows::WriteAll(windows::Handle(file), bytes.data(), bytes.size());
  file.Close();
  if (error != 0) RaiseInOutError(Failure(error, TFileOperation::Write, path));
}

// MoveFileW itself refuses an existing target; the name check keeps the
// new name one that every volume a book is copied to can hold.
TFileError TRealFileSystem::MoveFile(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Failure(ERROR_INVALID_NAME, TFileOperation::Move, newName);
  for (const String* name : {&existing, &newName})
    if (const TFileError error = CheckInBook(*fState, *name, false, TFileOperation::Move); error.Failed()) return error;
  if (!::MoveFileW(windows::NativePath(existing), windows::NativePath(newName)))
    return Failure(::GetLastError(), TFileOperation::Move, newName);
  return {};
}

TFileError TRealFileSystem::CreateHardLink(const String& existing, const String& newName) {
  if (!IsValidFileName(ExtractFileName(newName))) return Failure(ERROR_INVALID_NAME, TFileOperation::Link, newName);
  for (const String* name : {&existing, &newName})
    if (const TFileError error = CheckInBook(*fState, *name, false, TFileOperation::Link); error.Failed()) return error;
  if (!::CreateHardLinkW(windows::NativePath(newName), windows::NativePath(existing), nullptr))
    return Failure(::GetLastError(), TFileOperation::Link, newName);
  return {};
}

namespace {

// Removes the name `path` of a read-only file, as unlink does whatever a
// file's mode: the attribute is cleared for the removal and set again
// through the same handle, so that the file keeps it under its other names
// (the old name of a recording that got its new one as a hard link).
// ERROR_ACCESS_DENIED when the file is not read-only after all.
DWORD RemoveReadOnlyName(const String& path) {
  const TFileHandle file =
      Owned(::CreateFileW(windows::NativePath(path), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return ::GetLastError();
  const HANDLE h = windows::Handle(file);
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return ::GetLastError();
  if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return ERROR_ACCESS_DENIED;
  // Times of 0 leave the file's times as they are.
  FILE_BASIC_INFO attributes{};
  attributes.FileAttributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &attributes, sizeof attributes)) return ::GetLastError();
  // (Its one member is named after a macro of the headers, so it is
  // given by position.)
  FILE_DISPOSITION_INFO disposition{TRUE};
  const DWORD error =
      ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) ? 0 : ::GetLastError();
  attributes.FileAttributes = info.FileAttributes;
  // Where this fails the file stays writable: less protected, nothing lost.
  (void)::SetFileInformationByHandle(h, FileBasicInfo, &attributes, sizeof attributes);
  return error;
}

}  // namespace

TFileError TRealFileSystem::DeleteFile(const String& path) {
  if (const TFileError error = CheckInBook(*fState, path, false, TFileOperation::Delete); error.Failed()) return error;
  if (::DeleteFileW(windows::NativePath(path))) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED) error = RemoveReadOnlyName(path);
  if (error != 0) return Failure(error, TFileOperation::Delete, path);
  return {};
}

// ---------------------------------------------------------------------------
// The safe replace

namespace {

// A new temporary file beside `path`, so the final move stays on one
// volume and replaces in one step; its name goes to `temp`.
TFileHandle CreateTemporaryFile(const String& path, String& temp) {
  // Built by appending: g++ 12 flags "literal + String" with a false -Wrestrict.
  String base(u".");
  base.append(ExtractFileName(path)).append(u".trelmo-tmp.");
  const String dir = ExtractFilePath(path);
  TFileHandle file;
  const DWORD seed = ::GetCurrentProcessId() ^ ::GetTickCount();
  for (DWORD attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
    temp = dir + base + IntToStr(static_cast<int64_t>((seed + attempt * 7919u) % 1000000u));
    file = Owned(::CreateFileW(windows::NativePath(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.Valid()) RaiseCreateError(Failure(::GetLastError(), TFileOperation::Replace, path));
  return file;
}

}  // namespace

void TRealFileSystem::ReplaceFileAtomically(const String& path, std::string_view bytes) {
  if (const TFileError error = CheckInBook(*fState, path, true, TFileOperation::Replace); error.Failed())
    RaiseCreateError(error);
  const DWORD oldAttributes = Attributes(path);
  const bool haveOld = oldAttributes != INVALID_FILE_ATTRIBUTES;
  if (haveOld && (oldAttributes & FILE_ATTRIBUTE_DIRECTORY))
    RaiseCreateError(Failure(ERROR_ACCESS_DENIED, TFileOperation::Replace, path));

  String temp;
  TFileHandle file = CreateTemporaryFile(path, temp);
  TScopeGuard removeTemp([&] {
    file.Reset();
    // The failure is being raised already; a temporary file left behind
    // is removed at the next start.
    (void)::DeleteFileW(windows::NativePath(temp));
  });
  if (const unsigned long error = windows::WriteAll(windows::Handle(file), bytes.data(), bytes.size()))
    RaiseInOutError(Failure(error, TFileOperation::Replace, path));
  if (!::FlushFileBuffers(windows::Handle(file))) RaiseInOutError(Failure(::GetLastError(), TFileOperation::Replace, path));
  file.Close();
  if (!::MoveFileExW(windows::NativePath(temp), windows::NativePath(path),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    RaiseCreateError(Failure(::GetLastError(), TFileOperation::Replace, path));
  removeTemp.Dismiss();
  // The new file takes the old one's attributes (hidden, system, archive),
  // as the permission bits are kept on POSIX.
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // The content is in place; attributes that do not come back lose
  // nothing of it, as the permission bits on a volume without them.
  if (haveOld && (oldAttributes & kKept) != 0)
    (void)::SetFileAttributesW(windows::NativePath(path), oldAttributes & kKept);
}

// ---------------------------------------------------------------------------
// Replacing many files with few flushes

namespace {

// A content written to a temporary file beside its target and kept open
// until it is named over it. Windows has no unnamed files: a process
// stopped before the commit leaves the temporary file, as a stopped safe
// replace does.
class TWindowsPrepared final : public TFileSystem::TPreparedFile {
 public:
  using TPreparedFile::TPreparedFile;
  ~TWindowsPrepared() override {
    if (!Committed && !Temp.empty()) {
      File.Reset();
      // A temporary file left behind is removed at the next start.
      (void)::DeleteFileW(windows::NativePath(Temp));
    }
  }
  TFileHandle File;
  String Temp;
  DWORD OldAttributes = INVALID_FILE_ATTRIBUTES;
  bool Committed = false;
};

}  // namespace

std::unique_ptr<TFileSystem::TPreparedFile> TRealFileSystem::PrepareReplacement(const String& path,
                                                                                std::string_view bytes) {
  if (const TFileError error = CheckInBook(*fState, path, true, TFileOperation::Replace); error.Failed())
    RaiseCreateError(error);
  auto prepared = std::make_unique<TWindowsPrepared>(path);
  prepared->OldAttributes = Attributes(path);
  if (prepared->OldAttributes != INVALID_FILE_ATTRIBUTES && (prepared->OldAttributes & FILE_ATTRIBUTE_DIRECTORY))
    RaiseCreateError(Failure(ERROR_ACCESS_DENIED, TFileOperation::Replace, path));
  prepared->File = CreateTemporaryFile(path, prepared->Temp);
  if (const unsigned long error = windows::WriteAll(windows::Handle(prepared->File), bytes.data(), bytes.size()))
    RaiseInOutError(Failure(error, TFileOperation::Replace, path));
  return prepared;
}

// The files are flushed one after the other: FlushFileBuffers has no
// form that takes many files, and a volume-wide flush needs rights a user
// does not have.
std::vector<TFileError> TRealFileSystem::FlushPrepared(const std::vector<TPreparedFile*>& files) {
  std::vector<TFileError> errors(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    auto& prepared = static_cast<TWindowsPrepared&>(*files[i]);
    if (!::FlushFileBuffers(windows::Handle(prepared.File)))
      errors[i] = Failure(::GetLastError(), TFileOperation::Flush, prepared.Path());
  }
  return errors;
}

TFileError TRealFileSystem::CommitReplacement(TPreparedFile& file) {
  auto& prepared = static_cast<TWindowsPrepared&>(file);
  prepared.File.Close();
  // The folder may have been swapped since the content was prepared.
  if (const TFileError error = CheckInBook(*fState, prepared.Path(), true, TFileOperation::Commit); error.Failed())
    return error;
  // Write-through stands in for the folder flush Windows does not have: the
  // new name is on disk before the run goes on to remove old MP3 names.
  if (!::MoveFileExW(windows::NativePath(prepared.Temp), windows::NativePath(prepared.Path()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Failure(::GetLastError(), TFileOperation::Commit, prepared.Path());
  prepared.Committed = true;
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // Named over already: attributes that do not come back lose nothing of
  // the content (see ReplaceFileAtomically).
  if (prepared.OldAttributes != INVALID_FILE_ATTRIBUTES && (prepared.OldAttributes & kKept) != 0)
    (void)::SetFileAttributesW(windows::NativePath(prepared.Path()), prepared.OldAttributes & kKept);
  return {};
}

// NTFS logs its changes to names itself; a folder cannot be flushed on
// its own.
TFileError TRealFileSystem::FlushDirectory(const String&) { return {}; }

TFileError TRealFileSystem::FlushCommitted(const std::vector<TPreparedFile*>&) { return {}; }

// ---------------------------------------------------------------------------

int SystemErrorCode(TErrorKind kind) {
  // ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers do not name.
  constexpr DWORD kDiskQuotaExceeded = 1295;
  switch (kind) {
    case TErrorKind::NotFound: return ERROR_FILE_NOT_FOUND;
    case TErrorKind::Exists: return ERROR_ALREADY_EXISTS;
    case TErrorKind::AccessDenied: return ERROR_ACCESS_DENIED;
    case TErrorKind::InvalidName: return ERROR_INVALID_NAME;
    case TErrorKind::IsDirectory: return ERROR_ACCESS_DENIED;
    case TErrorKind::NoSpace: return ERROR_DISK_FULL;
    case TErrorKind::QuotaExceeded: return kDiskQuotaExceeded;
    case TErrorKind::ReadOnly: return ERROR_WRITE_PROTECT;
    case TErrorKind::Busy: return ERROR_SHARING_VIOLATION;
    case TErrorKind::IoError: return ERROR_IO_DEVICE;
    case TErrorKind::NoHardLinks: return ERROR_INVALID_FUNCTION;
    case TErrorKind::CrossDevice: return ERROR_NOT_SAME_DEVICE;
    case TErrorKind::NotSupported: return ERROR_NOT_SUPPORTED;
    case TErrorKind::NotImplemented: return ERROR_CALL_NOT_IMPLEMENTED;
    case TErrorKind::OutsideBook: return ERROR_NOT_SAME_DEVICE;
    case TErrorKind::Locked: return ERROR_LOCK_VIOLATION;
  }
  return ERROR_IO_DEVICE;
}

}  // namespace trelmo
