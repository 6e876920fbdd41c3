// VM_Handlers: the instruction handlers the run loops dispatch to, by dispatch index, and the
// pre-decoded ones VMBuffer::Prepare chooses.
#pragma once
#include <cstdint>

#include "vm/VM_Frame.h"

extern const VMHandler g_VMDispatch[32];

// push of a constant operand (double, float, int32, int64, bool, string); a variable operand, and
// pushv, go to DoPushVariable.
uint8_t* DoPush(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// The strings an expression the debugger asks to evaluate comes with (push.ds reads them by
// index); the debugger link sets them while the expression runs, null clears them.
void VM_SetDebuggerStrings(const char* const* strings, int32_t count);
// Variable access through the scope table, push.l, push.g, push.b, pop and its swap form, and the
// pre-decoded pop of a value into a local (VM_Variables).
uint8_t* DoPushVariable(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// The argument a variable id names in scope -15 without an index (argument0 to argument15, and
// argument as argument 0); -1 for another id.
int32_t VM_ArgumentNumber(int32_t id);
uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPop(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPopLocal(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPushI(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// break: words of 0xFF000000 and above, reached through DoPopNull.
uint8_t* DoBreak(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// What a breakpoint needs of the debugger (the debugger fills it; empty, a breakpoint only runs
// the instruction it displaced): its paused loop, putting back every displaced instruction word,
// writing the break word at every breakpoint again, and whether it is removing its breakpoints.
struct VMBreakpointNeighbours {
  void (*pause)(VMFrame* frame);
  void (*restoreWords)();
  void (*replaceWords)();
  bool (*removing)();
};
extern VMBreakpointNeighbours g_VMBreakpointNeighbours;
// The array that nested-array writes go through (pushac sets it, popaf uses and clears it).
class RefDynamicArrayOfRValue;
extern RefDynamicArrayOfRValue* g_VMArrayRefOwner;
// b, bt and bf: every branch counts in one counter, and every 4,096th drains the window messages.
uint8_t* DoBranch(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// Branches counted so far (tests).
extern uint32_t g_VMBranchCount;
// call by function id: builtins, scripts (id 499999: the first argument names it), extension
// functions (500000 and up); call.v calls a function value (VM_CallValue).
uint8_t* DoCall(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// A call by function id that runs outside the frame (an extension function; through
// Code_CallFunctionId, as compiled code calls by id): its argc values at sp (the first on top) go
// with the call and the result takes the deepest one's place (pushed when there were none).
uint8_t* VM_CallFunctionOutside(int32_t id, int32_t argc, uint8_t* sp, VMFrame* frame);
// The pre-decoded forms Prepare chooses for a call of a builtin and of a script (not 499999) by id.
// call.v: the callee value on top, the value giving the call's self below it, then the arguments.
uint8_t* VM_CallValue(uint32_t word, uint8_t* sp, VMFrame* frame);
// Gives the struct runtime the interpreter's method runs (VM_Install).
void VM_InstallMethods();
uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoCallScript(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// A with-block's record at p: its size (24 bytes, or 40 in the list form), and its removal without
// restoring self and other (the list is freed); returns the position above it.
int32_t VM_WithRecordBytes(const uint8_t* p);
uint8_t* VM_DiscardWithRecord(uint8_t* p);
uint8_t* DoRet(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoExit(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoConvIntToVar(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// The binary members in the native mode and the script-runtime modes (VM_Arith).
uint8_t* DoAdd(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoSub(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoMul(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoRem(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoMod(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoAnd(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoOr(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoXor(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoShl(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoShr(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// neg, not and conv (VM_Convert), set (VM_Compare), dup.
uint8_t* DoNeg(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoNot(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoSet(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoDup(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoConv(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// "Stack underflow: ..." for an instruction that pops an item the stack does not hold.
void VM_StackUnderflow(VMFrame* frame, uint32_t word);
// The instructions whose handlers are not built yet: a runtime error naming the instruction.
uint8_t* DoUnsupported(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
