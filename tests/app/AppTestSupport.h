// Helpers of the program's tests: running the real binary on a book in a
// scratch folder, writing small books, and catching the console output of
// an in-process run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

extern char** environ;

namespace trelmo::apptest {

namespace fs = std::filesystem;

struct TProgramRun {
  std::string Out;
  std::string Err;
  int ExitCode = -1;  // the exit status, or 128 + the signal that ended the program
  bool Exited = false;
  int Signal = 0;
};

// Runs the program file `exe` (trelmo, perhaps under another name) with `args` in `cwd`, standard input from
// /dev/null (so every key wait returns at once) and the two output streams
// into files of their own (standard output into `stdoutPath` when given; Out
// stays empty then). argv[0] is deliberately wrong: the program must name
// itself after its executable file, not after argv[0].
inline TProgramRun RunTrelmo(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                              const std::string& stdoutPath = "") {
  test::TempDir outDir;
  const std::string outFile = stdoutPath.empty() ? (outDir / "out").string() : stdoutPath;
  const std::string errFile = (outDir / "err").string();
  std::vector<std::string> storage{"argv0-ist-nicht-der-name"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int error = 0;
  {
    test::ScopedChdir here(cwd);
    error = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  TProgramRun run;
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << error;
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "cannot wait for " << exe << ": " << errno;
      return run;
    }
  }
  run.Exited = WIFEXITED(status);
  run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.ExitCode = run.Exited ? WEXITSTATUS(status) : 128 + run.Signal;
  if (stdoutPath.empty()) run.Out = test::ReadAll(outFile);
  run.Err = test::ReadAll(errFile);
  return run;
}

// The real trelmo binary in `cwd`.
inline TProgramRun RunTrelmo(const std::vector<std::string>& args, const fs::path& cwd) {
  return RunTrelmo(TRELMO_BINARY, args, cwd);
}

// The program's output from the loading line on (the banner is the shell's
// business and tested there).
inline std::string AfterBanner(const std::string& out) {
  const size_t at = out.find("Lade \"");
  return at == std::string::npos ? out : out.substr(at);
}

inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The four closing lines of a run.
inline std::string Summary(int changed, int failed, const std::string& ncc = "ncc.html") {
  return Lines({"", "SMIL-Dateien ge\xC3\xA4ndert: " + std::to_string(changed),
                "SMIL-Dateien Fehler: " + std::to_string(failed),
                failed == 0 ? "Die Indatei \"" + ncc + "\" wurde erfolgreich ge\xC3\xA4ndert!"
                            : "Es traten Fehler beim \xC3\x84ndern der Indatei \"" + ncc + "\" auf!"});
}

// A problem report as the console shows it: the message, the key wait, then
// the empty line.
inline std::string Problem(const std::string& message) { return message + "\r\n"; }
inline std::string MissingSmil(const std::string& path) {
  return Problem("Die SMIL-Datei \"" + path + "\" existiert nicht, (Taste)...");
}
inline std::string NoTitle(const std::string& path) {
  return Problem("Kein Titel bei der SMIL-Datei \"" + path + "\" gefunden, (Taste)...");
}
inline std::string NoMp3(const std::string& path) {
  return Problem("Keine MP3-Datei in der SMIL-Datei \"" + path + "\" gefunden, (Taste)...");
}
inline std::string RenameFailed(const std::string& from, const std::string& to) {
  return Problem("Die MP3-Datei \"" + from + "\" konnte nicht in \"" + to + "\" umbenannt werden, (Taste)...");
}
inline std::string SmilFailed(const std::string& path) {
  return Problem("Es trat ein Fehler beim Bearbeiten der SMIL-Datei \"" + path + "\" auf, (Taste)...");
}

// An NCC file around the given body lines (UTF-8, CR LF).
inline std::string Ncc(const std::string& body) {
  return "<html><head><title>Buch</title>\r\n<meta name=\"ncc:charset\" content=\"utf-8\">\r\n</head><body>\r\n" +
         body + "\r\n</body></html>\r\n";
}
inline std::string Anchor(const std::string& href, const std::string& title, const std::string& tag = "h1") {
  return "<" + tag + "><a href=\"" + href + "\">" + title + "</a></" + tag + ">\r\n";
}
// A DAISY 2.02 style SMIL file whose audio elements play `sources` in turn.
inline std::string Smil(std::initializer_list<std::string> sources, const std::string& lineBreak = "\r\n") {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + lineBreak + "<smil><head>" + lineBreak +
                     "<meta name=\"dc:format\" content=\"Daisy 2.02\" />" + lineBreak + "</head><body><seq>" +
                     lineBreak;
  int n = 0;
  for (const std::string& src : sources) {
    ++n;
    text += "<par endsync=\"last\" id=\"p" + std::to_string(n) + "\"><text src=\"ncc.html#h\" id=\"t" +
            std::to_string(n) + "\"/>" + lineBreak + "<audio src=\"" + src +
            "\" clip-begin=\"npt=0.000s\" clip-end=\"npt=5.000s\" id=\"a" + std::to_string(n) + "\"/></par>" +
            lineBreak;
  }
  return text + "</seq></body></smil>" + lineBreak;
}

// Bytes that stand for an MP3 file; unique per name so a test sees which
// recording ended up under which name.
inline std::string Audio(const std::string& name) { return "ID3-" + name; }

// The names of the regular files of `dir`.
inline std::set<std::string> FileNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

// Every name a SMIL file of `dir` gives as an audio source.
inline std::vector<std::pair<std::string, std::string>> AudioSources(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::regex source("<audio src=\"([^\"]*)\"");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".smil") continue;
    // Read as the program reads it, so Windows-1252 names compare as UTF-8.
    TStringList list;
    list.LoadFromBytes(test::ReadAll(entry.path()));
    const std::string text = ToUtf8(list.Text());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), source); it != std::sregex_iterator(); ++it)
      found.emplace_back(entry.path().filename().string(), (*it)[1].str());
  }
  return found;
}

// Fails for every audio source of a SMIL file in `dir` that names no file.
inline void ExpectEverySourceExists(const fs::path& dir) {
  for (const auto& [smil, src] : AudioSources(dir))
    EXPECT_TRUE(fs::is_regular_file(dir / src)) << smil << " names " << src << ", which does not exist";
}

// Standard output (and input from /dev/null) redirected for the lifetime
// of the object, for runs inside the test process: into a scratch file of
// its own, or into `file` (a forked child, which makes no folders, gives
// "/dev/null" or a file in its parent's folder).
class TCapturedConsole {
 public:
  explicit TCapturedConsole(const fs::path& file = {})
      : fDir(file.empty() ? std::make_unique<test::TempDir>() : nullptr),
        fFile(file.empty() ? (*fDir / "console").string() : file.string()) {
    fflush(stdout);
    fSavedOut = dup(1);
    fSavedIn = dup(0);
    fSavedErr = dup(2);
    const int out = open(fFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(in, 0);
    dup2(err, 2);
    close(out);
    close(in);
    close(err);
  }
  ~TCapturedConsole() { Restore(); }
  TCapturedConsole(const TCapturedConsole&) = delete;
  TCapturedConsole& operator=(const TCapturedConsole&) = delete;

  // Ends the capture and returns what was written.
  std::string Finish() {
    Restore();
    return test::ReadAll(fFile);
  }

 private:
  void Restore() {
    if (fSavedOut < 0) return;
    dup2(fSavedOut, 1);
    dup2(fSavedIn, 0);
    dup2(fSavedErr, 2);
    close(fSavedOut);
    close(fSavedIn);
    close(fSavedErr);
    fSavedOut = -1;
  }

  std::unique_ptr<test::TempDir> fDir;
  std::string fFile;
  int fSavedOut = -1;
  int fSavedIn = -1;
  int fSavedErr = -1;
};

}  // namespace trelmo::apptest
