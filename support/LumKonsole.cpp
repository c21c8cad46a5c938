#include "support/LumKonsole.h"

#include "platform/FileSystem.h"

namespace trelmo {

// Neutral settings of this build; the banner is the only place they show.
// One tag for every platform, so a book run prints the same text everywhere.
const char16_t* const BannerBuildTag = u"64-Bit";
const char16_t* const BannerOwnerText = u"Trelmo, freie Software der Trelmo-Entwickler, ";
const char16_t* const BannerMaker = u"Trelmo-Entwickler";
const char16_t* const BannerEMail = u"trelmo@example.org";
const char16_t* const BannerInternet = u"https://example.org/trelmo";

namespace {

THandle gStdInputHandle = 0;
THandle gStdOutputHandle = 0;
bool gInitialised = false;

}  // namespace

THandle StdInputHandle() { return gStdInputHandle; }
THandle StdOutputHandle() { return gStdOutputHandle; }

void InitConsole() {
  gStdInputHandle = GetStdHandle(STD_INPUT_HANDLE);
  gStdOutputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
}

// A handle that is not a console has no mode to read; it is left alone and
// nothing is reported, so redirected output keeps working.
void SetRawOutput(bool Raw) {
  uint32_t mode = 0;
  if (!GetConsoleMode(gStdOutputHandle, mode)) return;
  if (Raw)
    mode &= ~ENABLE_PROCESSED_OUTPUT;
  else
    mode |= ENABLE_PROCESSED_OUTPUT;
  SetConsoleMode(gStdOutputHandle, mode);
}

// Opposite sense to SetRawOutput: true switches processing on.
void SetProcessedInput(bool Enabled) {
  uint32_t mode = 0;
  if (!GetConsoleMode(gStdInputHandle, mode)) return;
  if (Enabled)
    mode |= ENABLE_PROCESSED_INPUT;
  else
    mode &= ~ENABLE_PROCESSED_INPUT;
  SetConsoleMode(gStdInputHandle, mode);
}

// Flushed on every call: the "(Taste)..." prompts have no line break and
// must be visible before the key wait starts. Write errors are not caught
// here; they belong to the caller.
void WriteText(StringView Text) { WriteStdOut(Text); }

// One write for text and line break, so a failing write cannot leave half
// a line behind with the break missing.
void WriteLine(StringView Text) {
  String line(Text);
  line += ConsoleLineBreak();
  WriteText(line);
}

char16_t WaitForKey() { return ReadKeyPress(gStdInputHandle); }

void ShowBanner(StringView YearRange, StringView Version) {
  // The name of the file actually running, not argv[0]: a symlink or a
  // renamed copy shows what it really is.
  const String exeName = ExtractFileName(GetModuleFileName());
  WriteLine(Format(u"%s %s (%s)", {exeName, Version, BannerBuildTag}));
  WriteText(BannerOwnerText);
  String maker(BannerMaker);
  maker += u' ';
  maker += YearRange;
  WriteLine(maker);
  WriteLine(Format(u"    E-Mail: %s, Internet: %s", {BannerEMail, BannerInternet}));
}

void InitLumKonsole() {
  if (gInitialised) return;
  gInitialised = true;
  InitConsole();
  SetRawOutput(false);
  SetProcessedInput(true);
}

}  // namespace trelmo
