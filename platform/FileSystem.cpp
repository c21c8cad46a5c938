// What every file system shares: identity from status, the count over a
// listing, and the process's default one.
#include "platform/FileSystem.h"

namespace trelmo {

// Builds the shared parts of a file system on a few virtual calls. Identity questions go through
// GetFileStatus, the listings and the extension count through ListEntries, while NormalPath works
// on the text of a path alone. The default safe replace only keeps the bytes in PrepareReplacement
// and does the real work in CommitReplacement, so the default flush steps report success without
// doing anything.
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

std::vector<String> TFileSystem::ListFiles(const String& directory) {
  std::vector<String> names;
  for (TListedEntry& entry : ListEntries(directory))
    if (!entry.Folder) names.push_back(std::move(entry.Name));
  return names;
}

std::vector<String> TFileSystem::ListSymbolicLinks(const String& directory) {
  std::vector<String> names;
  for (TListedEntry& entry : ListEntries(directory))
    if (entry.Link) names.push_back(std::move(entry.Name));
  return names;
}

int TFileSystem::CountFilesWithExtension(const String& directory, StringView extension) {
  int count = 0;
  for (const String& name : ListFiles(directory)) {
    // The size test comes first, as the subtraction would wrap for a name shorter than the
    // extension.
    if (name.size() >= extension.size() &&
        AnsiSameText(StringView(name).substr(name.size() - extension.size()), extension))
      ++count;
  }
  return count;
}

TNormalPath NormalPath(StringView path) {
  TNormalPath normal;
  normal.Rooted = !path.empty() && IsPathDelimiter(path.front());
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsPathDelimiter(path[end])) ++end;
    const StringView segment = path.substr(start, end - start);
    std::vector<StringView>& kept = normal.Segments;
    if (segment == u"..") {
      // A kept ".." is not taken back by another: "a/../../../b" removes "a", then keeps two,
      // giving "..", "..", "b".
      if (!kept.empty() && kept.back() != u"..")
        kept.pop_back();
      else
        kept.push_back(segment);
    } else if (!segment.empty() && segment != u".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  return normal;
}

namespace {

// What a file system without a way of its own keeps of a prepared content.
class TKeptContent final : public TFileSystem::TPreparedFile {
 public:
  // Copies the bytes, since the view handed in need not outlive the prepare call.
  TKeptContent(const String& path, std::string_view bytes) : TPreparedFile(path), Bytes(bytes) {}
  std::string Bytes;
};

}  // namespace

std::unique_ptr<TFileSystem::TPreparedFile> TFileSystem::PrepareReplacement(const String& path,
                                                                            std::string_view bytes) {
  return std::make_unique<TKeptContent>(path, bytes);
}

std::vector<TFileError> TFileSystem::FlushPrepared(const std::vector<TPreparedFile*>& files) {
  return std::vector<TFileError>(files.size());
}

TFileError TFileSystem::CommitReplacement(TPreparedFile& file) {
  // Accepts only what the default PrepareReplacement made; another kind raises std::bad_cast, so a
  // class that prepares its own kind must override this as well.
  auto& kept = dynamic_cast<TKeptContent&>(file);
  try {
    ReplaceFileAtomically(kept.Path(), kept.Bytes);
  } catch (const Exception& e) {
    TFileError error = e.Reason();
    // Code 0 would read as success, so an exception without a file reason is reported as an I/O
    // error.
    if (!error.Failed()) error = {SystemErrorCode(TErrorKind::IoError), TFileOperation::Replace, kept.Path()};
    return error;
  }
  return {};
}

TFileError TFileSystem::FlushDirectory(const String&) { return {}; }

TFileError TFileSystem::FlushCommitted(const std::vector<TPreparedFile*>&) { return {}; }

TFileSystem& DefaultFileSystem() {
  // Constructed on the first call and shared by later ones.
  static TRealFileSystem fileSystem;
  return fileSystem;
}

}  // namespace trelmo
