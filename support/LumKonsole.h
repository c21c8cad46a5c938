// The program's only road to the console: text output, the key wait and
// the banner.
#pragma once

#include "platform/Console.h"
#include "platform/Strings.h"

namespace trelmo {

// Settings of the banner.
extern const char16_t* const BannerBuildTag;
extern const char16_t* const BannerOwnerText;
extern const char16_t* const BannerMaker;
extern const char16_t* const BannerEMail;
extern const char16_t* const BannerInternet;

THandle StdInputHandle();
THandle StdOutputHandle();

void InitConsole();
void SetRawOutput(bool Raw);
void SetProcessedInput(bool Enabled);
void WriteText(StringView Text);
// The text and the console's line break (LF on POSIX, CR LF on Windows).
void WriteLine(StringView Text);
char16_t WaitForKey();
void ShowBanner(StringView YearRange, StringView Version);

// Start-up of the unit: InitConsole, SetRawOutput(false),
// SetProcessedInput(true). Runs once.
void InitLumKonsole();

}  // namespace trelmo
