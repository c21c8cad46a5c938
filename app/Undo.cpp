// The undo (/R): every change the journal names, newest first, back to
// the old names and bytes.
//
// The undo keeps no progress of its own: it looks at each change's files.
// A SMIL file holds either its old bytes (reverted, or never changed) or
// the bytes the run left; the MP3 file is under its old name, its new
// one, or both (one file). Anything else is no longer what the run left,
// and the change is refused. So a stopped undo, run again, skips what it
// reverted and completes the rest.
#include <functional>
#include <memory>

#include "app/Id3Layout.h"
#include "app/Journal.h"
#include "app/RenamePlan.h"
#include "app/Trelmo.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "platform/ScopeGuard.h"

namespace trelmo {

namespace {

enum class TUndoResult { Reverted, AlreadyOld, Refused };

class TUndoRun {
 public:
  TUndoRun(TFileSystem& files, TConsole& console, bool preview) : fFiles(files), fConsole(console), fPreview(preview) {}

  int32_t Reverted = 0;
  int32_t Refused = 0;

  void Problem(const String& message, const String& file, const String& cause) {
    if (!fPreview) fConsole.Beep();
    fConsole.WriteText(message);
    if (!fPreview) fConsole.WaitForKey();
    fConsole.WriteLine(u"");
    fConsole.WriteErrorLine(CauseLine(file, cause));
  }

  void RefuseChange(const TJournalChange& change, const String& file, const String& cause) {
    ++Refused;
    Problem(Format(u"Die Umbenennung von \"%s\" in \"%s\" kann nicht rückgängig gemacht werden, (Taste)...",
                   {InputDir + change.OldMp3, InputDir + change.NewMp3}),
            file, cause);
  }

  void RefuseFile(const TJournalChange& change, const String& file, const String& cause) {
    ++Refused;
    const String path = InputDir + change.File.Name;
    Problem(Format(change.Kind == TJournalKind::Tags
                       ? u"Die ID3-Tags der MP3-Datei \"%s\" können nicht zurückgesetzt werden, (Taste)..."
                       : u"Die Wiedergabeliste \"%s\" kann nicht zurückgesetzt werden, (Taste)...",
                   {path}),
            file, cause);
  }

  // Undoes change `index` of `changes`; the older ones (before it) tell
  // the states a file is in once they are undone as well.
  TUndoResult Undo(const std::vector<TJournalChange>& changes, size_t index);
  // The same for a file the change replaced whole.
  TUndoResult UndoFile(const std::vector<TJournalChange>& changes, size_t index);

 private:
  // True when `bytes` are what SMIL file `name` held before an older
  // change than `index` rewrote it: an undo that ran to its end already.
  static bool OlderText(const std::vector<TJournalChange>& changes, size_t index, const String& name,
                        const std::string& bytes);
  // True when the MP3 name `name`, made by an older change than `index`,
  // is back under that change's old name (recursively).
  bool OlderName(const std::vector<TJournalChange>& changes, size_t index, const String& name);
  bool SameBytes(const String& a, const String& b);

  TFileSystem& fFiles;
  TConsole& fConsole;
  bool fPreview;
};

bool TUndoRun::OlderText(const std::vector<TJournalChange>& changes, size_t index, const String& name,
                         const std::string& bytes) {
  for (size_t j = 0; j < index; ++j)
    for (const TJournalSmil& smil : changes[j].Smil)
      if (smil.Name == name && smil.OldBytes == bytes) return true;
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
    return fFiles.FileExists(InputDir + older.OldMp3) || OlderName(changes, j, older.OldMp3);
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
  const String path = InputDir + file.Name;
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
    // A playlist the undo removed already; an MP3 file an older change's
    // undo has named back already (the tags came back before it).
    if (change.Kind == TJournalKind::Playlist ? older([](const TJournalFile& f) { return !f.OldExisted; })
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
  if (bytes.size() != file.NewLength || hash != file.NewHash) {
    RefuseFile(change, path, u"wurde seit dem Lauf geändert");
    return TUndoResult::Refused;
  }
  try {
    if (!file.OldExisted) {
      const TFileError error = fFiles.DeleteFile(path);
      if (error.Failed()) {
        RefuseFile(change, path, FileErrorCause(error));
        return TUndoResult::Refused;
      }
      fFiles.FlushDirectory(ExtractFilePath(path));
      if (fPreview) fConsole.WriteLine(Format(u"Vorschau: \"%s\" wird gelöscht", {path}));
      return TUndoResult::Reverted;
    }
    std::string old = file.OldBytes;
    if (change.Kind == TJournalKind::Tags) old += std::string_view(bytes).substr(Id3v2TagEnd(bytes));
    if (old.size() != file.OldLength || JournalHash(old) != file.OldHash) {
      RefuseFile(change, path, u"die alten Bytes lassen sich nicht wiederherstellen");
      return TUndoResult::Refused;
    }
    fFiles.ReplaceFileAtomically(path, old);
  } catch (const Exception& e) {
    RefuseFile(change, path, CauseOf(e));
    return TUndoResult::Refused;
  }
  if (fPreview)
    fConsole.WriteLine(Format(change.Kind == TJournalKind::Tags ? u"Vorschau: alte ID3-Tags für \"%s\""
                                                                : u"Vorschau: alte Wiedergabeliste \"%s\"",
                              {path}));
  return TUndoResult::Reverted;
}

TUndoResult TUndoRun::Undo(const std::vector<TJournalChange>& changes, size_t index) {
  const TJournalChange& change = changes[index];
  if (change.Kind != TJournalKind::Rename) return UndoFile(changes, index);
  const String oldPath = InputDir + change.OldMp3;
  const String newPath = InputDir + change.NewMp3;
  // Everything is looked at before anything is changed.
  std::vector<bool> smilNew(change.Smil.size(), false);
  for (size_t i = 0; i < change.Smil.size(); ++i) {
    const TJournalSmil& smil = change.Smil[i];
    const String path = InputDir + smil.Name;
    TFileStatus status;
    std::string bytes;
    const TFileRead read = fFiles.ReadFileWithStatus(path, status, bytes);
    if (read != TFileRead::Read) {
      const TFileError error = fFiles.LastError();
      RefuseChange(change, path,
                   read == TFileRead::Missing ? String(u"existiert nicht mehr")
                   : error.Failed()           ? FileErrorCause(error)
                                              : String(u"ist keine reguläre Datei"));
      return TUndoResult::Refused;
    }
    if (bytes == smil.OldBytes || OlderText(changes, index, smil.Name, bytes)) continue;
    if (bytes.size() != smil.NewLength || JournalHash(bytes) != smil.NewHash) {
      RefuseChange(change, path, u"wurde seit dem Lauf geändert");
      return TUndoResult::Refused;
    }
    smilNew[i] = true;
  }
  bool oldThere = false;
  bool newThere = false;
  if (change.Renamed) {
    oldThere = fFiles.FileExists(oldPath);
    newThere = fFiles.FileExists(newPath);
    if (!oldThere && !newThere && OlderName(changes, index, change.OldMp3)) {
      bool anyNew = false;
      for (const bool n : smilNew) anyNew = anyNew || n;
      if (!anyNew) return TUndoResult::AlreadyOld;
    }
    if (!oldThere && !newThere) {
      RefuseChange(change, newPath, u"existiert nicht mehr");
      return TUndoResult::Refused;
    }
    // Two files under the two names: a run stopped after it linked the new
    // name, and a later one replaced the file under it (its tags) and
    // their undo gave back the old bytes. With the same bytes under both
    // names nothing is lost when the new one goes.
    if (oldThere && newThere && !fFiles.SameFile(oldPath, newPath) && !SameBytes(oldPath, newPath)) {
      RefuseChange(change, oldPath, u"ist eine andere Datei als die, die umbenannt wurde");
      return TUndoResult::Refused;
    }
  }
  bool anySmil = false;
  for (const bool n : smilNew) anySmil = anySmil || n;
  if (!newThere && !anySmil) return TUndoResult::AlreadyOld;

  // As a run does it, the other way round: the old name first, so that
  // every SMIL file names a file that is there at every moment; then the
  // old texts; the new name last.
  bool moved = false;
  if (newThere && !oldThere) {
    TFileError error = fFiles.CreateHardLink(newPath, oldPath);
    if (error.Failed() && IsLinkUnsupportedError(error.Code)) {
      error = fFiles.MoveFile(newPath, oldPath);
      moved = !error.Failed();
    }
    if (error.Failed()) {
      RefuseChange(change, error.Path, FileErrorCause(error));
      return TUndoResult::Refused;
    }
    fFiles.FlushDirectory(ExtractFilePath(oldPath));
  }
  for (size_t i = 0; i < change.Smil.size(); ++i) {
    if (!smilNew[i]) continue;
    const String path = InputDir + change.Smil[i].Name;
    try {
      fFiles.ReplaceFileAtomically(path, change.Smil[i].OldBytes);
    } catch (const Exception& e) {
      // The old name is there and the new one too: nothing is lost, and
      // the next undo goes on from here.
      RefuseChange(change, path, CauseOf(e));
      return TUndoResult::Refused;
    }
  }
  if (newThere && !moved) {
    const TFileError error = fFiles.DeleteFile(newPath);
    if (error.Failed()) {
      RefuseChange(change, newPath, FileErrorCause(error));
      return TUndoResult::Refused;
    }
    fFiles.FlushDirectory(ExtractFilePath(newPath));
  }
  if (fPreview && newThere) fConsole.WriteLine(PreviewLine(newPath, oldPath));
  return TUndoResult::Reverted;
}

}  // namespace

bool RunUndo(TFileSystem& FileSystem, TConsole& Console, bool Preview) {
  const String journalPath = InputDir + String(kJournalName);
  const TFileError bookError = FileSystem.OpenBook(InputDir);
  const TScopeGuard closeBook([&FileSystem] { FileSystem.CloseBook(); });
  TFileStatus status;
  std::string bytes;
  const TFileRead read = bookError.Failed() ? TFileRead::Unreadable
                                            : FileSystem.ReadFileWithStatus(journalPath, status, bytes);
  if (read == TFileRead::Missing) {
    Console.WriteLine(Format(u"Kein Journal \"%s\" gefunden: es gibt nichts rückgängig zu machen.", {journalPath}));
    return true;
  }
  // A preview changes the book only as this file system shows it.
  TPlanningFileSystem planning(FileSystem);
  planning.SetAttributesChange(false);
  TUndoRun run(Preview ? static_cast<TFileSystem&>(planning) : FileSystem, Console, Preview);
  TJournal journal;
  const String unreadable = u"Das Journal \"%s\" kann nicht gelesen werden, (Taste)...";
  if (read != TFileRead::Read) {
    const TFileError error = bookError.Failed() ? bookError : FileSystem.LastError();
    ++run.Refused;
    run.Problem(Format(unreadable, {journalPath}), journalPath,
                error.Failed() ? FileErrorCause(error) : String(u"ist keine reguläre Datei"));
  } else {
    journal = ParseJournal(bytes);
    if (!journal.HeaderFound) {
      ++run.Refused;
      run.Problem(Format(unreadable, {journalPath}), journalPath, u"die erste Zeile ist nicht \"Trelmo-Journal 1\"");
    } else {
      for (const TJournalDamage& damage : journal.Damages) {
        ++run.Refused;
        run.Problem(Format(u"Das Journal \"%s\" ist in Zeile %s beschädigt, (Taste)...",
                           {journalPath, IntToStr(damage.Line)}),
                    journalPath, damage.Cause);
      }
      for (size_t index = journal.Changes.size(); index-- > 0;) {
        const TJournalChange* change = &journal.Changes[index];
        if (!change->Damage.empty()) {
          ++run.Refused;
          run.Problem(Format(u"Die Änderung in Zeile %s des Journals \"%s\" ist beschädigt und wird nicht rückgängig "
                             u"gemacht, (Taste)...",
                             {IntToStr(change->Line), journalPath}),
                      journalPath, change->Damage);
          continue;
        }
        if (run.Undo(journal.Changes, index) == TUndoResult::Reverted) ++run.Reverted;
      }
    }
  }
  // Only a journal with nothing left to undo goes; otherwise it stays for
  // the next /R, which skips what is reverted already. Files the runs made
  // writable are protected again first, so that a stop before the journal
  // is gone does it once more.
  if (run.Refused == 0 && !Preview) {
    for (const String& name : journal.ReadOnly) FileSystem.SetFileAttributes(InputDir + name, 1, nullptr);
    const TFileError error = FileSystem.DeleteFile(journalPath);
    if (!error.Failed()) FileSystem.FlushDirectory(InputDir);
  }
  Console.WriteLine(u"");
  Console.WriteLine(Format(u"Änderungen rückgängig gemacht: %s", {GroupThousands(run.Reverted)}));
  Console.WriteLine(Format(u"Änderungen abgelehnt: %s", {GroupThousands(run.Refused)}));
  if (run.Refused == 0)
    Console.WriteLine(Format(u"Die Änderungen an \"%s\" wurden erfolgreich rückgängig gemacht!", {InputFile}));
  else
    Console.WriteLine(Format(u"Es traten Fehler beim Rückgängigmachen der Änderungen an \"%s\" auf!", {InputFile}));
  return run.Refused == 0;
}

}  // namespace trelmo
