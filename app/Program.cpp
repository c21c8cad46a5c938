// The program's run: banner, argument check, then the renamer or the undo.
#include "app/Program.h"

#include <cstdlib>
#include <exception>

#include "app/CommandLine.h"
#include "app/Report.h"
#include "app/Trelmo.h"
#include "app/Undo.h"
#include "platform/Console.h"
#include "support/LumKonsole.h"

namespace trelmo {

namespace {

constexpr StringView kYearRange = u"2009-2019";
constexpr StringView kVersion = u"V1.02";

uint32_t SavedErrorMode = 0;

void RestoreErrorMode() { SetErrorMode(SavedErrorMode); }

int RunAccepted(TFileSystem& FileSystem, const TCommandLine& Parsed) {
  if (Parsed.Run.Preview) WriteLine(u"Vorschau: es wird nichts geändert.");
  const bool done = Parsed.Undo ? RunUndo(FileSystem, ProgramConsole(), Parsed.Run.Book, Parsed.Run.Preview)
                                : RunRenamer(FileSystem, ProgramConsole(), Parsed.Run);
  return done ? ExitSuccess : ExitFailure;
}

}  // namespace

int RunProgram(TFileSystem& FileSystem) {
  try {
    SavedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    static const bool registered = std::atexit(RestoreErrorMode) == 0;
    (void)registered;
    WriteLine(u"");
    ShowBanner(kYearRange, kVersion);
    WriteLine(u"");
    TCommandLine parsed;
    switch (CheckArguments(parsed, FileSystem)) {
      case TArgumentCheck::Accepted:
        return RunAccepted(FileSystem, parsed);
      case TArgumentCheck::UsageShown:
      case TArgumentCheck::VersionShown:
        return ExitSuccess;
      case TArgumentCheck::Rejected:
        break;
    }
    return ExitArgumentError;
  } catch (const std::exception& e) {
    // Not only the program's own errors: an allocation that fails or a
    // library that throws must not end the process in abort().
    return ReportFatalException(e);
  }
}

}  // namespace trelmo
