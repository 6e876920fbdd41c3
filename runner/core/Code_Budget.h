// Code_Budget: the budget the debugger's own code (watches and breakpoint conditions) runs under:
// a count of instructions, a floor of them that the frame's time cannot take away, and the frame's
// time for the rest. The interpreter counts the instructions; builtins that call back into code (a
// callback of array_map, a sort's comparator, a struct_foreach visitor, a constructor, ...) and
// builtins that wait (sleep, a connection's wait) check it through here between their calls, so
// that a loop inside one builtin ends with the budget as a loop of instructions does.
//
// The floor keeps cheap code answering on a machine so busy that the frame's time passes before it
// runs; what bounds the floor's own code is the processor time it takes (a busy machine does not
// spend it), so a loop around costly builtins ends near the frame's time all the same. Waits take
// no processor time: they end at the frame's time, floor or not, and a wait cut short ends the code.
//
// Invariant: instructions is 0 while no budgeted code runs (the game's own code); then nothing here
// reads the clock or stops anything.
#pragma once
#include <cstdint>

struct CodeBudget {
  // Instructions (and callbacks) left: 0 no budget, -1 spent (every later instruction and callback
  // of the budgeted code fails at once).
  int64_t instructions = 0;
  // The frame's time counts once instructions has dropped to clockFrom: the instructions above it
  // are the floor, which a busy machine's clock cannot take away.
  int64_t clockFrom = 0;
  // Timing_GetMicroseconds readings: the frame's time (for code past the floor, and for every
  // wait), and the long limit that ends the floor's code too (a builtin that blocks). 0: none.
  int64_t deadline = 0;
  int64_t floorDeadline = 0;
  // The processor time (plat::Clock_ThreadCpuMicros) the floor's code may take, looked at once the
  // frame's time has passed (0: none); the reading at the code's first check (0: none yet), and
  // what the code has taken since, as of the last look.
  int64_t floorCpu = 0;
  int64_t cpuMark = 0;
  int64_t cpuUsed = 0;
  // A wait was cut short by the budget: the next check ends the code.
  bool waitCut = false;
};
extern CodeBudget g_CodeBudget;

// The message of the failure that ends budgeted code.
constexpr const char* kCodeBudgetMessage = "The code ran past its budget of instructions or time";

// Whether budgeted code runs (the debugger's code).
inline bool Code_BudgetActive() { return g_CodeBudget.instructions != 0; }
// The clock's and the stop signal's verdict on budgeted code: a stop signal came, a wait was cut
// short, the floor's long limit passed, or the frame's time passed and either the floor is used up
// or its code has taken its share of the processor's time.
bool Code_BudgetTimeIsUp();
// Before each call a builtin makes back into code, and after a wait: under a budget, counts the
// call as an instruction and, when the budget is spent (its count, its time or a stop signal),
// marks it spent and ends the running code with the budget's failure (a script error thrown
// through the builtin, which the debugger's code answers as "Unable to evaluate").
void Code_CheckBudgetSlow();  // the rest of Code_CheckBudget, under a budget
inline void Code_CheckBudget() {
  if (__builtin_expect(g_CodeBudget.instructions != 0, 0)) Code_CheckBudgetSlow();
}
// A wait of micros under a budget, shortened to end at the frame's time (the whole wait when no
// budget runs); a wait shortened so is noted, and the Code_CheckBudget after it ends the code.
int64_t Code_BudgetWaitMicroseconds(int64_t micros);
// For a wait that may end early (a connection, an open), taken in slices: how much of a slice of
// micros to wait now, shortened to the frame's time under a budget; 0 when the wait must end now,
// by a stop signal or, under a budget, at the frame's time (noted as a cut wait, as above).
int64_t Code_BudgetWaitSlice(int64_t micros);
