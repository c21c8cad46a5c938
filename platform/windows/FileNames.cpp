// File-name comparison and file identity on Windows.
#include "platform/FileNames.h"

#include "platform/windows/WindowsFiles.h"

#include "platform/windows/Win32.h"

namespace trelmo {

// NTFS and FAT keep the letter case of a name but find it in any case, so
// "kapitel.mp3" and "KAPITEL.MP3" are one entry.
bool SameFileName(StringView a, StringView b) { return AnsiSameText(a, b); }

bool GetFileId(const String& path, TFileId& id) {
  TFileStatus status;
  if (!GetFileStatus(path, status)) return false;
  id = status.Id;
  return true;
}

bool GetFileStatus(const String& path, TFileStatus& status) {
  // No access rights asked for: the identity of a file open elsewhere, or
  // of a directory (backup semantics), can still be read.
  const HANDLE h = ::CreateFileW(windows::NativePath(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return false;
  status.Id.Device = info.dwVolumeSerialNumber;
  status.Id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.Regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  status.Permissions = info.dwFileAttributes;
  return true;
}

bool IsLinkUnsupportedError(int errorCode) {
  switch (static_cast<DWORD>(errorCode)) {
    case ERROR_INVALID_FUNCTION:       // FAT and exFAT volumes
    case ERROR_NOT_SUPPORTED:          // network shares
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_TOO_MANY_LINKS:         // NTFS allows 1023 names per file
    case ERROR_ACCESS_DENIED:          // shares that allow renames but not links
      return true;
    default:
      return false;
  }
}

}  // namespace trelmo
