// The fault seam of the file operations. Disarmed, a check is one counter
// increment and one comparison.
#include "platform/FaultInjection.h"

#include <array>
#include <csignal>

namespace trelmo {

namespace {

constexpr size_t kOperations = static_cast<size_t>(TFileOperation::Any) + 1;

struct TFaultState {
  TFaultPlan Plan;
  std::array<int64_t, kOperations> Calls{};
};

TFaultState& State() {
  static TFaultState state;
  return state;
}

}  // namespace

void ArmFault(const TFaultPlan& plan) {
  State().Plan = plan;
  State().Calls.fill(0);
}

void DisarmFault() { ArmFault(TFaultPlan{}); }

int64_t FaultCallCount(TFileOperation operation) { return State().Calls[static_cast<size_t>(operation)]; }

int CheckFault(TFileOperation operation) {
  TFaultState& s = State();
  if (operation == TFileOperation::Any) return 0;  // not a real operation
  const int64_t own = ++s.Calls[static_cast<size_t>(operation)];
  const int64_t any = ++s.Calls[static_cast<size_t>(TFileOperation::Any)];
  if (s.Plan.FailOnCall <= 0) return 0;
  const int64_t seen = s.Plan.Operation == TFileOperation::Any ? any
                       : s.Plan.Operation == operation         ? own
                                                               : 0;
  if (seen != s.Plan.FailOnCall) return 0;
  if (s.Plan.ErrorNumber == 0) std::raise(SIGKILL);
  return s.Plan.ErrorNumber;
}

}  // namespace trelmo
