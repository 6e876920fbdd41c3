// VM_Convert: the unary members of the interpreter's operator family (neg, not) and conv, in the
// native mode and the script-runtime modes.
//
// A variable operand of neg and not takes the compiled-script operator (RValue_Neg, RValue_BitNot):
// the two mean the same. A NaN or out-of-range double truncated to an integer is the smallest
// integer of that width, as x86-64 hardware gives it.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/JS_Exception.h"
#include "core/JS_Property.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "core/Value_Logic.h"
#include "core/Value_Text.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

namespace {

// JS_ToNumber's status: 0 done, 1 failed, 2 a script exception is propagating.
constexpr int32_t kConvertFailed = 1;

// Replaces the item of width `width` at sp by a 16-byte value; returns the new sp.
inline uint8_t* ReplaceWithValue(uint8_t* sp, uint32_t width, const RValue& v) {
  sp = sp + width - sizeof(RValue);
  VM_StoreValue(sp, v);
  return sp;
}

// A string operand read as a number; a failure is reported with the member's string error.
bool ParseOrReport(RefString* s, const char* member, VMFrame* frame, double* out) {
  const char* text = s != nullptr && s->m_Thing != nullptr ? s->m_Thing : "";
  if (String_ParseNumber(text, out)) return true;
  Code_ReportError("unable to convert string \"%s\" to float", text);
  VM_Error(frame, "%s :: Execution Engine - Cannot operate on string type", member);
  return false;
}

// An operand still on the stack that an error raised by its handler gives up: the unwinding
// releases only the items below the failing instruction's operands.
struct ReleaseOnRaise {
  uint32_t type;
  uint8_t* at;
  int raised = std::uncaught_exceptions();
  ~ReleaseOnRaise() {
    if (std::uncaught_exceptions() > raised) VM_ReleaseItem(type, at);
  }
};

// An error that returned (errors are suppressed: it ends the code) after the operand at sp was
// read: the operand is given up here, as a raised one is by ReleaseOnRaise.
uint8_t* ReleasedAfterError(uint32_t type, uint8_t* sp) {
  VM_ReleaseItem(type, sp);
  return sp;
}

// The operand of a script-runtime mode, taken off the stack and released when the handler ends.
struct TakenValue {
  TakenValue(uint32_t t, const uint8_t* at) : type(t) {
    std::memcpy(bytes, at, kVMStackWidth[t]);
    value = VM_ReadTypedValue(t, bytes);
  }
  ~TakenValue() { VM_ReleaseItem(type, bytes); }
  TakenValue(const TakenValue&) = delete;
  TakenValue& operator=(const TakenValue&) = delete;
  uint32_t type;
  alignas(8) uint8_t bytes[16];
  RValue value;
};

uint8_t* UnaryScriptMode(bool neg, uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t type = VM_FirstType(word);
  const uint32_t width = kVMStackWidth[type];
  const uint32_t mode = (word >> 8) & 0xF;
  if (!VM_Holds(frame, sp, width)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  TakenValue taken(type, sp);
  sp += width;
  if (RValue_GetKind(&taken.value) == kKindUnset) {
    if (neg) JS_ThrowReferenceError(mode == 1 ? "could not find lhs variable in unary-" : "could not find lhs variable in unary - #2");
    else JS_ThrowReferenceError(mode == 1 ? "could not find lhs variable in logical not" : "could not find lhs variable in binary not");
    return sp;
  }
  RValue out;
  RValue_InitUndefined(&out);
  if (!neg && mode == 1) {
    const int32_t b = JS_ToBoolean(&taken.value) ? 0 : 1;
    sp -= 4;
    std::memcpy(sp, &b, 4);
    return sp;
  }
  const int32_t status = neg ? JS_ToNumber(&out, &taken.value, false) : JS_ToInt32(&out, &taken.value);
  if (status == kConvertFailed) {
    Code_ReportError(neg ? "Unary - could not convert expr to a number" : "Unary ~ could not convert expr to a number");
    VM_EndAfterReport(frame);
    return sp;
  }
  if (status != 0) return sp;
  double d = RValue_GetKind(&out) == kKindInt64 ? double(out.v64) : out.val;
  if (neg && mode == 1) {
    if (std::isnan(d)) {
      const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
      std::memcpy(&d, &bits, 8);
    } else {
      d = -d;
    }
  } else if (!neg) {
    d = double(~Real_TruncToInt32(d));
  }
  RValue v;
  RValue_InitReal(&v, d);
  sp -= sizeof(RValue);
  VM_StoreValue(sp, v);
  return sp;
}

uint8_t* Unary(bool neg, uint32_t word, uint8_t* sp, VMFrame* frame) {
  if ((word & 0x0F00) != 0) return UnaryScriptMode(neg, word, sp, frame);
  const uint32_t type = VM_FirstType(word);
  const uint32_t width = type == kVMImmediate ? 4 : kVMStackWidth[type];
  if (!VM_Holds(frame, sp, width)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  const char* member = neg ? "DoNeg" : "DoNot";
  switch (type) {
    case kVMDouble: {
      double d;
      std::memcpy(&d, sp, 8);
      d = neg ? -d : double(~Real_TruncToInt64(d));
      std::memcpy(sp, &d, 8);
      return sp;
    }
    case kVMFloat: {
      float f;
      std::memcpy(&f, sp, 4);
      f = neg ? -f : float(~Real_TruncToInt32(double(f)));
      std::memcpy(sp, &f, 4);
      return sp;
    }
    case kVMInt32:
    case kVMImmediate: {
      int32_t i;
      std::memcpy(&i, sp, 4);
      i = neg ? int32_t(0u - uint32_t(i)) : ~i;
      std::memcpy(sp, &i, 4);
      return sp;
    }
    case kVMBool: {
      int32_t i;
      std::memcpy(&i, sp, 4);
      i = neg ? int32_t(0u - uint32_t(i)) : (i == 0 ? 1 : 0);
      std::memcpy(sp, &i, 4);
      return sp;
    }
    case kVMInt64: {
      int64_t l;
      std::memcpy(&l, sp, 8);
      l = neg ? int64_t(0u - uint64_t(l)) : ~l;
      std::memcpy(sp, &l, 8);
      return sp;
    }
    case kVMVariable: {
      RValue v = VM_LoadValue(sp);
      RValue r;
      ReleaseOnRaise guard{type, sp};  // a string value that does not parse raises
      if (neg) RValue_Neg(&r, &v);
      else RValue_BitNot(&r, &v);
      RValue_FreeIfManaged(&v);
      VM_StoreValue(sp, r);
      return sp;
    }
    case kVMString: {
      RefString* s;
      std::memcpy(&s, sp, sizeof(s));
      double d = 0;
      bool parsed;
      {
        ReleaseOnRaise guard{type, sp};
        parsed = ParseOrReport(s, member, frame, &d);
      }
      if (!parsed) return ReleasedAfterError(type, sp);
      if (s != nullptr) RefString::Release(s);
      RValue v;
      RValue_InitReal(&v, neg ? -d : double(~Real_TruncToInt64(d)));
      return ReplaceWithValue(sp, width, v);
    }
    default:
      VM_Error(frame, "%s :: Execution Error", member);
      return sp;
  }
}

// A source item reduced to one of the table's rows.
struct Source {
  uint32_t row = kVMDouble;  // kVMDouble, kVMFloat, kVMInt32, kVMInt64, kVMBool, kVMString, kVMVariable
  double d = 0;
  float f = 0;
  int32_t i = 0;
  int64_t l = 0;
  bool b = false;
  RefString* s = nullptr;
  RValue v{};  // a variable source
  uint32_t mapped = kVMDouble;  // a variable source's mapped type
};

// Formats into 64 bytes and makes a new string.
template <class... A>
RefString* Formatted(const char* fmt, A... args) {
  char text[64];
  std::snprintf(text, sizeof(text), fmt, args...);
  return RefString_New(text);
}

RefString* ValueText(const RValue* v) {
  char* start = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&pos, &start, &capacity, v);
  RefString* s = RefString_New(start != nullptr ? start : "");
  MemoryManager::Free(start);
  return s;
}

const char* SourceText(const Source& src) { return src.s != nullptr && src.s->m_Thing != nullptr ? src.s->m_Thing : ""; }

}  // namespace

uint8_t* DoNeg(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Unary(true, word, sp, frame); }
uint8_t* DoNot(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Unary(false, word, sp, frame); }

uint8_t* DoConv(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  // A debugger string converts as a string.
  const uint32_t source = VM_FirstType(word) == kVMDebugString ? kVMString : VM_FirstType(word);
  const uint32_t target = VM_SecondType(word);
  const uint32_t width = kVMStackWidth[source];
  if (!VM_Holds(frame, sp, width)) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  if ((word & 0x0300) != 0) {
    // Script-runtime forms: the truth or the number of any item.
    TakenValue taken(source, sp);
    if (RValue_GetKind(&taken.value) == kKindUnset) {
      JS_ThrowReferenceError("could not find lhs variable on conv");
      return sp;
    }
    sp += width;
    if ((word & 0x0100) != 0) {
      const int32_t b = JS_ToBoolean(&taken.value) ? 1 : 0;
      sp -= 4;
      std::memcpy(sp, &b, 4);
      return sp;
    }
    RValue out;
    RValue_InitUndefined(&out);
    const int32_t status = JS_ToNumber(&out, &taken.value, false);
    if (status == kConvertFailed) {
      Code_ReportError("DoConv - could not convert expr to a number");
      VM_EndAfterReport(frame);
    }
    if (status != 0) return sp;
    sp -= sizeof(RValue);
    VM_StoreValue(sp, out);
    return sp;
  }
  // An error raised while converting gives up the source, as every handler gives up its operands.
  ReleaseOnRaise guard{source, sp};
  const bool targetKnown = target <= kVMString;
  Source src;
  src.row = source;
  switch (source) {
    case kVMDouble: std::memcpy(&src.d, sp, 8); break;
    case kVMFloat: std::memcpy(&src.f, sp, 4); break;
    case kVMInt32: std::memcpy(&src.i, sp, 4); break;
    case kVMInt64: std::memcpy(&src.l, sp, 8); break;
    case kVMBool: {
      int32_t b;
      std::memcpy(&b, sp, 4);
      src.b = b != 0;
      break;
    }
    case kVMString: std::memcpy(&src.s, sp, sizeof(src.s)); break;
    case kVMVariable: {
      src.v = VM_LoadValue(sp);
      switch (RValue_GetKind(&src.v)) {
        case kKindNumber:
        case kKindBool: src.mapped = kVMDouble; break;
        case kKindString: src.mapped = kVMString; break;
        case kKindPtr:
        case kKindStruct:
        case kKindInt64: src.mapped = kVMInt64; break;
        case kKindInt32:
        case kKindRef: src.mapped = kVMInt32; break;
        case kKindUndefined:
        case kKindNull:
          if (target != kVMBool) {
            VM_Error(frame, "DoConv :1: illegal undefined/null use");
            return ReleasedAfterError(source, sp);
          }
          src.mapped = kVMBool;
          break;
        case kKindArray: VM_Error(frame, "DoConv :1: illegal array use"); return ReleasedAfterError(source, sp);
        case kKindUnset: VM_Error(frame, "DoConv :1: Could not find variable"); return ReleasedAfterError(source, sp);
        default: VM_Error(frame, "DoConv :1: Malformed variable"); return ReleasedAfterError(source, sp);
      }
      break;
    }
    default: VM_Error(frame, "DoConv :: Execution Error"); return ReleasedAfterError(source, sp);
  }
  if (!targetKnown) {
    VM_Error(frame, "DoConv :: Execution Error");
    return ReleasedAfterError(source, sp);
  }
  // The source leaves the stack; the converted item takes its place with the target's width.
  uint8_t* base = sp + width;
  double d = 0;
  float f = 0;
  int32_t i = 0;
  int64_t l = 0;
  bool b = false;
  RValue v;
  RefString* s = nullptr;
  bool releaseSource = true;  // a string or value source gives up its reference after reading
  switch (source) {
    case kVMDouble:
      d = src.d;
      f = float(src.d);
      i = Real_TruncToInt32(src.d);
      l = Real_TruncToInt64(src.d);
      b = src.d > 0.5;
      RValue_InitReal(&v, src.d);
      if (target == kVMString) s = Formatted("%g", src.d);
      break;
    case kVMFloat:
      // To double the float goes through int32 first: the conversion is not an exact widening.
      d = double(Real_TruncToInt32(double(src.f)));
      f = src.f;
      i = Real_TruncToInt32(double(src.f));
      l = Real_TruncToInt64(double(src.f));
      b = src.f > 0.5f;
      RValue_InitReal(&v, double(src.f));
      if (target == kVMString) s = Formatted("%g", double(src.f));
      break;
    case kVMInt32:
      d = double(src.i);
      f = float(src.i);
      i = src.i;
      l = src.i;
      b = src.i > 0;
      RValue_InitReal(&v, double(src.i));  // a number, not an int32 value
      if (target == kVMString) s = Formatted("%d", src.i);
      break;
    case kVMInt64:
      d = double(src.l);
      f = float(src.l);
      i = int32_t(uint32_t(uint64_t(src.l)));
      l = src.l;
      b = src.l > 0;
      RValue_InitInt64(&v, src.l);
      if (target == kVMString) s = Formatted("%" PRId64, src.l);
      break;
    case kVMBool:
      d = src.b ? 1.0 : 0.0;
      f = src.b ? 1.0f : 0.0f;
      i = src.b ? 1 : 0;
      l = i;
      b = src.b;
      RValue_InitBool(&v, src.b);
      if (target == kVMString) s = RefString_New(src.b ? "true" : "false");
      break;
    case kVMString: {
      const char* text = SourceText(src);
      bool failed = false;
      switch (target) {
        case kVMDouble:
        case kVMFloat:
          d = String_ToReal(text, true, &failed);
          f = float(d);
          break;
        case kVMInt32:
        case kVMInt64:
          l = String_ToInt64(text, true, &failed);
          i = int32_t(uint32_t(uint64_t(l)));
          break;
        case kVMBool: b = String_ToBool(text, true, &failed); break;
        case kVMVariable:
          VM_StoreStringValue(reinterpret_cast<uint8_t*>(&v), src.s);  // the reference moves
          releaseSource = false;
          break;
        default:
          s = src.s;  // copy: the same reference
          releaseSource = false;
          break;
      }
      break;
    }
    default: {  // a value
      const RValue* value = &src.v;
      switch (target) {
        case kVMDouble: d = Code_GetArgReal(value, 0); break;
        case kVMFloat: f = Code_GetArgFloat(value, 0); break;
        case kVMInt32: i = Code_GetArgInt32(value, 0); break;
        case kVMInt64: l = Code_GetArgInt64(value, 0); break;
        case kVMBool:
          b = RValue_GetKind(value) == kKindString ? std::strcmp(RValue_GetStringText(value), "true") == 0
                                                   : Code_GetArgBool(value, 0);
          break;
        case kVMVariable:
          // By the mapped type: numbers and bools become numbers, int32 and ref values numbers;
          // strings, int64, structs and ptr values stay as they are.
          if (src.mapped == kVMDouble) RValue_InitReal(&v, value->val);
          else if (src.mapped == kVMInt32) RValue_InitReal(&v, double(value->v32));
          else {
            v = *value;
            releaseSource = false;  // the value moves
          }
          break;
        default:
          if (RValue_GetKind(value) == kKindString) {
            s = value->pRefString;
            if (s != nullptr) s->AddRef();
          } else {
            s = ValueText(value);
          }
          break;
      }
      break;
    }
  }
  if (releaseSource) VM_ReleaseItem(source, sp);
  sp = base - kVMStackWidth[target];
  switch (target) {
    case kVMDouble: std::memcpy(sp, &d, 8); break;
    case kVMFloat: std::memcpy(sp, &f, 4); break;
    case kVMInt32: std::memcpy(sp, &i, 4); break;
    case kVMInt64: std::memcpy(sp, &l, 8); break;
    case kVMBool: {
      const int32_t raw = b ? 1 : 0;
      std::memcpy(sp, &raw, 4);
      break;
    }
    case kVMVariable: VM_StoreValue(sp, v); break;
    default: std::memcpy(sp, &s, sizeof(s)); break;
  }
  return sp;
}
