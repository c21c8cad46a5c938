// File-name comparison and file identity on POSIX.
#include "platform/FileNames.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/posix/PosixFiles.h"

namespace trelmo {

// Compares names exactly, so names that differ only in case count as different, and turns stat
// results and errno values into the answers callers ask for.
bool SameFileName(StringView a, StringView b) { return a == b; }

namespace posix {

TFileStatus StatusOf(const struct stat& st) {
  TFileStatus status;
  status.Id.Device = static_cast<uint64_t>(st.st_dev);
  status.Id.Inode = static_cast<uint64_t>(st.st_ino);
  status.Regular = S_ISREG(st.st_mode);
  // Keeps all of st_mode, file type bits included; mask with 07777 before a chmod.
  status.Permissions = static_cast<uint32_t>(st.st_mode);
  status.Links = static_cast<uint32_t>(st.st_nlink);
  return status;
}

}  // namespace posix

bool IsWriteProtected(const TFileStatus& status) { return (status.Permissions & S_IWUSR) == 0; }

bool IsLinkUnsupportedError(int errorCode) {
  switch (errorCode) {
    case EPERM:
    case EXDEV:
    case ENOSYS:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // On Linux both names have one value, and a duplicate case label would not compile.
    case EOPNOTSUPP:
#endif
      return true;
    default:
      return false;
  }
}

bool IsNameTooLongError(int errorCode) { return errorCode == ENAMETOOLONG; }

String NameTooLongProblem(StringView name) {
  // Counts UTF-8 bytes, not characters: 200 times "ä" gives 400.
  return Format(u"ist mit %s Bytes zu lang für einen Dateinamen auf diesem Datenträger (höchstens 255)",
                {IntToStr(static_cast<int64_t>(ToUtf8(name).size()))});
}

}  // namespace trelmo
