// The file system as an object: every file operation the program makes
// goes through a TFileSystem it is handed. main owns the real one
// (TRealFileSystem, POSIX or Windows as the build picks); tests hand the
// program an in-memory one, or wrap either to make chosen operations fail.
// Paths are UTF-16 here and converted on every call.
//
// How a call fails:
// - Reading or replacing a whole file (ReadFileBytes, WriteFileBytes,
//   ReplaceFileAtomically, PrepareReplacement) raises the error classes
//   of platform/Exceptions.h, whose Reason() holds the code, the
//   operation and the path: whoever asks for a whole file cannot go on
//   without it, and the exception carries the cause to where it is
//   reported.
// - Every other call answers in its result and never raises for the
//   file's sake. A TFileError tells the failure itself (Code != 0); a
//   bool, a TFileRead or a listing answers the question, and LastError
//   tells why it came out false, anything but Read, or empty.
// - A call that fails changes nothing it did not manage to change.
// - Every result is [[nodiscard]], TFileError as a type: a caller that
//   lets one go writes (void) and says why, as for a flush whose failure
//   only leaves a change less sure on the disk.
//
// Unless a call says otherwise:
// - links are followed, as the system's own calls follow them;
// - one TFileSystem is used by one thread at a time (the real one keeps a
//   directory open between replaces); separate objects are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/Strings.h"

namespace trelmo {

// The directory delimiters of this platform ("/" on POSIX).
bool IsPathDelimiter(char16_t c);
// Everything through the last delimiter ("" when there is none).
String ExtractFilePath(StringView path);
// Everything after the last delimiter.
String ExtractFileName(StringView path);

// A path as the system walks it: empty and "." segments do not count, and
// ".." takes back the segment before it. A ".." with nothing left to take
// back stays at the front: the path climbs above where it starts. The
// segments are views into the path handed in.
struct TNormalPath {
  // The path starts with a delimiter.
  bool Rooted = false;
  std::vector<StringView> Segments;
  // The path leads above the folder it is read from: rooted, or climbing.
  bool LeavesStart() const { return Rooted || (!Segments.empty() && Segments.front() == u".."); }
};
TNormalPath NormalPath(StringView path);

// A name a FAT or NTFS volume can hold: no code below U+0020, none of
// < > : " / \ | ? *, not ending in "." or blank, no device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, with or without extension), at most 255 units.
bool IsValidFileName(StringView name);
// Why IsValidFileName refuses `name`, in German words for the cause line
// of the file so named ("ist mit 300 Zeichen zu lang für einen Dateinamen
// (höchstens 255)", "enthält das Zeichen \"|\", das Windows in
// Dateinamen nicht erlaubt"); "" for a valid name.
String FileNameProblem(StringView name);
// The same for a name IsValidFileName accepts but the volume refused for
// its length (IsNameTooLongError): on POSIX the volume counts the bytes
// of its UTF-8 form, at most 255.
String NameTooLongProblem(StringView name);

// What ReadFileWithStatus found; Link and TooLarge only ReadOwnFile
// answers.
enum class TFileRead { Missing, NotRegular, Unreadable, Read, OutsideBook, Link, TooLarge };

class TFileSystem {
 public:
  TFileSystem() = default;
  TFileSystem(const TFileSystem&) = delete;
  TFileSystem& operator=(const TFileSystem&) = delete;
  virtual ~TFileSystem() = default;

  // --- The book ------------------------------------------------------------

  // Confines every later call to the folder `directory` ("" is the current
  // one, anything else ends in a delimiter), until CloseBook: a path must
  // start with `directory` as spelled here, and what it names, after
  // following symbolic links, must lie beneath that folder. Anything else
  // fails as if it did not exist, with a TFileError whose OutsideBook is
  // set (Status, List, Read, ... as the call is). The folder is held open:
  // when it or a folder inside it is renamed or swapped for a link
  // meanwhile, the calls still reach the files of the folder that was
  // opened, or fail; they never reach outside. Links that stay inside are
  // followed as before. Fails (nothing confined) when the folder cannot be
  // opened.
  [[nodiscard]] virtual TFileError OpenBook(const String& directory) = 0;
  // Also gives up the lock LockBook took.
  virtual void CloseBook() = 0;
  // Takes an exclusive lock on the folder OpenBook opened, held until
  // CloseBook or until the process ends: the system drops the lock of a
  // process that is gone, killed or not, so none is ever left behind, and
  // nothing is created in the book. Fails at once, without waiting, with
  // the code SystemErrorCode(TErrorKind::Locked) while another process
  // (or another file system object) holds it; with another code when
  // there is no book open or the volume cannot lock.
  [[nodiscard]] virtual TFileError LockBook() = 0;
  // Why the last call that answered false, Missing, NotRegular,
  // Unreadable or OutsideBook, or an empty listing, did so (Code 0 when it
  // did not fail, e.g. a status call on something that is no regular file).
  [[nodiscard]] virtual TFileError LastError() const { return fLastError; }

  // --- Looking -------------------------------------------------------------

  // A regular file.
  [[nodiscard]] virtual bool FileExists(const String& path) = 0;
  // A directory.
  [[nodiscard]] virtual bool DirectoryExists(const String& path) = 0;
  // Anything at all (a dangling link does not count).
  [[nodiscard]] virtual bool PathExists(const String& path) = 0;
  // False when `path` does not exist; otherwise fills `status` from one
  // look at the file.
  [[nodiscard]] virtual bool GetFileStatus(const String& path, TFileStatus& status) = 0;
  // The identity part of GetFileStatus.
  [[nodiscard]] bool GetFileId(const String& path, TFileId& id);
  // Both paths exist and name the same file (one file reached under two
  // names, a hard link, or letter case where the volume ignores it).
  [[nodiscard]] bool SameFile(const String& a, const String& b);
  // One entry of a folder: its name (not its path) and its kind.
  struct TListedEntry {
    String Name;
    // A folder, or a link that leads to one.
    bool Folder = false;
    // A symbolic link itself, whatever it leads to.
    bool Link = false;
  };
  // Every entry of `directory` ("" is the current one) but "." and "..",
  // folders included, in no particular order; empty when the directory
  // cannot be read.
  [[nodiscard]] virtual std::vector<TListedEntry> ListEntries(const String& directory) = 0;
  // The names of the entries that are no folders.
  [[nodiscard]] std::vector<String> ListFiles(const String& directory);
  // The names of the entries that are symbolic links themselves.
  [[nodiscard]] std::vector<String> ListSymbolicLinks(const String& directory);
  // Entries of `directory` whose name ends in `extension` in any letter
  // case (hidden files included, directories excluded). By default counted
  // over ListFiles.
  [[nodiscard]] virtual int CountFilesWithExtension(const String& directory, StringView extension);

  // --- Reading -------------------------------------------------------------

  // The whole file. Raises EFOpenError when it is missing, unreadable or
  // not a regular file (a FIFO is refused without blocking).
  [[nodiscard]] virtual std::string ReadFileBytes(const String& path) = 0;
  // GetFileStatus and ReadFileBytes together, with the file opened once:
  // Missing when `path` does not exist; otherwise `status` is filled, and
  // for a regular file that could be read (Read) `bytes` holds its
  // content. Never raises for the file's sake.
  [[nodiscard]] virtual TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) = 0;
  // A file that must be what its own name holds (the journal): as
  // ReadFileWithStatus, but the last part of `path` is never followed,
  // so a symbolic link (a reparse point on Windows) answers Link, with
  // `status` of the link itself; a regular file larger than `limit` bytes
  // answers TooLarge before anything of it is read. Unreadable, with
  // LastError, also when it cannot even be looked at.
  [[nodiscard]] virtual TFileRead ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status,
                                              std::string& bytes) = 0;

  // --- Changing ------------------------------------------------------------

  // SetFileAttributes(path, 0) clears read-only; on POSIX it adds the
  // owner's write permission, 1 (read-only) takes the owner's away again,
  // so that the one undoes the other exactly. `current`, when given, is the status the caller has just taken:
  // nothing is changed when the file already has what is asked for.
  [[nodiscard]] virtual TFileError SetFileAttributes(const String& path, uint32_t attributes,
                                                     const TFileStatus* current) = 0;
  // Creates or truncates `path` and writes `bytes` in place. Raises
  // EFCreateError when the file cannot be created, EInOutError when a
  // write fails.
  virtual void WriteFileBytes(const String& path, std::string_view bytes) = 0;
  // Never in place: afterwards `path` holds either its old content or
  // `bytes`, also when the process is stopped on the way, and no
  // temporary name is left behind. The new content is on disk before it
  // takes the name; the file keeps the old one's permissions (attributes
  // on Windows), and a link keeps pointing at it. Raises EFCreateError /
  // EInOutError; `path` is whole then.
  virtual void ReplaceFileAtomically(const String& path, std::string_view bytes) = 0;
  // A second name for an existing file. REQUIRES: the file-name part of
  // `newName` is a valid name (else it fails with InvalidName). Never
  // replaces: fails when `newName` exists. Where the volume has no hard
  // links the code is one IsLinkUnsupportedError accepts.
  [[nodiscard]] virtual TFileError CreateHardLink(const String& existing, const String& newName) = 0;
  // Renames `existing` to `newName`, failing when `newName` exists or its
  // file-name part is not a valid name.
  [[nodiscard]] virtual TFileError MoveFile(const String& existing, const String& newName) = 0;
  [[nodiscard]] virtual TFileError DeleteFile(const String& path) = 0;

  // --- Replacing many files with few flushes ---------------------------------
  //
  // The safe replace of many files, split so that a run flushes a constant
  // number of times instead of once per file: every new content is
  // prepared (written where no one sees it, not yet flushed), all of them
  // are flushed together, each is then named over its file, and the
  // folders are flushed once. Until it is named over its file, a prepared
  // content leaves nothing behind when the process stops where the system
  // allows unnamed files (Linux); dropping it discards it.

  // A new content for `Path()`, written and not yet in its place.
  class TPreparedFile {
   public:
    explicit TPreparedFile(String path) : fPath(std::move(path)) {}
    virtual ~TPreparedFile() = default;
    TPreparedFile(const TPreparedFile&) = delete;
    TPreparedFile& operator=(const TPreparedFile&) = delete;
    const String& Path() const { return fPath; }

   private:
    String fPath;
  };
  // Raises EFCreateError / EInOutError as ReplaceFileAtomically does;
  // nothing is changed then. By default the bytes are kept and
  // CommitReplacement replaces the file with one safe replace (flushing
  // on its own).
  [[nodiscard]] virtual std::unique_ptr<TPreparedFile> PrepareReplacement(const String& path, std::string_view bytes);
  // Brings the prepared contents to the disk, all at once where the system
  // can; one result per file, in their order (Code 0 for a file that is on
  // disk now).
  [[nodiscard]] virtual std::vector<TFileError> FlushPrepared(const std::vector<TPreparedFile*>& files);
  // Names a prepared (and flushed) content over its file, keeping the old
  // file's permissions (attributes on Windows); the folder is not flushed.
  // The prepared file is used up, also when this fails (the file is whole
  // then).
  [[nodiscard]] virtual TFileError CommitReplacement(TPreparedFile& file);
  // Brings the names of the entries of `directory` (links made, files
  // named over, names removed) to the disk. Nothing to do by default.
  [[nodiscard]] virtual TFileError FlushDirectory(const String& directory);
  // The folders the committed files were named in, each flushed once.
  [[nodiscard]] virtual TFileError FlushCommitted(const std::vector<TPreparedFile*>& files);

 protected:
  void SetLastError(TFileError error) { fLastError = std::move(error); }

 private:
  TFileError fLastError;
};

// The file system of the process, for library callers that are handed
// none (the documents' and string lists' file loads and saves by
// default). The program itself uses the TRealFileSystem main owns.
TFileSystem& DefaultFileSystem();

// The operating system's file system (the implementation is picked in
// CMake: platform/posix or platform/windows).
class TRealFileSystem final : public TFileSystem {
 public:
  TRealFileSystem();
  ~TRealFileSystem() override;

  [[nodiscard]] bool FileExists(const String& path) override;
  [[nodiscard]] bool DirectoryExists(const String& path) override;
  [[nodiscard]] bool PathExists(const String& path) override;
  [[nodiscard]] bool GetFileStatus(const String& path, TFileStatus& status) override;
  [[nodiscard]] std::vector<TListedEntry> ListEntries(const String& directory) override;
  [[nodiscard]] int CountFilesWithExtension(const String& directory, StringView extension) override;
  [[nodiscard]] std::string ReadFileBytes(const String& path) override;
  [[nodiscard]] TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) override;
  [[nodiscard]] TFileRead ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status,
                                      std::string& bytes) override;
  [[nodiscard]] TFileError SetFileAttributes(const String& path, uint32_t attributes,
                                             const TFileStatus* current) override;
  void WriteFileBytes(const String& path, std::string_view bytes) override;
  void ReplaceFileAtomically(const String& path, std::string_view bytes) override;
  [[nodiscard]] TFileError CreateHardLink(const String& existing, const String& newName) override;
  [[nodiscard]] TFileError MoveFile(const String& existing, const String& newName) override;
  [[nodiscard]] TFileError DeleteFile(const String& path) override;
  [[nodiscard]] std::unique_ptr<TPreparedFile> PrepareReplacement(const String& path, std::string_view bytes) override;
  [[nodiscard]] std::vector<TFileError> FlushPrepared(const std::vector<TPreparedFile*>& files) override;
  [[nodiscard]] TFileError CommitReplacement(TPreparedFile& file) override;
  [[nodiscard]] TFileError FlushDirectory(const String& directory) override;
  [[nodiscard]] TFileError FlushCommitted(const std::vector<TPreparedFile*>& files) override;
  [[nodiscard]] TFileError OpenBook(const String& directory) override;
  void CloseBook() override;
  [[nodiscard]] TFileError LockBook() override;

  // What the implementation keeps between calls (on POSIX: the book
  // folder, and the directory of the last replace, open for the next
  // one); its own business, named here for its helpers.
  struct TState;

 private:
  std::unique_ptr<TState> fState;
};

// Failures a test or an in-memory file system names, as this platform's
// error codes (errno values on POSIX, Windows error codes there).
enum class TErrorKind {
  NotFound,
  Exists,
  AccessDenied,
  InvalidName,
  IsDirectory,
  NoSpace,
  QuotaExceeded,
  ReadOnly,
  Busy,
  IoError,
  // What a volume without hard links answers a link with (FAT, network
  // shares); IsLinkUnsupportedError accepts each of these four.
  NoHardLinks,
  CrossDevice,
  NotSupported,
  NotImplemented,
  // A path that resolves outside the book folder (TFileError::OutsideBook).
  OutsideBook,
  // The book's lock is held by another (TFileSystem::LockBook).
  Locked
};
int SystemErrorCode(TErrorKind kind);

}  // namespace trelmo
