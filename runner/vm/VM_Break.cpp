// VM_Break: the break instruction's sub-operations (signed bits 0-15 of the word): the
// breakpoint, the array-index check, nested-array access through pointer values, the array
// writes' owner, the statics-initialised test and mark, the array-reference owner's save, and the
// nullish test.
//
// Invariant: like every handler, a sub-operation that raises gives up the operands it took.
#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/GC_Main.h"
#include "core/Variable_Access.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

VMBreakpointNeighbours g_VMBreakpointNeighbours = {};
RefDynamicArrayOfRValue* g_VMArrayRefOwner = nullptr;

namespace {

constexpr int32_t kBreakpoint = 0;
constexpr int32_t kBreakCheckIndex = -1;
constexpr int32_t kBreakPushArrayFrom = -2;
constexpr int32_t kBreakPopArrayFrom = -3;
constexpr int32_t kBreakPushArrayContainer = -4;
constexpr int32_t kBreakSetOwner = -5;
constexpr int32_t kBreakIsStaticOk = -6;
constexpr int32_t kBreakSetStatic = -7;
constexpr int32_t kBreakSaveArrayRef = -8;
constexpr int32_t kBreakRestoreArrayRef = -9;
constexpr int32_t kBreakIsNullish = -10;
constexpr int32_t kArrayIndexLimit = 32000;
// The member of a code entry's statics that says its static initialisation has run.
constexpr int32_t kStaticsDoneMember = 99999;

RefDynamicArrayOfRValue* g_savedArrayRefOwner = nullptr;

int32_t IntAt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A value taken off the stack, released when the sub-operation ends (errors included).
struct TakenValue {
  RValue v;
  ~TakenValue() { RValue_FreeIfManaged(&v); }
};

// The value a stack value stands for: the value a pointer value points to, else itself.
RValue* Target(RValue* v) {
  if (RValue_GetKind(v) == kKindPtr && v->ptr != nullptr) return static_cast<RValue*>(v->ptr);
  return v;
}

void ReportIndexError() {
  Code_ReportError("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
}

TdObjectBase* StaticsOf(VMFrame* frame, bool make) {
  if (frame->code == nullptr) return nullptr;
  if (!make && frame->code->m_statics == nullptr) return nullptr;
  return frame->code->GetMethodPrototype();
}

// The breakpoint: the debugger pauses, the displaced instruction is put back and executed in place,
// and the breakpoints are written again.
uint8_t* Breakpoint(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  const VMBreakpointNeighbours& n = g_VMBreakpointNeighbours;
  if (n.pause != nullptr) n.pause(frame);
  if (n.restoreWords != nullptr) n.restoreWords();
  const int32_t at = frame->executingOffset;
  uint32_t displaced;
  std::memcpy(&displaced, VMFrame_CodeBytes(frame) + at, 4);
  if (displaced >= kBreakWordMinimum && VM_Immediate(displaced) == kBreakpoint) {
    // No instruction was displaced: the word is a breakpoint of the code itself, which stands for
    // an instruction nobody gave back. The code cannot go on past it (the load check does not
    // follow the stack past one), so it ends there.
    if (n.replaceWords != nullptr && (n.removing == nullptr || !n.removing())) n.replaceWords();
    VM_Error(frame, "Breakpoint at offset %d has no instruction to run", at);
    return sp;
  }
  frame->pc = at + int32_t(VM_InstructionBytes(displaced));
  frame->instructionIndex = VMFrame_OffsetToIndex(frame)[at / 4] + 1;
  uint8_t* next;
  try {
    next = g_VMDispatch[VM_DispatchIndex(displaced)](displaced, sp, const_cast<uint8_t*>(VMFrame_CodeBytes(frame)) + at + 4,
                                                     frame);
  } catch (...) {
    if (n.replaceWords != nullptr && (n.removing == nullptr || !n.removing())) n.replaceWords();
    throw;
  }
  if (n.replaceWords != nullptr && (n.removing == nullptr || !n.removing())) n.replaceWords();
  (void)word;
  (void)operand;
  return next;
}

}  // namespace

uint8_t* DoBreak(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  const int32_t sub = VM_Immediate(word);
  // The stack bytes each sub-operation takes.
  int32_t needs = 0;
  switch (sub) {
    case kBreakCheckIndex:
    case kBreakSetOwner: needs = 4; break;
    case kBreakPushArrayFrom:
    case kBreakPushArrayContainer: needs = 20; break;
    case kBreakPopArrayFrom: needs = 36; break;
    case kBreakIsNullish: needs = 16; break;
    default: break;
  }
  if (needs > 0 && !VM_Holds(frame, sp, uint64_t(needs))) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  switch (sub) {
    case kBreakpoint: return Breakpoint(word, sp, operand, frame);
    case kBreakCheckIndex: {
      const int32_t index = IntAt(sp);
      if (index < 0) VM_Error(frame, "Array index must be positive");
      else if (index >= kArrayIndexLimit) VM_Error(frame, "Array index must be < %d", kArrayIndexLimit);
      return sp;
    }
    case kBreakPushArrayFrom: {
      const int32_t index = IntAt(sp);
      TakenValue taken{VM_LoadValue(sp + 4)};
      RValue out;
      RValue_InitUndefined(&out);
      g_ArrayIndexError.failed = false;
      if (!Code_GetValueIndexed(&out, Target(&taken.v), frame->self, index, false, false)) {
        RValue_FreeIfManaged(&out);
        if (g_ArrayIndexError.failed) ReportIndexError();
        RValue_InitUndefined(&out);
      }
      VM_StoreValue(sp + 4, out);
      return sp + 4;
    }
    case kBreakPopArrayFrom: {
      const int32_t index = IntAt(sp);
      const RValue pointer = VM_LoadValue(sp + 4);
      TakenValue value{VM_LoadValue(sp + 20)};
      if (RValue_GetKind(&pointer) != kKindPtr || pointer.ptr == nullptr) {
        RValue stray = pointer;
        RValue_FreeIfManaged(&stray);
        Code_ReportError("Array setup incorrect");
        return sp + 36;
      }
      g_ArrayIndexError.failed = false;
      GC_PushRoot(g_VMArrayRefOwner);
      try {
        Code_SetValueIndexed(static_cast<RValue*>(pointer.ptr), &value.v, frame->self, index);
      } catch (...) {
        GC_PopRoots(1);
        g_VMArrayRefOwner = nullptr;
        throw;
      }
      GC_PopRoots(1);
      g_VMArrayRefOwner = nullptr;
      if (g_ArrayIndexError.failed) ReportIndexError();
      return sp + 36;
    }
    case kBreakPushArrayContainer: {
      const int32_t index = IntAt(sp);
      TakenValue taken{VM_LoadValue(sp + 4)};
      RValue* target = Target(&taken.v);
      if (RValue_GetKind(target) != kKindArray) {
        Code_ReportError("variable is not an array");
        VM_StoreUndefined(sp + 4);  // with errors suppressed the code goes on past it
        return sp + 4;
      }
      RefDynamicArrayOfRValue* array = target->pRefArray;
      if (array == nullptr || index < 0) {
        Code_ReportError("Variable Index [%d] out of range [%d]", index, array != nullptr ? array->GetLength() : 0);
        VM_StoreUndefined(sp + 4);
        return sp + 4;
      }
      if (array->m_owner == nullptr) array->m_owner = frame->self;
      if (index >= array->GetLength() && !array->Grow(int64_t(index) + 1)) {
        Code_ReportError("Variable Index [%d] out of range [%d]", index, array->GetLength());
        VM_StoreUndefined(sp + 4);
        return sp + 4;
      }
      RValue* element = array->GetItem(index);
      if (RValue_GetKind(element) != kKindArray) {
        RValue_FreeIfManaged(element);
        RefDynamicArrayOfRValue* inner = Code_NewArray();
        inner->IncRef();
        element->pRefArray = inner;
        element->flags = 0;
        element->kind = kKindArray;
        GC_WriteBarrier(array, inner);
      }
      RValue pointer;
      RValue_InitPointer(&pointer, element);
      VM_StoreValue(sp + 4, pointer);
      g_VMArrayRefOwner = array;
      return sp + 4;
    }
    case kBreakSetOwner: {
      // The owner array writes record: the object the id names (sign-extended), none for others.
      const int32_t id = IntAt(sp);
      g_pCurrentSelf = Code_ResolveInstance(id, frame->self, frame->other);
      return sp + 4;
    }
    case kBreakIsStaticOk: {
      TdObjectBase* statics = StaticsOf(frame, true);
      const RValue* done = statics != nullptr ? statics->GetSlot(kStaticsDoneMember) : nullptr;
      const int32_t ok = done != nullptr && RValue_GetKind(done) != kKindUnset ? 1 : 0;
      sp -= 4;
      std::memcpy(sp, &ok, 4);
      return sp;
    }
    case kBreakSetStatic: {
      if (TdObjectBase* statics = StaticsOf(frame, true)) RValue_InitReal(statics->GetOrCreateSlot(kStaticsDoneMember), 1);
      return sp;
    }
    case kBreakSaveArrayRef: g_savedArrayRefOwner = g_VMArrayRefOwner; return sp;
    case kBreakRestoreArrayRef:
      g_VMArrayRefOwner = g_savedArrayRefOwner;
      g_savedArrayRefOwner = nullptr;
      return sp;
    case kBreakIsNullish: {
      const RValue v = VM_LoadValue(sp);
      const uint32_t kind = RValue_GetKind(&v);
      const int32_t nullish = kind == kKindUndefined || (kind == kKindPtr && v.ptr == nullptr) ? 1 : 0;
      sp -= 4;
      std::memcpy(sp, &nullish, 4);
      return sp;
    }
    default: VM_Error(frame, "Unhandled break instruction %08x", word); return sp;
  }
}
