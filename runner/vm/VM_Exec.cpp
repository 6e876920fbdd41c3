// VM_Exec: activations of the bytecode interpreter: the VM stack and its pool, the run loops,
// in-VM call records, the interpreter's runtime error and Locals structs.
//
// Invariant: a VMFrame is current from the moment VM_Exec links it (before the first handler,
// script call, stack growth or debug loop, the only things that could look at it) until it
// unlinks it, on every path out, exceptions included; its stack block goes back to the pool (or,
// once grown, to the memory manager) on each of those paths.
#include "vm/VM_Exec.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/CBucket.h"
#include "core/Code_Budget.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "core/GC_Main.h"
#include "core/JS_Exception.h"
#include "core/Code_Method.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "core/Variable_Access.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Bind.h"
#include "data/Options_Main.h"
#include "vm/VM_Bind.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Callstack.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Listing.h"
#include "vm/VM_StackTypes.h"
#include "vm/VM_Values.h"

VMFrame* g_pCurrentVMFrame = nullptr;
VMDebugNeighbours g_VMDebugNeighbours = {};
int64_t g_VMDebuggerLastServed = 0;
VMSwitches g_VMSwitches;
bool& g_bVMTrace = g_VMSwitches.trace;
bool& g_bVMListing = g_VMSwitches.listing;
bool& g_bVMDebuggerAttached = g_VMSwitches.debuggerAttached;
bool g_VMStepPending = false;

// A try statement's record (the script runtime installs and removes them in a call record).
struct VMTryRecord {
  VMTryRecord* previous;
  int32_t catchOffset;
  int32_t finallyOffset;
  TdObjectBase* savedSelf;
  TdObjectBase* savedOther;
  int32_t stackOffset;  // the stack where the try began, from the block end
};

namespace {

constexpr const char* kSource = "Files/Code/VM_Exec";
// 31 blocks of 32 KB, aligned to their size, per 1 MB chunk.
constexpr int kStackPoolChunkBytes = 1048576;
using VMStackPoolType = CBucket<kVMStackBlockBytes, kStackPoolChunkBytes, 0>;

VMStackPoolType& VMStackPool() {
  static VMStackPoolType* pool = [] {
    auto* p = new VMStackPoolType();
    p->Init();
    return p;
  }();
  return *pool;
}

// One block kept back from the pool: the interpreter runs on the main thread only, and most
// activations end before the next starts, so they take and give back this block without the
// pool's lock.
uint8_t* g_spareBlock = nullptr;

uint8_t* TakeBlock() {
  if (uint8_t* block = g_spareBlock) {
    g_spareBlock = nullptr;
    return block;
  }
  return static_cast<uint8_t*>(VMStackPool().Take(false));
}

inline void ReturnBlock(uint8_t* block, int32_t size) {
  if (__builtin_expect(size == kVMStackBlockBytes && g_spareBlock == nullptr, 1)) {
    g_spareBlock = block;
    return;
  }
  if (!VMStackPool().Free(block)) MemoryManager::Free(block);
}

inline VMCallRecord* RecordAt(uint8_t* p) { return reinterpret_cast<VMCallRecord*>(p); }

// The "Trace" key of "options.ini", read where the options keep it (their address stays).
bool* const g_traceOption = &Options_Ini().trace;
inline bool TraceOption() { return *g_traceOption; }


// A call record whose guard is gone: the stack below it cannot be trusted, so the game stops
// with a message rather than reading further.
void StopOnCorruptStack(VMFrame* frame) {
  OutputConsole->Output("VM stack corrupt\n");
  g_ErrorNeighbours.stopGame();
  frame->pc = VMFrame_CodeSize(frame);
  frame->instructionIndex = VMFrame_OffsetToIndex(frame)[uint32_t(frame->pc) >> 2];
  frame->nestedDepth = 0;
}

// A stack block no larger than this keeps its offsets in the int32 fields of records and frames.
constexpr int64_t kMaxStackBytes = int64_t(1) << 30;

// The stack cannot grow (past kMaxStackBytes, which no call reaches, or the memory is gone): the
// instruction that needs the room cannot run, and none may go on without it, so the error is
// raised and, when errors are suppressed, the process ends.
[[noreturn]] __attribute__((noinline, cold)) void StopOnStackExhausted(VMFrame* frame, int64_t bytes) {
  VM_Error(frame, "VM stack cannot grow to %lld bytes", static_cast<long long>(bytes));
  OutputConsole->Output("VM stack cannot grow to %lld bytes\n", static_cast<long long>(bytes));
  std::exit(-1);
}

// Releases the items of one level of the stack, given as cells (bottom first) lying from p up to
// end; nothing when they do not fill the level exactly (the cells would not describe the bytes).
// With fitOnly, only whether they fill it (nothing is released).
bool ReleaseCells(const std::string& cells, uint8_t* p, uint8_t* end, uint8_t* stop = nullptr, bool fitOnly = false) {
  for (int pass = 0; pass < (fitOnly ? 1 : 2); ++pass) {
    const bool release = pass == 1;
    uint8_t* at = p;
    for (size_t k = cells.size(); k > 0;) {
      // Only the items above stop go (a try's stack keeps the rest).
      if (release && stop != nullptr && at >= stop) return release;
      size_t n = 1;
      switch (cells[k - 1]) {
        case 'V':
          n = 4;
          if (release) VM_ReleaseValue(at);
          at += 16;
          break;
        case 'S':
          n = 2;
          if (release) VM_ReleaseItem(kVMString, at);
          at += 8;
          break;
        case 'W':
          n = 6;
          if (at + 24 > end) return release;
          at = release ? VM_DiscardWithRecord(at) : at + VM_WithRecordBytes(at);
          break;
        default: at += 4; break;
      }
      if (n > k || at > end) return release;
      k -= n;
      if (!release && stop != nullptr && at == stop) break;
    }
    if (stop != nullptr ? (at != stop && !(stop == end && at == end)) : at != end) return release;
  }
  return true;
}

// The offset of the call instruction that ends just before pc.
int32_t CallOffsetBefore(const VMBuffer* buffer, int32_t pc) {
  if (pc >= 8 && buffer->m_offsetToIndex[(pc - 4) / 4] < 0) return pc - 8;
  return pc - 4;
}

// An error or exception leaves the frame's code: the items every level of its in-VM calls holds
// are released, level by level from the innermost, as the load check of each level's code says
// they lie (the arguments of each call and the records go with VM_PopCallRecord afterwards). The
// failing instruction's own operands are its handler's: every handler gives them up on its way
// out, errors included.
// When operandsLeft, the failing instruction took nothing (an underflow): its level's items all go.
void ReleaseUnwoundItems(VMFrame* frame, uint8_t* sp, uint8_t* stopRecord = nullptr, uint8_t* stopAt = nullptr,
                         bool operandsLeft = false) {
  const VMBuffer* buffer = frame->buffer;
  int32_t offset = frame->executingOffset;
  uint8_t* recordPos = frame->callRecord;
  RValue* argBase = frame->argBase;
  int32_t argCount = frame->argCount;
  bool innermost = true;
  uint8_t* p = sp;
  // The levels of a recursion stand at the same call of the same code: their items lie alike, and
  // the code is followed once for them all.
  const VMBuffer* known = nullptr;
  int32_t knownOffset = -1;
  bool knownFound = false;
  std::string knownCells;
  int32_t knownTaken = 0;
  while (recordPos != nullptr && buffer != nullptr) {
    if (buffer != known || offset != knownOffset) {
      knownCells.clear();
      knownTaken = 0;
      knownFound = VM_StackItemsAt(buffer->m_code, buffer->m_size, buffer->m_startOffset, offset, &knownCells, &knownTaken);
      known = buffer;
      knownOffset = offset;
    }
    std::string cells = knownCells;
    int32_t taken = knownTaken;
    if (knownFound && size_t(taken) <= cells.size()) {
      if (innermost && operandsLeft) taken = 0;
      cells.resize(cells.size() - size_t(taken));
      // Operands are items, never a with-block's record: 4 bytes a cell.
      ReleaseCells(cells, innermost ? p + 4 * size_t(taken) : p, recordPos, recordPos == stopRecord ? stopAt : nullptr);
    }
    if (recordPos == stopRecord) break;
    const VMCallRecord* record = RecordAt(recordPos);
    if (record->guard != kCallRecordGuard || record->callerCode == nullptr) break;
    // The caller's items lie above the callee's arguments; it stands at its call.
    p = reinterpret_cast<uint8_t*>(argBase + argCount);
    buffer = record->callerBuffer;
    offset = CallOffsetBefore(buffer, record->callerPc);
    argBase = reinterpret_cast<RValue*>(VMFrame_AtOffsetFromEnd(frame, record->callerArgBase));
    argCount = record->callerArgCount;
    recordPos = record->callerRecordPos < 0 ? nullptr : VMFrame_AtOffsetFromEnd(frame, record->callerRecordPos);
    innermost = false;
  }
}

// The newest open try of a frame: the innermost call level whose newest try record has a catch or
// a finally offset still to run.
struct TryTarget {
  uint8_t* recordPos;
  VMTryRecord* record;
};

int32_t ResumeOffset(const VMTryRecord* t) { return t->catchOffset != -1 ? t->catchOffset : t->finallyOffset; }

bool FindTry(VMFrame* frame, TryTarget* target) {
  uint8_t* position = frame->callRecord;
  for (int32_t step = 0; position != nullptr && step <= frame->nestedDepth; ++step) {
    VMCallRecord* record = RecordAt(position);
    if (record->guard != kCallRecordGuard) return false;
    if (record->tryList != nullptr && ResumeOffset(record->tryList) != -1) {
      target->recordPos = position;
      target->record = record->tryList;
      return true;
    }
    position = record->callerRecordPos < 0 ? nullptr : VMFrame_AtOffsetFromEnd(frame, record->callerRecordPos);
  }
  return false;
}

// Set by the frame that resumes at a try while it makes the caught value the pending exception.
VMFrame* g_resumingFrame = nullptr;

// An exception reached a frame with an open try: the calls inside the try's level end (their
// items, arguments and Locals structs freed), the stack is cut back to where the try began and
// holds the exception, and the code goes on at the catch (or, without one, the finally) offset,
// which is then spent.
uint8_t* ResumeAtTry(VMFrame* frame, uint8_t* sp, const TryTarget& target, const RValue& thrown,
                     bool operandsLeft) {
  VMTryRecord* t = target.record;
  uint8_t* stackAt = VMFrame_AtOffsetFromEnd(frame, t->stackOffset);
  ReleaseUnwoundItems(frame, sp, target.recordPos, stackAt, operandsLeft);
  while (frame->callRecord != target.recordPos && frame->nestedDepth > 0) VM_PopCallRecord(frame->callRecord, frame);
  RValue value;
  RValue_InitCopy(&value, &thrown);
  g_resumingFrame = frame;
  JS_ThrowValue(&value);  // the pending exception, which the catch block finishes
  g_resumingFrame = nullptr;
  RValue_FreeIfManaged(&value);
  g_JSCatchingFrame = frame;
  g_JSExceptionPropagating = false;
  const int32_t resumeAt = ResumeOffset(t);
  if (t->catchOffset != -1) t->catchOffset = -1;
  else t->finallyOffset = -1;
  frame->self = t->savedSelf;
  frame->other = t->savedOther;
  g_pCurrentSelf = frame->self;
  g_pCurrentArgs = frame->argBase;
  g_CurrentArgCount = frame->argCount;
  sp = stackAt - sizeof(RValue);
  RValue caught;
  RValue_InitCopy(&caught, JS_PendingException());
  VM_StoreValue(sp, caught);
  VM_JumpTo(frame, resumeAt);
  return sp;
}

// An exception out of an instruction's handler, called only from inside the loops' catch blocks:
// the newest open try of the frame takes it, and the loop goes on there with the stack pointer
// returned; without one, the items the frame's levels hold are released and the exception goes
// on to the frame's caller.
__attribute__((noinline, cold)) uint8_t* CatchInFrame(VMFrame* frame, uint8_t* sp, const TdQVLException& e) {
  // An underflow raised it: the failing handler took none of the items.
  const bool operandsLeft = (frame->errorEnded & 2) != 0;
  frame->errorEnded = 0;
  TryTarget target;
  if (!FindTry(frame, &target)) {
    ReleaseUnwoundItems(frame, sp, nullptr, nullptr, operandsLeft);
    throw;
  }
  return ResumeAtTry(frame, sp, target, e.Value(), operandsLeft);
}

// An error ended the frame's code while errors are suppressed (VM_Error set its pc to the end):
// the items every level of its in-VM calls holds are released as an exception's unwinding releases
// them; sp is the stack pointer the failing instruction's handler got.
__attribute__((noinline, cold)) void ReleaseAfterError(VMFrame* frame, uint8_t* sp) {
  const bool operandsLeft = (frame->errorEnded & 2) != 0;
  frame->errorEnded = 0;
  ReleaseUnwoundItems(frame, sp, nullptr, nullptr, operandsLeft);
}

// The outermost code ended at endOffset (an exit's or a return's, or the code's size when it ran
// off its end) leaving items below p (the returned value, if any, is above p): they are released
// as the load check says the path that ends there leaves them, when their size is the bytes left.
// Compiled code leaves none but a with-block's record (an exit inside the block).
__attribute__((noinline, cold)) void ReleaseLeftItems(VMFrame* frame, uint8_t* p, int32_t endOffset) {
  const VMBuffer* buffer = frame->buffer;
  std::string cells;
  if (!VM_StackItemsAtEnd(buffer->m_code, buffer->m_size, buffer->m_startOffset, endOffset, &cells)) return;
  if (ReleaseCells(cells, p, frame->callRecord, nullptr, true)) ReleaseCells(cells, p, frame->callRecord);
}

// Where the outermost code ended: at the exit or return whose handler ended it, else (it ran off
// its end, or a return done in place ended it, which says so itself) at its size.
inline int32_t EndOffset(const VMFrame* frame, bool linked) {
  return linked && frame->endedAt >= 0 ? frame->endedAt : frame->buffer->m_size;
}

// The outermost code's end at endOffset (EndOffset): the value it returned goes to result (or is
// released without one), and the items left below it are released.
inline void EndOutermost(VMFrame* frame, uint8_t* sp, RValue* result, int32_t endOffset) {
  uint8_t* left = sp;
  if (frame->returnedValue != 0 && frame->callRecord - sp >= int64_t(sizeof(RValue))) {
    if (result != nullptr) {
      RValue_FreeIfManaged(result);
      VM_CopyValueBytes(result, sp);
    } else {
      VM_ReleaseValue(sp);
    }
    left = sp + sizeof(RValue);
  }
  if (__builtin_expect(left < frame->callRecord, 0)) ReleaseLeftItems(frame, left, endOffset);
}

// ---- the debug loop ----
//
// While a debugger is attached the fast loop runs the code as it runs without one: breakpoints
// are break words patched into the code (VMBuffer_PatchWord keeps the fast loop's tables in step),
// and the link is served from inside long runs on the branch count (VM_ServeDebuggerLink). Only
// what must look at every instruction runs the debug loop: a pending step, which tests each
// instruction's line and call depth, and the debugger's own code, which runs under an instruction
// budget. A step asked for while the fast loop runs (the pause that asks for it runs inside a
// handler) moves the rest of the activation to the debug loop.

// A break with sub-operation 0 stands for the instruction where a step stops.
constexpr uint32_t kStepBreakWord = 0xFF0F0000u;
constexpr int64_t kDebugServeMicroseconds = 500000;
bool g_budgetSpent = false;

// Runs in the place of the next instruction once the instruction budget is spent: the error ends
// the code where it stands, its items released as for any error.
uint8_t* BudgetSpent(uint32_t, uint8_t* sp, uint8_t*, VMFrame* frame) {
  g_budgetSpent = false;
  VM_Error(frame, "%s", kCodeBudgetMessage);
  return sp;
}

// Calls of this activation and those it runs inside: each frame's in-VM calls and itself.
int32_t CallDepth(const VMFrame* frame) {
  int32_t depth = 0;
  for (const VMFrame* f = frame; f != nullptr; f = f->caller) depth += f->nestedDepth + 1;
  return depth;
}

// The step test at the instruction being executed: true when the step stops there (the step ends).
bool StepStops(VMFrame* frame) {
  const VMDebugNeighbours& n = g_VMDebugNeighbours;
  int32_t line = -1;
  if (frame->buffer != nullptr && frame->buffer->m_lineTable != nullptr && frame->buffer->m_lineCount > 0) {
    const VMLineEntry* entry = VM_FindLineEntry(static_cast<const VMLineEntry*>(frame->buffer->m_lineTable),
                                                frame->buffer->m_lineCount, uint32_t(frame->executingOffset));
    line = VM_GetLineNumber(entry, frame->buffer->m_source, nullptr);
  }
  if (n.stepTest == nullptr || !n.stepTest(line, CallDepth(frame))) return false;
  g_VMStepPending = false;
  if (n.endStep != nullptr) n.endStep();
  return true;
}

// The budget's clock is read before the instruction after every call (a builtin may do much work
// in one call: a grid of a million cells made) and before every kBudgetClockStride-th instruction
// otherwise (a clock read costs several cheap instructions).
constexpr int32_t kBudgetClockStride = 256;
int32_t g_budgetClockCountdown = 0;
bool g_budgetClockDue = true;

// The budget runs out at its last instruction, or when the clock or a stop signal says so (the
// frame loop then ends the game, which it cannot while the debugger's code holds it); once out, it
// stays out until the code that set it takes it back.
inline bool BudgetRunsOut(uint32_t word) {
  if (g_CodeBudget.instructions < 0 || --g_CodeBudget.instructions == 0) return true;
  const bool clockDue = g_budgetClockDue || --g_budgetClockCountdown <= 0;
  const uint8_t op = VM_OpcodeByte(word);
  g_budgetClockDue = op == kOpCall || op == kOpCallId || op == kOpBreak;
  if (!clockDue) return false;
  g_budgetClockCountdown = kBudgetClockStride;
  return Code_BudgetTimeIsUp();
}

// Before each instruction of the debug loop: the budget is counted, and a pending step decides
// whether the instruction stops (true: it runs through a breakpoint, or the budget's error).
inline bool DebugChecks(VMFrame* frame, uint32_t word) {
  if (g_CodeBudget.instructions != 0 && BudgetRunsOut(word)) {
    g_CodeBudget.instructions = -1;
    g_budgetSpent = true;
    return true;
  }
  return g_VMStepPending && StepStops(frame);
}

// The debug loop: every instruction through its handler, after the debug checks, from sp (the
// activation's stack as the fast loop leaves it) to the end of the activation.
void DebugLoop(VMFrame* frame, uint8_t* sp, RValue* result) {
  for (;;) {
    while (frame->pc < VMFrame_CodeSize(frame)) {
      if (sp - frame->stack < kVMStackMargin) sp = VM_GrowStack(sp, frame);
      const int32_t pc = frame->pc;
      frame->executingOffset = pc;
      uint32_t word;
      std::memcpy(&word, VMFrame_CodeBytes(frame) + pc, 4);
      uint8_t* operand = const_cast<uint8_t*>(VMFrame_CodeBytes(frame)) + pc + 4;
      frame->pc = pc + int32_t(VM_InstructionBytes(word));
      VMHandler handler;
      const bool stop = DebugChecks(frame, word);
      const int32_t index = frame->instructionIndex++;
      // The debugger keeps the pre-decoded handler of a patched break word in step with it
      // (VMBuffer_PatchWord); only a step's stop runs another handler.
      if (stop) {
        word = kStepBreakWord;
        handler = g_budgetSpent ? BudgetSpent : g_VMDispatch[VM_DispatchIndex(word)];
      } else {
        handler = VMFrame_Handlers(frame)[index];
      }
      uint8_t* const before = sp;
      try {
        sp = handler(word, sp, operand, frame);
      } catch (const TdQVLException& e) {
        sp = CatchInFrame(frame, sp, e);
      }
      if (__builtin_expect(frame->errorEnded != 0, 0)) {
        ReleaseAfterError(frame, before);
        sp = frame->callRecord;  // the items are released
      }
    }
    if (frame->nestedDepth > 0) {
      // An in-VM callee ran off its end: it returns the number 0.
      sp = VM_PopCallRecord(sp, frame) - sizeof(RValue);
      VM_StoreReal(sp, 0.0);
      continue;
    }
    break;
  }
  EndOutermost(frame, sp, result, EndOffset(frame, true));
}

// The activation must run in the debug loop from its start: a step is pending, or the debugger's
// own code runs under a budget.
inline bool DebugLoopDue() {
  return __builtin_expect(g_VMSwitches.debuggerAttached, 0) && (g_VMStepPending || g_CodeBudget.instructions != 0);
}

// How near its limit the stack may come before script calls leave the fast loop for the handler
// that checks the limit: more than a call can take (its record, the margin and up to 65,535
// missing arguments).
constexpr int64_t kFastCallHeadroom = int64_t(2) << 20;

// The caller's self, other, code entry and buffer lie side by side in the frame and in a call
// record, in the same order: a call and a return move them as one block.
static_assert(offsetof(VMFrame, other) == offsetof(VMFrame, self) + 8 &&
                  offsetof(VMFrame, code) == offsetof(VMFrame, self) + 16 &&
                  offsetof(VMFrame, buffer) == offsetof(VMFrame, self) + 24,
              "the frame's self, other, code and buffer are one block");
static_assert(offsetof(VMCallRecord, callerOther) == offsetof(VMCallRecord, callerSelf) + 8 &&
                  offsetof(VMCallRecord, callerCode) == offsetof(VMCallRecord, callerSelf) + 16 &&
                  offsetof(VMCallRecord, callerBuffer) == offsetof(VMCallRecord, callerSelf) + 24,
              "a record's caller self, other, code and buffer are one block");
constexpr size_t kCallerStateBytes = 4 * sizeof(void*);

// A call whose arguments are fewer than its code declares: the stack grows for the missing ones,
// the record and the margin, and the arguments move down below the undefined values added above
// them. Returns the new argument base.
__attribute__((noinline, cold)) uint8_t* AddMissingArguments(uint8_t* sp, VMFrame* frame, int32_t argc,
                                                           int32_t declared) {
  const int32_t missing = declared - argc;
  // Room for the missing arguments, the record and the margin.
  const int64_t room = int64_t(kVMStackMargin) + 16 * missing + int64_t(sizeof(VMCallRecord));
  while (sp - frame->stack < room) sp = VM_GrowStack(sp, frame);
  std::memmove(sp - 16 * size_t(missing), sp, 16 * size_t(argc));
  sp -= 16 * size_t(missing);
  for (int32_t i = argc; i < declared; ++i) VM_StoreUndefined(sp + 16 * size_t(i));
  return sp;
}

// The parts of a call that most calls skip: the trace line, and a constructor's statics standing
// as self's prototype (the record keeps the prototype to put back).
__attribute__((noinline, cold)) void TraceCall(const CCode* code) {
  DebugConsole->Output("script call = %s\n", code->m_name);
}
__attribute__((noinline, cold)) void EnterConstructor(VMCallRecord* record, CCode* code, TdObjectBase* self) {
  record->savedPrototype = self->m_prototype;
  record->reserved[1] |= kRecordConstructor;
  self->SetPrototype(code->GetMethodPrototype());
}

// A call of prepared code inside the running frame (VM_EnterCode), inline in the fast loop's
// script calls: the call record, the missing arguments, the callee's root entry and the frame.
__attribute__((always_inline)) inline uint8_t* EnterCode(CCode* code, VMBuffer* buffer, int32_t argc, uint8_t* sp,
                                                       VMFrame* frame, TdObjectBase* locals, TdObjectBase* self,
                                                       bool constructor) {
  if (__builtin_expect(g_VMSwitches.trace, 0)) TraceCall(code);
  int32_t declared = argc;
  if (__builtin_expect(code->m_argumentCount > argc || buffer->m_argumentsCount > argc, 0)) {
    declared = std::max(code->m_argumentCount, buffer->m_argumentsCount);
    sp = AddMissingArguments(sp, frame, argc, declared);
  }
  // Room for the record and the margin.
  while (__builtin_expect(sp - frame->stack < int64_t(kVMStackMargin) + int64_t(sizeof(VMCallRecord)), 0))
    sp = VM_GrowStack(sp, frame);
  auto* record = reinterpret_cast<VMCallRecord*>(sp - sizeof(VMCallRecord));
  const uint8_t* const end = VMFrame_StackEnd(frame);
  record->guard = kCallRecordGuard;
  record->callerPc = frame->pc;
  record->callerArgCount = frame->argCount;
  record->callerRecordPos = frame->callRecord != nullptr ? int32_t(end - frame->callRecord) : -1;
  record->callerLocalsOwned = frame->localsOwned;
  record->callerArgBase = int32_t(end - reinterpret_cast<const uint8_t*>(frame->argBase));
  std::memcpy(static_cast<void*>(&record->callerSelf), &frame->self, kCallerStateBytes);
  record->tryList = nullptr;
  record->callerLocals = frame->locals;
  record->savedPrototype = nullptr;
  record->reserved[0] = uint64_t(uint32_t(frame->localsRoot));
  record->reserved[1] = 0;
  if (__builtin_expect(self != frame->self, 0)) {
    // A method's self: the caller's becomes other.
    frame->other = frame->self;
    frame->self = self;
  }
  if (__builtin_expect(constructor, 0) && self != nullptr) EnterConstructor(record, code, self);
  if (__builtin_expect(g_DebugMarks.collecting, 0)) {
    g_DebugMarks.begin(kProfilerKindCode, uint32_t(code->m_codeIndex));
    record->reserved[1] |= kRecordProfiled;
  }
  // The caller's Locals struct stays a root under the callee's entry.
  frame->localsRoot = g_GCHolderStack.count;
  GC_PushRoot(locals);
  frame->code = code;
  frame->buffer = buffer;
  frame->argBase = reinterpret_cast<RValue*>(sp);
  frame->argCount = declared;
  frame->callRecord = reinterpret_cast<uint8_t*>(record);
  frame->locals = locals;
  frame->localsOwned = locals != nullptr ? 1 : 0;
  if (__builtin_expect(++frame->nestedDepth == kShownOuterFrames, 0))
    frame->outerRecordPos = int32_t(end - frame->callRecord);
  g_pCurrentArgs = frame->argBase;
  g_CurrentArgCount = declared;
  g_pCurrentSelf = frame->self;
  frame->pc = buffer->m_startOffset;
  frame->instructionIndex = buffer->m_startStep / kVMFastStep;
  return frame->callRecord;
}

// Frees the try records of a call record's list.
__attribute__((noinline, cold)) void FreeTryList(VMCallRecord* record) {
  for (VMTryRecord* t = record->tryList; t != nullptr;) {
    VMTryRecord* previous = t->previous;
    MemoryManager::Free(t);
    t = previous;
  }
  record->tryList = nullptr;
}

// A returning call's flagged parts: its profiler block ends (when the profiler still collects),
// and a constructor's self gets its own prototype back (none included).
__attribute__((noinline, cold)) void LeaveFlagged(const VMCallRecord* record, TdObjectBase* self) {
  if ((record->reserved[1] & kRecordProfiled) != 0 && g_DebugMarks.collecting) g_DebugMarks.end();
  if ((record->reserved[1] & kRecordConstructor) != 0 && self != nullptr) self->SetPrototype(record->savedPrototype);
}

// The callee's arguments that hold a reference give it up (the slots are the stack's again; the
// others' bytes are left as they lie).
__attribute__((noinline)) void ReleaseManagedArguments(RValue* args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (RValue_IsManaged(&args[i])) {
      RValue_Free(&args[i]);
      RValue_InitUndefined(&args[i]);
    }
  }
}

// A call record's end (VM_PopCallRecord), inline in the fast loop's return.
__attribute__((always_inline)) inline uint8_t* PopCallRecord(uint8_t* sp, VMFrame* frame) {
  VMCallRecord* record = RecordAt(frame->callRecord);
  if (record->guard != kCallRecordGuard) {
    StopOnCorruptStack(frame);
    return sp;
  }
  --frame->nestedDepth;
  if (record->callerCode == nullptr) return frame->callRecord + sizeof(VMCallRecord);
  if (__builtin_expect(record->reserved[1] != 0, 0)) LeaveFlagged(record, frame->self);
  const uint8_t* const end = VMFrame_StackEnd(frame);
  TdObjectBase* const calleeLocals = frame->locals;
  const int32_t calleeLocalsOwned = frame->localsOwned;
  std::memcpy(static_cast<void*>(&frame->self), &record->callerSelf, kCallerStateBytes);
  frame->pc = record->callerPc;
  frame->callRecord = record->callerRecordPos < 0 ? nullptr : const_cast<uint8_t*>(end) - record->callerRecordPos;
  if (calleeLocalsOwned == 0 && calleeLocals != nullptr) VM_ReleaseLocals(calleeLocals);
  // The callee's root entry goes; the caller's names its Locals struct again.
  GC_PopRoots(g_GCHolderStack.count - frame->localsRoot);
  frame->localsRoot = int32_t(record->reserved[0]);
  frame->locals = record->callerLocals;
  frame->localsOwned = record->callerLocalsOwned;
  const VMBuffer* const buffer = frame->buffer;
  frame->instructionIndex = buffer->m_offsetToIndex[uint32_t(frame->pc) >> 2];
  if (__builtin_expect(record->tryList != nullptr, 0)) FreeTryList(record);
  RValue* const args = frame->argBase;
  const int32_t argCount = frame->argCount;
  for (int32_t i = 0; i < argCount; ++i) {
    if (__builtin_expect(RValue_IsManaged(&args[i]), 0)) {
      ReleaseManagedArguments(args + i, argCount - i);
      break;
    }
  }
  uint8_t* top = reinterpret_cast<uint8_t*>(args + argCount);
  frame->argBase = reinterpret_cast<RValue*>(const_cast<uint8_t*>(end) - record->callerArgBase);
  frame->argCount = record->callerArgCount;
  g_pCurrentArgs = frame->argBase;
  g_CurrentArgCount = frame->argCount;
  g_pCurrentSelf = frame->self;
  return top;
}

// In-VM calls an error or exception left open are ended as their returns end them: each callee's
// arguments and own Locals struct are freed once, and the frame is the outermost code's again.
__attribute__((noinline, cold)) void UnwindOpenCalls(VMFrame* frame, int32_t outerRecord) {
  while (frame->callRecord != nullptr && VMFrame_OffsetFromEnd(frame, frame->callRecord) != outerRecord) {
    if (RecordAt(frame->callRecord)->guard != kCallRecordGuard) break;
    frame->nestedDepth = 1;
    PopCallRecord(frame->callRecord, frame);
  }
}

// The end of an activation, on every path out (errors and exceptions included): the frame's open
// calls and tries, its collector entries, its link, the arguments (back to the caller's array), the
// running code's arguments and self, its stack block and its own Locals struct.
__attribute__((always_inline)) inline void FinishActivation(VMFrame* frame, int32_t rootBase, int32_t n, int32_t argc,
                                                            RValue* args) {
  // The outermost record's place, from the block end: below the arguments.
  const int32_t outerRecord = int32_t(sizeof(RValue) * size_t(n + 1) + sizeof(VMCallRecord));
  if (__builtin_expect(
          frame->callRecord != nullptr && VMFrame_OffsetFromEnd(frame, frame->callRecord) != outerRecord, 0))
    UnwindOpenCalls(frame, outerRecord);
  frame->nestedDepth = 0;
  // Try blocks of the outermost code left open (a return from inside one) go with it.
  if (frame->callRecord != nullptr && RecordAt(frame->callRecord)->guard == kCallRecordGuard &&
      __builtin_expect(RecordAt(frame->callRecord)->tryList != nullptr, 0))
    FreeTryList(RecordAt(frame->callRecord));
  // The entries of in-VM calls still open (an error or exception unwound them) go with it.
  GC_PopRoots(g_GCHolderStack.count - rootBase);
  g_pCurrentVMFrame = frame->caller;
  if (frame->caller != nullptr) frame->caller->callee = nullptr;
  // Assignments to arguments are seen by the caller, after an error or exception too: an
  // assignment freed the value the caller gave, so the caller's array must hold the one that
  // replaced it. The extra slots were the stack's own.
  if (argc > 0) std::memcpy(static_cast<void*>(args), frame->argBase, sizeof(RValue) * size_t(argc));
  for (int32_t i = argc; i < frame->argCount; ++i) RValue_FreeIfManaged(&frame->argBase[i]);
  g_pCurrentArgs = frame->outerArgs;
  g_CurrentArgCount = frame->outerArgCount;
  g_pCurrentSelf = frame->outerSelf;
  ReturnBlock(frame->stack, frame->stackSize);
  if (frame->localsOwned == 0 && frame->locals != nullptr) VM_ReleaseLocals(frame->locals);
}

// The frame's second step (see FastLoop): every other field, the outermost call record, the link
// as the innermost activation, the running code's arguments and self (the outer code's kept in the
// frame) and the collector entry naming its Locals struct (the given one or, while it has none,
// null: VM_FrameLocals fills the entry). Returns the entry's place. (Six arguments, all in
// registers: a call that pushes one would make the loop's function keep a frame pointer.)
__attribute__((noinline)) int32_t LinkActivation(VMFrame* frame, CCode* code, TdObjectBase* other,
                                                 TdObjectBase* locals, uint8_t* block, int32_t n) {
  VMBuffer* const buffer = frame->buffer;
  // The arguments lie just above the outermost record.
  auto* const argBase = reinterpret_cast<RValue*>(frame->callRecord + sizeof(VMCallRecord));
  frame->callee = nullptr;
  frame->executingOffset = 0;
  frame->callTopOffset = 0;
  frame->errorEnded = 0;
  // Only handlers return a value through the frame (the in-place return hands its value out itself).
  frame->returnedValue = 0;
  frame->endedAt = -1;
  frame->traceHead = g_pStackTraceHead;
  frame->stack = block;
  frame->stackSize = kVMStackBlockBytes;
  frame->argBase = argBase;
  frame->argCount = n;
  VMCallRecord* outer = RecordAt(frame->callRecord);
  // Field by field, and only those read of the outermost record: every reader of call records
  // (returns, unwinding, try look-ups, call stacks, the debugger's frames) stops at a null caller
  // code after the guard, the try list and the caller's record position.
  outer->guard = kCallRecordGuard;
  outer->callerPc = 0;
  outer->callerArgCount = n;
  outer->callerRecordPos = -1;
  outer->callerCode = nullptr;
  outer->tryList = nullptr;
  outer->reserved[1] = 0;
  frame->other = other;
  frame->code = code;
  frame->pc = buffer->m_startOffset;
  frame->instructionIndex = buffer->m_offsetToIndex[uint32_t(frame->pc) >> 2];
  frame->caller = g_pCurrentVMFrame;
  if (frame->caller != nullptr) frame->caller->callee = frame;
  g_pCurrentVMFrame = frame;
  // Without a given Locals struct the frame makes its own when an instruction first uses one
  // (VM_FrameLocals): most activations touch no local, and a struct made and freed through the
  // collector on every call costs more than the rest of a short activation.
  frame->localsOwned = locals != nullptr ? 1 : 0;
  frame->localsRoot = g_GCHolderStack.count;
  GC_PushRoot(frame->locals);
  frame->outerArgs = g_pCurrentArgs;
  frame->outerArgCount = g_CurrentArgCount;
  frame->outerSelf = g_pCurrentSelf;
  g_pCurrentArgs = argBase;
  g_CurrentArgCount = n;
  g_pCurrentSelf = frame->self;
  return frame->localsRoot;
}

// The end of an activation that never linked its frame: it ran in place only, so it opened no
// call, try or collector entry and never made its arguments and self the running code's; its
// arguments go back, and its block goes back.
__attribute__((always_inline)) inline void FinishUnlinked(uint8_t* block, RValue* argBase, int32_t n, int32_t argc,
                                                          RValue* args) {
  if (n > 0) {
    if (argc > 0) std::memcpy(static_cast<void*>(args), argBase, sizeof(RValue) * size_t(argc));
    for (int32_t i = argc; i < n; ++i) RValue_FreeIfManaged(&argBase[i]);
  }
  ReturnBlock(block, kVMStackBlockBytes);
}

// ---- the fast loop ----

// Values with no reference of their own.
inline bool PlainKind(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool || kind == kKindUndefined;
}

inline uint32_t CodeWord(const uint8_t* code, intptr_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return w;
}

// A value's kind, read by a load of the whole value: values on the stack are written in single
// 16-byte moves, which a load of the same 16 bytes takes straight from the store.
inline uint32_t KindAt(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 12))) & kRValueKindMask;
}

// Whether the two values at p (the top of the stack and the one below) are numbers: their kind
// words, each read inside the 16-byte write that put its value there.
inline bool NumberPair(const uint8_t* p) {
  static_assert(kKindNumber == 0, "a number's kind word is zero");
  uint32_t top, below;
  std::memcpy(&top, p + 12, 4);
  std::memcpy(&below, p + 28, 4);
  return ((top | below) & kRValueKindMask) == kKindNumber;
}

// Whether a value is a number with no flags: its flags and kind words, read as one, are zero. A
// new number there needs its payload written alone.
inline bool BareNumber(const RValue* v) {
  static_assert(kKindNumber == 0, "a number's kind word is zero");
  uint64_t tag;
  std::memcpy(&tag, reinterpret_cast<const uint8_t*>(v) + 8, 8);
  return tag == 0;
}
inline void StorePayload(RValue* v, double d) { std::memcpy(v, &d, 8); }

inline double NumberAt(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

// The test of a comparison's form (VMBranchTest) on the difference d of its numbers and the
// epsilon e, in place of the kind's and the branch's sense, for a d that is a number: a difference
// that is none (a NaN, or two infinities of one sign) goes by the instructions' own forms.
template <uint8_t kTest>
inline bool DifferenceTest(double d, double e) {
  if constexpr (kTest == kBranchTestAtLeast) return d >= -e;
  else if constexpr (kTest == kBranchTestBelow) return d < -e;
  else if constexpr (kTest == kBranchTestAtMost) return d <= e;
  else if constexpr (kTest == kBranchTestAbove) return d > e;
  else if constexpr (kTest == kBranchTestWithin) return std::fabs(d) <= e;
  else return std::fabs(d) > e;
}

// A read of a member or local that holds a number, bool, undefined or string: a copy on the stack.
inline bool PushHeld(const RValue* held, uint8_t** sp) {
  if (held == nullptr) return false;
  const uint32_t kind = RValue_GetKind(held);
  if (!PlainKind(kind)) {
    if (kind != kKindString) return false;
    if (held->pRefString != nullptr) held->pRefString->AddRef();
  }
  *sp -= sizeof(RValue);
  VM_CopyValueBytes(*sp, held);
  return true;
}

// The string of a string add or mul done in place, or null when building it raised an error
// (memory ran out): the form then goes to the handler, which builds it again and raises the error
// where the frame's try blocks see it, as the forms done in place do not.
RefString* JoinedInPlace(const char* left, const char* right) {
  try {
    return VM_JoinedString(left, right);
  } catch (const TdQVLException&) {
    return nullptr;
  }
}
RefString* RepeatedInPlace(int32_t count, const char* unit) {
  try {
    return VM_RepeatedString(count, unit);
  } catch (const TdQVLException&) {
    return nullptr;
  }
}

// What dup.v, an operator and popz leave below a pair of values at sp: the two copies, then the
// operator's result (a set's truth, or a string whose reference goes with the popz).
inline void LeaveDupDropTruth(uint8_t* sp, int32_t truth) {
  VM_CopyValueBytes(sp - 32, sp);
  VM_CopyValueBytes(sp - 16, sp + 16);
  std::memcpy(sp - 4, &truth, 4);
}
inline void LeaveDupDropString(uint8_t* sp, RefString* result) {
  VM_CopyValueBytes(sp - 32, sp);
  VM_StoreStringValue(sp - 16, result);
  RefString::Release(result);
}

// The fast loop's code for each form (VMFastOp), which the loop hands out when first asked.
const void* const* g_fastFormCode = nullptr;

// An instruction's VMFastOperands by its place in the fast loop's tables (kVMFastStep), where its
// form's code starts, and its index.
inline VMFastOperands& EntryAt(uint8_t* entries, intptr_t step) {
  return *reinterpret_cast<VMFastOperands*>(entries + step * 8);
}
inline const void* CodeAt(const uint8_t* codes, intptr_t step) {
  return *reinterpret_cast<const void* const*>(codes + step);
}
inline int32_t IndexOf(intptr_t step) { return int32_t(uint64_t(step) / uint64_t(kVMFastStep)); }

// The tags the fast loop gives the Locals structs it runs on (VMFastOperands::slotsTag): one more
// each time a loop starts on a struct, or finds it (or its members' slots) changed after a handler
// or call. 64 bits: no tag comes back. Entries start with 0; a loop without plain locals looks for
// kNoLocalsTag, which no entry holds.
uint64_t g_localsTagCount = 0;
constexpr uint64_t kNoLocalsTag = ~uint64_t(0);

// The slots of a local run's first count locals (1: its local; 2: and the second read; 3: and the
// one written) in the plain Locals struct locals, kept in the run's entry under tag; false,
// keeping nothing, without such a struct or when it has no such local (yet).
__attribute__((noinline)) bool FindRunSlots(VMFastOperands& o, TdObjectBase* locals, uint64_t tag, int32_t count) {
  if (locals == nullptr || tag == kNoLocalsTag) return false;
  RValue* const first = locals->GetSlot(o.local);
  RValue* const second = count >= 2 ? locals->GetSlot(o.second) : nullptr;
  RValue* const stored = count >= 3 ? locals->GetSlot(o.stored) : nullptr;
  if (first == nullptr || (count >= 2 && second == nullptr) || (count >= 3 && stored == nullptr)) return false;
  o.localSlot = first;
  if (count >= 2) o.secondSlot = second;
  if (count >= 3) o.storedSlot = stored;
  o.slotsTag = tag;
  return true;
}

// An entry of the fast loop's cache of local slots (see FastLoop).
struct LocalSlot {
  int32_t id;
  RValue* slot;
};
static_assert(sizeof(LocalSlot) == kVMLocalSlotEntryBytes, "the slot cache's entries are 16 bytes");

// The slot of a local by id through the cache's entry for it (VM_LocalSlotEntry).
__attribute__((always_inline)) inline RValue* CachedLocalSlot(LocalSlot* cache, TdObjectBase* locals, int32_t id) {
  LocalSlot& e = *reinterpret_cast<LocalSlot*>(reinterpret_cast<uint8_t*>(cache) + VM_LocalSlotEntry(id));
  if (__builtin_expect(e.id == id, 1)) return e.slot;
  RValue* slot = locals->GetSlot(id);
  if (slot != nullptr) e = LocalSlot{id, slot};
  return slot;
}

// An activation's first steps, in their order, while a switch is on or the buffer is not prepared
// yet: the trace line, the buffer's preparation (a refusal is reported), the test of an empty code
// and the listing. False: the activation ends here.
__attribute__((noinline, cold)) bool EnterWithSwitches(CCode* code, VMBuffer* buffer) {
  if (g_VMSwitches.trace || TraceOption()) DebugConsole->Output("script = %s\n", code->m_name);
  if (buffer->m_handlers == nullptr && !buffer->Prepare()) {
    Code_ReportError("%s", buffer->PrepareError().c_str());
    return false;
  }
  if (buffer->m_size == 0) return false;
  if (g_VMSwitches.listing) VM_DisassembleCode(code->m_name, buffer, DebugConsole);
  return true;
}

// What VM_Exec gives an activation beyond the code neighbours' entry (FastLoop).
struct ExecInputs {
  TdObjectBase* locals;
  RValue* args;
};

// The fast loop keeps pc, the instruction index and the stack pointer in registers and does the
// frequent instructions (VMFastOp) in place while their operands are of the common kinds; any
// other case, and every other instruction, calls the instruction's handler as the debug loop
// does, with the frame's pc, executing offset and instruction index brought up to date first.
// Between handler calls nothing reads those three fields: the instructions done in place call
// nothing that could run code or look at the frame. The forms keep their own dispatch jumps (no
// cross-jumping merges their tails into one shared jump) and their loads of the loop's state
// where they use them (no global common-subexpression pass hoists them into spilled registers).
__attribute__((noinline, optimize("no-crossjumping", "no-gcse"))) bool FastLoop(
    TdObjectBase* entrySelf, TdObjectBase* entryOther, CCode* entryCode, RValue* result, int32_t givenArgc,
    const ExecInputs* inputs) {
  static const void* const kForms[] = {
      &&callHandler, &&pushLocal,    &&popLocal,    &&pushSelf,     &&pushImmediate, &&pushConstant, &&convIntToVar,
      &&add,         &&sub,          &&mul,         &&set,
      &&setBranch0,  &&setBranch1,   &&setBranch2,  &&setBranch3,  &&setBranch4,    &&setBranch5,   &&branch,
      &&branchTrue,  &&branchFalse,  &&popZValue,   &&dupValue,     &&pushIntValue,  &&popSelf,
      &&popZRaw,     &&pushArgument, &&returnValue, &&callScript,  &&localAddInt,
      &&localCompare0, &&localCompare1, &&localCompare2, &&localCompare3, &&localCompare4, &&localCompare5,
      &&localAdd,    &&localSub,     &&localMul,
      &&localAddIntThreaded, &&localAddThreaded, &&localSubThreaded, &&localMulThreaded,
      &&localAddTo,  &&localSubTo,   &&localMulTo,  &&localAddToThreaded, &&localSubToThreaded, &&localMulToThreaded,
      &&dupAddDrop,  &&dupSubDrop,   &&dupMulDrop,  &&dupSetDrop,
  };
  static_assert(sizeof(kForms) / sizeof(kForms[0]) == kFastOpCount, "a label for every form");
  // The call that hands out the forms' code (VM_FastFormCode) runs nothing.
  if (__builtin_expect(entryCode == nullptr, 0)) {
    g_fastFormCode = kForms;
    return true;
  }
  // The activation (VM_Exec's work) is set up here, in the loop's own function: the frame lies in
  // its stack frame, and no second call layer stands between the entry and the loop.
  // Without inputs (the code neighbours' entry): no Locals struct, and the running code's arguments
  // when some are passed.
  TdObjectBase* const givenLocals = __builtin_expect(inputs == nullptr, 1) ? nullptr : inputs->locals;
  RValue* givenArgs = nullptr;
  if (__builtin_expect(givenArgc > 0, 0)) {
    givenArgs = inputs == nullptr ? g_pCurrentArgs : inputs->args;
    if (givenArgs == nullptr) givenArgc = 0;
  } else {
    givenArgc = 0;
  }
  auto* buffer = static_cast<VMBuffer*>(entryCode->m_bytecode);
  // With every switch off and the buffer prepared, the entry's first steps come down to the test of
  // an empty code.
  if (__builtin_expect(VM_AnySwitchOn() || TraceOption() || buffer->m_handlers == nullptr, 0)) {
    if (!EnterWithSwitches(entryCode, buffer)) return true;
  } else if (__builtin_expect(buffer->m_size == 0, 0)) {
    return true;
  }
  // The arguments the activation holds: as many as it is given or its code declares, whichever is
  // more. Most entries (events) are given none and declare none, which one test finds.
  int32_t n = 0;
  if (__builtin_expect((givenArgc | entryCode->m_argumentCount | buffer->m_argumentsCount) != 0, 0)) {
    n = std::max(std::max(entryCode->m_argumentCount, buffer->m_argumentsCount), givenArgc);
    // The arguments, the outermost record and the growth margin must fit the first block.
    constexpr int32_t kMaxArguments =
        (kVMStackBlockBytes - int32_t(sizeof(RValue) + sizeof(VMCallRecord)) - 2 * kVMStackMargin) /
        int32_t(sizeof(RValue));
    if (n > kMaxArguments) {
      Code_ReportError("Too many arguments (%d) for %s: at most %d", n, entryCode->m_name, kMaxArguments);
      return true;
    }
  }
  uint8_t* block = TakeBlock();
  if (block == nullptr) {
    Code_ReportError("Out of memory for the VM stack");
    return true;
  }
  // The frame is written in two steps. What the forms done in place read (the record's place, self,
  // the Locals struct, the buffer, the depth) is set now; the rest, with the frame's link, the
  // outermost call record, the collector entry and the running code's arguments and self (which
  // builtins and variable reads look at), only when something that could look at them runs: a
  // handler, a script call, the stack's growth or the debug loop (LinkActivation). Code that runs
  // through in place never needs them (an argument read in place reads the activation's own).
  VMFrame activation;
  VMFrame* const frame = &activation;
  frame->nestedDepth = 0;
  frame->self = entrySelf;
  frame->buffer = buffer;
  frame->locals = givenLocals;
  {
    RValue* const argBase = reinterpret_cast<RValue*>(block + kVMStackBlockBytes - sizeof(RValue)) - n;
    if (__builtin_expect(n != 0, 0)) {
      if (givenArgc > 0) std::memcpy(static_cast<void*>(argBase), givenArgs, sizeof(RValue) * size_t(givenArgc));
      for (int32_t i = givenArgc; i < n; ++i) RValue_InitUndefined(&argBase[i]);
    }
    frame->callRecord = reinterpret_cast<uint8_t*>(argBase) - sizeof(VMCallRecord);
  }
// The activation's arguments, above the outermost record (which stays where it is while the frame
// is not linked; a linked frame keeps them in argBase).
#define VM_OUTER_ARGS() reinterpret_cast<RValue*>(frame->callRecord + sizeof(VMCallRecord))
  // The collector entry's place once linked (a place is never negative): -1 while the frame is not.
  int32_t rootBase = -1;
#define VM_LINKED() (rootBase >= 0)
#define VM_LINK()                                                                                   \
  do {                                                                                              \
    if (__builtin_expect(!VM_LINKED(), 0))                                                          \
      rootBase = LinkActivation(frame, entryCode, entryOther, givenLocals, block, n);               \
  } while (0)
  uint8_t* sp = frame->callRecord;
  const uint8_t* code;
  // The running code's m_fastCode and VMFastOperands, by bytes.
  const uint8_t* codes;
  uint8_t* entries;
  const uint8_t* stackLow;
  int32_t size;
  // Full-width registers: the forms index the code and the tables with them as they are. The
  // instruction's place in the tables is its index times kVMFastStep: its form's code lies there,
  // its operands at 8 times that.
  intptr_t pc, entry;
  uint32_t word;
  // The branch counter (g_VMBranchCount) is kept here between handler calls, one ahead: the
  // count the next branch leaves, so the branch that drains the messages is the one that finds
  // its low 12 bits zero. It is read again after each handler and written back before each, and
  // when the loop ends (in-VM calls and returns, which run no handler, leave it here).
  uint32_t nextBranch;
  // The running code's Locals struct while it has no prototype (the forms that read locals in
  // place look at it alone), else null; only handlers and calls change either.
  TdObjectBase* plainLocals;
  // Value slots of the running code's Locals struct found before: a member's slot stays where it
  // is while the struct lives and the member is not removed, which the member slot stamp tells;
  // another Locals struct (a call, a return) starts them afresh. Only handlers and calls change
  // the struct or the stamp (the forms done in place free strings at most), so both are looked at
  // after each of those, not on each read; code without a Locals struct reads none, and one made
  // later advances the stamp. The single reads and writes keep them here by id (direct-mapped);
  // the local runs keep them in their entries under the struct's tag (a new one for each fresh
  // start), which they compare with slotsTag: localsTag while the struct is plain, else
  // kNoLocalsTag.
  LocalSlot localSlots[kVMLocalSlotWays];
  const TdObjectBase* slotsOf = nullptr;
  uint32_t slotsStamp = 0;
  uint64_t localsTag = 0;
  uint64_t slotsTag = kNoLocalsTag;
// The running code's state from the frame, and the branch counter (after a handler call); an
// in-VM call or return, which leaves the counter alone, takes the frame's part only.
#define VM_RELOAD()                                                     \
  do {                                                                  \
    nextBranch = g_VMBranchCount + 1;                                   \
    VM_RELOAD_FRAME();                                                  \
  } while (0)
#define VM_RELOAD_FRAME()                                               \
  do {                                                                  \
    stackLow = frame->stack + kVMStackMargin;                           \
    VM_RELOAD_CODE();                                                   \
  } while (0)
// The same without the stack block, which a return leaves where it is.
#define VM_RELOAD_CODE()                                                \
  do {                                                                  \
    const VMBuffer* const running = frame->buffer;                      \
    TdObjectBase* const frameLocals = frame->locals;                    \
    code = running->m_code;                                             \
    size = running->m_size;                                             \
    codes = reinterpret_cast<const uint8_t*>(running->m_fastCode);      \
    entries = reinterpret_cast<uint8_t*>(running->m_fastOperands);      \
    pc = frame->pc;                                                     \
    entry = intptr_t(frame->instructionIndex) * kVMFastStep;           \
    plainLocals = frameLocals != nullptr && frameLocals->m_prototype == nullptr ? frameLocals : nullptr; \
    if (frameLocals != nullptr) {                                       \
      const uint32_t stamp = g_MemberSlotStamp.load(std::memory_order_relaxed); \
      if (frameLocals != slotsOf || stamp != slotsStamp) {              \
        for (LocalSlot& e : localSlots) e.id = -1;                      \
        slotsOf = frameLocals;                                          \
        slotsStamp = stamp;                                             \
        localsTag = ++g_localsTagCount;                                 \
      }                                                                 \
    }                                                                   \
    slotsTag = plainLocals != nullptr ? localsTag : kNoLocalsTag;       \
  } while (0)
// Each form ends in its own indirect jump to the next, through the next instruction's m_fastCode
// entry (the jumps' targets are predicted per form).
// The forms move pc and the entry together, so the code's end is the entry one past the last
// instruction, whose form (kFastCallHandler) ends the loop; only pc is brought from the frame after
// a handler, which may end the code by pc alone, so the loop tests it there (dispatch).
#define VM_DISPATCH()                                                   \
  do {                                                                  \
    goto* CodeAt(codes, entry);                                         \
  } while (0)
#define VM_NEXT(bytes)                                                  \
  do {                                                                  \
    pc += (bytes);                                                      \
    entry += kVMFastStep;                                                            \
    VM_DISPATCH();                                                      \
  } while (0)
// Room below sp for what a form pushes (at most 16 bytes): the stack grows first. Only the forms
// that push and the handler calls look; the others leave sp where it was or above.
#define VM_ROOM()                                                       \
  do {                                                                  \
    if (__builtin_expect(sp < stackLow, 0)) goto grow;                  \
  } while (0)
// Every 4,096th branch goes through its handler, which drains the window messages and serves an
// attached debugger's link when they are due (one handler call in 4,096 branches costs nothing
// that shows, and the forms look at no switch).
#define VM_BRANCH_DUE() ((nextBranch & 0xFFF) == 0)
// A counted conditional branch decided by a form of the given number of instructions: to the
// form's target when taken, else on past the form.
#define VM_BRANCH_ON(o, taken, count)                                   \
  do {                                                                  \
    ++nextBranch;                                                       \
    if (taken) {                                                        \
      pc = (o).jump;                                                    \
      entry = (o).jumpStep;                                            \
    } else {                                                            \
      pc = (o).next;                                                    \
      entry += (count) * kVMFastStep;                                                 \
    }                                                                   \
    VM_DISPATCH();                                                      \
  } while (0)
// The end of a local arithmetic run of the given number of instructions: on past it, or (the
// threaded forms, followed by b) through the b as that branch would go (counted; the branch itself
// runs when it is the one that drains the messages, and none runs past the end of the running code).
#define VM_RUN_END(o, count, threaded)                                  \
  do {                                                                  \
    if ((threaded) && !VM_BRANCH_DUE()) {                               \
      ++nextBranch;                                                     \
      pc = (o).jump;                                                    \
      entry = (o).jumpStep;                                            \
    } else {                                                            \
      pc = (o).next;                                                    \
      entry += (count) * kVMFastStep;                             \
    }                                                                   \
    VM_DISPATCH();                                                      \
  } while (0)

// A local run's slots: those its entry holds for the running code's plain Locals struct, else found
// and kept there (FindRunSlots); without them the run's first instruction goes alone (pushLocal,
// which without plain locals calls its handler).
#define VM_RUN_SLOTS(o, count)                                                                        \
  do {                                                                                                \
    if (__builtin_expect((o).slotsTag != slotsTag, 0) && !FindRunSlots((o), plainLocals, slotsTag, (count))) \
      goto pushLocal;                                                                                 \
  } while (0)

  try {
  if (DebugLoopDue()) {
    VM_LINK();
    DebugLoop(frame, sp, result);
    goto leave;
  }
  // The loop's state as VM_RELOAD would read it back from the frame just set up.
  nextBranch = g_VMBranchCount + 1;
  code = buffer->m_code;
  size = buffer->m_size;
  codes = reinterpret_cast<const uint8_t*>(buffer->m_fastCode);
  entries = reinterpret_cast<uint8_t*>(buffer->m_fastOperands);
  stackLow = block + kVMStackMargin;
  pc = buffer->m_startOffset;
  entry = buffer->m_startStep;
  // Most entries are given no Locals struct: the slot cache waits for one (slotsOf stays null).
  plainLocals = nullptr;
  if (__builtin_expect(givenLocals != nullptr, 0)) {
    for (LocalSlot& e : localSlots) e.id = -1;
    slotsOf = givenLocals;
    slotsStamp = g_MemberSlotStamp.load(std::memory_order_relaxed);
    localsTag = ++g_localsTagCount;
    if (givenLocals->m_prototype == nullptr) {
      plainLocals = givenLocals;
      slotsTag = localsTag;
    }
  }
  if (__builtin_expect(pc >= size, 0)) goto end;
  VM_DISPATCH();
reload:
  // A step asked for while the handler ran (at a breakpoint's pause, or in the link's service): the
  // rest of the activation runs in the debug loop, which tests every instruction.
  if (__builtin_expect(g_VMStepPending, 0)) {
    DebugLoop(frame, sp, result);
    goto leave;
  }
  VM_RELOAD();
dispatch:
  if (__builtin_expect(pc >= size, 0)) goto end;
  VM_DISPATCH();
grow:
  VM_LINK();
  sp = VM_GrowStack(sp, frame);
  stackLow = frame->stack + kVMStackMargin;
  goto dispatch;

pushLocal: {
  VM_ROOM();
  const TdObjectBase* locals = plainLocals;
  if (locals == nullptr) goto callHandler;
  const int32_t id = int32_t(CodeWord(code, pc + 4) & 0x07FFFFFFu);
  if (!PushHeld(CachedLocalSlot(localSlots, const_cast<TdObjectBase*>(locals), id), &sp)) goto callHandler;
  VM_NEXT(8);
}
// L = L + K (or L - K) for a local holding a number; what the five instructions leave is the
// number in L, with no flags.
#define VM_LOCAL_ADD_INT(threaded)                                          \
  do {                                                                      \
    VMFastOperands& o = EntryAt(entries, entry);                            \
    VM_RUN_SLOTS(o, 1);                                                     \
    RValue* const slot = o.localSlot;                                       \
    if (__builtin_expect(BareNumber(slot), 1)) {                            \
      StorePayload(slot, slot->val + o.constant);                           \
    } else {                                                                \
      if (RValue_GetKind(slot) != kKindNumber) goto pushLocal;              \
      VM_StoreReal(reinterpret_cast<uint8_t*>(slot), slot->val + o.constant); \
    }                                                                       \
    VM_RUN_END(o, 5, threaded);                                             \
  } while (0)
localAddInt:
  VM_LOCAL_ADD_INT(false);
localAddIntThreaded:
  VM_LOCAL_ADD_INT(true);
#undef VM_LOCAL_ADD_INT
// A local holding a number against K, and the branch on the outcome (by the form's test).
#define VM_LOCAL_COMPARE(test)                                                              \
  do {                                                                                      \
    if (VM_BRANCH_DUE()) goto pushLocal;                                                    \
    VMFastOperands& o = EntryAt(entries, entry);                                            \
    VM_RUN_SLOTS(o, 1);                                                                     \
    const RValue* const slot = o.localSlot;                                                 \
    if (RValue_GetKind(slot) != kKindNumber) goto pushLocal;                                \
    const double d = slot->val - o.constant, e = g_CompareEpsilon;                          \
    if (std::isunordered(d, e)) goto pushLocal;                                             \
    VM_BRANCH_ON(o, DifferenceTest<(test)>(d, e), 5);                                       \
  } while (0)
localCompare0:
  VM_LOCAL_COMPARE(0);
localCompare1:
  VM_LOCAL_COMPARE(1);
localCompare2:
  VM_LOCAL_COMPARE(2);
localCompare3:
  VM_LOCAL_COMPARE(3);
localCompare4:
  VM_LOCAL_COMPARE(4);
localCompare5:
  VM_LOCAL_COMPARE(5);
#undef VM_LOCAL_COMPARE
// C = A op B for locals A and B holding numbers and a local C that holds a value with no reference
// of its own (number, bool, undefined, int32, int64): C takes the number as it is. The forms into
// A (C is A) look up two locals.
#define VM_LOCAL_ARITH(expression, threaded, into)                                                       \
  do {                                                                                                   \
    VMFastOperands& o = EntryAt(entries, entry);                                                         \
    VM_RUN_SLOTS(o, (into) ? 2 : 3);                                                                     \
    RValue* const a = o.localSlot;                                                                       \
    const RValue* const b = o.secondSlot;                                                                \
    RValue* c = a;                                                                                       \
    if constexpr (into) {                                                                                \
      /* A number with no flags in A, the usual case, takes the new payload alone. */                    \
      if (__builtin_expect(BareNumber(a) && RValue_GetKind(b) == kKindNumber, 1)) {                      \
        StorePayload(c, (expression));                                                                   \
        VM_RUN_END(o, 4, threaded);                                                                      \
      }                                                                                                  \
      if (((a->kind | b->kind) & kRValueKindMask) != kKindNumber) goto pushLocal;                        \
    } else {                                                                                             \
      c = o.storedSlot;                                                                                  \
      /* Three numbers, the usual case, in one test. */                                                  \
      if (__builtin_expect(((a->kind | b->kind | c->kind) & kRValueKindMask) != kKindNumber, 0) &&       \
          ((RValue_GetKind(a) | RValue_GetKind(b)) != kKindNumber || !PlainKind(RValue_GetKind(c))))     \
        goto pushLocal;                                                                                  \
    }                                                                                                    \
    VM_StoreReal(reinterpret_cast<uint8_t*>(c), (expression));                                           \
    VM_RUN_END(o, 4, threaded);                                                                          \
  } while (0)
localAdd:
  VM_LOCAL_ARITH(a->val + b->val, false, false);
localSub:
  VM_LOCAL_ARITH(a->val - b->val, false, false);
localMul:
  VM_LOCAL_ARITH(a->val * b->val, false, false);
localAddThreaded:
  VM_LOCAL_ARITH(a->val + b->val, true, false);
localSubThreaded:
  VM_LOCAL_ARITH(a->val - b->val, true, false);
localMulThreaded:
  VM_LOCAL_ARITH(a->val * b->val, true, false);
localAddTo:
  VM_LOCAL_ARITH(a->val + b->val, false, true);
localSubTo:
  VM_LOCAL_ARITH(a->val - b->val, false, true);
localMulTo:
  VM_LOCAL_ARITH(a->val * b->val, false, true);
localAddToThreaded:
  VM_LOCAL_ARITH(a->val + b->val, true, true);
localSubToThreaded:
  VM_LOCAL_ARITH(a->val - b->val, true, true);
localMulToThreaded:
  VM_LOCAL_ARITH(a->val * b->val, true, true);
#undef VM_LOCAL_ARITH
#undef VM_RUN_SLOTS
pushSelf: {
  VM_ROOM();
  TdObjectBase* self = frame->self;
  if (self == nullptr) goto callHandler;
  if (!PushHeld(self->GetSlot(int32_t(CodeWord(code, pc + 4) & 0x07FFFFFFu)), &sp)) goto callHandler;
  VM_NEXT(8);
}
popLocal: {
  TdObjectBase* locals = frame->locals;
  if (locals == nullptr || frame->callRecord - sp < 16) goto callHandler;
  if (!PlainKind(KindAt(sp))) goto callHandler;
  RValue* slot = CachedLocalSlot(localSlots, locals, int32_t(CodeWord(code, pc + 4) & 0x07FFFFFFu));
  if (slot == nullptr) goto callHandler;
  const uint32_t held = RValue_GetKind(slot);
  if (held == kKindArray || held == kKindStruct || held == kKindAccessor) goto callHandler;
  RValue_FreeIfManaged(slot);
  VM_CopyValueBytes(slot, sp);
  sp += 16;
  VM_NEXT(8);
}
popSelf: {
  // A struct's member, or an instance's outside rollback mode (which checks every write to one),
  // that holds no accessor, array or struct takes a number, bool or undefined as it is.
  TdObjectBase* self = frame->self;
  if (self == nullptr || g_rollback_mode || frame->callRecord - sp < 16 || !PlainKind(KindAt(sp))) goto callHandler;
  RValue* slot = self->GetSlot(int32_t(CodeWord(code, pc + 4) & 0x07FFFFFFu));
  if (slot == nullptr) goto callHandler;
  const uint32_t held = RValue_GetKind(slot);
  if (!PlainKind(held) && held != kKindString) goto callHandler;
  RValue_FreeIfManaged(slot);
  VM_CopyValueBytes(slot, sp);
  sp += 16;
  VM_NEXT(8);
}
pushImmediate: {
  VM_ROOM();
  const int32_t value = VM_Immediate(CodeWord(code, pc));
  sp -= 4;
  std::memcpy(sp, &value, 4);
  VM_NEXT(4);
}
pushConstant: {
  VM_ROOM();
  const uint32_t width = kVMOperandWidth[VM_FirstType(CodeWord(code, pc))];
  if (width == 8) {
    sp -= 8;
    std::memcpy(sp, code + pc + 4, 8);
  } else {
    sp -= 4;
    std::memcpy(sp, code + pc + 4, 4);
  }
  VM_NEXT(4 + int32_t(width));
}
pushIntValue: {
  // The number the push and its conversion leave, decoded with the form.
  VM_ROOM();
  const VMFastOperands& o = EntryAt(entries, entry);
  sp -= sizeof(RValue);
  VM_StoreReal(sp, o.constant);
  pc = o.next;
  entry += 2 * kVMFastStep;
  VM_DISPATCH();
}
convIntToVar: {
  VM_ROOM();
  if (frame->callRecord - sp < 4) goto callHandler;
  int32_t value;
  std::memcpy(&value, sp, 4);
  sp -= 12;
  VM_StoreReal(sp, double(value));
  VM_NEXT(4);
}
add:
  if (frame->callRecord - sp < 32) goto callHandler;
  if (!NumberPair(sp)) goto addStrings;
  VM_StoreReal(sp + 16, NumberAt(sp + 16) + NumberAt(sp));
  sp += 16;
  VM_NEXT(4);
sub:
  if (frame->callRecord - sp < 32 || !NumberPair(sp)) goto callHandler;
  VM_StoreReal(sp + 16, NumberAt(sp + 16) - NumberAt(sp));
  sp += 16;
  VM_NEXT(4);
mul:
  if (frame->callRecord - sp < 32) goto callHandler;
  if (!NumberPair(sp)) goto mulString;
  VM_StoreReal(sp + 16, NumberAt(sp + 16) * NumberAt(sp));
  sp += 16;
  VM_NEXT(4);
set: {
  if (frame->callRecord - sp < 32) goto callHandler;
  if (!NumberPair(sp)) {
    if (KindAt(sp) != kKindString || KindAt(sp + 16) != kKindString) goto callHandler;
    // Two strings: by their texts, as the handler orders them; both references go.
    RValue right = VM_LoadValue(sp), left = VM_LoadValue(sp + 16);
    const int order = std::strcmp(RValue_GetStringText(&left), RValue_GetStringText(&right));
    const int32_t truth = VM_CompareOrder((CodeWord(code, pc) >> 8) & 0xF, order) ? 1 : 0;
    RValue_FreeIfManaged(&right);
    RValue_FreeIfManaged(&left);
    sp += 28;
    std::memcpy(sp, &truth, 4);
    VM_NEXT(4);
  }
  const int32_t truth = VM_CompareNumbers((CodeWord(code, pc) >> 8) & 0xF, NumberAt(sp + 16), NumberAt(sp)) ? 1 : 0;
  sp += 28;
  std::memcpy(sp, &truth, 4);
  VM_NEXT(4);
}
// A comparison of two numbers and the branch on the outcome (by the form's test).
#define VM_SET_BRANCH(test)                                                         \
  do {                                                                              \
    if (frame->callRecord - sp < 32 || !NumberPair(sp)) goto callHandler;           \
    const VMFastOperands& o = EntryAt(entries, entry);                                      \
    const double d = NumberAt(sp + 16) - NumberAt(sp), e = g_CompareEpsilon;        \
    if (std::isunordered(d, e)) goto callHandler;                                   \
    const bool taken = DifferenceTest<(test)>(d, e);                                \
    sp += 32;                                                                       \
    if (VM_BRANCH_DUE()) {                                                          \
      /* The branch runs as its own instruction, which drains the messages. */      \
      const int32_t raw = taken == (o.onTrue != 0) ? 1 : 0;                         \
      sp -= 4;                                                                      \
      std::memcpy(sp, &raw, 4);                                                     \
      pc += 4;                                                                      \
      entry += kVMFastStep;                                                                      \
      goto dispatch;                                                                \
    }                                                                               \
    VM_BRANCH_ON(o, taken, 2);                                                      \
  } while (0)
setBranch0:
  VM_SET_BRANCH(0);
setBranch1:
  VM_SET_BRANCH(1);
setBranch2:
  VM_SET_BRANCH(2);
setBranch3:
  VM_SET_BRANCH(3);
setBranch4:
  VM_SET_BRANCH(4);
setBranch5:
  VM_SET_BRANCH(5);
#undef VM_SET_BRANCH
branch: {
  if (VM_BRANCH_DUE()) goto callHandler;
  ++nextBranch;
  const VMFastOperands& o = EntryAt(entries, entry);
  pc = o.jump;
  entry = o.jumpStep;
  VM_DISPATCH();
}
branchTrue:
branchFalse: {
  if (VM_BRANCH_DUE() || frame->callRecord - sp < 4) goto callHandler;
  ++nextBranch;
  int32_t condition;
  std::memcpy(&condition, sp, 4);
  sp += 4;
  const VMFastOperands& o = EntryAt(entries, entry);
  if ((condition != 0) == (o.onTrue != 0)) {
    pc = o.jump;
    entry = o.jumpStep;
    VM_DISPATCH();
  }
  VM_NEXT(4);
}
popZValue: {
  if (frame->callRecord - sp < 16) goto callHandler;
  const uint32_t kind = KindAt(sp);
  if (PlainKind(kind)) {
    sp += 16;
    VM_NEXT(4);
  }
  if (kind != kKindString) goto callHandler;
  VM_ReleaseValue(sp);
  sp += 16;
  VM_NEXT(4);
}
pushArgument: {
  VM_ROOM();
  // The argument the id names, decoded for the builtin variable table of the time (the handler
  // reads it when the table has changed since).
  const VMFastOperands& o = EntryAt(entries, entry);
  if (o.argumentGeneration != g_BuiltinVarGeneration) goto callHandler;
  const int32_t index = o.argument;  // 0 or more: an entry naming no argument has no generation
  sp -= sizeof(RValue);
  // An argument not passed reads as undefined. Until the frame links, the running code's arguments
  // are the activation's own.
  const RValue* args = g_pCurrentArgs;
  int32_t count = g_CurrentArgCount;
  if (!VM_LINKED()) {
    args = VM_OUTER_ARGS();
    count = n;
  }
  if (index < count && args != nullptr) VM_StoreCopy(sp, &args[index]);
  else VM_StoreUndefined(sp);
  VM_NEXT(8);
}
returnValue: {
  // The outermost code's return ends the loop; an in-VM callee's returns to its caller here, as
  // DoRet does, with the frame's pc, executing offset and index brought up to date first.
  if (frame->callRecord - sp < 16) goto callHandler;
  if (frame->nestedDepth == 0) goto returnOutermost;
  frame->executingOffset = int32_t(pc);
  frame->pc = int32_t(pc + 4);
  frame->instructionIndex = IndexOf(entry) + 1;
  // The value stays where it lies while the record goes (the callee's stack below the record is
  // nobody's then), and moves above the caller's items in one copy: no part of it is held in
  // registers across the return.
  uint8_t* const returned = sp;
  sp = PopCallRecord(sp + 16, frame) - sizeof(RValue);
  VM_CopyValueBytes(sp, returned);
  // The caller goes on after its call; the stack block stayed.
  VM_RELOAD_CODE();
  goto dispatch;
}
callScript: {
  VM_ROOM();
  // A script whose code is prepared is entered here, as DoCallScript would; the frame's pc and
  // executing offset are brought up to date first (the callee's start sets the index).
  word = CodeWord(code, pc);
  const int32_t argc = int32_t(word & 0xFFFF);
  int32_t id;
  std::memcpy(&id, code + pc + 4, 4);
  const CScript* script = Script_Get(id - kFirstScriptFunctionId);
  CCode* callee = script != nullptr ? script->GetCode() : nullptr;
  const auto* calleeBuffer = callee != nullptr ? static_cast<const VMBuffer*>(callee->m_bytecode) : nullptr;
  // A stack near its limit takes calls through the handler, which checks it.
  if (calleeBuffer == nullptr || calleeBuffer->m_handlers == nullptr || frame->callRecord - sp < 16 * int64_t(argc) ||
      VMFrame_StackEnd(frame) - sp > kVMStackLimitBytes - kFastCallHeadroom)
    goto callHandler;
  VM_LINK();
  frame->executingOffset = int32_t(pc);
  frame->pc = int32_t(pc + 8);
  sp = EnterCode(callee, const_cast<VMBuffer*>(calleeBuffer), argc, sp, frame, nullptr, frame->self,
                 script->IsConstructor());
  // The callee's code, at its start, with no Locals struct yet (the slot cache waits for one).
  code = calleeBuffer->m_code;
  size = calleeBuffer->m_size;
  codes = reinterpret_cast<const uint8_t*>(calleeBuffer->m_fastCode);
  entries = reinterpret_cast<uint8_t*>(calleeBuffer->m_fastOperands);
  stackLow = frame->stack + kVMStackMargin;
  pc = frame->pc;
  entry = intptr_t(frame->instructionIndex) * kVMFastStep;
  plainLocals = nullptr;
  slotsTag = kNoLocalsTag;
  VM_DISPATCH();
}
popZRaw:
  if (frame->callRecord - sp < 4) goto callHandler;
  sp += 4;
  VM_NEXT(4);
dupValue: {
  const uint32_t total = ((CodeWord(code, pc) & 0x7FFF) + 1) * 16;
  if (uint64_t(frame->callRecord - sp) < total || sp - stackLow < int64_t(total)) goto callHandler;
  uint8_t* to = sp - total;
  if (total == 32) {
    // The usual pair of values: two moves, after a reference for each value that holds one.
    const uint32_t first = 1u << (KindAt(sp) & 31), second = 1u << (KindAt(sp + 16) & 31);
    if (__builtin_expect(((first | second) & kManagedKindBits) != 0, 0)) {
      RValue v = VM_LoadValue(sp), w = VM_LoadValue(sp + 16);
      if ((first & kManagedKindBits) != 0) RValue_CopyPayload(&v, &v);
      if ((second & kManagedKindBits) != 0) RValue_CopyPayload(&w, &w);
    }
    VM_CopyValueBytes(to, sp);
    VM_CopyValueBytes(to + 16, sp + 16);
    sp = to;
    VM_NEXT(4);
  }
  for (uint32_t k = 0; k < total; k += 16) {
    if ((1u << (KindAt(sp + k) & 31) & kManagedKindBits) != 0) {
      RValue v = VM_LoadValue(sp + k);
      RValue_CopyPayload(&v, &v);
    }
    VM_CopyValueBytes(to + k, sp + k);
  }
  sp = to;
  VM_NEXT(4);
}

// dup.v of a pair, the operator and popz of its result leave the stack as it was: the copies and
// the result lie below it as the three instructions leave them.
// The same form again (the three instructions once more on the pair) goes on without a dispatch:
// the run leaves the pair where it is, so it has room below it for the whole run. A run reads the
// forms from their byte table (m_fastOps), as close together as the code.
#define VM_DUP_OPERATOR_DROP(form, expression, other)                                                       \
  if (frame->callRecord - sp < 32 || sp - stackLow < 32) goto dupValue;                                     \
  do {                                                                                                      \
    const uint8_t* const forms = frame->buffer->m_fastOps;                                                  \
    do {                                                                                                    \
      if (!NumberPair(sp)) goto other;                                                                      \
      const double left = NumberAt(sp + 16), right = NumberAt(sp);                                          \
      VM_CopyValueBytes(sp - 32, sp);                                                                       \
      VM_StoreReal(sp - 16, (expression));                                                                  \
      pc += 12;                                                                                             \
      entry += 3 * kVMFastStep;                                                                             \
    } while (pc < size && forms[IndexOf(entry)] == (form));                                                 \
  } while (0);                                                                                              \
  VM_DISPATCH()
dupAddDrop:
  VM_DUP_OPERATOR_DROP(kFastDupAddDrop, left + right, dupAddStringsDrop);
dupSubDrop:
  VM_DUP_OPERATOR_DROP(kFastDupSubDrop, left - right, dupValue);
dupMulDrop:
  VM_DUP_OPERATOR_DROP(kFastDupMulDrop, left * right, dupMulStringDrop);
#undef VM_DUP_OPERATOR_DROP
dupSetDrop: {
  if (frame->callRecord - sp < 32 || sp - stackLow < 32) goto dupValue;
  if (NumberPair(sp)) {
    // The same form again (any kind) goes on without a dispatch: the run leaves the pair where it
    // is, so it holds two numbers with room below them for the whole run (the forms read as above).
    const uint8_t* const forms = frame->buffer->m_fastOps;
    do {
      const uint32_t kind = (CodeWord(code, pc + 4) >> 8) & 0xF;
      const int32_t truth = VM_CompareNumbers(kind, NumberAt(sp + 16), NumberAt(sp)) ? 1 : 0;
      LeaveDupDropTruth(sp, truth);
      pc += 12;
      entry += 3 * kVMFastStep;
    } while (pc < size && forms[IndexOf(entry)] == kFastDupSetDrop);
    VM_DISPATCH();
  }
  if (KindAt(sp) != kKindString || KindAt(sp + 16) != kKindString) goto dupValue;
  // Two strings, by their texts as the set form orders them: the references the dup would add
  // the set would give up, so neither string's count moves.
  const uint32_t kind = (CodeWord(code, pc + 4) >> 8) & 0xF;
  const RValue right = VM_LoadValue(sp), left = VM_LoadValue(sp + 16);
  const int32_t truth =
      VM_CompareOrder(kind, std::strcmp(RValue_GetStringText(&left), RValue_GetStringText(&right))) ? 1 : 0;
  LeaveDupDropTruth(sp, truth);
  pc += 12;
  entry += 3 * kVMFastStep;
  VM_DISPATCH();
}

// ---- strings in add and mul ----
// Two strings joined by add.v.v (and a number by a string repeated by mul.v.v), as the handler
// builds the text; an operand's reference goes when the result has taken its place. Text longer
// than a string holds, and every other pair, go to the handler, which reports them (and so does a
// text that could not be built).
addStrings: {
  if (KindAt(sp) != kKindString || KindAt(sp + 16) != kKindString) goto callHandler;
  RValue right = VM_LoadValue(sp), left = VM_LoadValue(sp + 16);
  RefString* joined = JoinedInPlace(RValue_GetStringText(&left), RValue_GetStringText(&right));
  if (joined == nullptr) goto callHandler;
  VM_StoreStringValue(sp + 16, joined);
  RValue_FreeIfManaged(&right);
  RValue_FreeIfManaged(&left);
  sp += 16;
  VM_NEXT(4);
}
mulString: {
  if (KindAt(sp) != kKindString || KindAt(sp + 16) != kKindNumber) goto callHandler;
  RValue right = VM_LoadValue(sp);
  RefString* repeated = RepeatedInPlace(Real_TruncToInt32(NumberAt(sp + 16)), RValue_GetStringText(&right));
  if (repeated == nullptr) goto callHandler;
  VM_StoreStringValue(sp + 16, repeated);
  RValue_FreeIfManaged(&right);
  sp += 16;
  VM_NEXT(4);
}
// dup.v, the operator and popz on the same strings: the references the dup would add the operator
// would give up, so no operand's count moves; the result is built as the operator builds it, and
// the popz frees it. The copies and the result's bytes lie below the stack as the three
// instructions leave them.
dupAddStringsDrop: {
  if (KindAt(sp) != kKindString || KindAt(sp + 16) != kKindString) goto dupValue;
  const RValue right = VM_LoadValue(sp), left = VM_LoadValue(sp + 16);
  RefString* joined = JoinedInPlace(RValue_GetStringText(&left), RValue_GetStringText(&right));
  if (joined == nullptr) goto dupValue;
  LeaveDupDropString(sp, joined);
  pc += 12;
  entry += 3 * kVMFastStep;
  VM_DISPATCH();
}
dupMulStringDrop: {
  if (KindAt(sp) != kKindString || KindAt(sp + 16) != kKindNumber) goto dupValue;
  const RValue right = VM_LoadValue(sp);
  RefString* repeated = RepeatedInPlace(Real_TruncToInt32(NumberAt(sp + 16)), RValue_GetStringText(&right));
  if (repeated == nullptr) goto dupValue;
  LeaveDupDropString(sp, repeated);
  pc += 12;
  entry += 3 * kVMFastStep;
  VM_DISPATCH();
}

callHandler: {
  if (__builtin_expect(pc >= size, 0)) goto end;
  VM_LINK();
  VM_ROOM();
  g_VMBranchCount = nextBranch - 1;
  word = CodeWord(code, pc);
  frame->executingOffset = int32_t(pc);
  frame->pc = int32_t(pc) + int32_t(VM_InstructionBytes(word));
  frame->instructionIndex = IndexOf(entry) + 1;
  uint8_t* const before = sp;
  try {
    sp = VMFrame_Handlers(frame)[IndexOf(entry)](word, sp, const_cast<uint8_t*>(code) + pc + 4, frame);
  } catch (const TdQVLException& e) {
    sp = CatchInFrame(frame, sp, e);
  }
  if (__builtin_expect(frame->errorEnded != 0, 0)) {
    ReleaseAfterError(frame, before);
    sp = frame->callRecord;  // the items are released
  }
  goto reload;
}

end:
  frame->pc = int32_t(pc);
  frame->instructionIndex = IndexOf(entry);
  g_VMBranchCount = nextBranch - 1;
  if (frame->nestedDepth > 0) {
    // An in-VM callee ran off its end: it returns the number 0.
    sp = VM_PopCallRecord(sp, frame) - sizeof(RValue);
    VM_StoreReal(sp, 0.0);
    goto reload;
  }
  // A frame that never linked ran no handler, so no value was returned through it.
  if (!VM_LINKED()) frame->returnedValue = 0;
  EndOutermost(frame, sp, result, EndOffset(frame, VM_LINKED()));
  goto leave;
returnOutermost:
  // The outermost code's return, its value on top: the loop ends, as it does at the code's end,
  // with the value handed out (EndOutermost); nothing reads the frame's pc after that.
  g_VMBranchCount = nextBranch - 1;
  if (result != nullptr) {
    RValue_FreeIfManaged(result);
    VM_CopyValueBytes(result, sp);
  } else {
    VM_ReleaseValue(sp);
  }
  if (__builtin_expect(sp + sizeof(RValue) < frame->callRecord, 0))
    ReleaseLeftItems(frame, sp + sizeof(RValue), int32_t(pc));
  } catch (...) {
    if (VM_LINKED())
      FinishActivation(frame, rootBase, n, givenArgc, givenArgs);
    else
      FinishUnlinked(block, VM_OUTER_ARGS(), n, givenArgc, givenArgs);
    throw;
  }
leave:
  if (VM_LINKED())
    FinishActivation(frame, rootBase, n, givenArgc, givenArgs);
  else
    FinishUnlinked(block, VM_OUTER_ARGS(), n, givenArgc, givenArgs);
#undef VM_LINK
#undef VM_LINKED
#undef VM_OUTER_ARGS
#undef VM_RELOAD
#undef VM_RELOAD_FRAME
#undef VM_RELOAD_CODE
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_ROOM
#undef VM_BRANCH_DUE
#undef VM_RUN_END
#undef VM_BRANCH_ON
  return true;
}

}  // namespace

int32_t VM_StackBlocksInUse() { return VMStackPool().UsedCount() - (g_spareBlock != nullptr ? 1 : 0); }

TdObjectBase* VM_FrameLocals(VMFrame* frame) {
  if (frame->locals == nullptr) {
    frame->locals = VM_CreateLocals(GameData_VariableCounts().localMaximum);
    frame->localsOwned = 0;
    // The holder entry VM_Exec pushed for the activation names the struct from now on.
    if (frame->localsRoot >= 0 && frame->localsRoot < g_GCHolderStack.count)
      g_GCHolderStack.items[frame->localsRoot] = frame->locals;
  }
  return frame->locals;
}

void VM_ReleaseLocals(TdObjectBase* locals) {
  if (locals == nullptr) return;
  if (GC_IsEnabled()) GC_RemoveFromGenerations(locals);
  TdObjectBase::FreeObject(locals, false);
}

TdObjectBase* VM_CreateLocals(int32_t slotCount) {
  TdObjectBase* locals = TdObjectBase::Alloc(uint32_t(std::max(slotCount, 0)), kKindUnset, kObjStruct, true);
  locals->m_className = "Locals";
  // Slots kept for a struct that was freed and had this address name nothing now.
  MemberSlotStamp_Advance();
  locals->m_prototype = nullptr;
  return locals;
}

uint8_t* VM_GrowStack(uint8_t* sp, VMFrame* frame) {
  // Doubling keeps deep recursion linear: all growths together copy less than the final size,
  // where fixed steps would copy the whole used part once a step. Each step still adds at least
  // 16 KB, room for the next call record. Past the calls' limit only one code's own items grow it.
  const int64_t size = frame->stackSize;
  const int64_t step = size < kVMStackLimitBytes ? std::max<int64_t>(kVMStackGrowBytes, std::min(size, kVMStackLimitBytes - size))
                                                 : kVMStackGrowBytes;
  const int64_t newSize = size + step;
  auto* grown = newSize <= kMaxStackBytes
                    ? static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(newSize), kSource, __LINE__, true))
                    : nullptr;
  if (grown == nullptr) StopOnStackExhausted(frame, newSize);
  uint8_t* old = frame->stack;
  std::memcpy(grown + step, old, size_t(size));
  const ptrdiff_t delta = (grown + step) - old;
  auto* args = reinterpret_cast<uint8_t*>(g_pCurrentArgs);
  if (args >= old && args < old + frame->stackSize) g_pCurrentArgs = reinterpret_cast<RValue*>(args + delta);
  frame->callRecord += delta;
  frame->argBase = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(frame->argBase) + delta);
  const int32_t oldSize = frame->stackSize;
  frame->stack = grown;
  frame->stackSize = int32_t(newSize);
  ReturnBlock(old, oldSize);
  return sp + delta;
}

uint8_t* VM_PopCallRecord(uint8_t* sp, VMFrame* frame) { return PopCallRecord(sp, frame); }

bool VM_HasTryHandler() {
  for (VMFrame* frame = g_pCurrentVMFrame; frame != nullptr; frame = frame->caller) {
    uint8_t* position = frame->callRecord;
    for (int32_t step = 0; position != nullptr && step <= frame->nestedDepth; ++step) {
      const VMCallRecord* record = RecordAt(position);
      if (record->guard != kCallRecordGuard) break;
      if (record->tryList != nullptr && ResumeOffset(record->tryList) != -1) return true;
      position = record->callerRecordPos < 0 ? nullptr : VMFrame_AtOffsetFromEnd(frame, record->callerRecordPos);
    }
  }
  return false;
}

void VM_EndAfterReport(VMFrame* frame) {
  if (frame == nullptr) return;
  frame->pc = VMFrame_CodeSize(frame);
  frame->nestedDepth = 0;
  frame->errorEnded |= 1;
}

void VM_Error(VMFrame* frame, const char* fmt, ...) {
  g_bErrorHappened = true;
  if (g_bErrorsSuppressed) {
    VM_EndAfterReport(frame);
    return;
  }
  char text[kErrorMessageBytes];  // longer messages are cut
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  Code_RaiseError(text, false, false);
  std::exit(-1);
}

uint8_t* VM_EnterCode(CCode* code, VMBuffer* buffer, int32_t argc, uint8_t* sp, VMFrame* frame, TdObjectBase* locals,
                      TdObjectBase* self, bool constructor) {
  return EnterCode(code, buffer, argc, sp, frame, locals, self, constructor);
}

const void* VM_FastFormCode(uint8_t form) {
  if (g_fastFormCode == nullptr) FastLoop(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  return g_fastFormCode[form < kFastOpCount ? form : uint8_t(kFastCallHandler)];
}

void VM_ExecLoopDebug(VMFrame* frame, RValue* result, bool) { DebugLoop(frame, frame->callRecord, result); }

void VM_ServeDebuggerLink() {
  const VMDebugNeighbours& n = g_VMDebugNeighbours;
  if (g_CodeNeighbours.debuggerUpdate == nullptr || (n.gameRunning != nullptr && !n.gameRunning())) return;
  const int64_t now = n.clock != nullptr ? n.clock() : Timing_GetMicroseconds();
  if (now - g_VMDebuggerLastServed <= kDebugServeMicroseconds) return;
  g_VMDebuggerLastServed = now;
  g_CodeNeighbours.debuggerUpdate();
}

void VM_Exec(CCode* code, TdObjectBase* self, TdObjectBase* other, RValue* result, TdObjectBase* locals,
             int32_t argc, RValue* args) {
  const ExecInputs inputs{locals, args};
  FastLoop(self, other, code, result, argc, &inputs);
}

// ---- try hooks ----

namespace {

// A try block opens in the running call level: the stack it began with is the one below the
// hook's own call. Offsets outside the code, or not at an instruction, count as none.
void TryHook(int32_t catchOffset, int32_t finallyOffset) {
  VMFrame* frame = g_pCurrentVMFrame;
  if (frame == nullptr || frame->callRecord == nullptr) return;
  VMCallRecord* record = RecordAt(frame->callRecord);
  if (record->guard != kCallRecordGuard) {
    StopOnCorruptStack(frame);
    return;
  }
  auto valid = [frame](int32_t offset) {
    return offset >= 0 && offset < VMFrame_CodeSize(frame) && (offset & 3) == 0 && VMFrame_OffsetToIndex(frame)[offset / 4] >= 0 ? offset
                                                                                                                  : -1;
  };
  auto* t = static_cast<VMTryRecord*>(MemoryManager::Alloc(sizeof(VMTryRecord), kSource, __LINE__, true));
  t->previous = record->tryList;
  t->catchOffset = valid(catchOffset);
  t->finallyOffset = valid(finallyOffset);
  t->savedSelf = frame->self;
  t->savedOther = frame->other;
  t->stackOffset = frame->callTopOffset;
  record->tryList = t;
}

void TryUnhook() {
  VMFrame* frame = g_pCurrentVMFrame;
  if (frame == nullptr || frame->callRecord == nullptr) return;
  VMCallRecord* record = RecordAt(frame->callRecord);
  if (record->guard != kCallRecordGuard) {
    StopOnCorruptStack(frame);
    return;
  }
  VMTryRecord* t = record->tryList;
  if (t == nullptr) return;
  frame->self = t->savedSelf;
  frame->other = t->savedOther;
  record->tryList = t->previous;
  MemoryManager::Free(t);
}

// A throw goes to the newest open try of the bytecode frames as a native exception, which the
// frames and the compiled code between unwind on its way; the frame resuming there makes the value
// pending without throwing again.
void* ResumeAtTryHook() {
  if (g_resumingFrame != nullptr) return g_resumingFrame;
  if (g_pCurrentVMFrame == nullptr || !VM_HasTryHandler()) return nullptr;
  const RValue* pending = JS_PendingException();
  throw TdQVLException(pending, JS_ExceptionDetailsOf(pending));
}

}  // namespace

// ---- code neighbours ----

namespace {

bool RunBytecode(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result, int32_t argc) {
  return FastLoop(self, other, code, result, argc, nullptr);
}
TdObjectBase* BytecodeSelf() { return g_pCurrentVMFrame != nullptr ? g_pCurrentVMFrame->self : nullptr; }
TdObjectBase* BytecodeStatics() {
  return g_pCurrentVMFrame != nullptr && g_pCurrentVMFrame->code != nullptr ? g_pCurrentVMFrame->code->m_statics
                                                                            : nullptr;
}

}  // namespace

void VM_Install() {
  g_CodeNeighbours.runBytecode = RunBytecode;
  g_CodeNeighbours.bytecodeSelf = BytecodeSelf;
  g_CodeNeighbours.bytecodeStatics = BytecodeStatics;
  g_CodeNeighbours.bindBytecode = VM_BindBytecode;
  g_CodeNeighbours.releaseBytecode = VM_ReleaseBytecode;
  VM_InstallCallstack();
  VM_InstallMethods();
  StructInterpreterHooks hooks = g_StructInterpreter;
  hooks.tryHook = TryHook;
  hooks.tryUnhook = TryUnhook;
  hooks.resumeAtTry = ResumeAtTryHook;
  g_StructInterpreter = hooks;
}
