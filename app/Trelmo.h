// The program: its run sequence, the check of its command line, and the
// title renamer that names a DAISY book's MP3 files after its sections.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "app/Id3Tags.h"
#include "app/Journal.h"
#include "app/RenamePlan.h"
#include "app/SmilIndex.h"
#include "app/Transliteration.h"
#include "html/HTMLParser.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

namespace trelmo {

// The NCC file as named on the command line, and its directory part
// (through the last "/"; empty when there is none). Every other file the
// program touches is InputDir followed by a name.
extern String InputFile;
extern String InputDir;
extern uint32_t SavedErrorMode;
// /V or --dry-run: the run shows what it would do and changes nothing.
extern bool PreviewRequested;
// /R or --undo: the changes the book's journal names are reverted.
extern bool UndoRequested;
// /L: a playlist of the book; /T: ID3 tags in its MP3 files; /A: names
// for plain players (ASCII, at most 64 characters).
extern bool PlaylistRequested;
extern bool TagsRequested;
extern bool PlayerNamesRequested;

// The process's exit status, for the scripts that call the program.
// A usage text that was asked for is a success.
constexpr int ExitSuccess = 0;
// A failed entry, an NCC file that could not be loaded, or an exception
// that ended the run.
constexpr int ExitFailure = 1;
// The command line named no single existing input file, or an unknown switch,
// or a switch this build cannot carry out (no tag or transliteration support).
constexpr int ExitArgumentError = 2;

// What the argument check found and did.
enum class TArgumentCheck {
  Accepted,      // InputFile and InputDir are set; nothing printed
  UsageShown,    // the usage text was asked for and printed
  VersionShown,  // --version: the banner already said it all
  Rejected       // an argument error was printed
};

void RestoreErrorMode();
void ShowUsage(bool Beep);
// Checks the process's own arguments; the input file is looked for in
// `FileSystem`.
TArgumentCheck CheckArguments(TFileSystem& FileSystem);
// The same check over the given arguments (argv[1..]).
TArgumentCheck CheckArguments(const std::vector<String>& Arguments, TFileSystem& FileSystem = DefaultFileSystem());

// The whole run after start-up: banner, argument check, renamer, and the
// last-resort handler that prints "Klasse: Meldung". Every file goes
// through `FileSystem`. Returns the exit status.
int RunProgram(TFileSystem& FileSystem);

// The last-resort handler: beeps and prints an empty line and "Klasse:
// Meldung" for an exception that ended the run, after a German sentence
// when the memory ran out (std::bad_alloc). When the console itself fails
// there is no one left to tell. Returns ExitFailure.
int ReportFatalException(const std::exception& e);

// What the renamer says and asks: the program's console (ProgramConsole),
// or one that records for a test.
class TConsole {
 public:
  virtual ~TConsole() = default;
  // Shown at once, without a line break.
  virtual void WriteText(StringView Text) = 0;
  // The text and a line break in one write.
  virtual void WriteLine(StringView Text) = 0;
  // One line on the error channel (standard error): why something failed.
  virtual void WriteErrorLine(StringView Text) = 0;
  virtual void Beep() = 0;
  // Returns once a key has been pressed, or at once without a console.
  virtual void WaitForKey() = 0;
};

// The process's console (support/LumKonsole).
TConsole& ProgramConsole();

// Loads the NCC file InputFile and renames its sections' MP3 files; a
// preview prints what the run would print and the rename it would make,
// and changes nothing. False when the file could not be loaded or an
// entry failed.
bool RunRenamer(TFileSystem& FileSystem, TConsole& Console, bool Preview = false);

// Locks the book FileSystem has open (TFileSystem::LockBook); false when
// another Trelmo holds it, after a beep and one line that says so. On a
// volume that cannot lock at all the book is worked on unlocked.
bool LockBook(TFileSystem& FileSystem, TConsole& Console);
// The refusal of a run, a preview or an undo whose journal `Path` is no
// journal (TBookJournal::Problem): a beep, one line naming the file, and
// the cause line.
void RefuseJournal(TConsole& Console, const String& Path, const String& Problem);

// What a run does besides the renames.
struct TRunOptions {
  bool Preview = false;
  // After the renames: the playlist, the ID3 tags.
  bool Playlist = false;
  bool Tags = false;
  // New names from PlayerSafeFileName instead of the title rules.
  bool PlayerNames = false;
};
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
  String Title;
  // The place of the section's anchor in the NCC file.
  int32_t Anchor = 0;
};

// The state of one run over an NCC file. The run plans its sections on
// the book as the plan leaves it (TPlanningFileSystem) and applies the
// plan in phases; a preview only prints it. When applying fails for a
// section, the plan is undone and made anew up to that section, which
// then fails as it would have when renamed on its own; without hard links
// the plan is applied by renaming section by section.
class TRenameRun {
 public:
  TRenameRun(TFileSystem& FileSystem, TConsole& Console, bool Preview = false)
      : TRenameRun(FileSystem, Console, TRunOptions{Preview}) {}
  TRenameRun(TFileSystem& FileSystem, TConsole& Console, const TRunOptions& Options)
      : fReal(FileSystem),
        fConsole(Console),
        fPlanning(FileSystem),
        fFiles(fPlanning),
        fSmilIndex(std::make_unique<TSmilIndex>(fPlanning)),
        fPreview(Options.Preview),
        fOptions(Options),
        fJournal(FileSystem) {
    fPlanning.SetAttributesChange(!Options.Preview);
  }

  THTMLObject NccDocument;
  int32_t DigitWidth = 1;
  int32_t ChangedCount = 0;
  int32_t FailedCount = 0;
  // What FinishBook did: the playlist's and the tags' problems, the MP3
  // files it tagged (in a preview: would tag).
  int32_t ExtrasFailed = 0;
  int32_t TagsWritten = 0;

  // Plans, applies and prints every section, then the counts are final.
  void WalkAnchors();
  // After the renames: the playlist and the tags the options ask for.
  void FinishBook();
  // The next anchor of the NCC file that leads to a rename; every anchor
  // passed over on the way is reported (or, for a page or note anchor
  // into a section already handled, silently skipped). Empty at the end.
  std::optional<TSmilEntry> NextSmilFile();
  int CountMp3Files() const;
  // Clears the write protection of `Path` as a run does before it reads
  // the file, and journals it when there was one.
  void MakeWritable(const String& Path, const TFileStatus* Current);
  // What the book's journal held when the run began.
  void LoadJournal(TBookJournal Journal) { fJournal.Load(std::move(Journal)); }

  // How the name BuildTitleFileName gives came out of its collision test.
  enum class TNameTest { Free, TheFileItself, Untested };
  String BuildTitleFileName(const TSmilEntry& Entry, TNameTest& Test) const;
  // Prepare (everything read and checked), rename, then save or roll
  // back; false when the entry failed (reported).
  bool RenameAndRewrite(TSmilEntry Entry);
  void ShowSummary() const;

 private:
  // The steps of NextSmilFile.
  // Each tells why it found nothing in `Cause`.
  bool FindSmilFile(const String& FilePart, TSmilEntry& Entry, const TSmilIndex::TKept*& Kept, String& Cause);
  String TitleAfterAnchor();
  String ReadSmilFile(TSmilEntry& Entry, const TSmilIndex::TKept* Kept, String& Cause);

  // The steps of RenameAndRewrite.
  bool PrepareRename(TSmilEntry& Entry, TRenamePlan& Plan);
  void PrepareOtherSmilFiles(const TSmilEntry& Entry, TRenamePlan& Plan, const String& Search,
                             const String& Replacement, String& Failing);
  bool RenameMp3File(const TSmilEntry& Entry, const TRenamePlan& Plan, bool& Linked);
  bool SaveOrRollBack(const TSmilEntry& Entry, const TRenamePlan& Plan, bool Linked);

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
  void ReportSmilError(const String& ASmilPath, const String& Cause);
  void ReportRenameError(const TSmilEntry& Entry, const TRenamePlan& Plan, const String& File, const String& Cause);

  // Plans sections into fPlan until the book ends (false), `limit`
  // sections are planned, a section that is to fail is reached, or a
  // section needs a name this part of the plan removes.
  bool PlanRound(size_t limit);
  // What a failed apply takes back: the run as it was before the round.
  struct TRunState {
    int32_t Cursor = 0;
    int32_t ChangedCount = 0;
    int32_t FailedCount = 0;
    std::set<TFileId> HandledFiles;
    std::set<String> HandledMissing;
    size_t Tracks = 0;
    std::unique_ptr<TSmilIndex> SmilIndex;
  };
  TRunState SaveState() const;
  void RestoreState(TRunState& State);

  // The book's MP3 files in reading order, each once, under the name the
  // run gives it, with its section's heading.
  struct TTrack {
    String Mp3Path;
    String Title;
    String SmilPath;
  };
  std::vector<TTrack> fTracks;
  // The steps of FinishBook; each change is added to `Changes` (for the
  // journal) and its new bytes to `Writes`.
  struct TFileWrite {
    String Path;
    // The whole new bytes (the playlist), or the new ID3v2 tag to put in
    // front of the audio the file has when it is written.
    std::string Bytes;
    bool TagOnly = false;
    uint64_t OldLength = 0;
    uint64_t OldHash = 0;
  };
  void PlanPlaylist(std::vector<TJournalChange>& Changes, std::vector<TFileWrite>& Writes);
  void ShowTagsPreview(const String& Path, const TTrackTags& Tags);
  void PlanTags(std::vector<TJournalChange>& Changes, std::vector<TFileWrite>& Writes);
  bool WriteFile(const TFileWrite& Write);
  // The journal could not be written (or the old one read) before a
  // change: beep, message, key wait and cause line, at once.
  void ReportJournalProblem(const Exception& Error);
  void ReportExtraProblem(const String& Message, const String& File, const String& Cause);
  // Beep, message, key wait and cause line, printed now rather than kept
  // with the plan (none of them in a preview).
  void ReportAtOnce(const String& Message, const String& File, const String& Cause);

  TFileSystem& fReal;
  TConsole& fConsole;
  TPlanningFileSystem fPlanning;
  TFileSystem& fFiles;
  std::unique_ptr<TSmilIndex> fSmilIndex;
  bool fPreview = false;
  TRunOptions fOptions;
  // How /A writes the book's titles in ASCII: its language's rules.
  TNameScript fNameScript = TNameScript::General;
  // The book's symbolic links by the file they lead to: such a file keeps
  // its name, or the link would lead nowhere.
  std::map<TFileId, String> fLinkedFiles;
  std::set<String> fLinkNames;
  void FindLinkedFiles();
  // Written before each part of the plan is applied, marked after.
  TJournalWriter fJournal;
  // Journals the plan's sections; false when they change nothing.
  bool BeginJournal(const std::vector<TPlannedSection>& Sections);
  // Without hard links the plan is applied by renaming section by section
  // (ApplyByMoving); it is planned and journaled as a whole all the same.
  bool fSequential = false;
  TBookPlan fPlan;
  // Sections that failed while applying, by anchor: planned anew, they
  // fail with the same message.
  struct TForcedFailure {
    TApplyOutcome::TKind Kind;
    String SmilPath;
    // The file and cause of the error line.
    String File;
    String Cause;
  };
  std::map<int32_t, TForcedFailure> fForced;
  std::set<TFileId> fHandledFiles;
  std::set<String> fHandledMissing;
};

// Why an exception of a file or text operation ended an entry, in the
// words of the error line.
String CauseOf(const Exception& Error);
// Why a link or rename to a new name failed, in the words of the error
// line: a name the volume or a FAT/NTFS player cannot hold says what is
// wrong with it ("enthält das Zeichen "|"...", "ist mit 300 Zeichen zu
// lang...") instead of the system's "Der Parameter ist falsch";
// otherwise FileErrorCause.
String RenameCause(const TFileError& Error);
// "trelmo: <file>: <cause>".
String CauseLine(const String& File, const String& Cause);

// The file part of an href: the first run of characters other than "#".
String HrefFilePart(StringView Href);
// True when a reference taken from the book is absolute or climbs out of
// the NCC file's directory with "..".
bool ReachesOutsideBook(StringView Reference);
// A section title as the file name takes it: character references decoded,
// blanks, control characters and no-break spaces trimmed at both ends, and
// each run of white space that holds a line break or tab one blank.
String CleanTitle(StringView RawText);
// The "src" of an audio tag; an XML empty-element "/" glued to the closing
// double quote (src="a.mp3"/>) is not part of it.
String AudioSource(const TTagObject& Tag);
// The source of the first audio tag that navigation from the start of the
// document reaches (AudioSource of it); "" when there is none. `AudioTag`,
// when given, receives that tag's text.
String FirstAudioSource(const String& Text, String* AudioTag = nullptr);
// The same by a load of the whole text up to that tag.
String FirstAudioSourceByParsing(const String& Text, String* AudioTag = nullptr);
// The same by a scan of the text (ScanForTag) that makes only the audio
// tag; nothing, and `AudioTag` untouched, when the scan is unsure.
std::optional<String> FirstAudioSourceByScanning(const String& Text, String* AudioTag = nullptr);
// FirstAudioSource of `Text` with every `"OldName"` replaced by
// `"NewName"`. `AudioTag` is the text FirstAudioSource gave for `Text`:
// when both names are inert text (IsInertText) only that tag is read
// again.
String RewrittenAudioSource(const String& Text, const String& AudioTag, const String& OldName,
                            const String& NewName);
// Every occurrence, left to right, never overlapping; exact comparison.
String ReplaceAll(StringView Text, StringView Search, StringView Replacement);
// "1.000.000": a "." before every group of three digits from the right.
String GroupThousands(int64_t Count);

}  // namespace trelmo
