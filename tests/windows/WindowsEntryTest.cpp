// trelmo.exe as a Windows script meets it: started with a command line in a
// scratch folder, no console for input, its output in a file, its exit
// status. The texts themselves are the Linux tests' business; here count
// the status and the line ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "support/LumKonsole.h"
// After the program's headers: <windows.h> defines some of their names as
// macros.
#include "platform/windows/Win32.h"

namespace trelmo {
namespace {

namespace fs = std::filesystem;

// Starts the real trelmo.exe as a child process and checks its exit status, its standard output
// and some of the files it leaves behind. RunTrelmo opens files for the three standard streams,
// launches the program that ProgramPath finds, waits for it and returns output and status in a
// TRun. The test first builds small books in a scratch folder, then runs every command line of its
// table there, and looks at the resulting files last. EveryLineEndsInCrLf and EndsWith judge the
// captured bytes.
struct TRun {
  std::string Out;
  // Keeps this value when the child could not be started, so a failed start cannot pass for one of
  // the expected statuses 0, 1 and 2.
  DWORD ExitCode = 0xFFFFFFFFu;
};

// The program is built beside this test executable.
fs::path ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // GetModuleFileNameW returns the length without the terminator if the path fits, and the
    // buffer size if it had to cut the path. Only a smaller n therefore means a complete path;
    // otherwise the buffer is doubled and the call repeated.
    if (n < buffer.size()) return fs::path(buffer.substr(0, n)).parent_path() / L"trelmo.exe";
    buffer.resize(buffer.size() * 2);
  }
}

// A child can take over only handles marked as inheritable, which bInheritHandle requests at
// creation. On failure the caller gets INVALID_HANDLE_VALUE, not null.
HANDLE InheritableFile(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = static_cast<DWORD>(sizeof inherit);
  inherit.bInheritHandle = TRUE;
  return ::CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// None of the arguments holds a blank or a double quote.
TRun RunTrelmo(const std::vector<std::wstring>& args, const fs::path& cwd) {
  TRun run;
  // A folder of its own keeps the captured streams out of the working folder of the child.
  test::TempDir outDir;
  const fs::path exe = ProgramPath();
  // NUL reports end of file at once, so a child that reads its standard input cannot hold up the
  // test.
  const HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = InheritableFile(outDir / "out", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = InheritableFile(outDir / "err", GENERIC_WRITE, CREATE_ALWAYS);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open the standard handles of the child";
    return run;
  }
  STARTUPINFOW startup{};
  startup.cb = static_cast<DWORD>(sizeof startup);
  // Without this flag the three handles below are ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // The program path may contain blanks and has to be quoted. The arguments are appended as they
  // are.
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  for (const std::wstring& arg : args) line += L" " + arg;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the modifiable buffer from data(). TRUE
  // lets the child inherit the handles, and cwd makes relative file names in the arguments refer
  // to the scratch folder. The parent can close its own handles right afterwards, as the child
  // holds its own.
  const BOOL started = ::CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.wstring().c_str(), &startup, &process);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start " << exe.string() << ": error " << ::GetLastError();
    return run;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &run.ExitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Read only after the wait, when the child has ended and the output is complete.
  run.Out = test::ReadAll(outDir / "out");
  return run;
}

// Every LF comes after a CR, no CR stands anywhere else, and the output
// ends with a line break.
::testing::AssertionResult EveryLineEndsInCrLf(const std::string& text) {
  // The length check comes first because size() - 2 would wrap around for shorter text. Empty
  // output counts as a failure.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
    return ::testing::AssertionFailure() << "the output does not end in CR LF";
  // Looks at both neighbours, so a line end translated twice is caught: in "a\r\r\n" the CR at
  // byte 1 is followed by another CR and fails.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      return ::testing::AssertionFailure() << "LF without CR at byte " << i;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
      return ::testing::AssertionFailure() << "CR without LF at byte " << i;
  }
  return ::testing::AssertionSuccess();
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The length is compared first, since the unsigned subtraction would wrap around if tail were
  // longer than text.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Cuts each code unit down to one byte, which is right only for characters up to U+007F. Stops at
// the terminating zero.
std::string Ascii(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

TEST(WindowsEntry, ExitStatusAndLineEnds) {
  test::TempDir dir;
  // The single entry of the book points into a.smil. Whether that file is there decides if the
  // entry succeeds.
  const std::string section = "<h1><a href=\"a.smil#x\">Kapitel</a></h1>\r\n";
  const std::string ncc = "<html><head><title>Buch</title></head><body>\r\n" + section + "</body></html>\r\n";
  fs::create_directory(dir / "leer");
  // The complete chain: ncc.html leads to a.smil, which names a.mp3.
  fs::create_directory(dir / "gut");
  test::WriteAll(dir / "gut" / "ncc.html", ncc);
  test::WriteAll(dir / "gut" / "a.smil", "<smil><body><audio src=\"a.mp3\"/></body></smil>\r\n");
  test::WriteAll(dir / "gut" / "a.mp3", "ID3");
  // Has no a.smil, so its one entry fails and the run ends with "Fehler: 1" and status 1.
  fs::create_directory(dir / "lueckenhaft");
  test::WriteAll(dir / "lueckenhaft" / "ncc.html", ncc);
  fs::create_directory(dir / "kaputt");
  // The leading bytes are the UTF-8 byte order mark. At the end C3 calls for a continuation byte,
  // which 28 is not, so the text is not valid UTF-8 and loading must fail.
  test::WriteAll(dir / "kaputt" / "ncc.html", "\xEF\xBB\xBF" + ncc + "\xC3\x28");
  test::WriteAll(dir / "ncc.html", "<html><body></body></html>\r\n");
  test::WriteAll(dir / "b.html", "<html><body></body></html>\r\n");
  fs::create_directory(dir / "ohne-ton");
  test::WriteAll(dir / "ohne-ton" / "ncc.html", ncc);
  test::WriteAll(dir / "ohne-ton" / "a.smil", "<smil><body><audio src=\"a.mp3\"/></body></smil>\r\n");
  // Plain text under an MP3 name, which makes writing the tags fail while the file itself is
  // present.
  test::WriteAll(dir / "ohne-ton" / "a.mp3", "keine MP3-Datei");
  fs::create_directory(dir / "umlaut");
  // The title holds Ä and Ö as UTF-8 bytes. With /a, "Äpfel & Öl" must turn into Aepfel_Oel in the
  // file name.
  test::WriteAll(dir / "umlaut" / "ncc.html",
                 "<html><head><title>Buch</title></head><body>\r\n<h1><a href=\"a.smil#x\">\xC3\x84pfel & \xC3\x96l</a></h1>\r\n"
                 "</body></html>\r\n");
  test::WriteAll(dir / "umlaut" / "a.smil", "<smil><body><audio src=\"a.mp3\"/></body></smil>\r\n");
  test::WriteAll(dir / "umlaut" / "a.mp3", "ID3");

  const std::string usageEnd = "Beispiel: trelmo.exe ncc.html\r\n\r\n";
  const std::string version = "\r\ntrelmo.exe V1.02 (" + Ascii(BannerBuildTag) + ")\r\n" + Ascii(BannerOwnerText) +
                              Ascii(BannerMaker) + " 2009-2019\r\n    E-Mail: " + Ascii(BannerEMail) +
                              ", Internet: " + Ascii(BannerInternet) + "\r\n\r\n";
  const std::string noFile = "Es muss eine Indatei angegeben werden!\r\n";
  // The status tells the outcomes apart: 2 for a command line that cannot be used, including a
  // missing input file, 1 for a book that fails to load or has a failed entry, and 0 for success,
  // help and version. Help wins even when a file is given, before or after the switch.
  const struct {
    const char* Name;
    std::vector<std::wstring> Args;
    std::string OutEnd;  // how the output ends
    DWORD Status;
  } cases[] = {
      {"no argument", {}, noFile, 2},
      {"two files", {L"ncc.html", L"b.html"}, noFile, 2},
      {"unknown switch", {L"/x"}, "Der Parameter \"/X\" existiert nicht!\r\n", 2},
      {"missing file", {L"fehlt.html"}, "Die Indatei \"fehlt.html\" existiert nicht!\r\n", 2},
      {"folder as input file", {L"leer"}, "Die Indatei \"leer\" existiert nicht!\r\n", 2},
      {"/?", {L"/?"}, usageEnd, 0},
      {"/H with a file", {L"/H", L"ncc.html"}, usageEnd, 0},
      {"/h with a file", {L"ncc.html", L"/h"}, usageEnd, 0},
      {"--help", {L"--help"}, usageEnd, 0},
      {"-h", {L"-h"}, usageEnd, 0},
      {"--version", {L"--version"}, version, 0},
      // TagLib and ICU are linked in: /T and /L write (and refuse the file
      // that is no MP3 file), /A writes the title in ASCII.
      {"tags and playlist", {L"ohne-ton\\ncc.html", L"/T", L"/L"}, "Wiedergabeliste und ID3-Tags Fehler: 1\r\n", 1},
      {"player names", {L"/a", L"umlaut\\ncc.html"}, "SMIL-Dateien Fehler: 0\r\n", 0},
      {"a run without a failed entry", {L"gut\\ncc.html"}, "SMIL-Dateien Fehler: 0\r\n", 0},
      {"a run with a failed entry", {L"lueckenhaft\\ncc.html"}, "SMIL-Dateien Fehler: 1\r\n", 1},
      {"an NCC file that cannot be loaded", {L"kaputt\\ncc.html"},
       "Es trat ein Fehler beim Laden der Indatei \"kaputt\\ncc.html\" auf!\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunTrelmo(c.Args, dir.path());
    EXPECT_EQ(run.ExitCode, c.Status);
    EXPECT_TRUE(EveryLineEndsInCrLf(run.Out)) << run.Out;
    // The version text is known in full and is compared whole, so nothing may come before it
    // either.
    if (c.OutEnd == version) {
      EXPECT_EQ(run.Out, version);
    } else if (c.OutEnd.find("Fehler: ") != std::string::npos) {
      // The summary line after it names the outcome in German with umlauts,
      // in whatever code page the file gets.
      EXPECT_NE(run.Out.find(c.OutEnd), std::string::npos) << run.Out;
    } else {
      EXPECT_TRUE(EndsWith(run.Out, c.OutEnd)) << run.Out;
    }
  }
  EXPECT_TRUE(fs::exists(dir / "gut" / "1_Kapitel.mp3"));
  // The failed tags do not cost the audio: it stands under its new name with its bytes unchanged.
  EXPECT_EQ(test::ReadAll(dir / "ohne-ton" / "1_Kapitel.mp3"), "keine MP3-Datei");
  // The entry is listed although its tags failed, with -1 in the place of a duration.
  EXPECT_EQ(test::ReadAll(dir / "ohne-ton" / "playlist.m3u8"), "#EXTM3U\r\n#EXTINF:-1,Kapitel\r\n1_Kapitel.mp3\r\n");
  EXPECT_TRUE(fs::exists(dir / "umlaut" / "1_Aepfel_Oel.mp3"));
}

}  // namespace
}  // namespace trelmo
