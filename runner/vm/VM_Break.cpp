// VM_Break: the break instruction's sub-operations (signed bits 0-15 of the word) that the
// interpreter runs; the others stop the code as unsupported.
#include <cstring>

#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

namespace {

constexpr int32_t kBreakCheckIndex = -1;
constexpr int32_t kBreakIsNullish = -10;
constexpr int32_t kArrayIndexLimit = 32000;

}  // namespace

uint8_t* DoBreak(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  switch (VM_Immediate(word)) {
    case kBreakCheckIndex: {
      if (!VM_Holds(frame, sp, 4)) {
        VM_StackUnderflow(frame, word);
        return sp;
      }
      int32_t index;
      std::memcpy(&index, sp, 4);
      if (index < 0) VM_Error(frame, "Array index must be positive");
      else if (index >= kArrayIndexLimit) VM_Error(frame, "Array index must be < %d", kArrayIndexLimit);
      return sp;
    }
    case kBreakIsNullish: {
      if (!VM_Holds(frame, sp, 16)) {
        VM_StackUnderflow(frame, word);
        return sp;
      }
      const RValue v = VM_LoadValue(sp);
      const uint32_t kind = RValue_GetKind(&v);
      const int32_t nullish = kind == kKindUndefined || (kind == kKindPtr && v.ptr == nullptr) ? 1 : 0;
      sp -= 4;
      std::memcpy(sp, &nullish, 4);
      return sp;
    }
    default: return DoUnsupported(word, sp, operand, frame);
  }
}
