// File-name comparison and file identity on POSIX.
#include "platform/FileNames.h"

#include <sys/stat.h>

#include <cerrno>

namespace trelmo {

bool SameFileName(StringView a, StringView b) { return a == b; }

bool GetFileId(const String& path, TFileId& id) {
  struct stat st;
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return false;
  id.Device = static_cast<uint64_t>(st.st_dev);
  id.Inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool IsLinkUnsupportedError(int errorCode) {
  switch (errorCode) {
    case EPERM:
    case EXDEV:
    case ENOSYS:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace trelmo
