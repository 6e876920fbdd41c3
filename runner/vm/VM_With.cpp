// VM_With: with-blocks in bytecode. pushenv saves self and other in a record on the VM stack and
// switches self to the first object the target names; popenv takes the next one and jumps back to
// the body, or restores self and other and removes the record.
//
// Record, 8-byte words from the deepest: saved self, saved other, then either one word (0, or the
// object to run next) or three (the list's base, the current end into it, and -1 on top). The list
// holds a null first, then the objects still to run in the order they are taken from its end.
#include <cstring>

#include "core/Code_Neighbours.h"
#include "core/Code_With.h"
#include "vm/VM_Values.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"

namespace {

constexpr uint32_t kStructFormBit = 0x00800000u;
constexpr uint32_t kLeaveEarlyType = 0xF0;
constexpr int32_t kScopeValueBelow = -9;
constexpr int64_t kListFormTag = -1;

uint64_t WordOf(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void PutWord(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
template <class T>
uint64_t AsWord(T* p) {
  return uint64_t(reinterpret_cast<uintptr_t>(p));
}
template <class T>
T* AsPointer(uint64_t w) {
  return reinterpret_cast<T*>(uintptr_t(w));
}

uint8_t* Room(uint8_t* sp, VMFrame* frame, int64_t bytes) {
  while (sp - frame->stack < int64_t(kVMStackMargin) + bytes) sp = VM_GrowStack(sp, frame);
  return sp;
}

// The single form: {self, other, word}.
uint8_t* PushSingle(uint8_t* sp, VMFrame* frame, TdObjectBase* savedSelf, TdObjectBase* savedOther, uint64_t word) {
  sp = Room(sp, frame, 24);
  sp -= 24;
  PutWord(sp + 16, AsWord(savedSelf));
  PutWord(sp + 8, AsWord(savedOther));
  PutWord(sp, word);
  return sp;
}

// An object removed or deactivated while the block ran is passed over.
bool StillThere(TdObjectBase* object) {
  return (g_CodeNeighbours.instanceFlags(object) & kInstanceAbsentMask) == 0;
}

// Restores self and other from the single-form record at sp and removes it.
uint8_t* EndSingle(uint8_t* sp, VMFrame* frame) {
  frame->other = AsPointer<TdObjectBase>(WordOf(sp + 8));
  frame->self = AsPointer<TdObjectBase>(WordOf(sp + 16));
  return sp + 24;
}

}  // namespace

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  TdObjectBase* const savedSelf = frame->self;
  TdObjectBase* const savedOther = frame->other;
  const int32_t popenvAt = frame->executingOffset + 4 * VM_BranchWords(word);
  if ((word & kStructFormBit) != 0) {
    if (!VM_Holds(frame, sp, 16)) {
      VM_StackUnderflow(frame, word);
      return sp;
    }
    const RValue value = VM_LoadValue(sp);
    if (RValue_GetKind(&value) != kKindStruct) {
      VM_ReleaseValue(sp);  // the operand is the handler's to give up, on an error too
      VM_Error(frame, "FOo");
      return sp;
    }
    // The struct stays held by whoever held it; the record keeps no reference.
    sp = PushSingle(sp + 16, frame, savedSelf, savedOther, 0);
    frame->other = savedSelf;
    frame->self = value.pObj;
    return sp;
  }
  if (!VM_Holds(frame, sp, 4)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  int32_t scope;
  std::memcpy(&scope, sp, 4);
  sp += 4;
  RValue target;
  const bool valueBelow = VM_WithScopeIsValueBelow(VMFrame_CodeBytes(frame), frame->executingOffset);
  if (scope == kScopeValueBelow && !valueBelow) {
    // Whether a value lies below is read from the code; a -9 computed at run time has none.
    VM_Error(frame, "invalid with reference");
    return sp;
  }
  if (valueBelow) {
    if (!VM_Holds(frame, sp, 16)) {
      VM_StackUnderflow(frame, word);
      return sp;
    }
    target = VM_LoadValue(sp);
    sp += 16;
  } else {
    if (scope == kTargetGlobal) VM_Error(frame, "Cannot use global in with statement");
    if (scope == kTargetLocal) VM_Error(frame, "Cannot use local in with statement");
    RValue_InitInt32(&target, scope);
  }
  WithIterator it;
  TdObjectBase* self = savedSelf;
  TdObjectBase* other = savedOther;
  int32_t count;
  try {
    count = Code_WithBegin(&it, &self, &other, &target);
  } catch (...) {
    // A value that names no instance raises: the operand is the handler's to give up.
    if (valueBelow) RValue_FreeIfManaged(&target);
    throw;
  }
  if (valueBelow) RValue_FreeIfManaged(&target);
  if (count <= 0) {
    // Nothing to run: the popenv finds the empty record and goes on after the block.
    sp = PushSingle(sp, frame, savedSelf, savedOther, 0);
    VM_JumpTo(frame, popenvAt);
    return sp;
  }
  frame->other = other;
  if (count <= 2) {
    // At most two: no list is kept; the second waits in the record.
    uint64_t pending = 0;
    if (count == 2) {
      pending = AsWord(self);
      self = it.list[1];
    }
    Code_WithFreeList(&it);
    frame->self = self;
    return PushSingle(sp, frame, savedSelf, savedOther, pending);
  }
  frame->self = self;
  sp = Room(sp, frame, 40);
  sp -= 40;
  PutWord(sp + 32, AsWord(savedSelf));
  PutWord(sp + 24, AsWord(savedOther));
  PutWord(sp + 16, AsWord(it.list));
  PutWord(sp + 8, AsWord(it.cursor));
  PutWord(sp, uint64_t(kListFormTag));
  return sp;
}

int32_t VM_WithRecordBytes(const uint8_t* p) { return int64_t(WordOf(p)) == kListFormTag ? 40 : 24; }

uint8_t* VM_DiscardWithRecord(uint8_t* p) {
  if (int64_t(WordOf(p)) != kListFormTag) return p + 24;
  WithIterator it{nullptr, nullptr, AsPointer<TdObjectBase*>(WordOf(p + 16)), AsPointer<TdObjectBase*>(WordOf(p + 8))};
  Code_WithFreeList(&it);
  return p + 40;
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (!VM_Holds(frame, sp, 24)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  const bool leaveEarly = ((word >> 16) & 0xFF) == kLeaveEarlyType;
  const int32_t bodyAt = frame->executingOffset + 4 * VM_BranchWords(word);
  if (int64_t(WordOf(sp)) == kListFormTag) {
    auto** base = AsPointer<TdObjectBase*>(WordOf(sp + 16));
    auto** end = AsPointer<TdObjectBase*>(WordOf(sp + 8));
    WithIterator it{nullptr, nullptr, base, end};
    if (!leaveEarly) {
      TdObjectBase* next = nullptr;
      while (Code_WithNext(&it, &next)) {
        if (!StillThere(next)) continue;
        PutWord(sp + 8, AsWord(it.cursor));
        frame->self = next;
        VM_JumpTo(frame, bodyAt);
        return sp;
      }
    }
    Code_WithFreeList(&it);
    frame->other = AsPointer<TdObjectBase>(WordOf(sp + 24));
    frame->self = AsPointer<TdObjectBase>(WordOf(sp + 32));
    return sp + 40;
  }
  auto* pending = AsPointer<TdObjectBase>(WordOf(sp));
  if (!leaveEarly && pending != nullptr) {
    PutWord(sp, 0);
    if (StillThere(pending)) {
      frame->self = pending;
      VM_JumpTo(frame, bodyAt);
      return sp;
    }
  }
  return EndSingle(sp, frame);
}
