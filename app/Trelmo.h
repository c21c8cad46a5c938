// The program: its run sequence, the check of its command line, and the
// title renamer that names a DAISY book's MP3 files after its sections.
#pragma once

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "app/SmilIndex.h"
#include "html/HTMLParser.h"
#include "platform/FileNames.h"
#include "platform/Strings.h"

namespace trelmo {

// The NCC file as named on the command line, and its directory part
// (through the last "/"; empty when there is none). Every other file the
// program touches is InputDir followed by a name.
extern String InputFile;
extern String InputDir;
extern uint32_t SavedErrorMode;

// The process's exit status, for the scripts that call the program.
// A usage text that was asked for is a success.
constexpr int ExitSuccess = 0;
// A failed entry, an NCC file that could not be loaded, or an exception
// that ended the run.
constexpr int ExitFailure = 1;
// The command line named no single existing input file, or an unknown switch.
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
// Checks the process's own arguments.
TArgumentCheck CheckArguments();
// The same check over the given arguments (argv[1..]).
TArgumentCheck CheckArguments(const std::vector<String>& Arguments);

// The whole run after start-up: banner, argument check, renamer, and the
// last-resort handler that prints "Klasse: Meldung". Returns the exit
// status.
int RunProgram();

// The last-resort handler: beeps and prints an empty line and "Klasse:
// Meldung" for an exception that ended the run. When the console itself
// fails there is no one left to tell. Returns ExitFailure.
int ReportFatalException(const std::exception& e);

// Loads the NCC file InputFile and renames its sections' MP3 files.
// False when the file could not be loaded or an entry failed.
bool RunRenamer();

// The state of one run over an NCC file.
class TRenameRun {
 public:
  THTMLObject NccDocument;
  THTMLElement* CurrentElement = nullptr;
  String SmilPath;
  String Title;
  String Mp3Path;
  int32_t DigitWidth = 1;
  int32_t ChangedCount = 0;
  int32_t FailedCount = 0;

  void WalkAnchors();
  String NextSmilFile();
  String ReadMp3Source(const String& ASmilPath) const;
  int CountMp3Files() const;
  String BuildTitleFileName() const;
  bool RenameAndRewrite();
  void ShowSummary() const;

 private:
  // An MP3 file is named after the first anchor that reaches it; page and
  // note anchors into the same SMIL file come later and are passed over.
  bool AlreadyHandled(const String& AMp3Path) const;
  void MarkHandled(const String& AMp3Path);

  // How the name BuildTitleFileName gives came out of its collision test.
  enum class TNameTest { Free, TheFileItself, Untested };
  String BuildTitleFileName(TNameTest& test) const;
  // What NextSmilFile found out about the entry it hands on; the rename
  // goes on from there instead of asking the system again. Nothing
  // changes the two files in between.
  void TakeEntryStatus();

  TSmilIndex fSmilIndex;
  bool fEntryKnown = false;
  TFileStatus fSmilStatus;
  bool fMp3Found = false;
  TFileStatus fMp3Status;
  // The SMIL file's bytes as the audio lookup read them, and their text
  // when they could be decoded, for the rewrite.
  bool fHaveSmilBytes = false;
  std::string fSmilBytes;
  bool fHaveSmilText = false;
  TTextFile fSmilText;
  std::set<TFileId> fHandledFiles;
  std::set<String> fHandledMissing;
};

// The file part of an href: the first run of characters other than "#".
String HrefFilePart(StringView Href);
// True when a reference taken from the book is absolute or climbs out of
// the NCC file's directory with "..".
bool ReachesOutsideBook(StringView Reference);
// A section title as the file name takes it: character references decoded,
// blanks, control characters and no-break spaces trimmed at both ends.
String CleanTitle(StringView RawText);
// The "src" of an audio tag; an XML empty-element "/" glued to the closing
// double quote (src="a.mp3"/>) is not part of it.
String AudioSource(const TTagObject& Tag);
// Every occurrence, left to right, never overlapping; exact comparison.
String ReplaceAll(StringView Text, StringView Search, StringView Replacement);
// "1.000.000": a "." before every group of three digits from the right.
String GroupThousands(int64_t Count);

}  // namespace trelmo
