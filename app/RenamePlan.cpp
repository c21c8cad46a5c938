// The plan of a run, the book as the plan leaves it, and the phased apply.
#include "app/RenamePlan.h"

#include <algorithm>
#include <memory>

#include "app/Report.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"
#include "support/LumUtils.h"

namespace trelmo {

String PreviewLine(const String& oldPath, const String& newPath) {
  return Format(u"Vorschau: \"%s\" -> \"%s\"", {oldPath, newPath});
}

void TBookPlan::Print(TConsole& console, bool preview) const {
  for (const TConsoleEvent& event : Output) {
    switch (event.Kind) {
      case TConsoleEvent::TKind::Text: console.WriteText(event.Text); break;
      case TConsoleEvent::TKind::Line: console.WriteLine(event.Text); break;
      case TConsoleEvent::TKind::ErrorLine: console.WriteErrorLine(event.Text); break;
      case TConsoleEvent::TKind::Beep:
        if (!preview) console.Beep();
        break;
      case TConsoleEvent::TKind::KeyWait:
        if (!preview) console.WaitForKey();
        break;
      case TConsoleEvent::TKind::PreviewLine:
        if (preview) console.WriteLine(event.Text);
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// The phased apply

namespace {

// Undoes the links made so far (the sections in `linked`); a name that
// cannot be removed stays as a second name of the same file, which no
// SMIL file names yet and which loses nothing.
void RemoveLinks(TFileSystem& files, const std::vector<const TPlannedSection*>& linked) {
  for (const TPlannedSection* section : linked) (void)files.DeleteFile(section->Rename.NewPath);
  // A folder that cannot be flushed keeps the removals made; only their
  // way to the disk is less sure, and nothing here could make it surer.
  if (!linked.empty()) (void)files.FlushDirectory(ExtractFilePath(linked.front()->Rename.NewPath));
}

// Puts the old bytes back into the files named over so far (newest first,
// so that a file saved twice ends with its first bytes). A file that
// cannot be put back keeps the new text, whose new name is still linked.
bool PutBack(TFileSystem& files, const std::vector<const TSmilEdit*>& committed) {
  std::vector<std::unique_ptr<TFileSystem::TPreparedFile>> prepared;
  std::vector<TFileSystem::TPreparedFile*> all;
  bool whole = true;
  for (auto edit = committed.rbegin(); edit != committed.rend(); ++edit) {
    try {
      prepared.push_back(files.PrepareReplacement((*edit)->Path, (*edit)->OldBytes));
      all.push_back(prepared.back().get());
    } catch (const Exception&) {
      whole = false;
    }
  }
  const std::vector<TFileError> flushed = files.FlushPrepared(all);
  for (size_t i = 0; i < all.size(); ++i) {
    if (flushed[i].Failed() || files.CommitReplacement(*all[i]).Failed()) whole = false;
  }
  // The old bytes are named over already; a failed flush only leaves
  // them less sure on the disk.
  (void)files.FlushCommitted(all);
  return whole;
}

}  // namespace

namespace {

// What Apply keeps between its phases.
struct TApplyState {
  TApplyOutcome Outcome;
  std::vector<const TPlannedSection*> Linked;
  struct TPending {
    size_t Section;
    const TSmilEdit* Edit;
    std::unique_ptr<TFileSystem::TPreparedFile> File;
  };
  std::vector<TPending> Pending;
  std::vector<TFileSystem::TPreparedFile*> All;

  bool Done() const { return Outcome.Kind == TApplyOutcome::TKind::Done; }
  void FailSave(size_t section, const String& path, const String& cause) {
    Outcome.Kind = TApplyOutcome::TKind::SmilFailed;
    Outcome.Section = section;
    Outcome.SmilPath = path;
    Outcome.File = path;
    Outcome.Cause = cause;
  }
};

// A file that stays write-protected makes its save fail, which reports it.
void MakeWritable(TFileSystem& files, const std::vector<TBookPlan::TWritable>& writable) {
  for (const TBookPlan::TWritable& file : writable) (void)files.SetFileAttributes(file.Path, 0, &file.Status);
}

// Every new name as a second link of its file.
void LinkNewNames(TFileSystem& files, const std::vector<TPlannedSection>& sections, TApplyState& state) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const TPlannedSection& section = sections[i];
    if (!section.Rename.NeedsRename) continue;
    const TFileError error = files.CreateHardLink(section.Mp3Path, section.Rename.NewPath);
    if (!error.Failed()) {
      state.Linked.push_back(&section);
      continue;
    }
    RemoveLinks(files, state.Linked);
    state.Linked.clear();
    state.Outcome.Kind = IsLinkUnsupportedError(error.Code) ? TApplyOutcome::TKind::NoHardLinks
                                                            : TApplyOutcome::TKind::RenameFailed;
    state.Outcome.Section = i;
    state.Outcome.File = error.Path;
    state.Outcome.Cause = RenameCause(error);
    return;
  }
  // The links are made; a failed flush only makes their way to the disk
  // less sure, and the texts that name them are flushed after.
  if (!state.Linked.empty()) (void)files.FlushDirectory(ExtractFilePath(state.Linked.front()->Rename.NewPath));
}

// Every new SMIL text written where no one sees it, then all flushed
// together.
void PrepareTexts(TFileSystem& files, const std::vector<TPlannedSection>& sections, TApplyState& state) {
  for (size_t i = 0; i < sections.size() && state.Done(); ++i) {
    for (const TSmilEdit& edit : sections[i].Rename.Edits) {
      // A file whose new bytes are its current ones is left alone.
      if (edit.NewBytes == edit.OldBytes) continue;
      try {
        state.Pending.push_back({i, &edit, files.PrepareReplacement(edit.Path, edit.NewBytes)});
        state.All.push_back(state.Pending.back().File.get());
      } catch (const Exception& e) {
        state.FailSave(i, edit.Path, CauseOf(e));
        break;
      }
    }
  }
  if (!state.Done()) return;
  const std::vector<TFileError> flushed = files.FlushPrepared(state.All);
  for (size_t k = 0; k < flushed.size(); ++k) {
    if (!flushed[k].Failed()) continue;
    state.FailSave(state.Pending[k].Section, state.Pending[k].Edit->Path, FileErrorCause(flushed[k]));
    return;
  }
}

// Each text named over its file, in section order; then the folders.
void CommitTexts(TFileSystem& files, TApplyState& state) {
  std::vector<const TSmilEdit*> committed;
  for (TApplyState::TPending& p : state.Pending) {
    const TFileError error = files.CommitReplacement(*p.File);
    if (!error.Failed()) {
      committed.push_back(p.Edit);
      continue;
    }
    state.FailSave(p.Section, p.Edit->Path, FileErrorCause(error));
    // The failure is reported already; the put back below names over
    // these files again either way.
    (void)files.FlushCommitted(state.All);
    // Only when every file is back may the new names go: a SMIL file that
    // keeps its new text still needs its new name.
    // A file that keeps its new text is no longer what the journal will
    // say once the part is dropped: the part stays for the next start.
    state.Outcome.TakenBack = PutBack(files, committed);
    if (state.Outcome.TakenBack) RemoveLinks(files, state.Linked);
    return;
  }
  // Named over: a flush that fails leaves the texts in place.
  (void)files.FlushCommitted(state.All);
}

}  // namespace

TApplyOutcome TBookPlan::Apply(TFileSystem& files) const {
  TApplyState state;
  LinkNewNames(files, Sections, state);
  if (!state.Done()) return state.Outcome;
  MakeWritable(files, Writable);
  PrepareTexts(files, Sections, state);
  if (!state.Done()) {
    state.Pending.clear();
    RemoveLinks(files, state.Linked);
    return state.Outcome;
  }
  CommitTexts(files, state);
  if (!state.Done()) return state.Outcome;
  // The old names. One that cannot be removed stays as a second name;
  // every SMIL file names the new one already, and the journal has the
  // change, so the undo takes it back as well.
  for (const TPlannedSection* section : state.Linked) (void)files.DeleteFile(section->Mp3Path);
  // The removals made stand; a failed flush only leaves them less sure.
  if (!state.Linked.empty()) (void)files.FlushDirectory(ExtractFilePath(state.Linked.front()->Mp3Path));
  return state.Outcome;
}

namespace {

// Takes one moved section back: its saved SMIL files get their old bytes
// (newest first), and when all of them are back the file its old name.
bool MoveBack(TFileSystem& files, const TPlannedSection& section, size_t saved) {
  bool restored = true;
  const std::vector<TSmilEdit>& edits = section.Rename.Edits;
  for (size_t k = saved; k-- > 0;) {
    if (edits[k].NewBytes == edits[k].OldBytes) continue;
    try {
      files.ReplaceFileAtomically(edits[k].Path, edits[k].OldBytes);
    } catch (const Exception&) {
      restored = false;
    }
  }
  // Only when no SMIL file names the new name any more may it go; when it
  // cannot, the SMIL files name an old name that is not there, until the
  // next start takes the journaled part back.
  if (restored && section.Rename.NeedsRename && files.MoveFile(section.Rename.NewPath, section.Mp3Path).Failed())
    restored = false;
  return restored;
}

}  // namespace

// Every new text is written and flushed before the first move, and the
// names are flushed once at the end: the flushes do not grow with the
// book, which on a memory card costs a noticeable time each.
TApplyOutcome TBookPlan::ApplyByMoving(TFileSystem& files) const {
  TApplyState state;
  MakeWritable(files, Writable);
  PrepareTexts(files, Sections, state);
  if (!state.Done()) return state.Outcome;
  auto undoFrom = [&](size_t section, size_t saved) {
    state.Outcome.TakenBack = false;
    if (!MoveBack(files, Sections[section], saved)) return;
    for (size_t k = section; k-- > 0;)
      if (!MoveBack(files, Sections[k], Sections[k].Rename.Edits.size())) return;
    state.Outcome.TakenBack = true;
  };
  size_t next = 0;
  for (size_t i = 0; i < Sections.size(); ++i) {
    const TPlannedSection& section = Sections[i];
    if (section.Rename.NeedsRename) {
      const TFileError error = files.MoveFile(section.Mp3Path, section.Rename.NewPath);
      if (error.Failed()) {
        if (i > 0) undoFrom(i - 1, Sections[i - 1].Rename.Edits.size());
        state.Outcome.Kind = TApplyOutcome::TKind::RenameFailed;
        state.Outcome.Section = i;
        state.Outcome.File = error.Path;
        state.Outcome.Cause = RenameCause(error);
        return state.Outcome;
      }
    }
    for (; next < state.Pending.size() && state.Pending[next].Section == i; ++next) {
      const TFileError error = files.CommitReplacement(*state.Pending[next].File);
      if (!error.Failed()) continue;
      const TSmilEdit* edit = state.Pending[next].Edit;
      state.FailSave(i, edit->Path, FileErrorCause(error));
      undoFrom(i, static_cast<size_t>(edit - section.Rename.Edits.data()));
      return state.Outcome;
    }
  }
  // Every text is named over and every file moved: a failed flush only
  // leaves that less sure on the disk.
  (void)files.FlushCommitted(state.All);
  // The folder of the moves is flushed already when a SMIL file was named
  // over in it.
  if (Sections.empty()) return state.Outcome;
  const String folder = ExtractFilePath(Sections.front().Rename.NewPath);
  const bool flushed = std::any_of(state.All.begin(), state.All.end(), [&](const TFileSystem::TPreparedFile* file) {
    return SameFileName(ExtractFilePath(file->Path()), folder);
  });
  if (!flushed) (void)files.FlushDirectory(folder);
  return state.Outcome;
}

// ---------------------------------------------------------------------------
// The book as the plan leaves it

namespace {

// IsPathDelimiter, asked once: a key is built at every look of the plan,
// and the call per character is not inlined. Both platforms take their
// delimiters from "/", "\\" and ":".
struct TDelimiters {
  bool Slash = IsPathDelimiter(u'/');
  bool Backslash = IsPathDelimiter(u'\\');
  bool Colon = IsPathDelimiter(u':');
  bool operator()(char16_t c) const {
    return c == u'/' ? Slash : c == u'\\' ? Backslash : c == u':' && Colon;
  }
};

// A path whose key is itself with a delimiter at the end: no "." or ".."
// segment, no doubled or trailing delimiter, and names that keep their
// letter case.
bool IsPlainPath(const String& path, bool ignoreCase, const TDelimiters& isDelimiter) {
  if (ignoreCase || path.empty() || isDelimiter(path.back())) return false;
  size_t start = isDelimiter(path.front()) ? 1 : 0;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && !isDelimiter(path[i])) continue;
    const StringView segment = StringView(path).substr(start, i - start);
    if (segment.empty() || segment == u"." || segment == u"..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

String TPlanningFileSystem::Key(const String& path) {
  static const bool ignoreCase = SameFileName(u"a", u"A");
  static const TDelimiters isDelimiter;
  if (IsPlainPath(path, ignoreCase, isDelimiter)) {
    String key;
    key.reserve(path.size() + 1);
    key = path;
    if (isDelimiter.Backslash || isDelimiter.Colon)
      for (char16_t& c : key)
        if (isDelimiter(c)) c = u'/';
    key += u'/';
    return key;
  }
  const TNormalPath normal = NormalPath(path);
  String key = normal.Rooted ? String(u"/") : String();
  for (const StringView s : normal.Segments) {
    key += ignoreCase ? AnsiUpperCase(s) : String(s);
    key += u'/';
  }
  return key;
}

const TPlanningFileSystem::TEntry* TPlanningFileSystem::Look(const String& key, const String& path,
                                                             TFileOperation operation) {
  const TEntry* entry = Find(key);
  fOwnAnswer = entry != nullptr;
  if (entry != nullptr) SetLastError(entry->Exists ? TFileError() : Fail(TErrorKind::NotFound, operation, path));
  return entry;
}

const TPlanningFileSystem::TEntry* TPlanningFileSystem::Find(const String& key) const {
  const auto found = fChanges.Entries.find(key);
  return found == fChanges.Entries.end() ? nullptr : &found->second;
}

void TPlanningFileSystem::ReadFolder(const String& folder) {
  const String folderKey = Key(folder);
  if (fFolder.Holds(folderKey)) return;
  TFolderRead read;
  read.Key = folderKey;
  // The folder of a book holds its NCC file at least: nothing listed is a
  // folder that could not be read.
  read.Entries = fBase.ListEntries(folder);
  for (const TListedEntry& entry : read.Entries) {
    const String path = folder + entry.Name;
    TSeen answer;
    answer.Exists = fBase.GetFileStatus(path, answer.Status);
    answer.Error = fBase.LastError();
    read.Answers.emplace(Key(path), std::move(answer));
    read.Folded.insert(AnsiUpperCase(entry.Name));
  }
  fFolder = std::move(read);
}

bool TPlanningFileSystem::FolderAnswer(const String& key, const String& path, TSeen& answer) const {
  // The key of a name in the folder is the folder's key, the name and "/".
  const size_t folder = fFolder.Key.size();
  if (fFolder.Entries.empty() || key.size() <= folder || key.compare(0, folder, fFolder.Key) != 0 ||
      key.find(u'/', folder) != key.size() - 1)
    return false;
  if (const auto found = fFolder.Answers.find(key); found != fFolder.Answers.end()) {
    answer = found->second;
    return true;
  }
  // Where the base could answer otherwise than "missing": a name the
  // volume refuses (a code of its own), one it may take as the short form
  // of a long name ("KAPITE~1.MP3"), or one a listed name spells in other
  // letters.
  const String name = ExtractFileName(path);
  if (name.find(u'~') != String::npos || !IsValidFileName(name) || ToUtf8(name).size() > 255 ||
      fFolder.Folded.count(AnsiUpperCase(name)) != 0)
    return false;
  answer = TSeen{false, TFileStatus(), Fail(TErrorKind::NotFound, TFileOperation::Status, path)};
  return true;
}

bool TPlanningFileSystem::BaseStatus(const String& key, const String& path, TFileStatus& status) {
  auto seen = fChanges.Seen.find(key);
  if (seen == fChanges.Seen.end()) {
    TSeen answer;
    if (!FolderAnswer(key, path, answer)) {
      answer.Exists = fBase.GetFileStatus(path, answer.Status);
      answer.Error = fBase.LastError();
    }
    seen = fChanges.Seen.emplace(key, std::move(answer)).first;
  }
  fOwnAnswer = true;
  SetLastError(seen->second.Error);
  if (seen->second.Exists) status = seen->second.Status;
  return seen->second.Exists;
}

bool TPlanningFileSystem::StatusAt(const String& key, const String& path, TFileStatus& status) {
  if (const TEntry* entry = Look(key, path, TFileOperation::Status)) {
    if (entry->Exists) status = entry->Status;
    return entry->Exists;
  }
  return BaseStatus(key, path, status);
}

bool TPlanningFileSystem::FileExists(const String& path) {
  TFileStatus status;
  return StatusAt(Key(path), path, status) && status.Regular;
}

bool TPlanningFileSystem::DirectoryExists(const String& path) {
  if (const TEntry* entry = Look(Key(path), path, TFileOperation::Status))
    return entry->Exists && !entry->Status.Regular;
  return fBase.DirectoryExists(path);
}

bool TPlanningFileSystem::PathExists(const String& path) {
  TFileStatus status;
  return StatusAt(Key(path), path, status);
}

bool TPlanningFileSystem::GetFileStatus(const String& path, TFileStatus& status) {
  return StatusAt(Key(path), path, status);
}

std::vector<TFileSystem::TListedEntry> TPlanningFileSystem::ListEntries(const String& directory) {
  const String folder = Key(directory);
  std::vector<TListedEntry> entries;
  if (fFolder.Holds(folder)) {
    fOwnAnswer = true;
    SetLastError({});
    entries = fFolder.Entries;
  } else {
    fOwnAnswer = false;
    entries = fBase.ListEntries(directory);
  }
  if (fChanges.Entries.empty()) return entries;
  std::set<String> changed;
  for (const auto& [key, entry] : fChanges.Entries)
    if (Key(ExtractFilePath(entry.Path)) == folder) changed.insert(Key(directory + ExtractFileName(entry.Path)));
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const TListedEntry& e) { return changed.count(Key(directory + e.Name)) != 0; }),
                entries.end());
  // In the order of their keys, as the names of one folder always came.
  std::vector<std::pair<const String*, const TEntry*>> added;
  for (const auto& [key, entry] : fChanges.Entries)
    if (entry.Exists && Key(ExtractFilePath(entry.Path)) == folder) added.emplace_back(&key, &entry);
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  for (const auto& [key, entry] : added) entries.push_back(TListedEntry{ExtractFileName(entry->Path), false, false});
  return entries;
}

int TPlanningFileSystem::CountFilesWithExtension(const String& directory, StringView extension) {
  if (fChanges.Entries.empty() && !fFolder.Holds(Key(directory)))
    return fBase.CountFilesWithExtension(directory, extension);
  return TFileSystem::CountFilesWithExtension(directory, extension);
}

std::string TPlanningFileSystem::ReadFileBytes(const String& path) {
  if (const TEntry* entry = fChanges.Entries.empty() ? nullptr : Look(Key(path), path, TFileOperation::Read)) {
    if (!entry->Exists) RaiseOpenError(Fail(TErrorKind::NotFound, TFileOperation::Read, path));
    if (entry->HaveBytes) return entry->Bytes;
    return fBase.ReadFileBytes(entry->Source);
  }
  return fBase.ReadFileBytes(path);
}

TFileRead TPlanningFileSystem::ReadFileWithStatus(const String& path, TFileStatus& status, std::string& bytes) {
  const String key = Key(path);
  if (const TEntry* entry = Look(key, path, TFileOperation::Read)) {
    if (!entry->Exists) return TFileRead::Missing;
    status = entry->Status;
    if (entry->HaveBytes) {
      bytes = entry->Bytes;
      return TFileRead::Read;
    }
    TFileStatus ignored;
    return fBase.ReadFileWithStatus(entry->Source, ignored, bytes);
  }
  const TFileRead read = fBase.ReadFileWithStatus(path, status, bytes);
  // The status of a file read whole is as good as a look at it.
  if (read == TFileRead::Read) fChanges.Seen[key] = TSeen{true, status, TFileError()};
  return read;
}

// The plan never changes a file of the book: a mode change it needs is
// part of the plan (TBookPlan::Writable), made by the apply.
TFileError TPlanningFileSystem::SetFileAttributes(const String&, uint32_t, const TFileStatus*) {
  fOwnAnswer = true;
  TFileSystem::SetLastError({});
  return {};
}

void TPlanningFileSystem::WriteFileBytes(const String& path, std::string_view bytes) {
  ReplaceFileAtomically(path, bytes);
}

void TPlanningFileSystem::ReplaceFileAtomically(const String& path, std::string_view bytes) {
  TEntry entry;
  entry.Exists = true;
  entry.Path = path;
  const String key = Key(path);
  TFileStatus old;
  if (StatusAt(key, path, old)) entry.Status.Permissions = old.Permissions;
  // A replaced file is a new file, as on the disk; its identity is one no
  // file on a volume has.
  entry.Status.Id.Device = ~uint64_t{0};
  entry.Status.Id.Inode = ++fChanges.LastId;
  entry.Status.Regular = true;
  entry.HaveBytes = true;
  entry.Bytes.assign(bytes);
  fChanges.Entries[key] = std::move(entry);
}

TFileError TPlanningFileSystem::AddName(const String& existing, const String& newName, TFileOperation operation) {
  if (!IsValidFileName(ExtractFileName(newName))) return Fail(TErrorKind::InvalidName, operation, newName);
  const String existingKey = Key(existing);
  const String newKey = Key(newName);
  TFileStatus status;
  if (!StatusAt(existingKey, existing, status)) return Fail(TErrorKind::NotFound, operation, existing);
  TFileStatus taken;
  if (existingKey != newKey && StatusAt(newKey, newName, taken)) return Fail(TErrorKind::Exists, operation, newName);
  TEntry entry;
  entry.Exists = true;
  entry.Path = newName;
  entry.Status = status;
  if (const TEntry* old = Find(existingKey)) {
    entry.HaveBytes = old->HaveBytes;
    entry.Bytes = old->Bytes;
    entry.Source = old->Source;
  } else {
    entry.Source = existing;
  }
  fChanges.Entries[newKey] = std::move(entry);
  fChanges.Removed.erase(newKey);
  return {};
}

TFileError TPlanningFileSystem::CreateHardLink(const String& existing, const String& newName) {
  return AddName(existing, newName, TFileOperation::Link);
}

TFileError TPlanningFileSystem::MoveFile(const String& existing, const String& newName) {
  if (const TFileError error = AddName(existing, newName, TFileOperation::Move); error.Failed()) return error;
  // Recorded in memory, where removing a name that was just added to it
  // cannot fail.
  if (Key(existing) != Key(newName)) (void)DeleteFile(existing);
  return {};
}

TFileError TPlanningFileSystem::DeleteFile(const String& path) {
  const String key = Key(path);
  TFileStatus status;
  if (!StatusAt(key, path, status)) return Fail(TErrorKind::NotFound, TFileOperation::Delete, path);
  TEntry entry;
  entry.Path = path;
  fChanges.Entries[key] = std::move(entry);
  fChanges.Removed.insert(key);
  return {};
}

}  // namespace trelmo
