// A file system around any other one that makes chosen calls fail, or
// stops the process there: a fault names the operation, the path (any of
// the call's paths; empty for every path) and which matching call it hits.
// Only calls that reach the file system count, so a read the program saves
// by keeping bytes is no call and hits no fault. Every call is logged, and
// a hook may run before each (to change the files between two calls).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo::test {

struct TFault {
  // None: every operation counts.
  TFileOperation Operation = TFileOperation::None;
  // Compared with the paths of a call as the program spells them.
  String Path;
  // 1 for the first matching call, 2 for the second...; kEveryCall for
  // all of them (a medium that refuses every write).
  int64_t Occurrence = 1;
  static constexpr int64_t kEveryCall = -1;
  // The system error code to fail with; 0 stops the process instead (see
  // TFaultFileSystem::SetStop).
  int Code = 0;
};

struct TFileCall {
  TFileOperation Operation;
  String Path;
};

class TFaultFileSystem final : public TFileSystem {
 public:
  explicit TFaultFileSystem(TFileSystem& base, std::vector<TFault> faults = {})
      : fBase(base), fFaults(std::move(faults)), fSeen(fFaults.size(), 0) {}

  void Add(TFault fault) {
    fFaults.push_back(std::move(fault));
    fSeen.push_back(0);
  }
  // What a fault with Code 0 does: ends the process as a power cut would
  // (the kill tests pass a SIGKILL; no clean-up may run). `after` makes it
  // stop once the call has been made instead of before.
  void SetStop(std::function<void()> stop, bool after = false) {
    fStop = std::move(stop);
    fStopAfter = after;
  }

  // Runs before every call is made (after it is logged), with the call.
  void SetBefore(std::function<void(const TFileCall&)> before) { fBefore = std::move(before); }

  const std::vector<TFileCall>& Calls() const { return fCalls; }
  int64_t CallCount(TFileOperation operation) const {
    int64_t n = 0;
    for (const TFileCall& call : fCalls) n += call.Operation == operation ? 1 : 0;
    return n;
  }

  [[nodiscard]] TFileError OpenBook(const String& directory) override { return fBase.OpenBook(directory); }
  void CloseBook() override { fBase.CloseBook(); }
  // Counted with an empty path: the book is the one OpenBook opened.
  [[nodiscard]] TFileError LockBook() override {
    if (const int code = Check(TFileOperation::Lock, String())) return {code, TFileOperation::Lock, String()};
    return Done(fBase.LockBook());
  }
  // The fault's own failure when one hit the last call, else the reason
  // the file system underneath gives.
  [[nodiscard]] TFileError LastError() const override { return fFaulted.Failed() ? fFaulted : fBase.LastError(); }

  [[nodiscard]] bool FileExists(const String& path) override {
    return Check(TFileOperation::Status, path) == 0 && Done(fBase.FileExists(path));
  }
  [[nodiscard]] bool DirectoryExists(const String& path) override {
    return Check(TFileOperation::Status, path) == 0 && Done(fBase.DirectoryExists(path));
  }
  [[nodiscard]] bool PathExists(const String& path) override {
    return Check(TFileOperation::Status, path) == 0 && Done(fBase.PathExists(path));
  }
  [[nodiscard]] bool GetFileStatus(const String& path, TFileStatus& status) override {
    return Check(TFileOperation::Status, path) == 0 && Done(fBase.GetFileStatus(path, status));
  }
  [[nodiscard]] std::vector<TListedEntry> ListEntries(const String& directory) override {
    if (Check(TFileOperation::List, directory) != 0) return {};
    return Done(fBase.ListEntries(directory));
  }
  [[nodiscard]] int CountFilesWithExtension(const String& directory, StringView extension) override {
    if (Check(TFileOperation::List, directory) != 0) return 0;
    return Done(fBase.CountFilesWithExtension(directory, extension));
  }
  [[nodiscard]] std::string ReadFileBytes(const String& path) override {
    if (const int code = Check(TFileOperation::Read, path)) RaiseOpenError({code, TFileOperation::Read, path});
    return Done(fBase.ReadFileBytes(path));
  }
  // A failing read of something that exists still tells its status, as
  // the real read does when the open succeeds and the read does not.
  [[nodiscard]] TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) override {
    if (Check(TFileOperation::Read, path) != 0) {
      if (!fBase.GetFileStatus(path, status)) return TFileRead::Missing;
      return status.Regular ? TFileRead::Unreadable : TFileRead::NotRegular;
    }
    return Done(fBase.ReadFileWithStatus(path, status, bytes));
  }
  [[nodiscard]] TFileRead ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status,
                                      std::string& bytes) override {
    if (Check(TFileOperation::Read, path) != 0) return TFileRead::Unreadable;
    return Done(fBase.ReadOwnFile(path, limit, status, bytes));
  }
  [[nodiscard]] TFileError SetFileAttributes(const String& path, uint32_t attributes,
                                             const TFileStatus* current) override {
    if (const int code = Check(TFileOperation::SetAttributes, path))
      return {code, TFileOperation::SetAttributes, path};
    return Done(fBase.SetFileAttributes(path, attributes, current));
  }
  void WriteFileBytes(const String& path, std::string_view bytes) override {
    if (const int code = Check(TFileOperation::Write, path)) RaiseCreateError({code, TFileOperation::Write, path});
    fBase.WriteFileBytes(path, bytes);
    Done(0);
  }
  void ReplaceFileAtomically(const String& path, std::string_view bytes) override {
    if (const int code = Check(TFileOperation::Replace, path))
      RaiseCreateError({code, TFileOperation::Replace, path});
    fBase.ReplaceFileAtomically(path, bytes);
    ++fAtomicReplaces;
    Done(0);
  }
  // Replaces made whole by one call, which flushes the file and its folder
  // on its own; prepared replaces share their flushes.
  int AtomicReplaces() const { return fAtomicReplaces; }
  [[nodiscard]] TFileError CreateHardLink(const String& existing, const String& newName) override {
    if (const int code = Check(TFileOperation::Link, existing, newName)) return {code, TFileOperation::Link, newName};
    return Done(fBase.CreateHardLink(existing, newName));
  }
  [[nodiscard]] TFileError MoveFile(const String& existing, const String& newName) override {
    if (const int code = Check(TFileOperation::Move, existing, newName)) return {code, TFileOperation::Move, newName};
    return Done(fBase.MoveFile(existing, newName));
  }
  [[nodiscard]] TFileError DeleteFile(const String& path) override {
    if (const int code = Check(TFileOperation::Delete, path)) return {code, TFileOperation::Delete, path};
    return Done(fBase.DeleteFile(path));
  }
  // Writing a prepared content counts as the replace of its file; the
  // prepared file is the base's own.
  [[nodiscard]] std::unique_ptr<TPreparedFile> PrepareReplacement(const String& path, std::string_view bytes) override {
    if (const int code = Check(TFileOperation::Replace, path))
      RaiseCreateError({code, TFileOperation::Replace, path});
    return Done(fBase.PrepareReplacement(path, bytes));
  }
  // One flush call, whatever the number of files; a fault on a file's path
  // fails that file's result.
  [[nodiscard]] std::vector<TFileError> FlushPrepared(const std::vector<TPreparedFile*>& files) override {
    std::vector<String> paths;
    for (const TPreparedFile* file : files) paths.push_back(file->Path());
    std::vector<int> codes;
    Check(TFileOperation::Flush, u"", String(), &paths, &codes);
    std::vector<TFileError> errors = fBase.FlushPrepared(files);
    for (size_t i = 0; i < files.size(); ++i)
      if (codes[i] != 0 && !errors[i].Failed()) errors[i] = {codes[i], TFileOperation::Flush, paths[i]};
    return Done(std::move(errors));
  }
  [[nodiscard]] TFileError CommitReplacement(TPreparedFile& file) override {
    if (const int code = Check(TFileOperation::Commit, file.Path())) return {code, TFileOperation::Commit, file.Path()};
    return Done(fBase.CommitReplacement(file));
  }
  [[nodiscard]] TFileError FlushDirectory(const String& directory) override {
    if (const int code = Check(TFileOperation::Flush, directory)) return {code, TFileOperation::Flush, directory};
    return Done(fBase.FlushDirectory(directory));
  }
  [[nodiscard]] TFileError FlushCommitted(const std::vector<TPreparedFile*>& files) override {
    if (const int code = Check(TFileOperation::Flush, u"")) return {code, TFileOperation::Flush, u""};
    return Done(fBase.FlushCommitted(files));
  }

 private:
  // Logs the call and returns the code of the fault it hits (0: none). A
  // stopping fault stops here, or (after) in Done.
  // A call over many files (`each`) is one call: a fault without a path
  // counts it once, a fault with a path once for each file of that path;
  // `codes` gets the code for each file.
  int Check(TFileOperation operation, const String& path, const String& second = String(),
            const std::vector<String>* each = nullptr, std::vector<int>* codes = nullptr) {
    fCalls.push_back({operation, second.empty() ? path : path + u" -> " + second});
    if (fBefore) fBefore(fCalls.back());
    fStopPending = false;
    if (codes != nullptr) codes->assign(each->size(), 0);
    fFaulted = TFileError();
    // Every fault counts the call, also when an earlier one already hits.
    int code = 0;
    bool stop = false;
    for (size_t i = 0; i < fFaults.size(); ++i) {
      const TFault& fault = fFaults[i];
      if (fault.Operation != TFileOperation::None && fault.Operation != operation) continue;
      if (each != nullptr && !fault.Path.empty()) {
        for (size_t k = 0; k < each->size(); ++k) {
          if ((*each)[k] != fault.Path || !Hits(fault, fSeen[i])) continue;
          if (fault.Code == 0)
            stop = true;
          else
            (*codes)[k] = fault.Code;
        }
        continue;
      }
      if (!fault.Path.empty() && fault.Path != path && fault.Path != second) continue;
      if (!Hits(fault, fSeen[i])) continue;
      if (fault.Code == 0)
        stop = true;
      else if (code == 0)
        code = fault.Code;
    }
    if (stop && !fStopAfter) Stop();
    fStopPending = stop;
    if (code != 0) fFaulted = TFileError{code, operation, path};
    return code;
  }
  // Counts a matching call; true when the fault hits it.
  static bool Hits(const TFault& fault, int64_t& seen) {
    return ++seen == fault.Occurrence || fault.Occurrence == TFault::kEveryCall;
  }
  template <typename T>
  T Done(T result) {
    if (fStopPending) Stop();
    return result;
  }
  void Stop() {
    if (fStop) fStop();
  }

  TFileSystem& fBase;
  std::vector<TFault> fFaults;
  std::vector<int64_t> fSeen;
  std::vector<TFileCall> fCalls;
  std::function<void()> fStop;
  std::function<void(const TFileCall&)> fBefore;
  TFileError fFaulted;
  bool fStopAfter = false;
  bool fStopPending = false;
  int fAtomicReplaces = 0;
};

}  // namespace trelmo::test
