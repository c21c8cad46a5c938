// The undo (/R): every change the journal names, newest first, back to
// the old names and bytes.
//
// The undo keeps no progress of its own: it looks at each change's files.
// A SMIL file holds either its old bytes (reverted, or never changed) or
// the bytes the run left; the MP3 file is under its old name, its new
// one, or both (one file). Anything else is no longer what the run left,
// and the change is refused. So a stopped undo, run again, skips what it
// reverted and completes the rest.
//
// The undo is worked out first on the book as it will be (a planning file
// system), then applied as a run's plan is, in phases with a few flushes;
// where a change needs a name that an earlier one of the same part still
// holds, the part ends there. Where applying fails, or the volume has no
// hard links, the rest is undone change by change on the disk itself.
//
// A file a change replaced whole (an MP3 file's tags, the playlist) is put
// back on the disk itself, between the parts before and after it: worked
// out on the planning file system, every tagged recording would be held
// in memory. Only a preview plays it through there. The files of a stretch
// of such changes are written out one by one and replaced together, with
// the same few flushes however many there are.
#include "app/Undo.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/BookStart.h"
#include "app/Id3Layout.h"
#include "app/Journal.h"
#include "app/RenamePlan.h"
#include "app/ReplaceBatch.h"
#include "app/SmilText.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/ScopeGuard.h"

namespace trelmo {

namespace {

enum class TUndoResult { Reverted, AlreadyOld, Refused };

class TUndoRun {
 public:
  TUndoRun(TFileSystem& files, const TBookPaths& book, std::vector<TConsoleEvent>& output)
      : fFiles(files), fBook(book), fOutput(output) {}

  int32_t Reverted = 0;
  int32_t Refused = 0;
  // What the undo of each reverted change does, newest first, in parts
  // that can each be applied as a whole.
  std::vector<std::vector<TPlannedSection>> Parts;

  void Problem(const String& message, const String& file, const String& cause) {
    fOutput.push_back({TConsoleEvent::TKind::Beep, {}});
    fOutput.push_back({TConsoleEvent::TKind::Text, message});
    fOutput.push_back({TConsoleEvent::TKind::KeyWait, {}});
    fOutput.push_back({TConsoleEvent::TKind::Line, {}});
    fOutput.push_back({TConsoleEvent::TKind::ErrorLine, CauseLine(file, cause)});
  }

  // Once the medium refused a write as read-only, the undo stops: every
  // other change would fail the same way, each with a beep and a key wait.
  bool Stopped = false;
  // True when `error` says that the book's medium cannot be written; the
  // first time it is reported, once for the whole undo.
  bool StopWhenReadOnly(const TFileError& error, const String& file) {
    if (error.Code != SystemErrorCode(TErrorKind::ReadOnly)) return false;
    if (!Stopped) {
      Stopped = true;
      ++Refused;
      Problem(Format(u"Das Buch \"%s\" liegt auf einem Datenträger, der nicht beschrieben werden kann; das "
                     u"Rückgängigmachen endet hier, (Taste)...",
                     {fBook.NccFile}),
              file, FileErrorCause(error));
    }
    return true;
  }

  void RefuseChange(const TJournalChange& change, const String& file, const String& cause) {
    ++Refused;
    Problem(Format(u"Die Umbenennung von \"%s\" in \"%s\" kann nicht rückgängig gemacht werden, (Taste)...",
                   {fBook.Folder + change.OldMp3, fBook.Folder + change.NewMp3}),
            file, cause);
  }

  void RefuseFile(const TJournalChange& change, const String& file, const String& cause) {
    ++Refused;
    const String path = fBook.Folder + change.File.Name;
    Problem(Format(change.Kind == TJournalKind::Tags
                       ? u"Die ID3-Tags der MP3-Datei \"%s\" können nicht zurückgesetzt werden, (Taste)..."
                   : change.Kind == TJournalKind::Cover
                       ? u"Das Titelbild \"%s\" kann nicht zurückgesetzt werden, (Taste)..."
                       : u"Die Wiedergabeliste \"%s\" kann nicht zurückgesetzt werden, (Taste)...",
                   {path}),
            file, cause);
  }

  // Undoes change `index` of `changes`; the older ones (before it) tell
  // the states a file is in once they are undone as well.
  TUndoResult Undo(const std::vector<TJournalChange>& changes, size_t index);
  // The same for a file the change replaced whole; always on the file
  // system it is given, never in parts.
  TUndoResult UndoFile(const std::vector<TJournalChange>& changes, size_t index);
  // Writes `old` to `path` when it is the file's old bytes (length and
  // hash), else refuses the change. With a batch, the file is only
  // prepared there; Restored tells how its replace ended.
  TUndoResult RestoreFile(const TJournalChange& change, const String& path, const std::string& old);
  void SetBatch(TReplaceBatch* batch) { fBatch = batch; }
  // A restore the batch could not complete is refused after all.
  void Restored(size_t tag, const TFileError& error) {
    if (!error.Failed()) return;
    const TJournalChange& change = *fQueued[tag];
    const String path = fBook.Folder + change.File.Name;
    --Reverted;
    if (!StopWhenReadOnly(error, path)) RefuseFile(change, path, FileErrorCause(error));
  }

 private:
  // True when `bytes` are what SMIL file `name` held before an older
  // change than `index` rewrote it: an undo that ran to its end already.
  static bool OlderText(const std::vector<TJournalChange>& changes, size_t index, const String& name,
                        const std::string& bytes);
  // True when `bytes` are the old bytes that a later change than `index`
  // holds for SMIL file `name` ("später"), or what an older change found.
  static bool HeldText(const std::vector<TJournalChange>& changes, size_t index, const String& name,
                       const std::string& bytes) {
    for (size_t j = index + 1; j < changes.size(); ++j)
      for (const TJournalSmil& smil : changes[j].Smil)
        if (!smil.Later && smil.Name == name && smil.OldBytes == bytes) return true;
    return OlderText(changes, index, name, bytes);
  }
  // True when the MP3 name `name`, made by an older change than `index`,
  // is back under that change's old name (recursively).
  bool OlderName(const std::vector<TJournalChange>& changes, size_t index, const String& name);
  // True when an older change than `index` renamed a file away from `name`.
  static bool OlderOldName(const std::vector<TJournalChange>& changes, size_t index, const String& name) {
    for (size_t j = 0; j < index; ++j)
      if (changes[j].Damage.empty() && changes[j].Renamed && changes[j].OldMp3 == name) return true;
    return false;
  }
  bool SameBytes(const String& a, const String& b);
  // The steps of Undo. Each refuses the change (RefuseChange) when it
  // finds it cannot be undone.
  // True, after the refusal, when a damaged older change shares a SMIL
  // file whose old text this change holds.
  bool HoldsDamagedText(const std::vector<TJournalChange>& changes, size_t index);
  // What each SMIL file of the change holds now: `New` where it holds the
  // bytes the run left, with those bytes in `Current`.
  struct TSmilState {
    std::vector<bool> New;
    std::vector<std::string> Current;
    bool AnyNew() const {
      for (const bool n : New)
        if (n) return true;
      return false;
    }
  };
  bool ReadSmilFiles(const std::vector<TJournalChange>& changes, size_t index, TSmilState& State);
  // Where the MP3 file is, by its old and new name; a result when that
  // alone decides the change.
  std::optional<TUndoResult> CheckNames(const std::vector<TJournalChange>& changes, size_t index,
                                        const TSmilState& State, bool& OldThere, bool& NewThere);
  // Makes the undo of `section` on fFiles; false after the refusal.
  bool PlayThrough(const TJournalChange& change, const TPlannedSection& section, bool OldThere, bool NewThere);
  // Adds the undo of one change to the last part, or begins a new part
  // when it needs a name the last part removes only at its end.
  void AddToParts(TPlannedSection section, const String& secondName);

  TReplaceBatch* fBatch = nullptr;
  // The changes restored through the batch, by its tag.
  std::vector<const TJournalChange*> fQueued;
  TFileSystem& fFiles;
  const TBookPaths& fBook;
  std::vector<TConsoleEvent>& fOutput;
  std::set<String> fRemovedInPart;
};

void TUndoRun::AddToParts(TPlannedSection section, const String& secondName) {
  if (Parts.empty() || (section.Rename.NeedsRename && fRemovedInPart.count(section.Rename.NewPath) != 0)) {
    Parts.emplace_back();
    fRemovedInPart.clear();
  }
  if (section.Rename.NeedsRename) fRemovedInPart.insert(section.Mp3Path);
  if (!secondName.empty()) fRemovedInPart.insert(secondName);
  Parts.back().push_back(std::move(section));
}

bool TUndoRun::OlderText(const std::vector<TJournalChange>& changes, size_t index, const String& name,
                         const std::string& bytes) {
  for (size_t j = 0; j < index; ++j)
    for (const TJournalSmil& smil : changes[j].Smil)
      if (!smil.Later && smil.Name == name && smil.OldBytes == bytes) return true;
  return false;
}

bool TUndoRun::SameBytes(const String& a, const String& b) {
  try {
    return fFiles.ReadFileBytes(a) == fFiles.ReadFileBytes(b);
  } catch (const Exception&) {
    return false;
  }
}

bool TUndoRun::OlderName(const std::vector<TJournalChange>& changes, size_t index, const String& name) {
  for (size_t j = index; j-- > 0;) {
    const TJournalChange& older = changes[j];
    if (!older.Damage.empty() || !older.Renamed || older.NewMp3 != name) continue;
    return fFiles.FileExists(fBook.Folder + older.OldMp3) || OlderName(changes, j, older.OldMp3);
  }
  return false;
}

// The file holds the bytes the run left (its length and hash), or the old
// ones (reverted already, or never replaced). An MP3 file gets its old tag
// in front of the audio it has now; the result must be the old file
// exactly, or nothing is written.
TUndoResult TUndoRun::UndoFile(const std::vector<TJournalChange>& changes, size_t index) {
  const TJournalChange& change = changes[index];
  const TJournalFile& file = change.File;
  const String path = fBook.Folder + file.Name;
  // An older change of the same file is undone on what the newer one's
  // undo left.
  if (fBatch != nullptr && fBatch->Holds(path)) fBatch->Commit();
  TFileStatus status;
  std::string bytes;
  const TFileRead read = fFiles.ReadFileWithStatus(path, status, bytes);
  // The same file as an older change of the same kind found it: an undo
  // that went past this change already.
  const auto older = [&](const std::function<bool(const TJournalFile&)>& matches) {
    for (size_t j = 0; j <= index; ++j)
      if (changes[j].Kind == change.Kind && changes[j].File.Name == file.Name && matches(changes[j].File)) return true;
    return false;
  };
  if (read == TFileRead::Missing) {
    // A playlist the run removed: it comes back whole.
    if (!file.NewExists) return RestoreFile(change, path, file.OldBytes);
    // A playlist or cover the undo removed already; an MP3 file an older
    // change's undo has named back already (the tags came back before it).
    if (change.Kind != TJournalKind::Tags ? older([](const TJournalFile& f) { return !f.OldExisted; })
                                              : OlderName(changes, index, file.Name))
      return TUndoResult::AlreadyOld;
    RefuseFile(change, path, u"existiert nicht mehr");
    return TUndoResult::Refused;
  }
  if (read != TFileRead::Read) {
    const TFileError error = fFiles.LastError();
    RefuseFile(change, path, error.Failed() ? FileErrorCause(error) : String(u"ist keine reguläre Datei"));
    return TUndoResult::Refused;
  }
  const uint64_t hash = JournalHash(bytes);
  if (older([&](const TJournalFile& f) { return f.OldExisted && bytes.size() == f.OldLength && hash == f.OldHash; }))
    return TUndoResult::AlreadyOld;
  // A file under the name of a removed playlist was put there since.
  if (!file.NewExists || bytes.size() != file.NewLength || hash != file.NewHash) {
    RefuseFile(change, path, u"wurde seit dem Lauf geändert");
    return TUndoResult::Refused;
  }
  try {
    if (!file.OldExisted) {
      const TFileError error = fFiles.DeleteFile(path);
      if (error.Failed()) {
        if (StopWhenReadOnly(error, path)) return TUndoResult::Refused;
        RefuseFile(change, path, FileErrorCause(error));
        return TUndoResult::Refused;
      }
      // Removed; a failed flush leaves that only less sure on disk.
      (void)fFiles.FlushDirectory(ExtractFilePath(path));
      fOutput.push_back({TConsoleEvent::TKind::PreviewLine, Format(u"Vorschau: \"%s\" wird gelöscht", {path})});
      return TUndoResult::Reverted;
    }
    std::string old = file.OldBytes;
    // Without an old ID3v1 tag (or in a journal from before they were
    // kept) whatever stands behind the ID3v2 tag is the old file's.
    if (change.Kind == TJournalKind::Tags)
      old += (file.OldId3v1.empty() ? std::string_view(bytes).substr(Id3v2TagEnd(bytes)) : Id3Audio(bytes));
    old += file.OldId3v1;
    return RestoreFile(change, path, old);
  } catch (const Exception& e) {
    if (StopWhenReadOnly(e.Reason(), path)) return TUndoResult::Refused;
    RefuseFile(change, path, CauseOf(e));
    return TUndoResult::Refused;
  }
}

TUndoResult TUndoRun::RestoreFile(const TJournalChange& change, const String& path, const std::string& old) {
  const TJournalFile& file = change.File;
  if (old.size() != file.OldLength || JournalHash(old) != file.OldHash) {
    RefuseFile(change, path, u"die alten Bytes lassen sich nicht wiederherstellen");
    return TUndoResult::Refused;
  }
  try {
    if (fBatch != nullptr) {
      fQueued.push_back(&change);
      fBatch->Add(path, old, fQueued.size() - 1);
    } else {
      fFiles.ReplaceFileAtomically(path, old);
    }
  } catch (const Exception& e) {
    if (StopWhenReadOnly(e.Reason(), path)) return TUndoResult::Refused;
    RefuseFile(change, path, CauseOf(e));
    return TUndoResult::Refused;
  }
  fOutput.push_back({TConsoleEvent::TKind::PreviewLine,
                     Format(change.Kind == TJournalKind::Tags    ? u"Vorschau: alte ID3-Tags für \"%s\""
                            : change.Kind == TJournalKind::Cover ? u"Vorschau: altes Titelbild \"%s\""
                                                                 : u"Vorschau: alte Wiedergabeliste \"%s\"",
                            {path})});
  return TUndoResult::Reverted;
}

bool TUndoRun::HoldsDamagedText(const std::vector<TJournalChange>& changes, size_t index) {
  const TJournalChange& change = changes[index];
  for (const TJournalSmil& smil : change.Smil) {
    if (smil.Later) continue;
    for (size_t j = index; j-- > 0;) {
      bool later = false;
      bool holds = false;
      for (const TJournalSmil& older : changes[j].Smil) {
        if (older.Name != smil.Name) continue;
        (older.Later ? later : holds) = true;
      }
      // An older change with the file's text of its own ends the search.
      if (holds) break;
      if (later && !changes[j].Damage.empty()) {
        RefuseChange(change, fBook.Folder + smil.Name,
                     Format(u"sie hält den alten Text für die beschädigte Änderung in Zeile %s des Journals",
                            {IntToStr(changes[j].Line)}));
        return true;
      }
    }
  }
  return false;
}

bool TUndoRun::ReadSmilFiles(const std::vector<TJournalChange>& changes, size_t index, TSmilState& State) {
  const TJournalChange& change = changes[index];
  State.New.assign(change.Smil.size(), false);
  State.Current.assign(change.Smil.size(), std::string());
  for (size_t i = 0; i < change.Smil.size(); ++i) {
    const TJournalSmil& smil = change.Smil[i];
    const String path = fBook.Folder + smil.Name;
    TFileStatus status;
    std::string bytes;
    const TFileRead read = fFiles.ReadFileWithStatus(path, status, bytes);
    if (read != TFileRead::Read) {
      const TFileError error = fFiles.LastError();
      RefuseChange(change, path,
                   read == TFileRead::Missing ? String(u"existiert nicht mehr")
                   : error.Failed()           ? FileErrorCause(error)
                                              : String(u"ist keine reguläre Datei"));
      return false;
    }
    if (smil.Later) {
      // Nothing to write here; but with the later change's text still in
      // the file, the file would name this change's new name after its
      // undo.
      if (!HeldText(changes, index, smil.Name, bytes)) {
        RefuseChange(change, path, u"hält noch den Text einer späteren Änderung, die nicht rückgängig gemacht wurde");
        return false;
      }
      continue;
    }
    if (bytes == smil.OldBytes || OlderText(changes, index, smil.Name, bytes)) continue;
    if (bytes.size() != smil.NewLength || JournalHash(bytes) != smil.NewHash) {
      RefuseChange(change, path, u"wurde seit dem Lauf geändert");
      return false;
    }
    State.New[i] = true;
    State.Current[i] = std::move(bytes);
  }
  return true;
}

std::optional<TUndoResult> TUndoRun::CheckNames(const std::vector<TJournalChange>& changes, size_t index,
                                                const TSmilState& State, bool& OldThere, bool& NewThere) {
  const TJournalChange& change = changes[index];
  const String oldPath = fBook.Folder + change.OldMp3;
  const String newPath = fBook.Folder + change.NewMp3;
  OldThere = fFiles.FileExists(oldPath);
  NewThere = fFiles.FileExists(newPath);
  if (!OldThere && !NewThere && OlderName(changes, index, change.OldMp3) && !State.AnyNew())
    return TUndoResult::AlreadyOld;
  if (!OldThere && !NewThere) {
    RefuseChange(change, newPath, u"existiert nicht mehr");
    return TUndoResult::Refused;
  }
  if (OldThere && NewThere && !fFiles.SameFile(oldPath, newPath)) {
    // The new name may be an older change's old name, given back to
    // that change's file by an undo that ended before this one's turn.
    if (!State.AnyNew() && OlderOldName(changes, index, change.NewMp3)) return TUndoResult::AlreadyOld;
    // A run stopped after it linked the new name, and a later one
    // replaced the file under it (its tags), whose undo gave back the
    // old bytes: with the same bytes under both names nothing is lost
    // when the new one goes.
    if (!SameBytes(oldPath, newPath)) {
      RefuseChange(change, oldPath, u"ist eine andere Datei als die, die umbenannt wurde");
      return TUndoResult::Refused;
    }
  }
  return std::nullopt;
}

TUndoResult TUndoRun::Undo(const std::vector<TJournalChange>& changes, size_t index) {
  const TJournalChange& change = changes[index];
  if (change.Kind != TJournalKind::Rename) return UndoFile(changes, index);
  const String oldPath = fBook.Folder + change.OldMp3;
  const String newPath = fBook.Folder + change.NewMp3;
  // A damaged change whose old text of a SMIL file this one holds stays
  // as the run left it; given its old text back, the file would name that
  // change's old name while its recording keeps the new one.
  if (HoldsDamagedText(changes, index)) return TUndoResult::Refused;
  // Everything is looked at before anything is changed.
  TSmilState smil;
  if (!ReadSmilFiles(changes, index, smil)) return TUndoResult::Refused;
  bool oldThere = false;
  bool newThere = false;
  if (change.Renamed) {
    if (const std::optional<TUndoResult> decided = CheckNames(changes, index, smil, oldThere, newThere))
      return *decided;
  }
  if (!newThere && !smil.AnyNew()) return TUndoResult::AlreadyOld;

  // As a run does it, the other way round: the old name first, so that
  // every SMIL file names a file that is there at every moment; then the
  // old texts; the new name last.
  TPlannedSection section;
  section.Anchor = static_cast<int32_t>(index);
  section.Mp3Path = newPath;
  section.Rename.OldName = change.NewMp3;
  section.Rename.NewName = change.OldMp3;
  section.Rename.NewPath = oldPath;
  section.Rename.Mp3Exists = newThere;
  section.Rename.NamesDiffer = newThere && !oldThere;
  section.Rename.NeedsRename = newThere && !oldThere;
  for (size_t i = 0; i < change.Smil.size(); ++i) {
    if (!smil.New[i]) continue;
    section.Rename.Edits.push_back(
        {fBook.Folder + change.Smil[i].Name, false, {}, std::move(smil.Current[i]), change.Smil[i].OldBytes});
  }
  // Played through on this file system, so that the older changes are
  // looked at as the newer ones leave the book.
  if (!PlayThrough(change, section, oldThere, newThere)) return TUndoResult::Refused;
  if (newThere) fOutput.push_back({TConsoleEvent::TKind::PreviewLine, PreviewLine(newPath, oldPath)});
  AddToParts(std::move(section), newThere && oldThere ? newPath : String());
  return TUndoResult::Reverted;
}

bool TUndoRun::PlayThrough(const TJournalChange& change, const TPlannedSection& section, bool OldThere,
                           bool NewThere) {
  const String& oldPath = section.Rename.NewPath;
  const String& newPath = section.Mp3Path;
  bool moved = false;
  if (NewThere && !OldThere) {
    TFileError error = fFiles.CreateHardLink(newPath, oldPath);
    if (error.Failed() && IsLinkUnsupportedError(error.Code)) {
      error = fFiles.MoveFile(newPath, oldPath);
      moved = !error.Failed();
    }
    if (error.Failed()) {
      if (!StopWhenReadOnly(error, error.Path)) RefuseChange(change, error.Path, FileErrorCause(error));
      return false;
    }
    // The old name is back; a failed flush leaves it only less sure on disk.
    (void)fFiles.FlushDirectory(ExtractFilePath(oldPath));
  }
  for (const TSmilEdit& edit : section.Rename.Edits) {
    try {
      fFiles.ReplaceFileAtomically(edit.Path, edit.NewBytes);
    } catch (const Exception& e) {
      // The old name is there and the new one too: nothing is lost, and
      // the next undo goes on from here.
      if (!StopWhenReadOnly(e.Reason(), edit.Path)) RefuseChange(change, edit.Path, CauseOf(e));
      return false;
    }
  }
  if (NewThere && !moved) {
    const TFileError error = fFiles.DeleteFile(newPath);
    if (error.Failed()) {
      if (!StopWhenReadOnly(error, newPath)) RefuseChange(change, newPath, FileErrorCause(error));
      return false;
    }
    // Removed; a failed flush leaves that only less sure on disk.
    (void)fFiles.FlushDirectory(ExtractFilePath(newPath));
  }
  return true;
}

void ReportDamages(TUndoRun& run, const TJournal& journal, const String& journalPath) {
  for (const TJournalDamage& damage : journal.Damages) {
    ++run.Refused;
    run.Problem(Format(u"Das Journal \"%s\" ist in Zeile %s beschädigt, (Taste)...", {journalPath, IntToStr(damage.Line)}),
                journalPath, damage.Cause);
  }
}

// The changes [low, high) of the journal, newest first.
void UndoRange(TUndoRun& run, const TJournal& journal, const String& journalPath, size_t low, size_t high) {
  for (size_t index = high; index-- > low && !run.Stopped;) {
    const TJournalChange& change = journal.Changes[index];
    if (!change.Damage.empty()) {
      ++run.Refused;
      run.Problem(Format(u"Die Änderung in Zeile %s des Journals \"%s\" ist beschädigt und wird nicht rückgängig "
                         u"gemacht, (Taste)...",
                         {IntToStr(change.Line), journalPath}),
                  journalPath, change.Damage);
      continue;
    }
    if (run.Undo(journal.Changes, index) == TUndoResult::Reverted) ++run.Reverted;
  }
}

// Applies the parts the undo was worked out in, in order; returns how many
// were applied whole (one that fails is undone by its apply).
size_t ApplyParts(TFileSystem& files, const TBookPaths& book, const TUndoRun& run) {
  size_t applied = 0;
  for (const std::vector<TPlannedSection>& part : run.Parts) {
    TBookPlan plan;
    plan.Sections = part;
    TApplyOutcome outcome = plan.Apply(files);
    // Without hard links (FAT, exFAT) the part is applied by moving, with
    // as few flushes as the links would need.
    if (outcome.Kind == TApplyOutcome::TKind::NoHardLinks) outcome = plan.ApplyByMoving(files);
    if (outcome.Kind != TApplyOutcome::TKind::Done) break;
    // A new name that is only a second name of a file already back under
    // its old one (an undo stopped before its end) goes last, as the new
    // names of the part did; one that cannot go stays a second name, and a
    // failed flush leaves the removals only less sure on disk.
    bool removed = false;
    for (const TPlannedSection& section : part) {
      if (section.Rename.NeedsRename || !section.Rename.Mp3Exists) continue;
      if (!files.DeleteFile(section.Mp3Path).Failed()) removed = true;
    }
    if (removed) (void)files.FlushDirectory(book.Folder);
    ++applied;
  }
  return applied;
}

// What the undo counts, for its summary and its result.
struct TUndoCount {
  int32_t Reverted = 0;
  int32_t Refused = 0;
};

// One stretch of renames, [low, high) of the journal: worked out on the
// book as the undo will leave it and applied in parts. True when the
// medium refused a write as read-only.
bool UndoStretch(TFileSystem& files, const TBookPaths& book, const TJournal& journal, const String& journalPath,
                 size_t low, size_t high, std::vector<TConsoleEvent>& output, TUndoCount& count) {
  std::vector<TConsoleEvent> part;
  TPlanningFileSystem planning(files);
  planning.ReadFolder(book.Folder);
  TUndoRun planned(planning, book, part);
  UndoRange(planned, journal, journalPath, low, high);
  const size_t applied = ApplyParts(files, book, planned);
  bool stopped = false;
  if (applied < planned.Parts.size()) {
    // The parts applied are reverted; the rest of the stretch is
    // undone change by change on the disk itself, which tells what
    // it has to say.
    int32_t alreadyReverted = 0;
    for (size_t k = 0; k < applied; ++k) alreadyReverted += static_cast<int32_t>(planned.Parts[k].size());
    part.clear();
    TUndoRun direct(files, book, part);
    UndoRange(direct, journal, journalPath, low, high);
    count.Reverted += alreadyReverted + direct.Reverted;
    count.Refused += direct.Refused;
    stopped = direct.Stopped;
  } else {
    count.Reverted += planned.Reverted;
    count.Refused += planned.Refused;
  }
  output.insert(output.end(), part.begin(), part.end());
  return stopped;
}

// The changes from `first` on; the damages outside them are told only
// when the undo takes every change.
void UndoOnDisk(TFileSystem& files, const TBookPaths& book, const TJournal& journal, const String& journalPath,
                std::vector<TConsoleEvent>& output, TUndoCount& count, size_t first = 0) {
  if (first == 0) {
    TUndoRun damages(files, book, output);
    ReportDamages(damages, journal, journalPath);
    count.Refused = damages.Refused;
  }
  // A medium that cannot be written ends the undo at its first refusal.
  bool stopped = false;
  // Each stretch of renames, newest first, is worked out on the book as
  // the undo will leave it and applied in parts; a file replaced whole
  // before it in the journal is put back after it, on the disk itself.
  for (size_t high = journal.Changes.size(); high > first;) {
    size_t low = high;
    while (low > first && journal.Changes[low - 1].Kind == TJournalKind::Rename) --low;
    if (low < high) stopped = UndoStretch(files, book, journal, journalPath, low, high, output, count);
    if (low > first && !stopped) {
      size_t from = low - 1;
      while (from > first && journal.Changes[from - 1].Kind != TJournalKind::Rename) --from;
      TUndoRun direct(files, book, output);
      TReplaceBatch batch(files, [&](size_t tag, const TFileError& error) { direct.Restored(tag, error); });
      direct.SetBatch(&batch);
      UndoRange(direct, journal, journalPath, from, low);
      batch.Commit();
      count.Reverted += direct.Reverted;
      count.Refused += direct.Refused;
      stopped = direct.Stopped;
      low = from;
    }
    high = stopped ? 0 : low;
  }
}

// Played through on `planning`, which then holds the book as the undo
// would leave it.
void UndoPreview(TPlanningFileSystem& planning, const TBookPaths& book, const TJournal& journal,
                 const String& journalPath, std::vector<TConsoleEvent>& output, TUndoCount& count, size_t first = 0) {
  TUndoRun planned(planning, book, output);
  if (first == 0) ReportDamages(planned, journal, journalPath);
  UndoRange(planned, journal, journalPath, first, journal.Changes.size());
  count.Reverted = planned.Reverted;
  count.Refused = planned.Refused;
}

// Protects again the files the runs made writable; a file that cannot be
// is told (and counted as refused), since the journal that names it must
// then stay. A file the user removed since has nothing to protect.
void ProtectAgain(TFileSystem& files, TConsole& console, const TBookPaths& book, const TJournal& journal,
                  TUndoCount& count) {
  for (const String& name : journal.ReadOnly) {
    const String path = book.Folder + name;
    const TFileError error = files.SetFileAttributes(path, 1, nullptr);
    if (!error.Failed() || !files.PathExists(path)) continue;
    ++count.Refused;
    TellAtOnce(console, false,
               Format(u"Die Datei \"%s\" kann nicht wieder schreibgeschützt werden, das Journal bleibt, (Taste)...",
                      {path}),
               path, FileErrorCause(error));
  }
}

// Only a journal with nothing left to undo goes; otherwise it stays for
// the next /R, which skips what is reverted already. Files the runs made
// writable are protected again first, so that a stop before the journal
// is gone does it once more. Once the journal is gone, a failed flush only
// leaves that less sure on disk. A journal that cannot be removed is told:
// the book is as before the runs, but the journal still names their
// changes, and the run ends as failed. False then.
bool FinishUndo(TFileSystem& files, TConsole& console, const TBookPaths& book, const TJournal& journal,
                const String& journalPath, TUndoCount& count, bool preview) {
  bool journalGone = true;
  if (count.Refused == 0 && !preview) {
    ProtectAgain(files, console, book, journal, count);
    if (count.Refused == 0) {
      // Taking back a stopped run may have removed it already.
      const TFileError error = files.DeleteFile(journalPath);
      if (!error.Failed()) {
        (void)files.FlushDirectory(book.Folder);
      } else if (files.PathExists(journalPath)) {
        journalGone = false;
        TellAtOnce(console, false,
                   Format(u"Das Journal \"%s\" konnte nicht gelöscht werden, es bleibt im Buch, (Taste)...",
                          {journalPath}),
                   journalPath, FileErrorCause(error));
      }
    }
  }
  console.WriteLine(u"");
  console.WriteLine(Format(u"Änderungen rückgängig gemacht: %s", {GroupThousands(count.Reverted)}));
  console.WriteLine(Format(u"Änderungen abgelehnt: %s", {GroupThousands(count.Refused)}));
  if (count.Refused == 0)
    console.WriteLine(Format(u"Die Änderungen an \"%s\" wurden erfolgreich rückgängig gemacht!", {book.NccFile}));
  else
    console.WriteLine(Format(u"Es traten Fehler beim Rückgängigmachen der Änderungen an \"%s\" auf!", {book.NccFile}));
  return journalGone;
}

}  // namespace

bool RecoverStoppedRun(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book, TBookJournal& Journal,
                       bool Preview, std::unique_ptr<TFileSystem>& Recovered) {
  Recovered.reset();
  if (!Journal.Found || !Journal.Problem.empty()) return true;
  const TJournal journal = ParseJournal(Journal.Bytes);
  const size_t first = FirstPendingChange(journal);
  if (first == journal.Changes.size()) return true;
  const String journalPath = Book.Folder + String(kJournalName);
  // The run's part is taken back as the undo takes back any change: from
  // what each file holds now, so that whatever the stopped run made of it
  // and wherever this stops in turn, the next start finds the same part
  // and completes it. Only then the part leaves the journal.
  std::vector<TConsoleEvent> output;
  TUndoCount count;
  std::unique_ptr<TPlanningFileSystem> planning;
  if (Preview) {
    planning = std::make_unique<TPlanningFileSystem>(FileSystem);
    planning->ReadFolder(Book.Folder);
    UndoPreview(*planning, Book, journal, journalPath, output, count, first);
  } else {
    UndoOnDisk(FileSystem, Book, journal, journalPath, output, count, first);
  }
  TBookPlan shown;
  shown.Output = std::move(output);
  shown.Print(Console, Preview);
  if (count.Refused > 0) {
    Console.WriteLine(Format(u"Der abgebrochene Lauf kann nicht zurückgenommen werden, das Buch \"%s\" wird nicht "
                             u"bearbeitet!",
                             {Book.NccFile}));
    return false;
  }
  const std::string rest = WithoutPendingChanges(Journal.Bytes, journal, first);
  const TJournal left = ParseJournal(rest);
  if (Preview) {
    // What follows is shown on the book and the journal as they would be.
    if (left.Changes.empty() && left.ReadOnly.empty())
      Journal = TBookJournal();
    else
      Journal.Bytes = rest;
    Recovered = std::move(planning);
  } else {
    try {
      if (left.Changes.empty() && left.ReadOnly.empty()) {
        // Once the journal is gone, a failed flush only leaves that less
        // sure on disk.
        const TFileError error = FileSystem.DeleteFile(journalPath);
        if (error.Failed()) RaiseInOutError(error);
        (void)FileSystem.FlushDirectory(Book.Folder);
        Journal = TBookJournal();
      } else {
        WriteJournalText(FileSystem, Book.Folder, rest);
        Journal.Bytes = rest;
      }
    } catch (const Exception& e) {
      Console.Beep();
      Console.WriteLine(Format(u"Das Journal \"%s\" konnte nicht geschrieben werden, das Buch wird nicht bearbeitet!",
                               {journalPath}));
      Console.WriteErrorLine(CauseLine(journalPath, CauseOf(e)));
      return false;
    }
  }
  Console.WriteLine(Format(Preview ? u"Vorschau: Änderungen eines abgebrochenen Laufs würden zurückgenommen: %s"
                                   : u"Änderungen eines abgebrochenen Laufs zurückgenommen: %s",
                           {GroupThousands(count.Reverted)}));
  return true;
}

bool RunUndo(TFileSystem& FileSystem, TConsole& Console, const TBookPaths& Book, bool Preview) {
  const String journalPath = Book.Folder + String(kJournalName);
  const TFileError bookError = FileSystem.OpenBook(Book.Folder);
  const TScopeGuard closeBook([&FileSystem] { FileSystem.CloseBook(); });
  // No other Trelmo works on the book, and the journal is a journal,
  // before anything is read or changed.
  TBookJournal found;
  std::unique_ptr<TFileSystem> recovered;
  if (!bookError.Failed()) {
    if (!OpenBookJournal(FileSystem, Console, Book, Preview, found)) return false;
    if (!found.Found) {
      Console.WriteLine(Format(u"Kein Journal \"%s\" gefunden: es gibt nichts rückgängig zu machen.", {journalPath}));
      return true;
    }
    if (!RecoverStoppedRun(FileSystem, Console, Book, found, Preview, recovered)) return false;
  }
  // A preview goes on with the book as the taking back would leave it.
  TFileSystem& files = recovered ? *recovered : FileSystem;
  std::vector<TConsoleEvent> output;
  TUndoCount count;
  TJournal journal;
  const String unreadable = u"Das Journal \"%s\" kann nicht gelesen werden, (Taste)...";
  if (bookError.Failed()) {
    // The book's folder cannot be opened.
    TUndoRun run(FileSystem, Book, output);
    run.Problem(Format(unreadable, {journalPath}), journalPath, FileErrorCause(bookError));
    count.Refused = 1;
  } else if (!(journal = ParseJournal(found.Found ? found.Bytes : JournalHeader())).HeaderFound) {
    TUndoRun run(FileSystem, Book, output);
    run.Problem(Format(unreadable, {journalPath}), journalPath,
                u"die erste Zeile ist nicht \"Trelmo-Journal 2\" (oder \"Trelmo-Journal 1\")");
    count.Refused = 1;
  } else if (Preview) {
    TPlanningFileSystem planning(files);
    planning.ReadFolder(Book.Folder);
    UndoPreview(planning, Book, journal, journalPath, output, count);
  } else {
    UndoOnDisk(FileSystem, Book, journal, journalPath, output, count);
  }
  TBookPlan shown;
  shown.Output = std::move(output);
  shown.Print(Console, Preview);
  const bool journalGone = FinishUndo(files, Console, Book, journal, journalPath, count, Preview);
  return count.Refused == 0 && journalGone;
}

}  // namespace trelmo
