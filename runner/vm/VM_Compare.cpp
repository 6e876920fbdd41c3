// VM_Compare: the comparison instruction set: the native kinds (1-6) over the operand pairs with
// the value-comparison epsilon, and the script-runtime kinds (7-15) through the struct runtime's
// relational, in, loose and strict operators. The result replaces both operands as a raw bool.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Code_Error.h"
#include "core/JS_Exception.h"
#include "core/JS_Property.h"
#include "core/Value.h"
#include "core/Value_Compare.h"
#include "core/Variable_Names.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

namespace {

enum SetKind : uint32_t {
  kLess = 1, kLessEqual, kEqual, kNotEqual, kGreaterEqual, kGreater,
  kJSLess, kJSGreater, kJSLessEqual, kJSGreaterEqual, kIn, kLooseEqual, kLooseNotEqual, kStrictEqual, kStrictNotEqual,
};

// The mapped type of an operand of the native kinds.
enum class Cmp : uint8_t { Double, Int32, Int64, Bool, String, Pointer, Undefined, Error };

struct Side {
  Cmp type = Cmp::Error;
  double d = 0;
  int64_t l = 0;  // int32, int64 and bool
  const char* text = nullptr;
  const void* pointer = nullptr;
  bool Numeric() const { return type == Cmp::Double || type == Cmp::Int32 || type == Cmp::Int64 || type == Cmp::Bool; }
  double AsDouble() const { return type == Cmp::Double ? d : double(l); }
};

// Reads one operand; false after the error of its side ("1" right, "2" left).
bool ReadSide(uint32_t type, const uint8_t* p, uint32_t kind, int side, VMFrame* frame, Side* out) {
  switch (type) {
    case kVMDouble: out->type = Cmp::Double; std::memcpy(&out->d, p, 8); return true;
    case kVMFloat: {
      float f;
      std::memcpy(&f, p, 4);
      out->type = Cmp::Double;
      out->d = f;
      return true;
    }
    case kVMInt32:
    case kVMImmediate: {
      int32_t i;
      std::memcpy(&i, p, 4);
      out->type = Cmp::Int32;
      out->l = i;
      return true;
    }
    case kVMInt64: out->type = Cmp::Int64; std::memcpy(&out->l, p, 8); return true;
    case kVMBool: {
      int32_t i;
      std::memcpy(&i, p, 4);
      out->type = Cmp::Bool;
      out->l = i;
      return true;
    }
    case kVMString: {
      RefString* s;
      std::memcpy(&s, p, sizeof(s));
      out->type = Cmp::String;
      out->text = s != nullptr && s->m_Thing != nullptr ? s->m_Thing : "";
      return true;
    }
    case kVMUndefined: out->type = Cmp::Undefined; return true;
    case kVMVariable: break;
    default:
      VM_Error(frame, "DoSet :%d: Malformed variable", side);
      return false;
  }
  const RValue v = VM_LoadValue(p);
  switch (RValue_GetKind(&v)) {
    case kKindNumber:
    case kKindBool: out->type = Cmp::Double; out->d = v.val; return true;
    case kKindString: out->type = Cmp::String; out->text = RValue_GetStringText(&v); return true;
    case kKindInt32:
    case kKindRef: out->type = Cmp::Int32; out->l = v.v32; return true;
    case kKindInt64: out->type = Cmp::Int64; out->l = v.v64; return true;
    case kKindPtr:
    case kKindStruct: out->type = Cmp::Pointer; out->pointer = v.ptr; return true;
    case kKindUndefined: out->type = Cmp::Undefined; return true;
    case kKindArray:
      if (kind == kEqual || kind == kNotEqual) {
        out->type = Cmp::Pointer;
        out->pointer = v.ptr;
        return true;
      }
      VM_Error(frame, "illegal array use");
      return false;
    default:
      VM_Error(frame, "DoSet :%d: Malformed variable", side);
      return false;
  }
}

// The outcome of a kind from a three-way order (-1, 0, 1).
bool ByOrder(uint32_t kind, int order) { return VM_CompareOrder(kind, order); }

inline bool ByDifference(uint32_t kind, double a, double b) { return VM_CompareNumbers(kind, a, b); }

// A string against a number: the text is parsed by the number's side (a double, a 64-bit integer
// for int32 and int64, a bool for a raw bool). A text that does not parse is reported, except by
// equal and not equal, which then give false and true.
bool StringAgainstNumber(uint32_t kind, const Side& number, const char* text, bool stringLeft) {
  const bool quiet = kind == kEqual || kind == kNotEqual;
  bool failed = false;
  double parsed = 0;
  switch (number.type) {
    case Cmp::Int32:
    case Cmp::Int64: parsed = double(String_ToInt64(text, !quiet, &failed)); break;
    case Cmp::Bool: parsed = String_ToBool(text, !quiet, &failed) ? 1.0 : 0.0; break;
    default: parsed = String_ToReal(text, !quiet, &failed); break;
  }
  if (failed) return kind == kNotEqual;
  return stringLeft ? ByDifference(kind, parsed, number.AsDouble()) : ByDifference(kind, number.AsDouble(), parsed);
}

bool Native(uint32_t kind, const Side& a, const Side& b) {
  if (a.Numeric() && b.Numeric()) return ByDifference(kind, a.AsDouble(), b.AsDouble());
  if (a.type == Cmp::String && b.Numeric()) return StringAgainstNumber(kind, b, a.text, true);
  if (b.type == Cmp::String && a.Numeric()) return StringAgainstNumber(kind, a, b.text, false);
  if (a.type == Cmp::String && b.type == Cmp::String) {
    const int c = std::strcmp(a.text, b.text);
    return ByOrder(kind, c < 0 ? -1 : c > 0 ? 1 : 0);
  }
  if (a.type == Cmp::Pointer && b.type == Cmp::Pointer)
    return ByOrder(kind, a.pointer < b.pointer ? -1 : a.pointer > b.pointer ? 1 : 0);
  if (a.type == Cmp::Undefined && b.type == Cmp::Undefined) return ByOrder(kind, 0);
  return kind == kNotEqual;  // undefined against anything else, a pointer against a non-pointer
}

// The operands of the script-runtime kinds, taken off the stack and released when the handler ends.
struct TakenPair {
  TakenPair(uint32_t rightType, const uint8_t* rightAt, uint32_t leftType, const uint8_t* leftAt)
      : types{rightType, leftType} {
    std::memcpy(right, rightAt, kVMStackWidth[rightType]);
    std::memcpy(left, leftAt, kVMStackWidth[leftType]);
    b = VM_ReadTypedValue(rightType, right);
    a = VM_ReadTypedValue(leftType, left);
  }
  ~TakenPair() {
    VM_ReleaseItem(types[0], right);
    VM_ReleaseItem(types[1], left);
  }
  TakenPair(const TakenPair&) = delete;
  TakenPair& operator=(const TakenPair&) = delete;
  uint32_t types[2];
  alignas(8) uint8_t right[16];
  alignas(8) uint8_t left[16];
  RValue a, b;
};

// The script-runtime kinds; false with *raised set when an error was raised.
bool ScriptKind(uint32_t kind, const RValue* a, const RValue* b, bool* raised) {
  const bool unsetA = RValue_GetKind(a) == kKindUnset, unsetB = RValue_GetKind(b) == kKindUnset;
  auto unset = [&](const char* before, const char* after) {
    if (!unsetA && !unsetB) return false;
    JS_ThrowReferenceError(unsetA ? before : after);
    *raised = true;
    return true;
  };
  switch (kind) {
    case kJSLess:
    case kJSGreater:
    case kJSLessEqual:
    case kJSGreaterEqual: {
      if (unset("could not find lhs variable on assignment", "could not find lhs variable on assignment")) return false;
      // 7 and 10 compare left against right, 8 and 9 right against left; 9 and 10 are the
      // negation of the strict order. An undefined outcome (a NaN) is false.
      const bool leftFirst = kind == kJSLess || kind == kJSGreaterEqual;
      RValue out;
      RValue_InitUndefined(&out);
      const int32_t status = leftFirst ? JS_LessThan(&out, a, b, true) : JS_LessThan(&out, b, a, false);
      if (status != kJSDone) {
        RValue_FreeIfManaged(&out);
        *raised = status == kJSThrowing;
        return false;
      }
      if (RValue_GetKind(&out) == kKindUndefined) return false;
      const bool less = out.val != 0;
      return (kind == kJSLess || kind == kJSGreater) ? less : !less;
    }
    case kIn: {
      if (unset("could not find variable before 'in'", "could not find variable after 'in'")) return false;
      if (RValue_GetKind(b) != kKindStruct || b->pObj == nullptr) {
        Code_ReportError("right-hand side of in operator must be an object");
        *raised = true;
        return false;
      }
      RValue name;
      RValue_InitUndefined(&name);
      if (JS_ToString(&name, a) != kJSDone || RValue_GetKind(&name) != kKindString) {
        RValue_FreeIfManaged(&name);
        Code_ReportError("could not convert left-hand side of in operator to a string");
        *raised = true;
        return false;
      }
      // The property protocol, or a member slot the struct holds (structs made without the
      // protocol's hooks answer only through their slots).
      const char* text = RValue_GetStringText(&name);
      bool has = JS_HasProperty(b->pObj, text);
      if (!has) {
        const int32_t id = Variable_FindSlot(text);
        const RValue* slot = id >= 0 ? b->pObj->GetSlotForRead(id) : nullptr;
        has = slot != nullptr && RValue_GetKind(slot) != kKindUnset;
      }
      RValue_FreeIfManaged(&name);
      return has;
    }
    case kLooseEqual:
    case kLooseNotEqual: {
      if (unset("could not find variable before comparison", "could not find variable after comparison")) return false;
      RValue out;
      RValue_InitUndefined(&out);
      const int32_t status = JS_LooseEquals(&out, a, b);
      if (status != kJSDone) {
        *raised = status == kJSThrowing;
        return false;
      }
      const bool equal = out.val != 0;
      return kind == kLooseEqual ? equal : !equal;
    }
    default: {
      if (unset("could not find variable before '==='/'!=='", "could not find variable after '==='/'!=='")) return false;
      const bool equal = JS_StrictEquals(a, b);
      return kind == kStrictEqual ? equal : !equal;
    }
  }
}

inline uint8_t* PushBool(uint8_t* sp, bool b) {
  const int32_t raw = b ? 1 : 0;
  sp -= 4;
  std::memcpy(sp, &raw, 4);
  return sp;
}

}  // namespace

uint8_t* DoSet(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  const uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
  const uint32_t rightWidth = rightType == kVMImmediate ? 4 : kVMStackWidth[rightType];
  const uint32_t leftWidth = leftType == kVMImmediate ? 4 : kVMStackWidth[leftType];
  const uint32_t kind = (word >> 8) & 0xF;
  if (!VM_Holds(frame, sp, uint64_t(rightWidth) + leftWidth)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  if (kind >= kJSLess) {
    TakenPair taken(rightType, sp, leftType, sp + rightWidth);
    sp += rightWidth + leftWidth;
    bool raised = false;
    const bool result = ScriptKind(kind, &taken.a, &taken.b, &raised);
    if (raised && g_JSExceptionPropagating) return sp;
    return PushBool(sp, result);
  }
  if (kind < kLess) {
    VM_Error(frame, "DoSet :: Execution Error");
    return sp;
  }
  // Numbers first: most comparisons of a running game are of two numbers.
  if (rightType == kVMVariable && leftType == kVMVariable) {
    const RValue b = VM_LoadValue(sp), a = VM_LoadValue(sp + 16);
    if (((a.kind | b.kind) & kRValueKindMask) == kKindNumber) {
      sp = PushBool(sp + 32, ByDifference(kind, a.val, b.val));
      return sp;
    }
  }
  // The operands leave the stack now; their references go when the instruction ends, whether it
  // placed a result or raised an error.
  TakenPair taken(rightType, sp, leftType, sp + rightWidth);
  sp += rightWidth + leftWidth;
  Side a, b;
  if (!ReadSide(rightType, taken.right, kind, 1, frame, &b)) return sp;
  if (!ReadSide(leftType, taken.left, kind, 2, frame, &a)) return sp;
  return PushBool(sp, Native(kind, a, b));
}
