// Console and process services in the shape of the Windows calls the
// program uses; the POSIX implementation maps them onto a terminal (see
// each function).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Strings.h"

namespace trelmo {

using THandle = std::intptr_t;
constexpr uint32_t STD_INPUT_HANDLE = static_cast<uint32_t>(-10);
constexpr uint32_t STD_OUTPUT_HANDLE = static_cast<uint32_t>(-11);
constexpr uint32_t ENABLE_PROCESSED_INPUT = 0x0001;
constexpr uint32_t ENABLE_PROCESSED_OUTPUT = 0x0001;
constexpr uint32_t SEM_FAILCRITICALERRORS = 0x0001;

THandle GetStdHandle(uint32_t which);
// False when the handle is not a console (terminal).
bool GetConsoleMode(THandle handle, uint32_t& mode);
bool SetConsoleMode(THandle handle, uint32_t mode);

// What ends a line on the console: the system's own convention, so that
// line-based tools find the text as they expect it. Files the program
// writes keep the string list's line break; this is the console only.
StringView ConsoleLineBreak();

// Writes the text to standard output in UTF-8 and flushes; raises
// EInOutError with the errno value when the write fails.
void WriteStdOut(StringView text);

// Writes the text and the console's line break to standard error in
// UTF-8 (on a Windows console as wide characters); a failing write is
// ignored: there is no one left to tell.
void WriteStdErrLine(StringView text);

// MessageBeep(0): one BEL to standard error.
void MessageBeep(uint32_t type);

// Blocks until a key that yields a character is pressed on the console of
// `input` and returns it (Enter U+000D, Esc U+001B); keys typed earlier
// count. Returns 0 at once when `input` is not a console.
char16_t ReadKeyPress(THandle input);

// Keeps the value and returns the previous one (0 at start).
uint32_t SetErrorMode(uint32_t mode);

// Call once from main: remembers the arguments and prepares the process
// (SIGPIPE ignored so a closed pipe shows up as EInOutError).
void InitProcess(int argc, char** argv);
// argv[1..] as the shell handed them over.
std::vector<String> CommandLineArguments();
// Full path of the running executable (/proc/self/exe on Linux).
String GetModuleFileName();

}  // namespace trelmo
