// What every file system shares: identity from status, the count over a
// listing, and the process's default one.
#include "platform/FileSystem.h"

namespace trelmo {

bool TFileSystem::GetFileId(const String& path, TFileId& id) {
  TFileStatus status;
  if (!GetFileStatus(path, status)) return false;
  id = status.Id;
  return true;
}

bool TFileSystem::SameFile(const String& a, const String& b) {
  TFileId ia, ib;
  return GetFileId(a, ia) && GetFileId(b, ib) && ia == ib;
}

int TFileSystem::CountFilesWithExtension(const String& directory, StringView extension) {
  int count = 0;
  for (const String& name : ListFiles(directory)) {
    if (name.size() >= extension.size() &&
        AnsiSameText(StringView(name).substr(name.size() - extension.size()), extension))
      ++count;
  }
  return count;
}

TFileSystem& DefaultFileSystem() {
  static TRealFileSystem fileSystem;
  return fileSystem;
}

}  // namespace trelmo
