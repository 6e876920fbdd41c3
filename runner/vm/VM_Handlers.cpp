// VM_Handlers: push of constants, push.i, popz, dup, b, bt, bf, ret, exit and the pre-decoded conv.i.v;
// the dispatch table (the binary operators are in VM_Arith, neg, not and conv in VM_Convert, set
// in VM_Compare).
//
// Every pop checks the activation's base (the current call record): an item the stack does not
// hold is a runtime error, never a read of the record or of another call's arguments.
#include "vm/VM_Handlers.h"

#include <cstring>

#include "core/JS_Exception.h"
#include "core/Value.h"
#include "data/GameData_Container.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Values.h"

namespace {

// The stack holds at least bytes above sp, below the current call record.
inline bool Holds(const VMFrame* frame, const uint8_t* sp, uint32_t bytes) {
  return uint64_t(frame->callRecord - sp) >= bytes;
}

void ReleaseItem(uint32_t type, uint8_t* at) {
  if (type == kVMVariable) {
    VM_ReleaseValue(at);
  } else if (type == kVMString || type == kVMDebugString) {  // a debugger string is a reference too
    RefString* s;
    std::memcpy(&s, at, sizeof(s));
    if (s != nullptr) RefString::Release(s);
  }
}

}  // namespace

void VM_StackUnderflow(VMFrame* frame, uint32_t word) {
  // The handler found too few bytes and took none of them.
  frame->errorEnded |= 2;
  VM_Error(frame, "Stack underflow: %s at offset %d pops an item the stack does not hold",
           VM_OpcodeName(VM_OpcodeByte(word), word), frame->executingOffset);
}

namespace {
const char* const* g_debuggerStrings = nullptr;
int32_t g_debuggerStringCount = 0;
}  // namespace

void VM_SetDebuggerStrings(const char* const* strings, int32_t count) {
  g_debuggerStrings = strings;
  g_debuggerStringCount = strings != nullptr ? count : 0;
}

uint8_t* DoPushI(uint32_t word, uint8_t* sp, uint8_t*, VMFrame*) {
  const int32_t value = VM_Immediate(word);
  sp -= 4;
  std::memcpy(sp, &value, 4);
  return sp;
}

uint8_t* DoPush(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  const uint32_t type = VM_FirstType(word);
  if (!VM_HasOperand(word) || type == kVMVariable) return DoPushVariable(word, sp, operand, frame);
  // Debugger strings come with an expression the debugger asks to evaluate, in a table of its own.
  if (type == kVMDebugString) {
    uint32_t index;
    std::memcpy(&index, operand, 4);
    if (index >= uint32_t(g_debuggerStringCount) || g_debuggerStrings == nullptr) {
      VM_Error(frame, "push.ds: string %u is not one of the %d strings the debugger sent", index, g_debuggerStringCount);
      return sp;
    }
    const char* text = g_debuggerStrings[index];
    RefString* s = RefString_New(text != nullptr ? text : "");
    sp -= sizeof(s);
    std::memcpy(sp, &s, sizeof(s));
    return sp;
  }
  if (type == kVMString) {
    uint32_t index;
    std::memcpy(&index, operand, 4);
    // Prepare refused indexes outside the table; the stack owns the new reference.
    RefString* text = RefString_New(GameData_GetString(index));
    sp -= sizeof(text);
    std::memcpy(sp, &text, sizeof(text));
    return sp;
  }
  const uint32_t width = kVMOperandWidth[type];
  sp -= width;
  std::memcpy(sp, operand, width);
  return sp;
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  if (word >= kBreakWordMinimum) return DoBreak(word, sp, operand, frame);
  const uint32_t type = VM_FirstType(word);
  const uint32_t width = type == kVMImmediate ? 4 : kVMStackWidth[type];
  if (!Holds(frame, sp, width)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  if (type == kVMVariable) {
    RValue v = VM_LoadValue(sp);
    if (RValue_GetKind(&v) == kKindUnset) {
      JS_ThrowReferenceError("DoPopNull : Could not find variable");
      return sp;
    }
    RValue_FreeIfManaged(&v);
    return sp + 16;
  }
  ReleaseItem(type, sp);
  return sp + width;
}

namespace {

// Swap mode of dup: the top a items and the b items below them exchange places. Apart from
// DoDup so that its buffer does not weigh on every plain dup.
__attribute__((noinline)) uint8_t* DupSwap(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t type = VM_FirstType(word);
  const uint32_t a = word & 0x7FF, b = (word >> 11) & 0xF;
  uint32_t size;
  if (type == kVMInt32) size = 4;
  else if (type == kVMVariable) size = 16;
  else {
    VM_Error(frame, "Argument type %d currently unhandled by DoDup swap mode", int((word >> 16) & 0xFF));
    return sp;
  }
  const uint32_t top = a * size, below = b * size;
  if (!Holds(frame, sp, top + below)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  uint8_t saved[0x7FF * 16];
  std::memcpy(saved, sp, top);
  std::memmove(sp, sp + top, below);
  std::memcpy(sp + below, saved, top);
  return sp;
}


// Every dup but the common one of one or two values.
__attribute__((noinline)) uint8_t* DupGeneral(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t type = VM_FirstType(word);
  if ((word & 0x8000) != 0) return DupSwap(word, sp, frame);
  const uint32_t width = kVMStackWidth[type];
  if (type > kVMString || width == 0) return sp;  // other types have nothing to duplicate
  const uint32_t count = (word & 0x7FFF) + 1;
  const uint64_t total = uint64_t(count) * width;
  // The copies must come from items of this activation, and must fit the block.
  if (!Holds(frame, sp, total)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  while (uint64_t(sp - frame->stack) < total + kVMStackMargin) sp = VM_GrowStack(sp, frame);
  uint8_t* from = sp;
  sp -= total;
  if (type == kVMVariable) {
    // Value by value: a copy of the whole run compiles to a string move that costs more than
    // the one or two values a dup usually copies.
    for (uint32_t k = 0; k < count; ++k) {
      RValue v = VM_LoadValue(from + 16 * k);
      if (RValue_IsManaged(&v)) RValue_CopyPayload(&v, &v);
      VM_StoreValue(sp + 16 * k, v);
    }
    return sp;
  }
  std::memcpy(sp, from, total);
  if (type == kVMString) {
    // Each duplicate is a string of its own.
    for (uint32_t k = 0; k < count; ++k) {
      RefString* s;
      std::memcpy(&s, sp + 8 * k, sizeof(s));
      if (s != nullptr) s = RefString_New(s->m_Thing);
      std::memcpy(sp + 8 * k, &s, sizeof(s));
    }
  }
  return sp;
}

}  // namespace

uint8_t* DoDup(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  // One or two values (dup.v and dup.v 1, the duplicates of an operand pair): copied with their
  // references, when the stack holds them and has room.
  if ((word & 0x00FF8000u) == (kVMVariable << 16) && (word & 0x7FFF) <= 1) {
    const uint32_t total = ((word & 0x7FFF) + 1) * 16;
    if (Holds(frame, sp, total) && uint64_t(sp - frame->stack) >= total + kVMStackMargin) {
      uint8_t* to = sp - total;
      for (uint32_t k = 0; k < total; k += 16) {
        RValue v = VM_LoadValue(sp + k);
        if (RValue_IsManaged(&v)) RValue_CopyPayload(&v, &v);
        VM_StoreValue(to + k, v);
      }
      return to;
    }
  }
  return DupGeneral(word, sp, frame);
}

void (*g_VMProcessMessages)() = nullptr;
uint32_t g_VMBranchCount = 0;

namespace {

// Every 4,096th branch drains the window messages and, while a debugger is attached, looks
// whether its link is due to be served (the fast loop leaves that branch to its handler).
inline void CountBranch() {
  if ((g_VMBranchCount & 0xFFF) == 0xFFF) {
    if (g_VMProcessMessages != nullptr) g_VMProcessMessages();
    if (g_VMSwitches.debuggerAttached) VM_ServeDebuggerLink();
  }
  ++g_VMBranchCount;
}

// bt and bf: the 4-byte condition leaves the stack; the branch is taken when it is non-zero (bt)
// or zero (bf).
inline uint8_t* ConditionalBranch(bool onTrue, uint32_t word, uint8_t* sp, VMFrame* frame) {
  CountBranch();
  if (!Holds(frame, sp, 4)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  int32_t condition;
  std::memcpy(&condition, sp, 4);
  if ((condition != 0) == onTrue) VM_JumpTo(frame, frame->executingOffset + 4 * VM_BranchWords(word));
  return sp + 4;
}

}  // namespace

uint8_t* DoBranch(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  CountBranch();
  VM_JumpTo(frame, frame->executingOffset + 4 * VM_BranchWords(word));
  return sp;
}

uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  return ConditionalBranch(true, word, sp, frame);
}

uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  return ConditionalBranch(false, word, sp, frame);
}

uint8_t* DoConvIntToVar(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (!Holds(frame, sp, 4)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  int32_t value;
  std::memcpy(&value, sp, 4);
  sp -= 12;
  VM_StoreReal(sp, double(value));
  return sp;
}

uint8_t* DoRet(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  uint32_t type = VM_FirstType(word);
  if (type == kVMImmediate) {  // returns undefined
    sp -= sizeof(RValue);
    VM_StoreUndefined(sp);
    type = kVMVariable;
  }
  const uint32_t width = kVMStackWidth[type];
  if (!Holds(frame, sp, width)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  if (frame->nestedDepth == 0) {
    frame->pc = VMFrame_CodeSize(frame);
    frame->returnedValue = type == kVMVariable ? 1 : 0;
    frame->endedAt = frame->executingOffset;
    return sp;
  }
  // The caller gets a value whatever the type returned: its code was checked against a call
  // that leaves one value.
  RValue returned = VM_ReadTypedValue(type, sp);
  uint8_t* top = VM_PopCallRecord(sp + width, frame);
  top -= sizeof(RValue);
  VM_StoreValue(top, returned);
  return top;
}

uint8_t* DoExit(uint32_t, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (frame->nestedDepth == 0) {
    frame->pc = VMFrame_CodeSize(frame);
    frame->endedAt = frame->executingOffset;
    return sp;
  }
  sp = VM_PopCallRecord(sp, frame) - sizeof(RValue);
  VM_StoreUndefined(sp);
  return sp;
}

uint8_t* DoUnsupported(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  VM_Error(frame, "Unsupported instruction %s (%08x) at offset %d", VM_OpcodeName(VM_OpcodeByte(word), word), word,
           frame->executingOffset);
  return sp;
}

const VMHandler g_VMDispatch[32] = {
    DoPush,        DoPushLocal,   DoPushGlobal,  DoPushBuiltin, DoPushI,       DoPop,         DoDup,
    DoConv,        DoMul,         DoDiv,         DoRem,         DoMod,         DoAdd,         DoSub,
    DoAnd,         DoOr,          DoXor,         DoNeg,         DoNot,         DoShl,         DoShr,
    DoSet,         DoBranch,      DoBranchTrue,  DoBranchFalse, DoCall,        DoPushEnv,     DoPopEnv,
    DoRet,         DoExit,        DoPopNull,     DoPopNull,
};
