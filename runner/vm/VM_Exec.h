// VM_Exec: the bytecode interpreter's activations: VM_Exec and its two run loops, the VM
// stack's growth, in-VM call records, the interpreter's runtime error and Locals structs.
#pragma once
#include <cstdint>
#include <cstring>

#include "vm/VM_Buffer.h"
#include "vm/VM_Frame.h"

class CCode;
class TdObjectBase;

// Runs the code entry's bytecode (its m_bytecode is a VMBuffer) from its start offset to its
// end or return; the returned value goes to result when given.
void VM_Exec(CCode* code, TdObjectBase* self, TdObjectBase* other, RValue* result, TdObjectBase* locals,
             int32_t argc, RValue* args);
// Where the fast loop's code for a form (VMFastOp) starts, for the pre-decoded tables.
const void* VM_FastFormCode(uint8_t form);
void VM_ExecLoopDebug(VMFrame* frame, RValue* result, bool freeLocals);
// Grows the stack block when fewer than 1,024 bytes remain below sp: it doubles up to the calls'
// limit (kVMStackLimitBytes), then takes 16,384-byte steps.
uint8_t* VM_GrowStack(uint8_t* sp, VMFrame* frame);
// Ends an in-VM call; returns the position just above the callee's arguments.
uint8_t* VM_PopCallRecord(uint8_t* sp, VMFrame* frame);
bool VM_HasTryHandler();
class CScript;
// Starts the script's bytecode inside the running frame: its argc values lie at sp (the first on
// top); returns the callee's empty stack. A null script is the error "call to non-existent
// script"; a script without bytecode gives undefined.
uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMFrame* frame, TdObjectBase* locals);
// The same for a code entry, with the callee's self (a method's; the caller's self becomes other
// when it differs); a constructor's statics stand as self's prototype until it returns.
uint8_t* VM_CallCode(CCode* code, int32_t argc, uint8_t* sp, VMFrame* frame, TdObjectBase* locals, TdObjectBase* self,
                     bool constructor);
// VM_CallCode past its checks, for code whose buffer is prepared.
uint8_t* VM_EnterCode(CCode* code, VMBuffer* buffer, int32_t argc, uint8_t* sp, VMFrame* frame, TdObjectBase* locals,
                      TdObjectBase* self, bool constructor);
// A script's code entry (a bytecode script's is made on first use); null for none.
CCode* VM_ScriptCode(CScript* script);
void VM_Error(VMFrame* frame, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the frame's code after a handler's error report returned (errors are suppressed, or shown
// without an exception): the handler has taken its operands and placed no result, so the code
// must not go on; the loop releases what the frame's levels hold, as after VM_Error.
void VM_EndAfterReport(VMFrame* frame);
TdObjectBase* VM_CreateLocals(int32_t slotCount);
// Frees a Locals struct at once (out of the collector's generations first).
void VM_ReleaseLocals(TdObjectBase* locals);
// The running code's Locals struct, made (with the game data's maximum local count) on first use
// when the activation was given none.
TdObjectBase* VM_FrameLocals(VMFrame* frame);
// Sets pc and the instruction index (handlers that change the pc).
inline void VM_JumpTo(VMFrame* frame, int32_t pc) {
  frame->pc = pc;
  frame->instructionIndex = VMFrame_OffsetToIndex(frame)[uint32_t(pc) >> 2];
}

// Fills the interpreter's entries of the code neighbours (run once at start-up).
void VM_Install();
// The window-message drain that every 4,096th branch runs (the application layer sets it; null
// drains nothing).
extern void (*g_VMProcessMessages)();

// Switches: "script = <name>" on the debug console before each activation ("-trace", or the
// "Trace" key of "options.ini"); the listing of a code entry before it runs ("-vmtrace" and
// debug_event's trace switch); a debugger is attached (its link served on the branch count, steps
// and its own code in the debug loop). They lie side by side in
// one word, which an activation's entry reads once to find them all off (VM_AnySwitchOn); the
// names stand for the word's parts.
struct alignas(4) VMSwitches {
  bool trace = false;
  bool listing = false;
  bool debuggerAttached = false;
  bool unused = false;  // stays false: the fourth byte of the word
};
static_assert(sizeof(VMSwitches) == 4, "the switches are one 32-bit word");
extern VMSwitches g_VMSwitches;
extern bool& g_bVMTrace;
extern bool& g_bVMListing;
extern bool& g_bVMDebuggerAttached;
inline bool VM_AnySwitchOn() {
  uint32_t word;
  std::memcpy(&word, &g_VMSwitches, sizeof(word));
  return word != 0;
}
// Reads of a member of an undefined value give undefined instead of an error (debug_event
// "VMBadRefsIgnore" sets it, "VMBadRefsCrash" clears it).
extern bool g_bVMBadRefsIgnore;

// What the interpreter needs of the debugger link (the link fills it; empty entries mean: the game
// runs, no step stops): whether the game runs (between start and quit), the step test with the
// current line and call depth, ending the step, and the clock in microseconds (the runner's clock
// when empty).
struct VMDebugNeighbours {
  bool (*gameRunning)();
  bool (*stepTest)(int32_t line, int32_t depth);
  void (*endStep)();
  int64_t (*clock)();
};
extern VMDebugNeighbours g_VMDebugNeighbours;
// A step is pending: the debug loop runs the step test before each instruction (the link sets it
// with the step, the loop clears it when the step stops).
extern bool g_VMStepPending;
// When the interpreter last served the debugger's link (the link sets it when it serves itself).
extern int64_t g_VMDebuggerLastServed;
// The debugger's snippets run under the code budget (g_CodeBudget, core/Code_Budget.h), which the
// debug loop counts (an activation started under a budget runs in the debug loop): once it is spent
// (its count, its time or a stop signal), the next instruction ends its code with the budget's error,
// as any error ends it, and so does every later instruction of code run under the budget (code a
// builtin called back into, then its caller). A builtin doing much work per call spends the time,
// however few instructions it takes.
// The link's service from inside long runs of code, on every 4,096th branch while a debugger is
// attached: the link is served when the game runs and more than half a second has passed since it
// was last served.
void VM_ServeDebuggerLink();

constexpr int32_t kVMStackBlockBytes = 32768;
constexpr int32_t kVMStackGrowBytes = 16384;
constexpr int32_t kVMStackMargin = 1024;  // growth is due when fewer bytes remain below sp
// In-VM calls stop with a script error where they would take the stack past this size: a
// recursion that deep runs away (over two million calls of a script without arguments), and the
// error names it where growing on would only end in running out of memory.
constexpr int32_t kVMStackLimitBytes = 256 << 20;

// A call from sp with argc arguments into code that declares `declared` would take the stack past
// its limit (its record, the missing arguments and the margin included). Calls stop one growth step
// short of it: the deepest code's own items then fit without growing the block past the limit.
inline bool VM_CallPassesStackLimit(const VMFrame* frame, const uint8_t* sp, int32_t argc, int32_t declared) {
  const int64_t missing = declared > argc ? int64_t(declared) - argc : 0;
  const int64_t used = VMFrame_StackEnd(frame) - sp;
  return used + 16 * missing + int64_t(sizeof(VMCallRecord)) + kVMStackMargin > kVMStackLimitBytes - kVMStackGrowBytes;
}

// Blocks of the stack pool handed out and free (tests).
int32_t VM_StackBlocksInUse();
