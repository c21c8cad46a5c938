// Many files replaced whole with a constant number of flushes, whatever
// their number: each new content is written where no one sees it, all of
// them go to the disk together, each is then named over its file, and the
// folders are flushed once. A stop on the way leaves every file with its
// old bytes or its new ones; what was only prepared is gone (or, on a
// volume without unnamed files, a temporary file the next start removes).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

class TReplaceBatch {
 public:
  // Told once for each file added, when its replace has ended: Code 0 when
  // the new bytes are in place, else why they are not (the file is whole
  // then, with its old bytes).
  using TDone = std::function<void(size_t Tag, const TFileError& Error)>;

  TReplaceBatch(TFileSystem& Files, TDone Done) : fFiles(Files), fDone(std::move(Done)) {}
  TReplaceBatch(const TReplaceBatch&) = delete;
  TReplaceBatch& operator=(const TReplaceBatch&) = delete;
  // What was added and not committed is dropped: those files keep their
  // old bytes.
  ~TReplaceBatch() = default;

  // Prepares `Bytes` as the new content of `Path`; `Tag` comes back with
  // its outcome. Raises as TFileSystem::PrepareReplacement, the file
  // unchanged. A preparation that fails while other files wait (a volume
  // that their copies filled) is tried once more after those are
  // committed.
  void Add(const String& Path, std::string_view Bytes, size_t Tag);
  // True when `Path` waits for its commit: whoever wants to read it as it
  // will be, or replace it once more, commits first.
  bool Holds(const String& Path) const;
  // Flushes what was added, names each file, flushes their folders, and
  // tells each outcome. Nothing waits afterwards.
  void Commit();

 private:
  struct TPending {
    std::unique_ptr<TFileSystem::TPreparedFile> File;
    size_t Tag;
  };
  TFileSystem& fFiles;
  TDone fDone;
  std::vector<TPending> fPending;
  // Their paths: the undo asks before every file it puts back.
  std::unordered_set<String> fPaths;
};

}  // namespace trelmo
