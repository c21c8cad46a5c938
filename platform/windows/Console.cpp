// Console and process services on the Windows console.
#include "platform/Console.h"

#include "platform/Exceptions.h"
#include "platform/windows/WindowsConsole.h"

#include "platform/windows/Win32.h"
// The program's own functions carry the plain names.
#undef GetModuleFileName

namespace trelmo {

namespace {

std::vector<String> gArguments;

HANDLE Native(THandle handle) { return reinterpret_cast<HANDLE>(handle); }

const wchar_t* Wide(StringView text) { return reinterpret_cast<const wchar_t*>(text.data()); }

}  // namespace

namespace windows {

std::vector<String> SplitCommandLine(StringView line) {
  std::vector<String> out;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && line[i] <= u' ') ++i;
    if (i >= n) break;
    String argument;
    bool quoted = false;
    while (i < n && (quoted || line[i] > u' ')) {
      if (line[i] == u'"')
        quoted = !quoted;
      else
        argument.push_back(line[i]);
      ++i;
    }
    if (!argument.empty()) out.push_back(std::move(argument));
  }
  return out;
}

bool IsConsole(THandle handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(Native(handle), &mode) != 0;
}

uint32_t ConsoleOutputCodePage() { return ::GetConsoleOutputCP(); }

uint32_t AnsiCodePage() { return ::GetACP(); }

uint32_t StdOutCodePage() {
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) ? ConsoleOutputCodePage() : AnsiCodePage();
}

std::string EncodeForCodePage(StringView text, uint32_t codePage) {
  if (text.empty()) return std::string();
  const int units = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(codePage, 0, Wide(text), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(codePage, 0, Wide(text), units, out.data(), size, nullptr, nullptr);
  return out;
}

bool WriteConsoleEvents(THandle input, const std::vector<TInputEvent>& events) {
  std::vector<INPUT_RECORD> records;
  for (const TInputEvent& e : events) {
    INPUT_RECORD r{};
    switch (e.Kind) {
      case TInputEvent::Key:
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = e.KeyDown ? TRUE : FALSE;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = e.VirtualKey;
        r.Event.KeyEvent.uChar.UnicodeChar = static_cast<WCHAR>(e.Char);
        break;
      case TInputEvent::Mouse:
        r.EventType = MOUSE_EVENT;
        r.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
        break;
      case TInputEvent::Focus:
        r.EventType = FOCUS_EVENT;
        r.Event.FocusEvent.bSetFocus = TRUE;
        break;
    }
    records.push_back(r);
  }
  DWORD written = 0;
  return ::WriteConsoleInputW(Native(input), records.data(), static_cast<DWORD>(records.size()), &written) != 0 &&
         written == records.size();
}

bool FlushConsoleInput(THandle input) { return ::FlushConsoleInputBuffer(Native(input)) != 0; }

}  // namespace windows

THandle GetStdHandle(uint32_t which) { return reinterpret_cast<THandle>(::GetStdHandle(which)); }

bool GetConsoleMode(THandle handle, uint32_t& mode) {
  DWORD value = 0;
  if (!::GetConsoleMode(Native(handle), &value)) return false;
  mode = value;
  return true;
}

bool SetConsoleMode(THandle handle, uint32_t mode) { return ::SetConsoleMode(Native(handle), mode) != 0; }

StringView ConsoleLineBreak() { return u"\r\n"; }

// The code page is asked for on every call; standard output does not change
// while the program runs, so this is the choice made when it was opened.
void WriteStdOut(StringView text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string bytes = windows::EncodeForCodePage(text, windows::StdOutCodePage());
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    if (!::WriteFile(out, data, chunk, &written, nullptr)) throw EInOutError(static_cast<int>(::GetLastError()));
    if (written == 0) throw EInOutError(ERROR_WRITE_FAULT);
    data += written;
    left -= written;
  }
  // A pipe or file written through WriteFile has no buffer of ours to flush.
}

void WriteStdErrLine(StringView text) {
  const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  const String line = String(text) + String(ConsoleLineBreak());
  DWORD mode = 0;
  DWORD written = 0;
  if (::GetConsoleMode(h, &mode)) {
    ::WriteConsoleW(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  const std::string bytes = ToUtf8(line);
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void MessageBeep(uint32_t type) { ::MessageBeep(type); }

char16_t ReadKeyPress(THandle input) {
  const HANDLE h = Native(input);
  DWORD mode = 0;
  // Redirected or no console at all: nothing to wait for.
  if (!::GetConsoleMode(h, &mode)) return 0;
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    // A console that stops answering for good would make this spin; the
    // wait ends there instead.
    if (!::ReadConsoleInputW(h, &record, 1, &read)) return 0;
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.uChar.UnicodeChar != 0)
      return static_cast<char16_t>(record.Event.KeyEvent.uChar.UnicodeChar);
  }
}

uint32_t SetErrorMode(uint32_t mode) { return ::SetErrorMode(mode); }

// The arguments come from the wide command line, not from argv: argv holds
// them in the ANSI code page, and names outside it would be lost.
void InitProcess(int, char**) {
  gArguments = windows::SplitCommandLine(reinterpret_cast<const char16_t*>(::GetCommandLineW()));
  if (!gArguments.empty()) gArguments.erase(gArguments.begin());
}

std::vector<String> CommandLineArguments() { return gArguments; }

String GetModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return String();
    if (n < buffer.size()) return String(reinterpret_cast<const char16_t*>(buffer.data()), n);
    buffer.resize(buffer.size() * 2);
  }
}


}  // namespace trelmo
