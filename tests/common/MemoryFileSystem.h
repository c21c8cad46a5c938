// A file system in memory for the tests: paths to bytes, file identities,
// hard links, permission bits, FIFO-like entries that are no regular files,
// unreadable files, and a mode without hard links (as on FAT). It follows
// the platform's naming rules (delimiters, letter case), so the renamer
// behaves on it as on the real volume, and it needs nothing from the
// system, so the tests that use it run on Windows too.
#pragma once

#include <cstdint>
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
  enum class TKind { File, Directory, Special };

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
  // The file stays, but every read of it fails as without read permission.
  void MakeUnreadable(const String& path) { Find(path)->Unreadable = true; }
  // Hard links fail as on a volume that has none; renames still work.
  void SetHardLinks(bool supported) { fHardLinks = supported; }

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

  bool FileExists(const String& path) override { return Is(path, TKind::File); }
  bool DirectoryExists(const String& path) override { return Is(path, TKind::Directory); }
  bool PathExists(const String& path) override { return Find(path) != nullptr; }
  bool GetFileStatus(const String& path, TFileStatus& status) override {
    const auto node = Find(path);
    if (!node) return false;
    status = StatusOf(*node);
    return true;
  }
  std::vector<String> ListFiles(const String& directory) override {
    std::vector<String> names;
    const String parent = Key(directory);
    for (const auto& [key, entry] : fEntries)
      if (entry.Node->Kind != TKind::Directory && Key(ExtractFilePath(entry.Path)) == parent)
        names.push_back(ExtractFileName(entry.Path));
    return names;
  }
  std::string ReadFileBytes(const String& path) override {
    const auto node = Find(path);
    if (!node) RaiseOpenError(Failure(TErrorKind::NotFound, TFileOperation::Read, path));
    if (node->Kind == TKind::Directory) RaiseOpenError(Failure(TErrorKind::IsDirectory, TFileOperation::Read, path));
    if (node->Kind == TKind::Special) RaiseNotRegularError(Failure(TErrorKind::InvalidName, TFileOperation::Read, path));
    if (node->Unreadable) RaiseOpenError(Failure(TErrorKind::AccessDenied, TFileOperation::Read, path));
    return node->Bytes;
  }
  TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) override {
    const auto node = Find(path);
    if (!node) return TFileRead::Missing;
    status = StatusOf(*node);
    if (node->Kind != TKind::File) return TFileRead::NotRegular;
    if (node->Unreadable) return TFileRead::Unreadable;
    bytes = node->Bytes;
    return TFileRead::Read;
  }
  TFileError SetFileAttributes(const String& path, uint32_t attributes, const TFileStatus*) override {
    const auto node = Find(path);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::SetAttributes, path);
    // As on POSIX: read-only takes the write bits away, anything else gives
    // the owner write permission.
    node->Permissions = (attributes & 1u) ? (node->Permissions & ~0222u) : (node->Permissions | 0200u);
    return {};
  }
  void WriteFileBytes(const String& path, std::string_view bytes) override {
    if (const TFileError error = CheckNewFile(path, TFileOperation::Write); error.Failed()) RaiseCreateError(error);
    auto node = Find(path);
    if (!node) {
      node = NewNode(TKind::File);
      Put(path, node);
    }
    node->Bytes.assign(bytes);
  }
  // A new file under the name, as the real one makes (a new identity); a
  // hard link to the old file keeps the old content, as on the disk.
  void ReplaceFileAtomically(const String& path, std::string_view bytes) override {
    if (const TFileError error = CheckNewFile(path, TFileOperation::Replace); error.Failed()) RaiseCreateError(error);
    auto node = NewNode(TKind::File);
    node->Bytes.assign(bytes);
    if (const auto old = Find(path)) node->Permissions = old->Permissions;
    Put(path, node);
  }
  TFileError CreateHardLink(const String& existing, const String& newName) override {
    if (!IsValidFileName(ExtractFileName(newName))) return Failure(TErrorKind::InvalidName, TFileOperation::Link, newName);
    if (!fHardLinks) return Failure(TErrorKind::NoHardLinks, TFileOperation::Link, newName);
    const auto node = Find(existing);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::Link, existing);
    if (Find(newName)) return Failure(TErrorKind::Exists, TFileOperation::Link, newName);
    Put(newName, node);
    return {};
  }
  TFileError MoveFile(const String& existing, const String& newName) override {
    if (!IsValidFileName(ExtractFileName(newName))) return Failure(TErrorKind::InvalidName, TFileOperation::Move, newName);
    const auto node = Find(existing);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::Move, existing);
    // The same entry in other letter case (where case is ignored) is a
    // rename of its spelling, not a collision.
    if (Find(newName) && Key(newName) != Key(existing)) return Failure(TErrorKind::Exists, TFileOperation::Move, newName);
    fEntries.erase(Key(existing));
    Put(newName, node);
    return {};
  }
  TFileError DeleteFile(const String& path) override {
    const auto node = Find(path);
    if (!node) return Failure(TErrorKind::NotFound, TFileOperation::Delete, path);
    if (node->Kind == TKind::Directory) return Failure(TErrorKind::AccessDenied, TFileOperation::Delete, path);
    fEntries.erase(Key(path));
    return {};
  }

 private:
  struct TNode {
    TKind Kind = TKind::File;
    uint64_t Inode = 0;
    std::string Bytes;
    uint32_t Permissions = 0100644;
    bool Unreadable = false;
  };
  struct TEntry {
    String Path;  // as spelled when the name was given
    std::shared_ptr<TNode> Node;
  };

  static TFileError Failure(TErrorKind kind, TFileOperation operation, const String& path) {
    return {SystemErrorCode(kind), operation, path};
  }

  // The path the way the platform finds it: "." segments and doubled
  // delimiters do not count, ".." climbs, and letter case counts only
  // where the platform's file names tell it apart.
  static String Key(const String& path) {
    std::vector<String> segments;
    String segment;
    auto flush = [&] {
      if (segment == u"..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != u".") {
        segments.push_back(segment);
      }
      segment.clear();
    };
    for (char16_t c : path) {
      if (IsPathDelimiter(c))
        flush();
      else
        segment += c;
    }
    flush();
    String key;
    for (const String& s : segments) {
      if (!key.empty()) key += u'/';
      key += SameFileName(u"a", u"A") ? AnsiUpperCase(s) : s;
    }
    return key;
  }

  std::shared_ptr<TNode> NewNode(TKind kind) {
    auto node = std::make_shared<TNode>();
    node->Kind = kind;
    node->Inode = ++fLastInode;
    if (kind == TKind::Directory) node->Permissions = 040755;
    if (kind == TKind::Special) node->Permissions = 010644;
    return node;
  }
  void Put(const String& path, std::shared_ptr<TNode> node) { fEntries[Key(path)] = TEntry{path, std::move(node)}; }
  std::shared_ptr<TNode> Find(const String& path) const {
    const auto found = fEntries.find(Key(path));
    return found == fEntries.end() ? nullptr : found->second.Node;
  }
  bool Is(const String& path, TKind kind) const {
    const auto node = Find(path);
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
    const String parent = ExtractFilePath(path);
    if (!Key(parent).empty() && !Is(parent, TKind::Directory))
      return Failure(TErrorKind::NotFound, operation, path);
    const auto node = Find(path);
    if (node && node->Kind == TKind::Directory) return Failure(TErrorKind::IsDirectory, operation, path);
    return {};
  }

  std::map<String, TEntry> fEntries;
  uint64_t fLastInode = 0;
  bool fHardLinks = true;
};

}  // namespace trelmo::test
