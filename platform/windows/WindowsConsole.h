// Windows console pieces the platform layer uses inside and that the
// Windows tests reach without the system headers: the run-time splitting of
// the command line, the output code page, and events put into a console's
// input buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Strings.h"

namespace trelmo::windows {

// The run-time library's rules: arguments are separated by code units up
// to U+0020; a double quote opens a section that the next double quote or
// the end of the line closes, in which blanks belong to the argument; the
// quotes are dropped; a backslash is an ordinary character; an argument
// that comes out empty ("") is no argument. The program's own name is the
// first element.
std::vector<String> SplitCommandLine(StringView commandLine);

// True when the handle is a console (its mode can be read).
bool IsConsole(THandle handle);
uint32_t ConsoleOutputCodePage();
uint32_t AnsiCodePage();
// The code page WriteStdOut converts to now: the console's output code page
// when standard output is a console, the ANSI code page otherwise.
uint32_t StdOutCodePage();
// The text in `codePage`; what the code page cannot hold is replaced the
// system's way (WideCharToMultiByte).
std::string EncodeForCodePage(StringView text, uint32_t codePage);

struct TInputEvent {
  enum TKind { Key, Mouse, Focus };
  TKind Kind = Key;
  bool KeyDown = true;
  char16_t Char = 0;
  uint16_t VirtualKey = 0;
};
// Queues the events in the console input buffer of `input` (as if typed).
bool WriteConsoleEvents(THandle input, const std::vector<TInputEvent>& events);
// Drops everything queued in the console input buffer of `input`.
bool FlushConsoleInput(THandle input);

}  // namespace trelmo::windows
