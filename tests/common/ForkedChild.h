// Code of a test run in a child process (POSIX only).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "common/TestUtil.h"

namespace trelmo::test {

// The exit code of a child whose body threw.
constexpr int kChildThrew = 125;

// Runs `body` (returning the exit code) in a forked child and returns the
// child's wait status, or -1 when no child could be made or waited for.
// The child always ends with _exit: nothing of the test's own stack is
// unwound there, so a folder of the parent is never removed by the child
// and the child never goes on to run the rest of the tests. It makes no
// folders either (TempDir refuses): it could not remove them.
template <class Body>
int RunInChild(Body&& body) {
  // Output still buffered here would otherwise be written a second time by
  // the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    InForkedChild() = true;
    int code = kChildThrew;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child process: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "child process: unknown exception\n");
    }
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace trelmo::test
