// The plan of a run: what each section of the book comes to, worked out
// before the first change, so that it can be shown (the preview) and then
// applied in a few phases with a constant number of flushes, instead of
// one flush per section.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

class TConsole;

// One SMIL file that takes part in a rename: its bytes as they were, and
// the bytes it is saved with.
struct TSmilEdit {
  String Path;
  bool HaveId = false;
  TFileId Id;
  std::string OldBytes;
  std::string NewBytes;
  // An ASCII file declared in a one-byte encoding that could not hold the
  // new name: its declaration now says "utf-8" (the only other change).
  bool Relabelled = false;
  // A later section of the same part rewrites the file again and holds
  // both its text from before this one and the text the part leaves; this
  // edit keeps no bytes and writes nothing.
  bool Merged = false;
  // This edit holds the texts of earlier, merged ones.
  bool HoldsMerged = false;
};

// What the rename of one entry is going to do, worked out and checked
// before anything in the book changes.
struct TRenamePlan {
  String OldName;
  String NewName;
  String NewPath;
  bool Mp3Exists = false;
  bool NamesDiffer = false;
  // False when the new name is only another spelling of the same file.
  bool NeedsRename = false;
  // Every quoted spelling of the old name the SMIL files are rewritten
  // at (OldName and, letter case aside, the others that mean the file).
  std::vector<String> OldSpellings;
  // The entry's own SMIL file first, then every other one that names the
  // MP3 file.
  std::vector<TSmilEdit> Edits;
};

// One section the plan changes: the MP3 file's path as the rename message
// shows it, and what happens to it. `Anchor` tells the section's anchor
// (its place in the NCC file), so that a section can be named again when
// the plan is made anew.
struct TPlannedSection {
  int32_t Anchor = 0;
  String Mp3Path;
  TRenamePlan Rename;
  // Which recording of the section: 0 its own, 2, 3, ... the further ones.
  int32_t Further = 0;
};

// What the run prints, in order: a problem's beep and key wait, shown
// before the plan is applied, and the preview's rename lines.
struct TConsoleEvent {
  enum class TKind { Text, Line, ErrorLine, Beep, KeyWait, PreviewLine };
  TKind Kind;
  String Text;
  // The place in the NCC file of the anchor the event speaks of; -1 for
  // none.
  int32_t Anchor = -1;
};

// How applying a plan ended. A section that failed is named by its index
// in Sections; everything the plan changed is undone then.
struct TApplyOutcome {
  enum class TKind { Done, RenameFailed, SmilFailed, NoHardLinks };
  TKind Kind = TKind::Done;
  size_t Section = 0;
  // The SMIL file whose save failed.
  String SmilPath;
  // The file and the cause the error line names.
  String File;
  String Cause;
  // False when the apply failed and could not take back everything it had
  // made (a SMIL file kept its new text, a moved recording could not get
  // its old name back): the part then stays in the journal, not marked
  // applied, for the next start to take back.
  bool TakenBack = true;
};

// The changes of a run (or of a part of it) in the order the sections come
// in the NCC file, and what the run prints meanwhile.
class TBookPlan {
 public:
  std::vector<TPlannedSection> Sections;
  std::vector<TConsoleEvent> Output;
  // Write-protected files the plan writes. They are made writable by the
  // apply, just before their new text is written, once the journal names
  // them: a stop while the problems are shown leaves every mode as it was.
  struct TWritable {
    String Path;
    TFileStatus Status;
  };
  std::vector<TWritable> Writable;

  // Prints the output; a preview shows its rename lines and neither beeps
  // nor waits for a key.
  void Print(TConsole& console, bool preview) const;
  // Makes the changes in phases: every new name linked, the folder
  // flushed; every new SMIL text written and flushed together; each named
  // over its file, the folders flushed; the old names removed, the folder
  // flushed. At each point every SMIL file names a file that is there.
  // When a link or a save fails, every change made so far is undone and
  // the outcome names the first section that failed; an old name that
  // cannot be removed stays as a second name.
  TApplyOutcome Apply(TFileSystem& files) const;
  // The same on a volume without hard links: section by section, the MP3
  // file renamed, then its SMIL files replaced one by one. A failure undoes
  // the section and every section before it, as Apply does.
  TApplyOutcome ApplyByMoving(TFileSystem& files) const;
};

// The line of the preview for one rename.
String PreviewLine(const String& oldPath, const String& newPath);

// The book as it will be: every change the plan makes is kept in memory
// and shown to whoever looks through this file system; the one below
// (`base`) is only read.
class TPlanningFileSystem final : public TFileSystem {
 private:
  struct TEntry {
    bool Exists = false;
    String Path;
    TFileStatus Status;
    bool HaveBytes = false;
    std::string Bytes;
    // Where the bytes of a new name are read when they are not kept.
    String Source;
  };
  struct TSeen {
    bool Exists = false;
    TFileStatus Status;
    TFileError Error;
  };

 public:
  explicit TPlanningFileSystem(TFileSystem& base) : fBase(base) {}

  // What the plan has changed so far, and what the base answered.
  struct TChanges {
    // Hashed: every look of the run asks here, and the keys of one folder
    // share their whole path up to the name.
    std::unordered_map<String, TEntry> Entries;
    std::unordered_set<String> Removed;
    std::unordered_map<String, TSeen> Seen;
    uint64_t LastId = 0;
  };

  // Reads the folder of the book once, before it is planned: its listing
  // and a look at every name in it. Until the next Clear, a name in that
  // folder is answered from what was read, and a name that is not listed
  // in any letter case is missing without a question to the disk. Does
  // nothing while the folder read is still good.
  void ReadFolder(const String& folder);
  // Forgets every change: the base has them now, or never will. What the
  // base answered is asked again, and the folder read again, since the
  // changes are made there now.
  void Clear() {
    fChanges.Entries.clear();
    fChanges.Removed.clear();
    fChanges.Seen.clear();
    fFolder = TFolderRead();
  }
  // To come back to after planning further ahead.
  const TChanges& Changes() const { return fChanges; }
  void RestoreChanges(TChanges changes) { fChanges = std::move(changes); }
  // Planning ahead of the disk: the names removed so far count as removed
  // there, as they will be once the parts planned before are applied.
  void ForgetRemovals() { fChanges.Removed.clear(); }
  // A name this plan removed: linking it before the removal is made would
  // fail, so the section that takes it starts a new part of the plan.
  bool Removed(const String& path) const { return fChanges.Removed.count(Key(path)) != 0; }
  // Two paths with the same key are the same name in the book.
  static String PathKey(const String& path) { return Key(path); }

  // The base is confined to the book already (the run opened it there).
  [[nodiscard]] TFileError OpenBook(const String& directory) override { return fBase.OpenBook(directory); }
  void CloseBook() override { fBase.CloseBook(); }
  [[nodiscard]] TFileError LockBook() override { return fBase.LockBook(); }
  [[nodiscard]] TFileError LastError() const override {
    return fOwnAnswer ? TFileSystem::LastError() : fBase.LastError();
  }

  [[nodiscard]] bool FileExists(const String& path) override;
  [[nodiscard]] bool DirectoryExists(const String& path) override;
  [[nodiscard]] bool PathExists(const String& path) override;
  [[nodiscard]] bool GetFileStatus(const String& path, TFileStatus& status) override;
  [[nodiscard]] std::vector<TListedEntry> ListEntries(const String& directory) override;
  [[nodiscard]] int CountFilesWithExtension(const String& directory, StringView extension) override;
  [[nodiscard]] std::string ReadFileBytes(const String& path) override;
  [[nodiscard]] TFileRead ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) override;
  // The journal is read on the disk itself: the plan never writes it.
  [[nodiscard]] TFileRead ReadOwnFile(const String& path, uint64_t limit, TFileStatus& status,
                                      std::string& bytes) override {
    fOwnAnswer = false;
    return fBase.ReadOwnFile(path, limit, status, bytes);
  }
  [[nodiscard]] TFileError SetFileAttributes(const String& path, uint32_t attributes,
                                             const TFileStatus* current) override;
  void WriteFileBytes(const String& path, std::string_view bytes) override;
  void ReplaceFileAtomically(const String& path, std::string_view bytes) override;
  [[nodiscard]] TFileError CreateHardLink(const String& existing, const String& newName) override;
  [[nodiscard]] TFileError MoveFile(const String& existing, const String& newName) override;
  [[nodiscard]] TFileError DeleteFile(const String& path) override;

 private:
  // The path as the platform finds it: "." segments and doubled
  // delimiters do not count, ".." climbs, letter case counts only where
  // the platform's file names tell it apart.
  static String Key(const String& path);
  const TEntry* Find(const String& key) const;
  TFileError Fail(TErrorKind kind, TFileOperation operation, const String& path) const {
    return {SystemErrorCode(kind), operation, path};
  }
  TFileError AddName(const String& existing, const String& newName, TFileOperation operation);
  // Looks `path` (whose key is `key`) up among the changes; a name the
  // plan removed answers for itself, with its own LastError.
  const TEntry* Look(const String& key, const String& path, TFileOperation operation);
  // The status of `path` as the plan leaves it: from the changes, or from
  // the base.
  bool StatusAt(const String& key, const String& path, TFileStatus& status);
  // The base's status of `path`, and the LastError it left. A path is asked
  // once per part of the plan: nothing but the plan's own changes, which
  // the base does not see until they are applied, and the attributes the
  // run clears (SetFileAttributes) changes a file of the book meanwhile.
  bool BaseStatus(const String& key, const String& path, TFileStatus& status);

  // What ReadFolder found: the entries as listed, and the base's answer
  // for each of them by key.
  struct TFolderRead {
    String Key;
    std::vector<TListedEntry> Entries;
    std::unordered_map<String, TSeen> Answers;
    // Every listed name in upper case: a volume that ignores letter case
    // finds a name the listing spells otherwise.
    std::unordered_set<String> Folded;
    // A folder that could not be read lists nothing: every name is asked
    // of the base then.
    bool Holds(const String& folderKey) const { return !Entries.empty() && folderKey == Key; }
  };
  // The read folder's answer for `path` (whose key is `key`); false when
  // only the base can tell: no folder read, a name in another folder, or
  // one the volume may find under another spelling.
  bool FolderAnswer(const String& key, const String& path, TSeen& answer) const;

  TFileSystem& fBase;
  bool fOwnAnswer = false;
  TChanges fChanges;
  TFolderRead fFolder;
};

}  // namespace trelmo
