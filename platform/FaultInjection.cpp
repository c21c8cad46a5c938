// The fault seam of the file operations. Disarmed, a check is one counter
// increment and one comparison.
#include "platform/FaultInjection.h"

#include <array>
#include <cstddef>
#include <vector>

namespace trelmo {

namespace {

// Counts the checks made for each operation and decides which of them fail. ArmFaults stores the
// plans and zeroes the counters; CheckFault then counts a call and compares the count with the
// plans in order. The functions share the one state behind State(), so arming again replaces the
// earlier plans and counts.
constexpr size_t kOperations = static_cast<size_t>(TFileOperation::Any) + 1;

struct TFaultState {
  std::vector<TFaultPlan> Plans;
  // Indexed by the enumerator's value; the slot of Any, the last one, holds the running total.
  std::array<int64_t, kOperations> Calls{};
};

TFaultState& State() {
  static TFaultState state;
  return state;
}

}  // namespace

void ArmFault(const TFaultPlan& plan) { ArmFaults({plan}); }

void ArmFaults(const std::vector<TFaultPlan>& plans) {
  State().Plans.clear();
  for (const TFaultPlan& plan : plans)
    if (plan.FailOnCall > 0) State().Plans.push_back(plan);
  State().Calls.fill(0);
}

void DisarmFault() { ArmFaults({}); }

int64_t FaultCallCount(TFileOperation operation) { return State().Calls[static_cast<size_t>(operation)]; }

int CheckFault(TFileOperation operation) {
  TFaultState& s = State();
  if (operation == TFileOperation::Any) return 0;  // not a real operation
  const int64_t own = ++s.Calls[static_cast<size_t>(operation)];
  const int64_t any = ++s.Calls[static_cast<size_t>(TFileOperation::Any)];
  for (const TFaultPlan& plan : s.Plans) {
    // A plan for another operation yields 0, which cannot match, as ArmFaults keeps only plans
    // with FailOnCall above 0.
    const int64_t seen = plan.Operation == TFileOperation::Any ? any
                         : plan.Operation == operation         ? own
                                                               : 0;
    if (seen != plan.FailOnCall) continue;
    if (plan.ErrorNumber == 0) KillProcessAtFault();
    return plan.ErrorNumber;
  }
  return 0;
}

}  // namespace trelmo
