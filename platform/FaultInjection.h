// A test seam in the real file operations: the n-th call of a chosen
// operation fails with a chosen errno (or the process is killed there), so
// tests can show what every failure does to a book. Off unless armed.
#pragma once

#include <cstdint>
#include <vector>

namespace trelmo {

enum class TFileOperation {
  SetAttributes,
  Read,          // opening or reading a file (loads)
  Rename,        // MoveFile
  Link,          // CreateHardLink
  TempCreate,    // creating the temporary file of a safe replace
  Write,         // writing bytes to a file
  Flush,         // fsync
  Replace,       // the final rename of a safe replace
  Unlink,        // DeleteFile
  Any            // counts every operation above
};

struct TFaultPlan {
  TFileOperation Operation = TFileOperation::Any;
  int64_t FailOnCall = 0;  // 1-based; 0 disarms
  int ErrorNumber = 0;     // errno to fail with; 0 means: raise SIGKILL there
};

void ArmFault(const TFaultPlan& plan);
// Several plans at once (say, no hard links and a failing rename); the
// first plan that matches a call decides it.
void ArmFaults(const std::vector<TFaultPlan>& plans);
void DisarmFault();
// Calls of each operation since the last ArmFault/DisarmFault.
int64_t FaultCallCount(TFileOperation operation);

// Used inside the platform layer before each real call: returns the errno
// to fail with (and counts the call), or 0 to go ahead.
int CheckFault(TFileOperation operation);

// Ends the process on the spot, with no clean-up of any kind, as a power
// cut would (SIGKILL on POSIX, TerminateProcess on Windows).
[[noreturn]] void KillProcessAtFault();

}  // namespace trelmo
