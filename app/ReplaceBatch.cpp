#include "app/ReplaceBatch.h"

#include <utility>

#include "platform/Exceptions.h"

namespace trelmo {

void TReplaceBatch::Add(const String& Path, std::string_view Bytes, size_t Tag) {
  std::unique_ptr<TFileSystem::TPreparedFile> prepared;
  try {
    prepared = fFiles.PrepareReplacement(Path, Bytes);
  } catch (const Exception&) {
    if (fPending.empty()) throw;
    Commit();
    prepared = fFiles.PrepareReplacement(Path, Bytes);
  }
  fPending.push_back({std::move(prepared), Tag});
  fPaths.insert(Path);
}

bool TReplaceBatch::Holds(const String& Path) const { return fPaths.count(Path) != 0; }

void TReplaceBatch::Commit() {
  if (fPending.empty()) return;
  // Taken out first: a Done that adds again starts a batch of its own.
  std::vector<TPending> pending = std::move(fPending);
  fPending.clear();
  fPaths.clear();
  std::vector<TFileSystem::TPreparedFile*> files;
  for (const TPending& p : pending) files.push_back(p.File.get());
  const std::vector<TFileError> flushed = fFiles.FlushPrepared(files);
  std::vector<TFileError> errors(pending.size());
  std::vector<TFileSystem::TPreparedFile*> committed;
  for (size_t i = 0; i < pending.size(); ++i) {
    // A content that is not surely on the disk must not take the name:
    // a crash could leave the file empty under it.
    errors[i] = flushed[i].Failed() ? flushed[i] : fFiles.CommitReplacement(*pending[i].File);
    if (!errors[i].Failed()) committed.push_back(pending[i].File.get());
  }
  // The new names stand; a folder flush that fails leaves them only less
  // sure on the disk, as after any rename.
  if (!committed.empty()) (void)fFiles.FlushCommitted(committed);
  for (size_t i = 0; i < pending.size(); ++i) fDone(pending[i].Tag, errors[i]);
}

}  // namespace trelmo
