// Helpers of the program's tests: running the real binary on a book in a
// scratch folder, writing small books, and catching the console output of
// an in-process run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/RenamerTestSupport.h"
#include "common/FaultFileSystem.h"
#include "common/ForkedChild.h"
#include "common/TestUtil.h"
#include "platform/FileSystem.h"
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
// `killAfter`, when not negative, kills the program with SIGKILL that many
// microseconds after it started (a power cut at a moment of the run).
inline TProgramRun RunTrelmo(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                              const std::string& stdoutPath = "", long killAfter = -1) {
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
  if (killAfter >= 0) {
    ::usleep(static_cast<useconds_t>(killAfter));
    ::kill(pid, SIGKILL);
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

// The real trelmo binary in `cwd`. TRELMO_TEST_PROGRAM puts another
// program in its place: scripts/windows-test.sh gives trelmo.exe under wine
// (tests/windows/trelmo-under-wine.sh), so the same tests check both builds.
inline TProgramRun RunTrelmo(const std::vector<std::string>& args, const fs::path& cwd) {
  const char* other = std::getenv("TRELMO_TEST_PROGRAM");
  return RunTrelmo(other != nullptr && *other != '\0' ? fs::path(other) : fs::path(TRELMO_BINARY), args, cwd);
}

// Nine sections "Teil 1" to "Teil 9": the fourth plays the third's
// recording, notes.smil plays those of the third, sixth and ninth, the
// name the sixth would take holds another file ("im Weg"), and the SMIL
// files end their lines in LF and CR LF by turns.
inline void WriteBookWithSharedRecordings(const fs::path& dir) {
  std::string body;
  std::string notes;
  for (int k = 1; k <= 9; ++k) {
    const std::string id = "s" + std::to_string(k);
    body += Anchor(id + ".smil#h", "Teil " + std::to_string(k));
    const std::string mp3 = k == 4 ? "s3.mp3" : id + ".mp3";
    test::WriteAll(dir / (id + ".smil"), Smil({mp3}, k % 2 == 0 ? "\n" : "\r\n"));
    if (k != 4) test::WriteAll(dir / mp3, Audio(mp3));
    if (k % 3 == 0) notes += "<par><audio src=\"" + mp3 + "\" id=\"n\"/></par>\r\n";
  }
  test::WriteAll(dir / "ncc.html", Ncc(body));
  std::string noteText = Smil({});
  noteText.insert(noteText.find("</seq>"), notes);
  test::WriteAll(dir / "notes.smil", noteText);
  test::WriteAll(dir / "5_Teil_6.mp3", "im Weg");
}

// Every entry of `dir` (not below it): its bytes and its mode bits.
inline std::map<std::string, std::pair<std::string, mode_t>> TreeOf(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, mode_t>> tree;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    tree[entry.path().filename().string()] = {test::ReadAll(entry.path()), st.st_mode};
  }
  return tree;
}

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

// The real books beside the checkout (../shared/books, or ../../shared/books
// from a worktree), where there are any, and the demo book.
inline std::vector<fs::path> SampleBooks() {
  std::vector<fs::path> books;
  for (const fs::path& root : {fs::path(TRELMO_SOURCE_DIR) / ".." / ".." / "shared" / "books",
                               fs::path(TRELMO_SOURCE_DIR) / ".." / "shared" / "books"})
    if (fs::is_directory(root))
      for (const auto& entry : fs::directory_iterator(root))
        if (fs::exists(entry.path() / "ncc.html")) books.push_back(entry.path());
  books.push_back(fs::path(TRELMO_SOURCE_DIR) / "samples" / "demo");
  return books;
}

// A folder as the run names it: with its trailing "/".
inline String BookDir(const fs::path& dir) { return FromUtf8(dir.string() + "/"); }

// Runs `run` on the real file system behind a fault wrapper in a child
// process that is killed at `kill` (before the call, or once it is made);
// true when the kill happened. `more` are faults the wrapper makes besides
// (a volume without hard links).
template <class Run>
bool KilledInChild(const test::TFault& kill, bool after, Run&& run, const std::vector<test::TFault>& more = {}) {
  const int status = test::RunInChild([&] {
    TRealFileSystem disk;
    std::vector<test::TFault> faults = more;
    faults.insert(faults.begin(), kill);
    test::TFaultFileSystem files(disk, faults);
    files.SetStop([] { ::raise(SIGKILL); }, after);
    run(files);
    return 0;
  });
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace trelmo::apptest
