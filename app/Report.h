// How the program tells its user what happened: the console it writes to,
// the words of the cause line that follows every problem, and the
// last-resort handler for an exception that ends the run.
#pragma once

#include <exception>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

// The process's exit status, for the scripts that call the program.
// A usage text that was asked for is a success.
constexpr int ExitSuccess = 0;
// A failed entry, an NCC file that could not be loaded, or an exception
// that ended the run.
constexpr int ExitFailure = 1;
// The command line named no single existing input file, or an unknown switch,
// or a switch this build cannot carry out (no tag or transliteration support).
constexpr int ExitArgumentError = 2;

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

// A SMIL file the run will not write: its message is the whole cause.
class ESmilRefused : public Exception {
 public:
  using Exception::Exception;
  String ClassName() const override { return u"ESmilRefused"; }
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

// A problem told at once rather than kept with a plan: beep, message, key
// wait, then the cause line (in a preview no beep and no key wait, since
// nothing is at stake).
void TellAtOnce(TConsole& Console, bool Preview, const String& Message, const String& File, const String& Cause);
// The journal at `JournalPath` could not be written (or the old one read)
// before a change, which is therefore not made.
void TellJournalProblem(TConsole& Console, const String& JournalPath, const Exception& Error);

// The program's own errors know their class name; any other exception is
// named after its type as the compiler spells it ("std::bad_alloc").
String ExceptionClassName(const std::exception& e);
String ExceptionMessage(const std::exception& e);

// The last-resort handler: beeps and prints an empty line and "Klasse:
// Meldung" for an exception that ended the run, after a German sentence
// when the memory ran out (std::bad_alloc). When the console itself fails
// there is no one left to tell. Returns ExitFailure.
int ReportFatalException(const std::exception& e);

}  // namespace trelmo
