// Code_Budget: the debugger's code budget shared by the interpreter and the builtins that call back.
#include "core/Code_Budget.h"

#include <algorithm>
#include <memory>

#include "core/Code_Error.h"
#include "core/Timing.h"
#include "platform/process.h"

CodeBudget g_CodeBudget;

bool Code_BudgetTimeIsUp() {
  if (plat::Process_StopRequested()) return true;
  const CodeBudget& b = g_CodeBudget;
  if (b.floorDeadline <= 0 && b.deadline <= 0) return false;
  const int64_t now = Timing_GetMicroseconds();
  if (b.floorDeadline > 0 && now >= b.floorDeadline) return true;
  return b.deadline > 0 && b.instructions <= b.clockFrom && now >= b.deadline;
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
  const CodeBudget& b = g_CodeBudget;
  if (b.instructions == 0 || micros <= 0) return micros;
  int64_t until = b.floorDeadline;
  if (b.deadline > 0 && b.instructions <= b.clockFrom) until = until > 0 ? std::min(until, b.deadline) : b.deadline;
  if (until <= 0) return micros;
  return std::clamp<int64_t>(until - Timing_GetMicroseconds(), 0, micros);
}
