// Code_Budget: the debugger's code budget shared by the interpreter and the builtins that call back.
#include "core/Code_Budget.h"

#include <algorithm>
#include <memory>

#include "core/Code_Error.h"
#include "core/Timing.h"
#include "platform/clock.h"
#include "platform/process.h"

CodeBudget g_CodeBudget;

namespace {

// The earliest limit a wait under the budget meets; 0 when none.
int64_t WaitLimit(const CodeBudget& b) {
  if (b.deadline <= 0) return b.floorDeadline;
  return b.floorDeadline > 0 ? std::min(b.floorDeadline, b.deadline) : b.deadline;
}

}  // namespace

bool Code_BudgetTimeIsUp() {
  if (plat::Process_StopRequested()) return true;
  CodeBudget& b = g_CodeBudget;
  if (b.waitCut) return true;
  // The floor's processor time counts from the code's first check (what went before it, the code's
  // set-up, is not the code's work).
  if (b.floorCpu > 0 && b.cpuMark == 0) b.cpuMark = plat::Clock_ThreadCpuMicros();
  if (b.floorDeadline <= 0 && b.deadline <= 0) return false;
  const int64_t now = Timing_GetMicroseconds();
  if (b.floorDeadline > 0 && now >= b.floorDeadline) return true;
  if (b.deadline <= 0 || now < b.deadline) return false;
  if (b.instructions <= b.clockFrom) return true;
  // Inside the floor once the frame's time has passed: the processor time its code has taken
  // decides (read only now: a thread's processor clock costs a system call).
  if (b.floorCpu <= 0) return false;
  b.cpuUsed = plat::Clock_ThreadCpuMicros() - b.cpuMark;
  return b.cpuUsed >= b.floorCpu;
}

void Code_CheckBudgetSlow() {
  CodeBudget& b = g_CodeBudget;
  if (b.instructions > 0 && --b.instructions > 0 && !Code_BudgetTimeIsUp()) return;
  b.instructions = -1;
  g_bErrorHappened = true;
  auto details = std::make_shared<TdQVLExceptionDetails>();
  details->message = kCodeBudgetMessage;
  details->longMessage = kCodeBudgetMessage;
  details->script = "unknown";
  throw TdQVLException(std::move(details));
}

int64_t Code_BudgetWaitMicroseconds(int64_t micros) {
  CodeBudget& b = g_CodeBudget;
  if (b.instructions == 0 || micros <= 0) return micros;
  const int64_t until = WaitLimit(b);
  if (until <= 0) return micros;
  const int64_t left = until - Timing_GetMicroseconds();
  if (left >= micros) return micros;
  b.waitCut = true;
  return std::max<int64_t>(left, 0);
}

int64_t Code_BudgetWaitSlice(int64_t micros) {
  CodeBudget& b = g_CodeBudget;
  if (plat::Process_StopRequested()) {
    if (b.instructions != 0) b.waitCut = true;
    return 0;
  }
  if (b.instructions == 0 || micros <= 0) return micros;
  const int64_t until = WaitLimit(b);
  const int64_t left = until > 0 ? until - Timing_GetMicroseconds() : micros;
  if (b.instructions < 0 || left <= 0) {
    b.waitCut = true;
    return 0;
  }
  return std::min(left, micros);
}
