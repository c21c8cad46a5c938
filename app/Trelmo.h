// The program: its run sequence, the check of its command line, and the
// title renamer that names a DAISY book's MP3 files after its sections.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "app/CommandLine.h"
#include "app/CoverArt.h"
#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/PlayerFiles.h"
#include "app/RenamePlan.h"
#include "app/ReplaceBatch.h"
#include "app/Report.h"
#include "app/SmilIndex.h"
#include "app/SmilText.h"
#include "app/Transliteration.h"
#include "html/HTMLParser.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {

// Loads the NCC file Options.Book.NccFile and renames its sections' MP3
// files; a preview prints what the run would print and the rename it
// would make, and changes nothing. False when the file could not be
// loaded or an entry failed.
bool RunRenamer(TFileSystem& FileSystem, TConsole& Console, const TRunOptions& Options);

// One section of the book as NextSmilFile hands it on: everything the
// rename needs, looked at and read once. Nothing changes the two files
// between NextSmilFile and RenameAndRewrite.
struct TSmilEntry {
  String SmilPath;
  TFileStatus SmilStatus;
  // The SMIL file's bytes as read, and their text.
  std::string SmilBytes;
  TTextFile SmilText;
  // The text of the audio tag the MP3 path came from.
  String AudioTag;
  String Mp3Path;
  // The MP3 file's status, when it exists.
  bool Mp3Found = false;
  TFileStatus Mp3Status;
  // The MP3 file's name as the SMIL file writes it, when Mp3Path carries
  // it in another letter case (see FindByLetterCase); "" otherwise.
  String Mp3Named;
  // When no file carries the name exactly and several carry it apart
  // from letter case: their names, for the cause line.
  std::vector<String> Mp3Candidates;
  String Title;
  // The place of the section's anchor in the NCC file.
  int32_t Anchor = 0;
  // 0 for the section's own recording (the first its SMIL file plays);
  // 2, 3, ... for the further recordings it plays, which names for plain
  // players (/A) number right after it, so that name order is reading
  // order.
  int32_t Further = 0;
};

// The state of one run over an NCC file. The run plans its sections on
// the book as the plan leaves it (TPlanningFileSystem) and applies the
// plan in phases; a preview only prints it. When applying fails for a
// section, the plan is undone and made anew up to that section, which
// then fails as it would have when renamed on its own; without hard links
// the plan is applied by renaming section by section.
class TRenameRun {
 public:
  TRenameRun(TFileSystem& FileSystem, TConsole& Console, const TRunOptions& Options)
      : fReal(FileSystem),
        fConsole(Console),
        fPlanning(FileSystem),
        fFiles(fPlanning),
        fSmilIndex(std::make_unique<TSmilIndex>(fPlanning)),
        fPreview(Options.Preview),
        fOptions(Options),
        fNccName(ExtractFileName(Options.Book.NccFile)),
        fJournal(FileSystem, Options.Book.Folder),
        fPlayerFiles(FileSystem, fPlanning, Console, fOptions, fJournal, Options.Book.Folder, fNccName) {}

  THTMLObject NccDocument;
  int32_t DigitWidth = 1;
  int32_t ChangedCount = 0;
  int32_t FailedCount = 0;
  // The playlist's, the tags' and the cover's problems.
  int32_t ExtrasFailed() const { return fPlayerFiles.Failed; }

  // Plans, applies and prints every section, then the counts are final.
  void WalkAnchors();
  // After the renames: the playlist, the tags and the cover the options
  // ask for.
  void FinishBook();
  // With /B, before anything changes: takes `Named` (read before the book
  // was opened; no path when none was named) or the cover of the book's
  // folder, and tells which, or why none.
  void FindCover(TCoverImage Named);
  // The next anchor of the NCC file that leads to a rename; every anchor
  // passed over on the way is reported (or, for a page or note anchor
  // into a section already handled, silently skipped). Empty at the end.
  std::optional<TSmilEntry> NextSmilFile();
  int CountMp3Files() const;
  // Plans to clear the write protection of `Path`, which the run is about
  // to write, and journals it.
  void MakeWritable(const String& Path, const TFileStatus& Current);
  // Before a file is planned to be written: made writable when it is
  // write-protected; raises ESmilRefused when it is and another name
  // shares its inode.
  void PrepareWrite(const String& Path);
  // What the book's journal held when the run began.
  void LoadJournal(TBookJournal Journal);

  // How the name BuildTitleFileName gives came out of its collision test.
  enum class TNameTest { Free, TheFileItself, Untested };
  String BuildTitleFileName(const TSmilEntry& Entry, TNameTest& Test) const;
  // What planning one section came to: its rename and texts are in the
  // plan; it fails (reported); or it needs a name this part of the plan
  // removes, and is planned again as the first of the next part.
  enum class TSectionPlan { Planned, Failed, NextPart };
  // Prepare (everything read and checked), then the rename and the new
  // texts into the plan.
  TSectionPlan RenameAndRewrite(TSmilEntry Entry);
  // RenameAndRewrite but for the recording of a section that fails.
  TSectionPlan PlanSection(TSmilEntry Entry);
  void ShowSummary() const;

 private:
  // The steps of NextSmilFile.
  // Each tells why it found nothing in `Cause`.
  bool FindSmilFile(const String& FilePart, TSmilEntry& Entry, const TSmilIndex::TKept*& Kept, String& Cause);
  String TitleAfterAnchor();
  // Letter case as Windows sees it: when `Path` (a name in the book
  // folder) is missing and exactly one file of the folder carries the name
  // apart from letter case, `Path` and `Status` become that file's. With
  // several, `Candidates` receives their names and nothing changes.
  bool FindByLetterCase(String& Path, TFileStatus& Status, std::vector<String>& Candidates);
  // The spellings of the MP3 file's name its SMIL files may use: the old
  // name, the one the entry's SMIL file writes, and, when no other file
  // of the folder carries the name apart from letter case, every spelling
  // of it the index found.
  std::vector<String> SpellingsOf(const TSmilEntry& Entry, const TRenamePlan& Plan);
  String ReadSmilFile(TSmilEntry& Entry, const TSmilIndex::TKept* Kept, String& Cause);

  // The steps of RenameAndRewrite.
  bool PrepareRename(TSmilEntry& Entry, TRenamePlan& Plan);
  void PrepareOtherSmilFiles(const TSmilEntry& Entry, TRenamePlan& Plan, const std::vector<String>& Searches,
                             const String& Replacement, String& Failing);
  // In a preview: a line for each SMIL file the plan gives the UTF-8 label.
  void ShowRelabelled(const TRenamePlan& Plan);
  bool RenameMp3File(const TSmilEntry& Entry, const TRenamePlan& Plan, bool& Linked);
  void SaveEdits(const TSmilEntry& Entry, const TRenamePlan& Plan, bool Linked);

  // An MP3 file is named after the first anchor that reaches it; page and
  // note anchors into the same SMIL file come later and are passed over.
  // Both go by the entry's MP3 status: its identity when it exists, its
  // path otherwise.
  bool AlreadyHandled(const TSmilEntry& Entry) const;
  void MarkHandled(const TSmilEntry& Entry);

  // Every problem with one entry looks the same to the user: a beep, the
  // message, a key press, and the next output on a line of its own.
  // After the message the cause goes to the error channel as
  // "trelmo: <file>: <cause>".
  void ReportProblem(const String& Message, const String& File, const String& Cause);
  // The anchor the problems reported now speak of.
  int32_t fReportAnchor = -1;
  // Prints the problems of fPlan before it is applied, each once: a part
  // planned anew after a failed apply repeats those already shown.
  void ShowProblems();
  // Before the first part is applied: the problems of every later part.
  void ShowLaterProblems();
  bool fLookedAhead = false;
  std::set<std::pair<int32_t, String>> fShownProblems;
  void ReportSmilError(const String& ASmilPath, const String& Cause);
  void ReportRenameError(const TSmilEntry& Entry, const TRenamePlan& Plan, const String& File, const String& Cause);

  // Plans sections into fPlan until the book ends (false), `limit`
  // sections are planned, a section that is to fail is reached, or a
  // section needs a name this part of the plan removes.
  bool PlanPart(size_t limit);
  // An empty plan for the next part.
  void StartPart();
  // What a failed apply takes back: the run as it was before the part.
  struct TRunState {
    int32_t Cursor = 0;
    int32_t ChangedCount = 0;
    int32_t FailedCount = 0;
    std::set<TFileId> HandledFiles;
    std::set<String> HandledMissing;
    size_t Tracks = 0;
    std::unique_ptr<TSmilIndex> SmilIndex;
    std::deque<TSmilEntry> Further;
  };
  TRunState SaveState() const;
  void RestoreState(TRunState& State);

  // The sections' own recordings in reading order, under the names the
  // run gives them.
  std::vector<TBookTrack> fTracks;
  // A failed part whose changes could not all be taken back: told, and
  // left in the journal for the next start.
  void ReportPartLeft(const TApplyOutcome& Outcome);

  TFileSystem& fReal;
  TConsole& fConsole;
  TPlanningFileSystem fPlanning;
  TFileSystem& fFiles;
  // A part of the plan was left in the journal, not taken back.
  bool fPartLeft = false;
  std::unique_ptr<TSmilIndex> fSmilIndex;
  bool fPreview = false;
  TRunOptions fOptions;
  // The NCC file's own name: no audio element may rename it.
  String fNccName;
  // How /A writes the book's titles in ASCII: its language's rules.
  TNameScript fNameScript = TNameScript::General;
  // The book's symbolic links by the file they lead to: such a file keeps
  // its name, or the link would lead nowhere.
  std::map<TFileId, String> fLinkedFiles;
  std::set<String> fLinkNames;
  void FindLinkedFiles();
  // Written before each part of the plan is applied, marked after.
  TJournalWriter fJournal;
  TPlayerFiles fPlayerFiles;
  // Journals the plan's sections and the files it makes writable; false
  // when its sections change nothing.
  bool BeginJournal(const TBookPlan& Plan);
  // Without hard links the plan is applied by renaming section by section
  // (ApplyByMoving); it is planned and journaled as a whole all the same.
  bool fSequential = false;
  TBookPlan fPlan;
  // The paths of fPlan.Writable (TPlanningFileSystem::PathKey).
  std::unordered_set<String> fWritableKeys;
  // The section and edit of fPlan that last rewrote each SMIL file, by
  // TPlanningFileSystem::PathKey.
  std::map<String, std::pair<size_t, size_t>> fLastEdits;
  void MergeEdits(size_t Section);
  // Sections that failed while applying, by anchor: planned anew, they
  // fail with the same message.
  struct TForcedFailure {
    TApplyOutcome::TKind Kind;
    String SmilPath;
    // The file and cause of the error line.
    String File;
    String Cause;
  };
  std::map<std::pair<int32_t, int32_t>, TForcedFailure> fForced;
  // With /A: the further recordings of the section just planned, waiting
  // for their names before the next anchor (see TSmilEntry::Further).
  std::deque<TSmilEntry> fFurther;
  // With /A: every section's own recording, by identity; none of them is
  // named as another section's further recording.
  std::set<TFileId> fOwnRecordings;
  void FindOwnRecordings();
  void QueueFurtherRecordings(const TSmilEntry& Entry);
  // The next further recording, its SMIL file read as the plan leaves it;
  // false when none waits.
  bool NextFurtherRecording(TSmilEntry& Entry);
  bool NamesOnlyTheNewName(const TSmilEntry& Entry, const TRenamePlan& Plan, const String& Named) const;
  std::set<TFileId> fHandledFiles;
  std::set<String> fHandledMissing;
};

}  // namespace trelmo
