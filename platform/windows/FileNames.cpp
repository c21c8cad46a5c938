// File-name comparison and file identity on Windows.
#include "platform/FileNames.h"

#include "platform/FileSystem.h"
#include "platform/windows/WindowsFiles.h"

#include "platform/windows/Win32.h"

namespace trelmo {

// NTFS and FAT keep the letter case of a name but find it in any case, so
// "kapitel.mp3" and "KAPITEL.MP3" are one entry.
bool SameFileName(StringView a, StringView b) { return AnsiSameText(a, b); }

bool IsWriteProtected(const TFileStatus& status) { return (status.Permissions & FILE_ATTRIBUTE_READONLY) != 0; }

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

bool IsNameTooLongError(int errorCode) {
  return static_cast<DWORD>(errorCode) == ERROR_FILENAME_EXCED_RANGE;
}

// The name itself is at most 255 units (IsValidFileName): the path it
// makes with the folder is what is too long.
String NameTooLongProblem(StringView) { return u"ist mit dem Pfad des Ordners zu lang für diesen Datenträger"; }

}  // namespace trelmo
