// The program's run and the title renamer.
#include "app/Trelmo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "app/BookStart.h"
#include "app/BookText.h"
#include "app/CommandLine.h"
#include "app/Id3Layout.h"
#include "app/Id3Tags.h"
#include "app/PlayerNames.h"
#include "app/Playlist.h"
#include "app/SmilText.h"
#include "app/Transliteration.h"
#include "app/Undo.h"
#include "html/HTMLEntities.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/ScopeGuard.h"
#include "platform/StringList.h"
#include "support/LumConst.h"
#include "support/LumKonsole.h"

namespace trelmo {

namespace {

constexpr int kMostCollisionMarks = 11;

}  // namespace

// ---------------------------------------------------------------------------
// The run

bool RunRenamer(TFileSystem& FileSystem, TConsole& Console, const TRunOptions& Options) {
  // A picture named on the command line lies wherever the user keeps it,
  // so it is read before the book confines every path to its folder.
  TCoverImage namedCover;
  if (Options.Cover && !Options.CoverFile.empty()) namedCover = ReadCoverImage(FileSystem, Options.CoverFile);
  // Nothing the book names may reach a file outside its folder, whatever
  // links it holds or someone swaps in while the run goes on.
  const TFileError bookError = FileSystem.OpenBook(Options.Book.Folder);
  const TScopeGuard closeBook([&FileSystem] { FileSystem.CloseBook(); });
  // Before anything of the book is read or changed: no other Trelmo works
  // on it, and what has the journal's name is a journal. (A folder that
  // cannot be opened fails the load below.)
  TBookJournal journal;
  std::unique_ptr<TFileSystem> recovered;
  if (!bookError.Failed()) {
    if (!OpenBookJournal(FileSystem, Console, Options.Book, Options.Preview, journal)) return false;
    if (!RecoverStoppedRun(FileSystem, Console, Options.Book, journal, Options.Preview, recovered)) return false;
  }
  // A preview goes on with the book as taking back a stopped run would
  // leave it, so that it shows what the run would then do.
  TFileSystem& files = recovered ? *recovered : FileSystem;
  TRenameRun run(files, Console, Options);
  if (!bookError.Failed()) run.LoadJournal(std::move(journal));
  Console.WriteText(Format(u"Lade \"%s\"...", {Options.Book.NccFile}));
  try {
    if (bookError.Failed()) RaiseOpenError(bookError);
    run.NccDocument.LoadFromFile(Options.Book.NccFile, files);
  } catch (const Exception& e) {
    Console.Beep();
    Console.WriteLine(u"Fehler!");
    Console.WriteLine(Format(u"Es trat ein Fehler beim Laden der Indatei \"%s\" auf!", {Options.Book.NccFile}));
    Console.WriteErrorLine(CauseLine(bookError.Failed() ? bookError.Path : Options.Book.NccFile, CauseOf(e)));
    return false;
  }
  Console.WriteLine(u"OK.");
  run.FindCover(std::move(namedCover));
  run.WalkAnchors();
  run.FinishBook();
  run.ShowSummary();
  return run.FailedCount == 0 && run.ExtrasFailed() == 0;
}

// Only a file the run writes is made writable, and never one whose inode
// has another name as well: that name may be a file outside the book (a
// copy made with "cp -al"), whose permissions the run has no business
// with. Such a file is refused instead; written anyway, the replace would
// leave the other name as it was, but the user asked for it to stay
// read-only.
void TRenameRun::PrepareWrite(const String& Path) {
  TFileStatus status;
  if (!fFiles.GetFileStatus(Path, status) || !IsWriteProtected(status)) return;
  if (status.Links > 1)
    throw ESmilRefused(u"ist schreibgeschützt und hat eine weitere harte Verknüpfung (vielleicht außerhalb des Buches); "
                       u"sie wird nicht beschreibbar gemacht");
  MakeWritable(Path, status);
}

void TRenameRun::MakeWritable(const String& Path, const TFileStatus& Current) {
  if (fPreview) return;
  if (!fWritableKeys.insert(TPlanningFileSystem::PathKey(Path)).second) return;
  fPlan.Writable.push_back({Path, Current});
}

// From the listing the index took: the folder is read once per run.
int TRenameRun::CountMp3Files() const { return fSmilIndex->ListedWithExtension(u".mp3"); }

void TRenameRun::WalkAnchors() {
  NccDocument.SetTagName(u"a");
  ChangedCount = 0;
  FailedCount = 0;
  if (fOptions.PlayerNames) fNameScript = BookNameScript(NccDocument);
  // Planning asks the disk nothing: what it needs of the folder is read
  // here, and again for each part once the part before it is applied.
  fPlanning.ReadFolder(fOptions.Book.Folder);
  fSmilIndex->Build(fOptions.Book.Folder);
  DigitWidth = static_cast<int32_t>(IntToStr(CountMp3Files()).size());
  FindLinkedFiles();
  if (fOptions.PlayerNames) FindOwnRecordings();
  constexpr size_t kWhole = static_cast<size_t>(-1);
  size_t limit = kWhole;
  // After a failure the plan grows again from one section, so that a book
  // where many sections fail is not planned anew as a whole each time.
  size_t nextLimit = kWhole;
  bool more = true;
  while (more) {
    TRunState start;
    if (!fPreview) start = SaveState();
    StartPart();
    more = PlanPart(limit);
    if (fPreview) {
      fPlan.Print(fConsole, true);
      continue;
    }
    // A user who stops the program at a problem's key wait finds the book
    // as it was.
    ShowProblems();
    if (more && !fLookedAhead) ShowLaterProblems();
    bool journaled = false;
    try {
      journaled = BeginJournal(fPlan);
    } catch (const Exception& e) {
      // No change without its journal, which the undo needs: the part is
      // not applied, and the run ends here, since every later part needs
      // the journal too.
      fJournal.Drop();
      RestoreState(start);
      fPlanning.Clear();
      TellJournalProblem(fConsole, fOptions.Book.Folder + String(kJournalName), e);
      ++FailedCount;
      break;
    }
    const TApplyOutcome outcome = fSequential ? fPlan.ApplyByMoving(fReal) : fPlan.Apply(fReal);
    if (outcome.Kind == TApplyOutcome::TKind::Done) {
      if (journaled) fJournal.MarkApplied();
      fPlanning.Clear();
      limit = nextLimit;
      if (nextLimit != kWhole) nextLimit = nextLimit > kWhole / 2 ? kWhole : nextLimit * 2;
      continue;
    }
    if (!outcome.TakenBack) {
      // The disk refused to take back what the failed part made: the part
      // stays in the journal as not applied, and the run ends, so that
      // nothing it writes later can drop it; the next start takes it back.
      ReportPartLeft(outcome);
      return;
    }
    fJournal.Drop();
    RestoreState(start);
    fPlanning.Clear();
    more = true;
    if (outcome.Kind == TApplyOutcome::TKind::NoHardLinks) {
      fSequential = true;
      continue;
    }
    const TPlannedSection& failed = fPlan.Sections[outcome.Section];
    fForced[{failed.Anchor, failed.Further}] = {outcome.Kind, outcome.SmilPath, outcome.File, outcome.Cause};
    limit = kWhole;
    nextLimit = 1;
  }
  if (!fPreview) fJournal.Finish();
}

// The problems of the parts after the first are shown before its apply as
// well, so that a user who stops at any key wait finds the book as it
// was. They are planned on the book as the parts before them leave it,
// and forgotten then: each part is planned again once the parts before it
// are on the disk. Once per run: after a failed apply the parts are small
// (see WalkAnchors), and looking ahead from each would plan the book anew
// for every one of them.
void TRenameRun::ShowLaterProblems() {
  fLookedAhead = true;
  TRunState state = SaveState();
  TBookPlan plan = std::move(fPlan);
  std::unordered_set<String> writableKeys = std::move(fWritableKeys);
  std::map<String, std::pair<size_t, size_t>> lastEdits = std::move(fLastEdits);
  TPlanningFileSystem::TChanges changes = fPlanning.Changes();
  bool more = true;
  while (more) {
    StartPart();
    fPlanning.ForgetRemovals();
    more = PlanPart(static_cast<size_t>(-1));
    ShowProblems();
  }
  RestoreState(state);
  fPlan = std::move(plan);
  fWritableKeys = std::move(writableKeys);
  fLastEdits = std::move(lastEdits);
  fPlanning.RestoreChanges(std::move(changes));
}

void TRenameRun::StartPart() {
  fPlanning.ReadFolder(fOptions.Book.Folder);
  fPlan = TBookPlan();
  fWritableKeys.clear();
  fLastEdits.clear();
}

void TRenameRun::FindLinkedFiles() {
  fLinkedFiles.clear();
  fLinkNames.clear();
  for (const String& name : fPlanning.ListSymbolicLinks(fOptions.Book.Folder)) {
    fLinkNames.insert(name);
    TFileId id;
    // A link out of the book or into nothing holds no file of the book.
    if (fPlanning.GetFileId(fOptions.Book.Folder + name, id)) fLinkedFiles.emplace(id, name);
  }
}

bool TRenameRun::BeginJournal(const TBookPlan& Plan) {
  // The journal names every file the run makes writable, also in a part
  // that changes no name: a later part or the end of the run writes it.
  for (const TBookPlan::TWritable& file : Plan.Writable) fJournal.MadeWritable(file.Path);
  const std::vector<TPlannedSection>& Sections = Plan.Sections;
  bool any = false;
  TJournalChange change;
  for (const TPlannedSection& section : Sections) {
    if (!JournalChangeOf(section, fOptions.Book.Folder, change)) continue;
    fJournal.Add(change);
    any = true;
  }
  if (!any) return false;
  fJournal.Begin();
  return true;
}

bool TRenameRun::PlanPart(size_t limit) {
  while (std::optional<TSmilEntry> entry = NextSmilFile()) {
    const int32_t anchor = entry->Anchor;
    const int32_t further = entry->Further;
    const bool found = entry->Mp3Found;
    const TFileId id = entry->Mp3Status.Id;
    const String mp3Path = entry->Mp3Path;
    std::optional<TSmilEntry> again;
    if (further != 0) again = *entry;
    const TSectionPlan planned = RenameAndRewrite(std::move(*entry));
    if (planned == TSectionPlan::NextPart) {
      // The section (or further recording) is planned again as the first
      // of the next part.
      if (again)
        fFurther.push_front(std::move(*again));
      else
        NccDocument.SetCurrent(anchor - 1);
      if (found)
        fHandledFiles.erase(id);
      else
        fHandledMissing.erase(mp3Path);
      return true;
    }
    if (planned == TSectionPlan::Planned)
      ++ChangedCount;
    else
      ++FailedCount;
    if (fForced.count({anchor, further}) != 0 || fPlan.Sections.size() >= limit) return true;
  }
  return false;
}

TRenameRun::TRunState TRenameRun::SaveState() const {
  TRunState state;
  state.Cursor = NccDocument.Current();
  state.ChangedCount = ChangedCount;
  state.FailedCount = FailedCount;
  state.HandledFiles = fHandledFiles;
  state.HandledMissing = fHandledMissing;
  state.Tracks = fTracks.size();
  state.SmilIndex = std::make_unique<TSmilIndex>(*fSmilIndex);
  state.Further = fFurther;
  return state;
}

void TRenameRun::RestoreState(TRunState& State) {
  NccDocument.SetCurrent(State.Cursor);
  ChangedCount = State.ChangedCount;
  FailedCount = State.FailedCount;
  fHandledFiles = std::move(State.HandledFiles);
  fHandledMissing = std::move(State.HandledMissing);
  fTracks.resize(State.Tracks);
  fSmilIndex = std::move(State.SmilIndex);
  fFurther = std::move(State.Further);
}

bool TRenameRun::AlreadyHandled(const TSmilEntry& Entry) const {
  if (Entry.Mp3Found) return fHandledFiles.count(Entry.Mp3Status.Id) != 0;
  return fHandledMissing.count(Entry.Mp3Path) != 0;
}

void TRenameRun::MarkHandled(const TSmilEntry& Entry) {
  if (Entry.Mp3Found)
    fHandledFiles.insert(Entry.Mp3Status.Id);
  else
    fHandledMissing.insert(Entry.Mp3Path);
}

// ---------------------------------------------------------------------------
// The next entry

namespace {

// A missing file's cause, with the files that carry its name in other
// letter cases when there are several: the user sees which to rename.
String WithLetterCaseCandidates(const String& Cause, const std::vector<String>& Candidates) {
  if (Candidates.empty()) return Cause;
  String names;
  for (const String& candidate : Candidates) names += (names.empty() ? u"\"" : u", \"") + candidate + u"\"";
  return Cause + u"; in anderer Groß- und Kleinschreibung gibt es mehrere: " + names;
}

}  // namespace

std::optional<TSmilEntry> TRenameRun::NextSmilFile() {
  if (TSmilEntry further; NextFurtherRecording(further)) return further;
  while (const TTagObject* anchor = NccDocument.Next()) {
    TSmilEntry entry;
    entry.Anchor = NccDocument.Current();
    fReportAnchor = entry.Anchor;
    const String filePart = HrefFilePart(anchor->ReadString(u"href", u""));
    entry.SmilPath = fOptions.Book.Folder + filePart;
    const TSmilIndex::TKept* kept = nullptr;
    String cause;
    if (!FindSmilFile(filePart, entry, kept, cause)) {
      ++FailedCount;
      ReportProblem(Format(u"Die SMIL-Datei \"%s\" existiert nicht, (Taste)...", {entry.SmilPath}), entry.SmilPath,
                    cause);
      continue;
    }
    const String title = TitleAfterAnchor();
    const String source = ReadSmilFile(entry, kept, cause);
    // The file the cause speaks of: the SMIL file, or the MP3 path.
    String causeFile = entry.SmilPath;
    bool sourceUsable = false;
    if (source.empty()) {
      if (cause.empty()) cause = u"enthält kein audio-Element mit einer Quelle";
    } else if (ReachesOutsideBook(source)) {
      causeFile = fOptions.Book.Folder + source;
      cause = u"zeigt aus dem Buch hinaus";
    } else if (ExtractFileName(fOptions.Book.Folder + source).empty()) {
      cause = u"die Quelle des audio-Elements nennt keinen Dateinamen";
    } else if (NamesBookText(source, fNccName)) {
      cause = u"die Quelle des audio-Elements nennt keine Aufnahme, sondern eine Datei des Buches oder des Programms";
    } else {
      sourceUsable = true;
    }
    if (sourceUsable) {
      entry.Mp3Path = fOptions.Book.Folder + source;
      entry.Mp3Found = fFiles.GetFileStatus(entry.Mp3Path, entry.Mp3Status);
      // A link that leads out of the book is no MP3 file of it.
      if (!entry.Mp3Found && fFiles.LastError().OutsideBook) {
        sourceUsable = false;
        causeFile = entry.Mp3Path;
        cause = FileErrorCause(fFiles.LastError());
      } else if (!entry.Mp3Found) {
        const String named = entry.Mp3Path;
        entry.Mp3Found = FindByLetterCase(entry.Mp3Path, entry.Mp3Status, entry.Mp3Candidates);
        if (entry.Mp3Found) entry.Mp3Named = named;
      }
    }
    if (sourceUsable) {
      // Page-number and note anchors point into the SMIL file of their
      // section; its MP3 file already carries the section's title.
      if (AlreadyHandled(entry)) continue;
    }
    if (title.empty()) {
      // The section owns its recording even when it fails: a page anchor
      // after it must not give the file the page number as its name.
      if (sourceUsable) MarkHandled(entry);
      // Listed under the name it has, which is all there is to call it.
      if (sourceUsable && entry.Mp3Found && entry.Mp3Status.Regular) {
        const String name = ExtractFileName(entry.Mp3Path);
        fTracks.push_back(
            {entry.Mp3Path, name.substr(0, name.size() - RecordingExtension(name).size()), entry.SmilPath});
      }
      ++FailedCount;
      ReportProblem(Format(u"Kein Titel bei der SMIL-Datei \"%s\" gefunden, (Taste)...", {entry.SmilPath}),
                    fOptions.Book.NccFile, u"nach dem Verweis auf \"" + entry.SmilPath + u"\" steht kein Titeltext");
      continue;
    }
    if (!sourceUsable) {
      ++FailedCount;
      ReportProblem(Format(u"Keine MP3-Datei in der SMIL-Datei \"%s\" gefunden, (Taste)...", {entry.SmilPath}),
                    causeFile, cause);
      continue;
    }
    entry.Title = title;
    return entry;
  }
  return std::nullopt;
}

// Under /A name order is reading order: before the walk, every section's
// own recording is known, so that no section names another one's as its
// further recording.
void TRenameRun::FindOwnRecordings() {
  fOwnRecordings.clear();
  std::set<String> read;
  const int32_t cursor = NccDocument.Current();
  while (const TTagObject* anchor = NccDocument.Next()) {
    const String filePart = HrefFilePart(anchor->ReadString(u"href", u""));
    if (filePart.empty() || ReachesOutsideBook(filePart) || !read.insert(filePart).second) continue;
    const String smilPath = fOptions.Book.Folder + filePart;
    TFileStatus status;
    if (!fFiles.GetFileStatus(smilPath, status) || !status.Regular) continue;
    try {
      std::string bytes;
      if (!fSmilIndex->KeptBytes(status.Id, bytes)) bytes = fFiles.ReadFileBytes(smilPath);
      const String source = FirstAudioSource(LoadTextBytes(bytes).Text);
      TFileStatus recording;
      if (!source.empty() && !ReachesOutsideBook(source) &&
          !NamesBookText(source, fNccName) &&
          fFiles.GetFileStatus(fOptions.Book.Folder + source, recording))
        fOwnRecordings.insert(recording.Id);
    } catch (const Exception&) {
      // The walk reports a SMIL file it cannot read; it has no own
      // recording to keep apart.
    }
  }
  NccDocument.SetCurrent(cursor);
}

// The recordings the section's SMIL file plays after its own, in the
// order it plays them, each once: those in the book's folder that are no
// section's own and have no name from this run yet.
void TRenameRun::QueueFurtherRecordings(const TSmilEntry& Entry) {
  std::vector<String> sources;
  try {
    // As the plan leaves it: the own recording has its new name there.
    sources = AudioSourcesInOrder(LoadTextBytes(fFiles.ReadFileBytes(Entry.SmilPath)).Text);
  } catch (const Exception&) {
    // Read a moment ago for the own recording; should it fail now, the
    // further recordings keep their names.
    return;
  }
  std::set<TFileId> queued;
  int32_t further = 1;
  for (const String& source : sources) {
    if (ReachesOutsideBook(source) || NamesBookText(source, fNccName)) continue;
    TSmilEntry next;
    next.Mp3Path = fOptions.Book.Folder + source;
    if (ExtractFilePath(next.Mp3Path) != fOptions.Book.Folder || ExtractFileName(next.Mp3Path).empty()) continue;
    if (!fFiles.GetFileStatus(next.Mp3Path, next.Mp3Status) || !next.Mp3Status.Regular) continue;
    const TFileId id = next.Mp3Status.Id;
    if (fOwnRecordings.count(id) != 0 || fHandledFiles.count(id) != 0 || !queued.insert(id).second) continue;
    next.Mp3Found = true;
    next.SmilPath = Entry.SmilPath;
    next.Title = Entry.Title;
    next.Anchor = Entry.Anchor;
    next.Further = ++further;
    fFurther.push_back(std::move(next));
  }
}

bool TRenameRun::NextFurtherRecording(TSmilEntry& Entry) {
  while (!fFurther.empty()) {
    Entry = std::move(fFurther.front());
    fFurther.pop_front();
    fReportAnchor = Entry.Anchor;
    // Looked at again: the plan may have changed both files since.
    if (!fFiles.GetFileStatus(Entry.SmilPath, Entry.SmilStatus) || !Entry.SmilStatus.Regular) continue;
    if (!fFiles.GetFileStatus(Entry.Mp3Path, Entry.Mp3Status) || !Entry.Mp3Status.Regular) continue;
    if (AlreadyHandled(Entry)) continue;
    try {
      Entry.SmilBytes = fFiles.ReadFileBytes(Entry.SmilPath);
      Entry.SmilText = LoadTextBytes(Entry.SmilBytes);
    } catch (const Exception&) {
      continue;
    }
    return true;
  }
  return false;
}

// After the rename the entry's SMIL file must name the recording by its
// new name only: an audio element whose source is written without double
// quotes would go on naming the old name, gone after the rename. For a
// section's own recording that is its first audio element; a further
// recording may be played by any of them.
bool TRenameRun::NamesOnlyTheNewName(const TSmilEntry& Entry, const TRenamePlan& Plan, const String& Named) const {
  if (Entry.Further == 0)
    return RewrittenAudioSource(Entry.SmilText.Text, Entry.AudioTag, Named, Plan.NewName) == Plan.NewName;
  String text = Entry.SmilText.Text;
  for (const String& spelling : Plan.OldSpellings)
    text = ReplaceAll(text, u"\"" + spelling + u"\"", u"\"" + Plan.NewName + u"\"");
  for (const String& source : AudioSourcesInOrder(text))
    if (std::find(Plan.OldSpellings.begin(), Plan.OldSpellings.end(), source) != Plan.OldSpellings.end()) return false;
  return true;
}

// False when the anchor's SMIL file is outside the book, missing or no
// regular file. The index looked at the file and read it already; nothing
// in the program changed it since without making the index forget it, so
// what it kept (`Kept`) stands for a look of our own.
bool TRenameRun::FindSmilFile(const String& FilePart, TSmilEntry& Entry, const TSmilIndex::TKept*& Kept,
                              String& Cause) {
  if (ReachesOutsideBook(FilePart)) {
    Cause = u"zeigt aus dem Buch hinaus";
    return false;
  }
  Kept = fSmilIndex->KeptFile(Entry.SmilPath);
  if (Kept != nullptr) {
    Entry.SmilStatus = Kept->Status;
    return true;
  }
  if (!fFiles.GetFileStatus(Entry.SmilPath, Entry.SmilStatus)) {
    Cause = FileErrorCause(fFiles.LastError());
    std::vector<String> candidates;
    if (!FindByLetterCase(Entry.SmilPath, Entry.SmilStatus, candidates)) {
      Cause = WithLetterCaseCandidates(Cause, candidates);
      return false;
    }
    Kept = fSmilIndex->KeptFile(Entry.SmilPath);
  }
  if (!Entry.SmilStatus.Regular) Cause = u"ist keine reguläre Datei";
  return Entry.SmilStatus.Regular;
}

// Books made on Windows name their files in any letter case, and Windows
// finds them; only a name that leaves no doubt is taken.
bool TRenameRun::FindByLetterCase(String& Path, TFileStatus& Status, std::vector<String>& Candidates) {
  Candidates.clear();
  const String name = ExtractFileName(Path);
  if (name.empty() || ExtractFilePath(Path) != fOptions.Book.Folder) return false;
  if (fFiles.LastError().Code != SystemErrorCode(TErrorKind::NotFound)) return false;
  // The index's listing tells at no cost whether any name of the folder
  // could match at all.
  if (!fSmilIndex->MayNameExist(fOptions.Book.Folder, name)) return false;
  for (String& listed : fFiles.ListFiles(fOptions.Book.Folder))
    if (listed != name && AnsiSameText(listed, name)) Candidates.push_back(std::move(listed));
  if (Candidates.size() != 1) {
    std::sort(Candidates.begin(), Candidates.end());
    return false;
  }
  TFileStatus status;
  if (!fFiles.GetFileStatus(fOptions.Book.Folder + Candidates.front(), status)) {
    Candidates.clear();
    return false;
  }
  Path = fOptions.Book.Folder + Candidates.front();
  Status = status;
  Candidates.clear();
  return true;
}

std::vector<String> TRenameRun::SpellingsOf(const TSmilEntry& Entry, const TRenamePlan& Plan) {
  std::vector<String> spellings{Plan.OldName};
  const auto add = [&spellings](const String& spelling) {
    if (std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) spellings.push_back(spelling);
  };
  if (!Entry.Mp3Named.empty()) add(ExtractFileName(Entry.Mp3Named));
  if (!Plan.Mp3Exists || ExtractFilePath(Entry.Mp3Path) != fOptions.Book.Folder) return spellings;
  const std::vector<String> indexed = fSmilIndex->SpellingsOf(Plan.OldName);
  const bool others =
      std::any_of(indexed.begin(), indexed.end(), [&spellings](const String& spelling) {
        return std::find(spellings.begin(), spellings.end(), spelling) == spellings.end();
      });
  if (!others) return spellings;
  // Another spelling means this file only while no other file of the
  // folder carries the name apart from letter case; the rare book that
  // holds one is asked for its folder.
  if (Entry.Mp3Named.empty()) {
    int carriers = 0;
    for (const String& listed : fFiles.ListFiles(fOptions.Book.Folder))
      if (AnsiSameText(listed, Plan.OldName)) ++carriers;
    if (carriers != 1) return spellings;
  }
  for (const String& spelling : indexed) add(spelling);
  return spellings;
}

void TRenameRun::ShowRelabelled(const TRenamePlan& Plan) {
  for (const TSmilEdit& edit : Plan.Edits)
    if (edit.Relabelled)
      fPlan.Output.push_back({TConsoleEvent::TKind::PreviewLine,
                              Format(u"Vorschau: \"%s\" wird als UTF-8 gekennzeichnet", {edit.Path})});
}

// The text right after the current anchor when it is text, not a tag: the
// section title.
String TRenameRun::TitleAfterAnchor() {
  const int next = NccDocument.Current() + 1;
  if (next >= NccDocument.Tags().Count()) return String();
  const THTMLElement* element = NccDocument.Tags()[next];
  const auto* tag = dynamic_cast<const TTagObject*>(element);
  if (tag != nullptr && !tag->TagName().empty()) return String();
  return CleanTitle(element->Text());
}

// Reads the entry's SMIL file (or takes what the index kept of it) and
// returns the source of its first audio tag; "" when it cannot be read or
// decoded. The bytes and text serve the rewrite as well.
String TRenameRun::ReadSmilFile(TSmilEntry& Entry, const TSmilIndex::TKept* Kept, String& Cause) {
  try {
    if (Kept != nullptr)
      Entry.SmilBytes = Kept->Bytes();
    else if (!fSmilIndex->KeptBytes(Entry.SmilStatus.Id, Entry.SmilBytes))
      Entry.SmilBytes = fFiles.ReadFileBytes(Entry.SmilPath);
    Entry.SmilText = LoadTextBytes(Entry.SmilBytes);
    return FirstAudioSource(Entry.SmilText.Text, &Entry.AudioTag);
  } catch (const Exception& e) {
    Cause = CauseOf(e);
    return String();
  }
}

// ---------------------------------------------------------------------------
// The rename

String TRenameRun::BuildTitleFileName(const TSmilEntry& Entry, TNameTest& Test) const {
  String number = IntToStr(static_cast<int64_t>(ChangedCount) + 1);
  if (static_cast<int32_t>(number.size()) < DigitWidth)
    number.insert(0, static_cast<size_t>(DigitWidth) - number.size(), u'0');
  // A recording keeps the kind of file it is: a WAV recording named
  // ".mp3" would no longer play.
  const String extension = RecordingExtension(ExtractFileName(Entry.Mp3Path));
  // With /A the name is made for plain players, marks and all, in one
  // place, so that the plan, the preview and the rename agree.
  // A further recording of the section carries its place in it.
  const String title = Entry.Further == 0 ? Entry.Title : Entry.Title + u" " + IntToStr(Entry.Further);
  String name = fOptions.PlayerNames ? PlayerSafeFileName(number, title, 0, fNameScript, extension)
                                     : TitleNameText(number + u" " + title) + extension;
  Test = TNameTest::Untested;
  // A file that already carries the name with collision marks keeps it:
  // the file that was in the way may have moved on since (a later section's
  // recording under this name), and a second run over a book leaves every
  // name as it is.
  if (Entry.Mp3Found && ExtractFilePath(Entry.Mp3Path) == fOptions.Book.Folder) {
    const String oldName = ExtractFileName(Entry.Mp3Path);
    const StringView stem = StringView(name).substr(0, name.size() - extension.size());
    bool carriesMarks = false;
    if (fOptions.PlayerNames) {
      // The marks may have cut the title to stay within the length.
      for (size_t marks = 1; marks < kMostCollisionMarks && !carriesMarks; ++marks)
        carriesMarks = SameFileName(oldName, PlayerSafeFileName(number, title, marks, fNameScript, extension));
    } else {
      const size_t tail = oldName.size() - extension.size();
      carriesMarks = oldName.size() > name.size() && oldName.size() - name.size() < kMostCollisionMarks &&
                     SameFileName(StringView(oldName).substr(0, stem.size()), stem) &&
                     SameFileName(StringView(oldName).substr(tail), extension) &&
                     oldName.find_first_not_of(u'_', stem.size()) >= tail;
    }
    if (carriesMarks) {
      Test = TNameTest::TheFileItself;
      return oldName;
    }
  }
  for (int marks = 0; marks < kMostCollisionMarks; ++marks) {
    const String candidate = fOptions.Book.Folder + name;
    // A name the directory has never had needs no look at the disk; the
    // link that takes it still refuses it if someone took it meanwhile.
    const bool exists = fSmilIndex->MayNameExist(fOptions.Book.Folder, name) && fFiles.FileExists(candidate);
    // A name a SMIL file of the book names while its recording is missing
    // is taken too: given to this recording, it would make that reference
    // play the wrong one (and a later run would take it for that entry's).
    if (!exists && !fSmilIndex->NamedWithoutFile(name)) {
      Test = TNameTest::Free;
      break;
    }
    // The MP3 file itself under the name it would get is no collision: a
    // second run over a book leaves every name as it is.
    if (exists && fFiles.SameFile(candidate, Entry.Mp3Path)) {
      Test = TNameTest::TheFileItself;
      break;
    }
    // The name always ends in the extension here.
    if (fOptions.PlayerNames)
      name = PlayerSafeFileName(number, title, static_cast<size_t>(marks) + 1, fNameScript, extension);
    else
      name = name.substr(0, name.size() - extension.size()) + u"_" + extension;
  }
  return name;
}

// A section that fails keeps its recording under the present name; the
// playlist and the tags still take that recording in its place.
TRenameRun::TSectionPlan TRenameRun::RenameAndRewrite(TSmilEntry Entry) {
  const String mp3Path = Entry.Mp3Path;
  const String title = HeadingText(Entry.Title);
  const String smilPath = Entry.SmilPath;
  const bool recording = Entry.Mp3Found && Entry.Mp3Status.Regular;
  const TSectionPlan planned = PlanSection(std::move(Entry));
  if (planned == TSectionPlan::Failed && recording) fTracks.push_back(TBookTrack{mp3Path, title, smilPath});
  return planned;
}

TRenameRun::TSectionPlan TRenameRun::PlanSection(TSmilEntry Entry) {
  TRenamePlan plan;
  if (!PrepareRename(Entry, plan)) return TSectionPlan::Failed;
  // A section that failed while its plan was applied fails the same way
  // when planned anew, with what the run knew of it by then.
  const auto forced = fForced.find({Entry.Anchor, Entry.Further});
  if (forced != fForced.end() && plan.Mp3Exists) {
    if (forced->second.Kind == TApplyOutcome::TKind::RenameFailed) {
      ReportRenameError(Entry, plan, forced->second.File, forced->second.Cause);
      return TSectionPlan::Failed;
    }
    if (plan.NeedsRename) fSmilIndex->NameAdded(plan.NewName);
    for (const TSmilEdit& edit : plan.Edits)
      if (edit.HaveId && edit.NewBytes != edit.OldBytes) fSmilIndex->Forget(edit.Id);
    ReportSmilError(forced->second.SmilPath, forced->second.Cause);
    return TSectionPlan::Failed;
  }
  // A name an earlier section of this part removes would still be taken
  // when linked: the removal is applied at the end of the part.
  if (plan.Mp3Exists && plan.NeedsRename && !fSequential && !fPreview && !fPlan.Sections.empty() &&
      fPlanning.Removed(plan.NewPath))
    return TSectionPlan::NextPart;
  bool linked = false;
  if (!RenameMp3File(Entry, plan, linked)) return TSectionPlan::Failed;
  SaveEdits(Entry, plan, linked);
  if (fPreview) ShowRelabelled(plan);
  fTracks.push_back(TBookTrack{plan.NewPath, HeadingText(Entry.Title), Entry.SmilPath});
  if (!fPreview) {
    fPlan.Sections.push_back({Entry.Anchor, Entry.Mp3Path, std::move(plan), Entry.Further});
    MergeEdits(fPlan.Sections.size() - 1);
  }
  if (fOptions.PlayerNames && Entry.Further == 0) QueueFurtherRecordings(Entry);
  return TSectionPlan::Planned;
}

// A SMIL file that many sections of one part rewrite (a notes file that
// plays every recording) is written once, with the text the last of them
// leaves, and journaled once, with the text it had before the first: kept
// per section, a part would hold, journal and write every text in between,
// which grows with the square of the book. The links come first and the
// old names go last, so no moment of the apply needs a text in between.
void TRenameRun::MergeEdits(size_t Section) {
  std::vector<TSmilEdit>& edits = fPlan.Sections[Section].Rename.Edits;
  for (size_t e = 0; e < edits.size(); ++e) {
    TSmilEdit& edit = edits[e];
    if (edit.NewBytes == edit.OldBytes || edit.Merged) continue;
    const auto [last, first] = fLastEdits.try_emplace(TPlanningFileSystem::PathKey(edit.Path), Section, e);
    if (first) continue;
    TSmilEdit& earlier = fPlan.Sections[last->second.first].Rename.Edits[last->second.second];
    last->second = {Section, e};
    // The later text starts from the earlier one's, or they are not one
    // file's history after all and stay apart.
    if (earlier.NewBytes != edit.OldBytes) continue;
    edit.OldBytes = std::move(earlier.OldBytes);
    edit.HoldsMerged = true;
    std::string().swap(earlier.OldBytes);
    std::string().swap(earlier.NewBytes);
    earlier.Merged = true;
    earlier.HoldsMerged = false;
  }
}

// The new name, and the new content of every SMIL file that names the MP3
// file, all read and checked before the first change to the book.
bool TRenameRun::PrepareRename(TSmilEntry& Entry, TRenamePlan& Plan) {
  TNameTest nameTest = TNameTest::Untested;
  Plan.NewName = BuildTitleFileName(Entry, nameTest);
  Plan.OldName = ExtractFileName(Entry.Mp3Path);
  Plan.NewPath = fOptions.Book.Folder + Plan.NewName;
  Plan.Mp3Exists = Entry.Mp3Found && Entry.Mp3Status.Regular;
  Plan.NamesDiffer = !SameFileName(Plan.OldName, Plan.NewName);
  // Another spelling of the same file (a second hard link, or letter case
  // on a volume that ignores it) needs no rename, only the new text. A
  // name found free is no other spelling of an existing regular file.
  bool newNameIsFile = false;
  if (Plan.NamesDiffer && Plan.Mp3Exists) {
    if (nameTest == TNameTest::TheFileItself)
      newNameIsFile = true;
    else if (nameTest == TNameTest::Untested)
      newNameIsFile = fFiles.SameFile(Entry.Mp3Path, Plan.NewPath);
  }
  Plan.NeedsRename = Plan.NamesDiffer && !newNameIsFile;
  MarkHandled(Entry);
  // A symbolic link of the book leads to the file by its name; renamed,
  // the file would leave the link, and every SMIL file naming it, leading
  // nowhere. The link itself may move: what it leads to stays.
  const bool mp3IsLink =
      ExtractFilePath(Entry.Mp3Path) == fOptions.Book.Folder && fLinkNames.count(Plan.OldName) != 0;
  if (Plan.NeedsRename && Plan.Mp3Exists && !mp3IsLink) {
    const auto link = fLinkedFiles.find(Entry.Mp3Status.Id);
    if (link != fLinkedFiles.end()) {
      ReportRenameError(Entry, Plan, fOptions.Book.Folder + link->second,
                        u"die symbolische Verknüpfung führt zu dieser MP3-Datei und führte nach dem Umbenennen ins Leere");
      return false;
    }
  }

  Plan.OldSpellings = SpellingsOf(Entry, Plan);
  std::vector<String> searches;
  for (const String& spelling : Plan.OldSpellings) searches.push_back(u"\"" + spelling + u"\"");
  const String replacement = u"\"" + Plan.NewName + u"\"";
  // The name the entry's audio element writes.
  const String named = Entry.Mp3Named.empty() ? Plan.OldName : ExtractFileName(Entry.Mp3Named);
  String failing = Entry.SmilPath;
  try {
    bool holdsOldName = false;
    Plan.Edits.push_back(PrepareSmilEdit(Entry.SmilPath, std::move(Entry.SmilBytes), &Entry.SmilText, searches,
                                         replacement, Plan.NewName, holdsOldName));
    Plan.Edits.back().HaveId = true;
    Plan.Edits.back().Id = Entry.SmilStatus.Id;
    // The rename would leave the SMIL file naming a file that is gone.
    if (Plan.Mp3Exists && !holdsOldName)
      throw ESmilRefused(u"nennt die MP3-Datei nicht in doppelten Anführungszeichen");
    // So would a source written without double quotes when the quoted name
    // stands elsewhere in the file (a comment): the audio element itself
    // must come out naming the new name.
    if (Plan.Mp3Exists && Plan.NamesDiffer && !NamesOnlyTheNewName(Entry, Plan, named))
      throw ESmilRefused(u"nennt die MP3-Datei nicht in doppelten Anführungszeichen");
    if (Plan.NamesDiffer || Plan.OldSpellings.size() > 1)
      PrepareOtherSmilFiles(Entry, Plan, searches, replacement, failing);
    for (const TSmilEdit& edit : Plan.Edits) {
      if (edit.NewBytes == edit.OldBytes) continue;
      failing = edit.Path;
      PrepareWrite(edit.Path);
    }
  } catch (const Exception& e) {
    ReportSmilError(failing, CauseOf(e));
    return false;
  }
  return true;
}

// Every other SMIL file the index says may name the MP3 file (note bodies);
// `Failing` follows the file being read, for the report.
void TRenameRun::PrepareOtherSmilFiles(const TSmilEntry& Entry, TRenamePlan& Plan,
                                       const std::vector<String>& Searches, const String& Replacement,
                                       String& Failing) {
  std::vector<String> files;
  for (const String& spelling : Plan.OldSpellings)
    for (String& path : fSmilIndex->FilesNaming(spelling))
      if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
  // In name order, not the folder's listing order: the same book gives the
  // same journal on every system.
  std::sort(files.begin(), files.end());
  for (const String& other : files) {
    // The same spelling is the same file; another one is told by its
    // identity.
    if (other == Entry.SmilPath) continue;
    TFileId id;
    const bool found = fFiles.GetFileId(other, id);
    if (found && id == Entry.SmilStatus.Id) continue;
    Failing = other;
    std::string bytes;
    if (!found || !fSmilIndex->KeptBytes(id, bytes)) bytes = fFiles.ReadFileBytes(other);
    bool holds = false;
    TSmilEdit edit = PrepareSmilEdit(other, std::move(bytes), nullptr, Searches, Replacement, Plan.NewName, holds);
    edit.HaveId = found;
    edit.Id = id;
    if (holds) Plan.Edits.push_back(std::move(edit));
  }
}

void TRenameRun::ReportRenameError(const TSmilEntry& Entry, const TRenamePlan& Plan, const String& File,
                                   const String& Cause) {
  ReportProblem(Format(u"Die MP3-Datei \"%s\" konnte nicht in \"%s\" umbenannt werden, (Taste)...",
                       {Entry.Mp3Path, Plan.NewPath}),
                File, Cause);
}

// The new name is added as a second link first, so that whatever fails
// or stops the program from here on, every SMIL file names a file that
// exists. A volume without hard links (found when a part's apply was
// refused a link) has each file renamed instead. `Linked` tells which of
// the two the plan makes.
bool TRenameRun::RenameMp3File(const TSmilEntry& Entry, const TRenamePlan& Plan, bool& Linked) {
  if (!Plan.Mp3Exists) {
    ReportRenameError(Entry, Plan, Entry.Mp3Path,
                      Entry.Mp3Found ? u"ist keine reguläre Datei"
                                     : WithLetterCaseCandidates(u"existiert nicht", Entry.Mp3Candidates));
    return false;
  }
  if (!Plan.NeedsRename) return true;
  Linked = !fSequential;
  // The plan refuses a name that is taken or invalid, as the volume would.
  const TFileError error =
      Linked ? fFiles.CreateHardLink(Entry.Mp3Path, Plan.NewPath) : fFiles.MoveFile(Entry.Mp3Path, Plan.NewPath);
  if (error.Failed()) {
    ReportRenameError(Entry, Plan, error.Path, RenameCause(error));
    return false;
  }
  fSmilIndex->NameAdded(Plan.NewName);
  // Only a preview prints it; a run would keep a line per section unread.
  if (fPreview) fPlan.Output.push_back({TConsoleEvent::TKind::PreviewLine, PreviewLine(Entry.Mp3Path, Plan.NewPath)});
  return true;
}

// The plan takes the new texts; writing them, and putting back what was
// written when a later step fails, is the apply's work.
void TRenameRun::SaveEdits(const TSmilEntry& Entry, const TRenamePlan& Plan, bool Linked) {
  // A file whose new bytes are its current ones is left alone: a second
  // run over a book writes nothing.
  for (const TSmilEdit& edit : Plan.Edits) {
    if (edit.NewBytes == edit.OldBytes) continue;
    if (edit.HaveId) fSmilIndex->Forget(edit.Id);
    fFiles.ReplaceFileAtomically(edit.Path, edit.NewBytes);
  }
  // The name was just linked in the plan, so its removal there cannot fail.
  if (Linked) (void)fFiles.DeleteFile(Entry.Mp3Path);
  if (Plan.NamesDiffer || Plan.OldSpellings.size() > 1) {
    std::vector<String> paths;
    for (const TSmilEdit& edit : Plan.Edits) paths.push_back(edit.Path);
    for (const String& spelling : Plan.OldSpellings) fSmilIndex->Renamed(spelling, Plan.NewName, paths);
  }
}

// Kept with the plan and printed, in the order of the sections, before
// the plan changes anything (ShowProblems).
void TRenameRun::ReportProblem(const String& Message, const String& File, const String& Cause) {
  using K = TConsoleEvent::TKind;
  fPlan.Output.push_back({K::Beep, String(), fReportAnchor});
  fPlan.Output.push_back({K::Text, Message, fReportAnchor});
  fPlan.Output.push_back({K::KeyWait, String(), fReportAnchor});
  fPlan.Output.push_back({K::Line, String(), fReportAnchor});
  fPlan.Output.push_back({K::ErrorLine, CauseLine(File, Cause), fReportAnchor});
}

void TRenameRun::ShowProblems() {
  TBookPlan shown;
  const std::vector<TConsoleEvent>& output = fPlan.Output;
  for (size_t i = 0; i < output.size();) {
    // A problem is its beep and every event up to the next one's.
    size_t end = i + 1;
    while (end < output.size() && output[end].Kind != TConsoleEvent::TKind::Beep) ++end;
    const String& message = end > i + 1 ? output[i + 1].Text : output[i].Text;
    if (fShownProblems.insert({output[i].Anchor, message}).second)
      shown.Output.insert(shown.Output.end(), output.begin() + static_cast<ptrdiff_t>(i),
                          output.begin() + static_cast<ptrdiff_t>(end));
    i = end;
  }
  shown.Print(fConsole, false);
}

void TRenameRun::ReportSmilError(const String& ASmilPath, const String& Cause) {
  ReportProblem(Format(u"Es trat ein Fehler beim Bearbeiten der SMIL-Datei \"%s\" auf, (Taste)...", {ASmilPath}),
                ASmilPath, Cause);
}

// ---------------------------------------------------------------------------
// After the renames

void TRenameRun::FinishBook() {
  // A journal part left for the next start must stay as it is.
  if (fPartLeft) return;
  if (fPlayerFiles.Wanted()) fPlanning.ReadFolder(fOptions.Book.Folder);
  fPlayerFiles.Write(NccDocument, fNameScript, fTracks);
}

void TRenameRun::LoadJournal(TBookJournal Journal) {
  fPlayerFiles.LoadJournal(Journal.Bytes);
  fJournal.Load(std::move(Journal));
}

void TRenameRun::FindCover(TCoverImage Named) { fPlayerFiles.FindCover(std::move(Named)); }

void TRenameRun::ReportPartLeft(const TApplyOutcome& Outcome) {
  fPartLeft = true;
  ++FailedCount;
  TellAtOnce(fConsole, fPreview,
             Format(u"Die Änderungen an \"%s\" ließen sich nach einem Fehler nicht ganz zurücknehmen; der nächste "
                    u"Start nimmt sie zurück, (Taste)...",
                    {fOptions.Book.NccFile}),
             Outcome.File, Outcome.Cause);
}

void TRenameRun::ShowSummary() const {
  fConsole.WriteLine(u"");
  fConsole.WriteLine(Format(u"SMIL-Dateien geändert: %s", {GroupThousands(ChangedCount)}));
  fConsole.WriteLine(Format(u"SMIL-Dateien Fehler: %s", {GroupThousands(FailedCount)}));
  if (fOptions.Tags)
    fConsole.WriteLine(Format(u"MP3-Dateien mit neuen ID3-Tags: %s", {GroupThousands(fPlayerFiles.TagsWritten)}));
  if (fOptions.Cover)
    fConsole.WriteLine(
        Format(u"Wiedergabeliste, ID3-Tags und Titelbild Fehler: %s", {GroupThousands(fPlayerFiles.Failed)}));
  else if (fOptions.Tags || fOptions.Playlist)
    fConsole.WriteLine(Format(u"Wiedergabeliste und ID3-Tags Fehler: %s", {GroupThousands(fPlayerFiles.Failed)}));
  if (FailedCount == 0 && fPlayerFiles.Failed == 0)
    fConsole.WriteLine(Format(u"Die Indatei \"%s\" wurde erfolgreich geändert!", {fOptions.Book.NccFile}));
  else
    fConsole.WriteLine(Format(u"Es traten Fehler beim Ändern der Indatei \"%s\" auf!", {fOptions.Book.NccFile}));
}

}  // namespace trelmo
