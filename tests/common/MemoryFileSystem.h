// A file system in memory for the tests: paths to bytes, file identities,
// hard links, symbolic links (to files and folders, followed as the system
// follows them), permission bits, FIFO-like entries that are no regular
// files, unreadable files, a mode without hard links (as on FAT), and the
// confinement to a book folder. It follows
// the platform's naming rules (delimiters, letter case), so the renamer
// behaves on it as on the real volume, and it needs nothing from the
// system, so the tests that use it run on Windows too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo::test {

class TMemoryFileSystem final : public TFileSystem {
 public:
  enum class TKind { File, Directory, Special, Link };

  // --- Setting up and looking, for the test itself --------------------------

  void AddFile(const String& path, std::string bytes, uint32_t permissions = 0100644) {
    auto node = NewNode(TKind::File);
    node->Bytes = std::move(bytes);
    node->Permissions = permissions;
    Put(path, node);
  }
  void AddFile(const std::string& path, std::string bytes) { AddFile(FromUtf8(path), std::move(bytes)); }
  void AddDirectory(const String& path) { Put(path, NewNode(TKind::Directory)); }
  // Something that exists but is no regular file (a FIFO, a device).
  void AddSpecial(const String& path) { Put(path, NewNode(TKind::Special)); }
  // A symbolic link at `path` to `target`: relative to the link's folder,
  // or from the root when it starts with a delimiter.
  void AddLink(const String& path, const String& target) {
    auto node = NewNode(TKind::Link);
    node->Target = target;
    Put(path, node);
  }
  // Takes the entry at `path` away (a folder with everything in it).
  void Remove(const String& path) {
    const String key = Resolve(path, false);
    for (auto it = fEntries.begin(); it != fEntries.end();)
      it = (it->first == key || Inside(it->first, key)) ? fEntries.erase(it) : std::next(it);
  }
  // The file stays, but every read of it fails as without read permission.
  void MakeUnreadable(const String& path) { Find(path)->Unreadable = true; }
  // Hard links fail as on a volume that has none; renames still work.
  void SetHardLinks(bool supported) { fHardLinks = supported; }
  // Another process holds the lock of the folder `directory` (as the
  // book is named: "" or ending in a delimiter) until ReleaseLock.
  void HoldLock(const String& directory) { fLockedElsewhere.insert(Resolve(directory, true)); }
  void ReleaseLock(const String& directory) { fLockedElsewhere.erase(Resolve(directory, true)); }
  // Whether this file system holds the lock of its open book.
  bool BookLocked() const { return fBookLocked; }

  bool Has(const String& path) const { return Find(path) != nullptr; }
  // The bytes of a regular file; "" for anything else.
  std::string Bytes(const String& path) const {
    const auto node = Find(path);
    return node ? node->Bytes : std::string();
  }
  std::string Bytes(const std::string& path) const { return Bytes(FromUtf8(path)); }
  uint64_t Inode(const String& path) const {
    const auto node = Find(path);
    return node ? node->Inode : 0;
  }
  uint32_t Permissions(const String& path) const { return Find(path)->Permissions; }
  // Every regular file under its path as spelled when it got the name.
  std::map<String, std::string> Files() const {
    std::map<String, std::string> files;
    for (const auto& [key, entry] : fEntries)
      if (entry.Node->Kind == TKind::File) files[entry.Path] = entry.Node->Bytes;
    return files;
  }

  // --- The file system ------------------------------------------------------

  [[nodiscard]] TFileError OpenBook(const String& directory) override {
    const auto node = Find(directory);
    if (!Key(directory).empty() && (!node || node->Kind != TKind::Directory))
      return Failure(TErrorKind::NotFound, TFileOperation::Status, directory);
    fBookOpen = true;
    fBookPrefix = directory;
    fBookKey = Resolve(directory, true);
    return {};
  }
  void CloseBook() override {
    fBookOpen = false;
    fBookLocked = false;
  }
  [[nodiscard]] TFileError LockBook() override {
    if (!fBookOpen) return Failure(TErrorKind::NotFound, TFileOperation::Lock, String());
    if (fLockedElsewhere.count(fBookKey) != 0) return Failure(TErrorKind::Locked, TFileOperation::Lock, fBookPrefix);
    fBookLocked = true;
    return {};
  }

  [[nodiscard]] bool FileExists(const String& path) override { return Is(path, TKind::File); }
  [[nodiscard]] bool DirectoryExists(const String& path) override { return Is(path, TKind::Directory); }
  [[nodiscard]] bool PathExists(const String& path) override { return Look(path, TFileOperation::Status) != nullptr; }
  [[nodiscard]] bool GetFileStatus(const String& path, TFileStatus& status) override {
    const auto node = Look(path, TFileOperation::Status);
    if (!node) return false;
    status = StatusOf(*node);
    return true;
  }
  [[nodiscard]] std::vector<TListedEntry> ListEntries(const String& directory) override {
    std::vector<TListedEntry> entries;
    const auto folder = Look(directory, TFileOperation::List);
    if (!Key(directory).empty() && (!folder || folder->Kind != TKind::Directory)) return entries;
    const String parent = Resolve(directory, true);
    for (const auto& [key, entry] : fEntries) {
      if (Parent(key) != parent) continue;
      TListedEntry listed;
      listed.Name = ExtractFileName(entry.Path);
      const auto node = At(Resolve(key, true));
      listed.Folder = node && node->Kind == TKind::Directory;
      listed.Link = entry.Node->Kind == TKind::Link;
      entries.push_back(std::move(listed));
    }
    return entries;
  }
  [[nodiscard]] std::string ReadFileBytes(const String& path) override {
    const auto node = Look(path, TFileOperation::Read);
    if (!node) RaiseOpenError(LastError());
    if (node->Kind == TKind::Directory) RaiseOpenError(Failure(TErrorKind::IsDirectory, TFileOperation::Read, path));
    if (node->Kind == TKind::Special) RaiseNotRegularError(Failure(TErrorKind::InvalidName, TFileOperation::Read, path));
    if (node->Unreadable) RaiseOpenError(Failure(TErrorKind::AccessDenied, TFileOperation::Read, path));
    return node->Bytes;
  }
  [[nodiscard]] TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) override {
    const auto node = Look(path, TFileOperation::Read);
    if (!node) return LastError().OutsideBook ? TFileRead::OutsideBook : TFileRead::Missing;
    status = StatusOf(*node);
    if (node->Kind != TKind::File) return TFileRead::NotRegular;
    if (node->Unreadable) {
      SetLastError(Failure(TErrorKind::AccessDenied, TFileOperation::Read, path));
      return TFileRead::Unreadable;
    }
    bytes = node->Bytes;
    return TFileRead::Read;
  }
  // The name itself, never what a link leads to.
  [[nodiscard]] TFileRead ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status,
                                      std::string& bytes) override {
    if (!Confined(path, false)) {
      SetLastError(Failure(TErrorKind::OutsideBook, TFileOperation::Read, path));
      return TFileRead::OutsideBook;
    }
    const auto node = FindEntry(path);
    if (!node) {
      SetLastError(Failure(TErrorKind::NotFound, TFileOperation::Read, path));
      return TFileRead::Missing;
    }
    SetLastError({});
    status = StatusOf(*node);
    if (node->Kind == TKind::Link) return TFileRead::Link;
    if (node->Kind != TKind::File) return TFileRead::NotRegular;
    if (node->Bytes.size() > limit) return TFileRead::TooLarge;
    if (node->Unreadable) {
      SetLastError(Failure(TErrorKind::AccessDenied, TFileOperation::Read, path));
      return TFileRead::Unreadable;
    }
    bytes = node->Bytes;
    return TFileRead::Read;
  }
  [[nodiscard]] TFileError SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus*) override {
    const auto node = Look(path, TFileOperation::SetAttributes);
    if (!node) return LastError();
    // As on POSIX: read-only takes the owner's write permission away,
    // anything else gives it.
    node->Permissions = (attributes & 1u) ? (node->Permissions & ~0200u) : (node->Permissions | 0200u);
    return {};
  }
  void WriteFileBytes(const String& path, std::string_view bytes) override {
    if (const TFileError error = CheckNewFile(path, TFileOperation::Write); error.Failed()) RaiseCreateError(error);
    auto node = Find(path);
    if (!node) {
      node = NewNode(TKind::File);
      PutFollowing(path, node);
    }
    node->Bytes.assign(bytes);
  }
  // A new file under the name, as the real one makes (a new identity); a
  // hard link to the old file keeps the old content, as on the disk. A
  // symbolic link is followed and stays.
  void ReplaceFileAtomically(const String& path, std::string_view bytes) override {
    if (const TFileError error = CheckNewFile(path, TFileOperation::Replace); error.Failed()) RaiseCreateError(error);
    auto node = NewNode(TKind::File);
    node->Bytes.assign(bytes);
    if (const auto old = Find(path)) node->Permissions = old->Permissions;
    PutFollowing(path, node);
  }
  [[nodiscard]] TFileError CreateHardLink(const String& existing, const String& newName) override {
    if (!IsValidFileName(ExtractFileName(newName))) return Failure(TErrorKind::InvalidName, TFileOperation::Link, newName);
    if (const TFileError error = CheckPlace(existing, TFileOperation::Link); error.Failed()) return error;
    if (const TFileError error = CheckPlace(newName, TFileOperation::Link); error.Failed()) return error;
    if (!fHardLinks) return Failure(TErrorKind::NoHardLinks, TFileOperation::Link, newName);
    const auto node = FindEntry(existing);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::Link, existing);
    if (FindEntry(newName)) return Failure(TErrorKind::Exists, TFileOperation::Link, newName);
    Put(newName, node);
    return {};
  }
  [[nodiscard]] TFileError MoveFile(const String& existing, const String& newName) override {
    if (!IsValidFileName(ExtractFileName(newName))) return Failure(TErrorKind::InvalidName, TFileOperation::Move, newName);
    if (const TFileError error = CheckPlace(existing, TFileOperation::Move); error.Failed()) return error;
    if (const TFileError error = CheckPlace(newName, TFileOperation::Move); error.Failed()) return error;
    const auto node = FindEntry(existing);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::Move, existing);
    // The same entry in other letter case (where case is ignored) is a
    // rename of its spelling, not a collision.
    if (FindEntry(newName) && Resolve(newName, false) != Resolve(existing, false))
      return Failure(TErrorKind::Exists, TFileOperation::Move, newName);
    fEntries.erase(Resolve(existing, false));
    Put(newName, node);
    return {};
  }
  [[nodiscard]] TFileError DeleteFile(const String& path) override {
    if (const TFileError error = CheckPlace(path, TFileOperation::Delete); error.Failed()) return error;
    const auto node = FindEntry(path);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::Delete, path);
    if (node->Kind == TKind::Directory) return Failure(TErrorKind::AccessDenied, TFileOperation::Delete, path);
    fEntries.erase(Resolve(path, false));
    return {};
  }

 private:
  struct TNode {
    TKind Kind = TKind::File;
    uint64_t Inode = 0;
    std::string Bytes;
    uint32_t Permissions = 0100644;
    bool Unreadable = false;
    String Target;  // of a link
  };
  struct TEntry {
    String Path;  // as spelled when the name was given
    std::shared_ptr<TNode> Node;
  };

  static TFileError Failure(TErrorKind kind, TFileOperation operation, const String& path) {
    TFileError error{SystemErrorCode(kind), operation, path};
    error.OutsideBook = kind == TErrorKind::OutsideBook;
    return error;
  }

  // The segments of a path as the platform finds them: "." segments and
  // doubled delimiters do not count, and letter case counts only where the
  // platform's file names tell it apart.
  static std::vector<String> Segments(const String& path) {
    std::vector<String> segments;
    String segment;
    auto flush = [&] {
      if (!segment.empty() && segment != u".")
        segments.push_back(SameFileName(u"a", u"A") && segment != u".." ? AnsiUpperCase(segment) : segment);
      segment.clear();
    };
    for (char16_t c : path) {
      if (IsPathDelimiter(c))
        flush();
      else
        segment += c;
    }
    flush();
    return segments;
  }
  static String Join(const std::vector<String>& segments) {
    String key;
    for (const String& s : segments) {
      if (!key.empty()) key += u'/';
      key += s;
    }
    return key;
  }
  // The path with ".." taken lexically, no link followed.
  static String Key(const String& path) {
    std::vector<String> out;
    for (const String& s : Segments(path)) {
      if (s == u"..") {
        if (!out.empty()) out.pop_back();
      } else {
        out.push_back(s);
      }
    }
    return Join(out);
  }
  static String Parent(const String& key) {
    const size_t slash = key.rfind(u'/');
    return slash == String::npos ? String() : key.substr(0, slash);
  }
  static bool Inside(const String& key, const String& folder) {
    return folder.empty() || key == folder ||
           (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 && key[folder.size()] == u'/');
  }

  // The entry a path leads to, every link on the way followed (the last
  // one only when `followLast`): ".." climbs from where a link led, as on
  // the disk. A loop ends in a key no entry has.
  String Resolve(const String& path, bool followLast) const {
    std::vector<String> pending = Segments(path);
    std::reverse(pending.begin(), pending.end());
    std::vector<String> done;
    int hops = 0;
    while (!pending.empty()) {
      const String segment = pending.back();
      pending.pop_back();
      if (segment == u"..") {
        if (!done.empty()) done.pop_back();
        continue;
      }
      done.push_back(segment);
      if (pending.empty() && !followLast) break;
      const auto found = fEntries.find(Join(done));
      if (found == fEntries.end() || found->second.Node->Kind != TKind::Link) continue;
      if (++hops > 40) return u"//loop";
      const String& target = found->second.Node->Target;
      done.pop_back();
      if (!target.empty() && IsPathDelimiter(target.front())) done.clear();
      std::vector<String> more = Segments(target);
      for (auto it = more.rbegin(); it != more.rend(); ++it) pending.push_back(*it);
    }
    return Join(done);
  }

  std::shared_ptr<TNode> NewNode(TKind kind) {
    auto node = std::make_shared<TNode>();
    node->Kind = kind;
    node->Inode = ++fLastInode;
    if (kind == TKind::Directory) node->Permissions = 040755;
    if (kind == TKind::Special) node->Permissions = 010644;
    if (kind == TKind::Link) node->Permissions = 0120777;
    return node;
  }
  // The name itself (a link stays a link), or what it leads to.
  void Put(const String& path, std::shared_ptr<TNode> node) {
    fEntries[Resolve(path, false)] = TEntry{path, std::move(node)};
  }
  // A name reached through a link keeps the spelling it was given.
  void PutFollowing(const String& path, std::shared_ptr<TNode> node) {
    const String key = Resolve(path, true);
    const auto found = fEntries.find(key);
    fEntries[key] = TEntry{found != fEntries.end() ? found->second.Path : path, std::move(node)};
  }
  std::shared_ptr<TNode> At(const String& key) const {
    const auto found = fEntries.find(key);
    return found == fEntries.end() || found->second.Node->Kind == TKind::Link ? nullptr : found->second.Node;
  }
  // What the path leads to (never a link).
  std::shared_ptr<TNode> Find(const String& path) const { return At(Resolve(path, true)); }
  // The entry of the name itself.
  std::shared_ptr<TNode> FindEntry(const String& path) const {
    const auto found = fEntries.find(Resolve(path, false));
    return found == fEntries.end() ? nullptr : found->second.Node;
  }

  // Outside a book everything counts; inside, the path must start with
  // the book's spelling and lead to something beneath it.
  bool Confined(const String& path, bool followLast) const {
    if (!fBookOpen) return true;
    if (path.compare(0, fBookPrefix.size(), fBookPrefix) != 0) return false;
    const String key = Resolve(path, followLast);
    return Inside(followLast ? key : Parent(key), fBookKey) && (followLast || key != fBookKey);
  }
  // Find with the book's confinement and the reason of a failure.
  std::shared_ptr<TNode> Look(const String& path, TFileOperation operation) {
    if (!Confined(path, true)) {
      SetLastError(Failure(TErrorKind::OutsideBook, operation, path));
      return nullptr;
    }
    const auto node = Find(path);
    SetLastError(node ? TFileError() : Failure(TErrorKind::NotFound, operation, path));
    return node;
  }
  // A name a link, rename or removal acts on must have its folder in the book.
  TFileError CheckPlace(const String& path, TFileOperation operation) const {
    if (!Confined(path, false)) return Failure(TErrorKind::OutsideBook, operation, path);
    return {};
  }
  bool Is(const String& path, TKind kind) {
    const auto node = Look(path, TFileOperation::Status);
    return node && node->Kind == kind;
  }
  TFileStatus StatusOf(const TNode& node) const {
    TFileStatus status;
    status.Id.Device = 1;
    status.Id.Inode = node.Inode;
    status.Regular = node.Kind == TKind::File;
    status.Permissions = node.Permissions;
    return status;
  }
  // A file can be made at `path` when its directory exists and the name
  // is no directory.
  TFileError CheckNewFile(const String& path, TFileOperation operation) const {
    if (!Confined(path, true)) return Failure(TErrorKind::OutsideBook, operation, path);
    const String parent = Parent(Resolve(path, true));
    if (!parent.empty()) {
      const auto folder = At(parent);
      if (!folder || folder->Kind != TKind::Directory) return Failure(TErrorKind::NotFound, operation, path);
    }
    const auto node = Find(path);
    if (node && node->Kind == TKind::Directory) return Failure(TErrorKind::IsDirectory, operation, path);
    return {};
  }

  std::map<String, TEntry> fEntries;
  uint64_t fLastInode = 0;
  bool fHardLinks = true;
  bool fBookOpen = false;
  bool fBookLocked = false;
  String fBookPrefix;
  String fBookKey;
  std::set<String> fLockedElsewhere;
};

}  // namespace trelmo::test
