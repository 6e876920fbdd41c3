// VM_Arith: the binary members of the interpreter's operator family (add, sub, mul, div, rem,
// mod, and, or, xor, shl, shr) in the native mode: operand decoding by type, the effective type
// of a value, computation by the (left, right) pair and the placement of the result; and their
// script-runtime modes, which convert both operands the struct runtime's way.
//
// Where C++ leaves a case undefined the result is the one x86-64 hardware gives: INT_MIN / -1 is
// the dividend and its remainder 0, and a NaN or out-of-range double truncated to an integer is
// the smallest integer of that width.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/Code_Error.h"
#include "core/JS_Exception.h"
#include "core/JS_Property.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

namespace {

constexpr const char* kSource = "Files/Code/VM_Arith";

enum class Eff : uint8_t { Double, Int32, Int64, String, Bool, Other };

// One operand as read from the stack. A string's reference is the operand's until Release.
struct Operand {
  Eff type = Eff::Other;
  bool variable = false;
  uint32_t width = 0;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* ref = nullptr;  // the string (raw item or held by a variable)
  const char* error = nullptr;  // the effective type is an error: its text
  const char* Text() const { return ref != nullptr && ref->m_Thing != nullptr ? ref->m_Thing : ""; }
};

enum Member : int { kAdd, kSub, kMul, kDiv, kRem, kMod, kAnd, kOr, kXor, kShl, kShr };

struct MemberTexts {
  const char* name;        // "DoAdd"
  const char* rightPrefix;
  const char* leftPrefix;
  const char* executionError;
};
constexpr MemberTexts kTexts[] = {
    {"DoAdd", "DoAdd :1: ", "DoAdd :2: ", "DoAdd :: Execution Error"},
    {"DoSub", "DoSub :1: ", "DoSub :2: ", "DoSub:: Execution Error"},
    {"DoMul", "", "", "DoMul :: Execution Error"},
    {"DoDiv", "DoDiv :1: ", "DoDiv :2: ", "DoDiv :: Execution Error"},
    {"DoRem", "DoRem :1: ", "DoRem :2: ", "DoRem :: Execution Error"},
    {"DoMod", "DoMod :1: ", "DoMod :2: ", "DoMod :: Execution Error"},
    {"DoAnd", "DoAnd :1: ", "DoAnd :2: ", "DoAnd :: Execution Error"},
    {"DoOr", "DoOr :1: ", "DoOr :2: ", "DoOr :: Execution Error"},
    {"DoXor", "DoXor :1: ", "DoXor :2: ", "DoXor :: Execution Error"},
    {"DoShl", "DoShl :: ", "DoShl :2: ", "DoShl :: Execution Error"},
    {"DoShr", "DoShr :1: ", "DoShr :2: ", "DoShr :: Execution Error"},
};

inline int32_t TruncToInt32(double d) {
  return (d > -2147483649.0 && d < 2147483648.0) ? int32_t(d) : INT32_MIN;
}

// The effective type of a variable operand; member decides what a string counts as (add and mul
// keep it a string) and what the error texts say.
void MapVariable(const RValue* v, Member member, bool left, Operand* o) {
  o->variable = true;
  switch (RValue_GetKind(v)) {
    case kKindNumber:
    case kKindBool:
      o->type = Eff::Double;
      o->d = v->val;
      return;
    case kKindInt32:
      o->type = Eff::Int32;
      o->i = v->v32;
      return;
    case kKindInt64:
      o->type = Eff::Int64;
      o->l = v->v64;
      return;
    case kKindString:
      o->type = Eff::String;
      o->ref = v->pRefString;
      return;
    case kKindArray:
      // mul's left operand says "Variable is malformed" for an array too.
      o->error = member == kMul && left ? "Variable is malformed" : "illegal array use";
      return;
    case kKindPtr: o->error = "illegal pointer use"; return;
    case kKindUndefined: o->error = "undefined value"; return;
    default: o->error = member == kMul ? "Variable is malformed" : "Malformed variable"; return;
  }
}

// Reads the item of type at p; a variable's own string reference is not taken (the variable keeps
// it until Release frees the variable).
Operand Read(uint32_t type, uint8_t* p, Member member, bool left) {
  Operand o;
  o.width = kVMStackWidth[type & 0xF];
  switch (type) {
    case kVMDouble: o.type = Eff::Double; std::memcpy(&o.d, p, 8); break;
    case kVMInt32:
    case kVMImmediate: o.type = Eff::Int32; std::memcpy(&o.i, p, 4); break;
    case kVMInt64: o.type = Eff::Int64; std::memcpy(&o.l, p, 8); break;
    case kVMString: o.type = Eff::String; std::memcpy(&o.ref, p, sizeof(o.ref)); break;
    case kVMVariable: {
      const RValue v = VM_LoadValue(p);
      MapVariable(&v, member, left, &o);
      break;
    }
    case kVMBool:
      // Raw bools pair only in and, or and xor.
      if (member == kAnd || member == kOr || member == kXor) {
        o.type = Eff::Bool;
        std::memcpy(&o.i, p, 4);
      }
      break;
    case kVMUndefined: o.error = "undefined value"; break;
    default: break;  // float items take part in no arithmetic pair
  }
  return o;
}

// Gives up what the operand held on the stack.
void Release(uint32_t type, uint8_t* p) {
  if (type == kVMVariable) {
    VM_ReleaseValue(p);
  } else if (type == kVMString || type == kVMDebugString) {  // a debugger string is a reference too
    RefString* s;
    std::memcpy(&s, p, sizeof(s));
    if (s != nullptr) RefString::Release(s);
  }
}

// The two operands taken off the stack: what they hold (string references, values) is released
// when the instruction ends, whether it placed a result or raised an error, so an error that
// unwinds past the interpreter leaks nothing.
struct TakenOperands {
  TakenOperands(uint32_t rightType, const uint8_t* rightAt, uint32_t leftType, const uint8_t* leftAt)
      : types{rightType, leftType} {
    // Whole 16-byte copies: a copy of the item's own width compiles to a string move whose
    // start-up costs more than the operator. The bytes past a narrower item lie inside the block
    // (the outermost call record and the arguments are above every item).
    std::memcpy(right, rightAt, 16);
    std::memcpy(left, leftAt, 16);
  }
  ~TakenOperands() {
    Release(types[0], right);
    Release(types[1], left);
  }
  TakenOperands(const TakenOperands&) = delete;
  TakenOperands& operator=(const TakenOperands&) = delete;
  uint32_t types[2];
  alignas(8) uint8_t right[16];
  alignas(8) uint8_t left[16];
};

// A string operand of sub, div, rem and mod counts as the number it parses to.
bool StringToDouble(Operand* o) {
  double d = 0;
  if (!String_ParseNumber(o->Text(), &d)) {
    Code_ReportError("unable to convert string \"%s\" to float", o->Text());
    return false;
  }
  o->type = Eff::Double;
  o->d = d;
  return true;
}

struct Result {
  Eff type = Eff::Other;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* text = nullptr;  // a new string (count 1)
};

inline int64_t AsInt64(const Operand& o) { return o.type == Eff::Int64 ? o.l : o.type == Eff::Int32 ? o.i : Real_TruncToInt64(o.d); }
inline double AsDouble(const Operand& o) {
  return o.type == Eff::Double ? o.d : o.type == Eff::Int32 ? double(o.i) : double(o.l);
}

// The numeric pair's result type: a double involved gives a number, else the wider integer.
inline Eff NumericResult(const Operand& a, const Operand& b) {
  if (a.type == Eff::Double || b.type == Eff::Double) return Eff::Double;
  return (a.type == Eff::Int64 || b.type == Eff::Int64) ? Eff::Int64 : Eff::Int32;
}

// Wrapping integer arithmetic (two's complement), computed unsigned.
template <class T, class U>
T Wrap(T a, T b, Member m) {
  switch (m) {
    case kAdd: return T(U(a) + U(b));
    case kSub: return T(U(a) - U(b));
    default: return T(U(a) * U(b));
  }
}
// Integer quotient and remainder, truncating; the minimum by -1 gives the dividend and 0.
template <class T>
T Quotient(T a, T b) { return b == -1 ? T(0 - std::make_unsigned_t<T>(a)) : T(a / b); }
template <class T>
T Remainder(T a, T b) { return b == -1 ? T(0) : T(a % b); }

// Computes a numeric pair; false after an error was raised.
bool ComputeNumeric(Member m, const Operand& a, const Operand& b, VMFrame* frame, Result* r) {
  const Eff type = NumericResult(a, b);
  switch (m) {
    case kAdd:
    case kSub:
    case kMul:
      r->type = type;
      if (type == Eff::Double) {
        const double x = AsDouble(a), y = AsDouble(b);
        r->d = m == kAdd ? x + y : m == kSub ? x - y : x * y;
      } else if (type == Eff::Int64) {
        r->l = Wrap<int64_t, uint64_t>(AsInt64(a), AsInt64(b), m);
      } else {
        r->i = Wrap<int32_t, uint32_t>(a.i, b.i, m);
      }
      return true;
    case kDiv:
      r->type = type;
      if (type == Eff::Double) {
        r->d = AsDouble(a) / AsDouble(b);  // infinities and NaN as the processor gives them
        return true;
      }
      if ((type == Eff::Int64 ? AsInt64(b) : int64_t(b.i)) == 0) {
        VM_Error(frame, "DoDiv :: Divide by zero");
        return false;
      }
      if (type == Eff::Int64) r->l = Quotient(AsInt64(a), AsInt64(b));
      else r->i = Quotient(a.i, b.i);
      return true;
    case kRem: {
      // The integer quotient, of both operands truncated: to int32 for the pair (int32, double),
      // else to int64. The result type of (double, int64) is int64, of (int64, double) a number.
      const bool narrow = a.type == Eff::Int32 && b.type == Eff::Double;
      const bool divisorZero = b.type == Eff::Double ? TruncToInt32(std::fabs(b.d)) == 0
                                                     : (narrow ? TruncToInt32(b.d) : AsInt64(b)) == 0;
      if (divisorZero) {
        VM_Error(frame, "DoRem :: Divide by zero");
        return false;
      }
      int64_t q = narrow ? int64_t(Quotient(a.i, TruncToInt32(b.d))) : Quotient(AsInt64(a), AsInt64(b));
      if (a.type == Eff::Double && b.type == Eff::Int64) r->type = Eff::Int64;
      else r->type = type;
      if (r->type == Eff::Double) r->d = double(q);
      else if (r->type == Eff::Int64) r->l = q;
      else r->i = int32_t(q);
      return true;
    }
    case kMod:
      r->type = type;
      if (type == Eff::Double) {
        const double y = AsDouble(b);
        if (std::fabs(y) < 1e-10) {
          VM_Error(frame, "DoMod :: Divide by zero");
          return false;
        }
        r->d = std::fmod(AsDouble(a), y);
        return true;
      }
      if ((type == Eff::Int64 ? AsInt64(b) : int64_t(b.i)) == 0) {
        VM_Error(frame, "DoMod :: Divide by zero");
        return false;
      }
      if (type == Eff::Int64) r->l = Remainder(AsInt64(a), AsInt64(b));
      else r->i = Remainder(a.i, b.i);
      return true;
    default: break;
  }
  return false;
}

// and, or, xor, shl and shr over numeric pairs: a double operand is truncated to int64 and a
// number result converted back; integer pairs keep their width. shr's D results keep the sign of
// the shifted integer, as the compiled-script operator does (read unsigned, -8.0 >> 1 would be
// 2^64 - 4); with bit 15 (unsigned) the sign bit is cleared after the shift.
void ComputeBitwise(Member m, const Operand& a, const Operand& b, bool unsignedShift, Result* r) {
  const Eff type = NumericResult(a, b);
  if (m == kShl || m == kShr) {
    const bool left = m == kShl;
    if (a.type == Eff::Int32 && b.type != Eff::Int64) {
      const uint32_t count = uint32_t(AsInt64(b)) & 31u;
      int32_t x = left ? int32_t(uint32_t(a.i) << count) : (a.i >> count);
      if (!left && unsignedShift) x &= 0x7FFFFFFF;
      r->type = type;
      if (type == Eff::Double) r->d = double(x);
      else r->i = x;
      return;
    }
    const uint32_t count = uint32_t(AsInt64(b)) & 63u;
    const int64_t v = AsInt64(a);
    int64_t x = left ? int64_t(uint64_t(v) << count) : (v >> count);
    if (!left && unsignedShift) x &= INT64_MAX;
    r->type = type == Eff::Int32 ? Eff::Int64 : type;
    if (r->type == Eff::Double) r->d = double(x);
    else r->l = x;
    return;
  }
  const int64_t x = AsInt64(a), y = AsInt64(b);
  const int64_t v = m == kAnd ? (x & y) : m == kOr ? (x | y) : (x ^ y);
  r->type = type;
  if (type == Eff::Double) r->d = double(v);
  else if (type == Eff::Int64) r->l = v;
  else r->i = int32_t(v);
}

// Raw bool items in and, or and xor; false (after an error) for pairs they do not take.
bool ComputeBool(Member m, const Operand& a, const Operand& b, VMFrame* frame, Result* r) {
  const bool bothBool = a.type == Eff::Bool && b.type == Eff::Bool;
  if (bothBool) {
    r->type = Eff::Bool;
    if (m == kAnd) r->i = (a.i != 0 && b.i != 0) ? 1 : 0;
    else if (m == kOr) r->i = (a.i != 0 || b.i != 0) ? 1 : 0;
    else r->i = (a.i != 0) != (b.i != 0) ? 1 : 0;
    return true;
  }
  const Operand& flag = a.type == Eff::Bool ? a : b;
  const Operand& number = a.type == Eff::Bool ? b : a;
  if (m != kXor && number.type == Eff::Double) {
    r->type = Eff::Double;
    if (m == kAnd) r->d = double(int64_t(flag.i) & Real_TruncToInt64(number.d));
    else r->d = double(Real_TruncToInt64(number.d) | (flag.i == 1 ? 1 : 0));
    return true;
  }
  VM_Error(frame, "%s", kTexts[m].executionError);
  return false;
}

// add and mul with a string operand; false (after an error) for pairs they do not take.
bool ComputeString(Member m, const Operand& a, const Operand& b, VMFrame* frame, Result* r) {
  if (m == kAdd && a.type == Eff::String && b.type == Eff::String) {
    RefString* joined = VM_JoinedString(a.Text(), b.Text());
    if (joined == nullptr) {
      // Too long (reported here), or out of memory (reported already).
      String_CheckLength(int64_t(std::strlen(a.Text())) + int64_t(std::strlen(b.Text())));
      VM_EndAfterReport(frame);
      return false;
    }
    r->type = Eff::String;
    r->text = joined;
    return true;
  }
  if (m == kAdd && b.type == Eff::String && a.type != Eff::String) {
    if (a.type == Eff::Double) {
      double parsed = 0;
      if (!String_ParseNumber(b.Text(), &parsed)) {
        Code_ReportError("unable to convert string \"%s\" to float", b.Text());
        parsed = 0;
      }
      r->type = Eff::Double;
      r->d = a.d + double(TruncToInt32(parsed));
      return true;
    }
    bool failed = false;
    const int64_t parsed = String_ToInt64(b.Text(), true, &failed);
    if (a.type == Eff::Int32) {
      r->type = Eff::Int32;
      r->i = int32_t(uint32_t(a.i) + uint32_t(parsed));
    } else {
      r->type = Eff::Int64;
      r->l = int64_t(uint64_t(a.l) + uint64_t(parsed));
    }
    return true;
  }
  if (m == kMul && b.type == Eff::String && (a.type == Eff::Double || a.type == Eff::Int32)) {
    const int32_t n = a.type == Eff::Double ? TruncToInt32(a.d) : a.i;
    RefString* repeated = VM_RepeatedString(n, b.Text());
    if (repeated == nullptr) {
      // Too long (reported here), or out of memory (reported already).
      String_CheckLength(int64_t(std::strlen(b.Text())) * n);
      VM_EndAfterReport(frame);
      return false;
    }
    r->type = Eff::String;
    r->text = repeated;
    return true;
  }
  VM_Error(frame, "%s", kTexts[m].executionError);
  return false;
}

// Two number values: the result replaces the left value in place (the common case of a running
// game, decided on the word and the two kinds alone).
inline bool NumberPair(uint32_t word, const uint8_t* sp, const VMFrame* frame) {
  if ((word & 0x00FF0F00u) != ((kVMVariable << 20) | (kVMVariable << 16))) return false;
  if (uint64_t(frame->callRecord - sp) < 32) return false;
  uint32_t kinds[2];
  std::memcpy(&kinds[0], sp + 12, 4);
  std::memcpy(&kinds[1], sp + 28, 4);
  return ((kinds[0] | kinds[1]) & kRValueKindMask) == kKindNumber;
}

template <Member m>
inline uint8_t* NumberFast(uint8_t* sp) {
  double a, b;
  std::memcpy(&b, sp, 8);
  std::memcpy(&a, sp + 16, 8);
  const double r = m == kAdd ? a + b : m == kSub ? a - b : m == kMul ? a * b : a / b;
  sp += 16;
  VM_StoreReal(sp, r);
  return sp;
}

// The texts of the script-runtime modes: the unset operands and the failed conversions.
struct ScriptTexts {
  const char* unsetLeft;
  const char* unsetRight;
  const char* convertLeft;
  const char* convertRight;
};
ScriptTexts ScriptTextsOf(Member m, uint32_t mode) {
  switch (m) {
    case kAdd:
      if (mode == 1)
        return {"could not find variable before '+' operator", "could not find variable after '+' operator",
                "Could not convert left-hand-side of add operator to a number",
                "Could not convert right-hand-side of add operator to a number"};
      return {"could not find variable before '+'", "could not find variable after '+'",
              "Could not convert left-hand-side of add operator to a number # 2",
              "Could not convert right-hand-side of add operator to a number # 2"};
    case kSub:
      return {"could not find variable before '-'", "could not find variable after '-'",
              "Could not convert left-hand-side of subtraction operator to a number",
              "Could not convert right-hand-side of subtraction operator to a number"};
    case kMul:
      return {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
              "Could not convert left-hand-side of '*' operator to a number",
              "Could not convert right-hand-side of '*' operator to a number"};
    case kDiv:
      return {"could not find lhs variable on div", "could not find lhs variable on div",
              "Could not convert left-hand-side of '/' operator to a number",
              "Could not convert right-hand-side of '/' operator to a number"};
    case kMod:
      return {"could not find lhs variable on mod", "could not find lhs variable on mod",
              "Could not convert left-hand-side of '%' operator to a number",
              "Could not convert right-hand-side of '%' operator to a number"};
    case kAnd:
      return {"could not find variable before '&'", "could not find variable after '&'",
              "Could not convert left-hand-side of '&' operator to a number",
              "Could not convert right-hand-side of '&' operator to a number"};
    case kOr:
      return {"could not find variable before '|'", "could not find variable after '|'",
              "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
    case kXor:
      return {"could not find variable before '^'", "could not find variable after '^'",
              "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"};
    case kShl:
      return {"could not find variable before '<<'", "could not find variable after '<<'",
              "Could not convert left-hand-side of '<<' operator to a number",
              "Could not convert right-hand-side of '<<' operator to a number"};
    default:
      return {"could not find variable before '>>'", "could not find variable after '>>'",
              "Could not convert left-hand-side of '>>' operator to a number",
              "Could not convert right-hand-side of '>>' operator to a number"};
  }
}

// A value owned by the handler until it ends.
struct Owned {
  RValue v;
  Owned() { RValue_InitUndefined(&v); }
  ~Owned() { RValue_FreeIfManaged(&v); }
  double Number() const { return RValue_GetKind(&v) == kKindInt64 ? double(v.v64) : v.val; }
};

// One conversion of a script-runtime mode; false when it failed (reported, and the code ends
// should the report return) or a script exception is on its way.
template <class Convert>
bool Converted(Convert convert, Owned* out, const RValue* in, const char* failure, VMFrame* frame) {
  const int32_t status = convert(&out->v, in);
  if (status == kJSFailed) {
    Code_ReportError("%s", failure);
    VM_EndAfterReport(frame);
  }
  return status == kJSDone;
}

// The script-runtime modes (bits 8-11): the conversions of the struct runtime on both operands,
// whatever their types; the result is a value.
uint8_t* ScriptBinary(Member m, uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t mode = (word >> 8) & 0xF;
  const uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
  const uint32_t rightWidth = kVMStackWidth[rightType], leftWidth = kVMStackWidth[leftType];
  if (uint64_t(frame->callRecord - sp) < uint64_t(rightWidth) + leftWidth) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  TakenOperands taken(rightType, sp, leftType, sp + rightWidth);
  sp += rightWidth + leftWidth;
  if (m == kRem) {  // rem has no script-runtime mode (its operands are given up all the same)
    VM_Error(frame, "%s", kTexts[m].executionError);
    return sp;
  }
  const RValue b = VM_ReadTypedValue(rightType, taken.right);
  const RValue a = VM_ReadTypedValue(leftType, taken.left);
  const ScriptTexts t = ScriptTextsOf(m, mode);
  if (RValue_GetKind(&a) == kKindUnset) {
    JS_ThrowReferenceError(t.unsetLeft);
    return sp;
  }
  if (RValue_GetKind(&b) == kKindUnset) {
    JS_ThrowReferenceError(t.unsetRight);
    return sp;
  }
  const auto toNumber = [](RValue* out, const RValue* in) { return JS_ToNumber(out, in, false); };
  Owned x, y, result;
  switch (m) {
    case kAdd:
      if (mode == 1) {
        Owned pa, pb;
        const auto toPrimitive = [](RValue* out, const RValue* in) { return F_JS_ToPrimitive(out, in, kHintNumber); };
        if (!Converted(toPrimitive, &pa, &a, "Could not convert left-hand-side of add operator to a primitive",
                       frame) ||
            !Converted(toPrimitive, &pb, &b, "Could not convert right-hand-side of add operator to a primitive",
                       frame))
          return sp;
        if (RValue_GetKind(&pa.v) == kKindString || RValue_GetKind(&pb.v) == kKindString) {
          const auto toString = [](RValue* out, const RValue* in) { return JS_ToString(out, in); };
          if (!Converted(toString, &x, &pa.v, "could not convert left-hand side of add operator to a string", frame) ||
              !Converted(toString, &y, &pb.v, "could not convert right-hand side of add operator to a string", frame))
            return sp;
          const std::string joined = std::string(RValue_GetStringText(&x.v)) + RValue_GetStringText(&y.v);
          if (!String_CheckLength(int64_t(joined.size()))) {
            VM_EndAfterReport(frame);
            return sp;
          }
          Code_InitString(&result.v, joined.c_str());
          break;
        }
        if (!Converted(toNumber, &x, &pa.v, t.convertLeft, frame) ||
            !Converted(toNumber, &y, &pb.v, t.convertRight, frame))
          return sp;
        RValue_InitReal(&result.v, x.Number() + y.Number());
        break;
      }
      if (!Converted(toNumber, &x, &a, t.convertLeft, frame) || !Converted(toNumber, &y, &b, t.convertRight, frame))
        return sp;
      RValue_InitReal(&result.v, x.Number() + y.Number());
      break;
    case kSub:
    case kMul:
    case kDiv:
    case kMod: {
      if (!Converted(toNumber, &x, &a, t.convertLeft, frame) || !Converted(toNumber, &y, &b, t.convertRight, frame))
        return sp;
      const double p = x.Number(), q = y.Number();
      const double r = m == kSub ? p - q : m == kMul ? p * q : m == kDiv ? p / q : std::fmod(p, q);
      RValue_InitReal(&result.v, r);
      break;
    }
    default: {
      // 32-bit integer operations; shr with bit 15 shifts the unsigned left logically.
      const bool logical = m == kShr && (word & 0x8000) != 0;
      const auto toInt32 = [](RValue* out, const RValue* in) { return JS_ToInt32(out, in); };
      const auto toUint32 = [](RValue* out, const RValue* in) { return JS_ToUint32(out, in); };
      const bool ok = logical ? Converted(toUint32, &x, &a, t.convertLeft, frame) &&
                                    Converted(toUint32, &y, &b, t.convertRight, frame)
                              : Converted(toInt32, &x, &a, t.convertLeft, frame) &&
                                    (m == kShr || m == kShl ? Converted(toUint32, &y, &b, t.convertRight, frame)
                                                            : Converted(toInt32, &y, &b, t.convertRight, frame));
      if (!ok) return sp;
      const int32_t p = int32_t(int64_t(x.Number()));
      const uint32_t up = uint32_t(int64_t(x.Number()));
      const int64_t qi = int64_t(y.Number());
      const uint32_t count = uint32_t(qi) & 31u;
      double r = 0;
      switch (m) {
        case kAnd: r = double(p & int32_t(qi)); break;
        case kOr: r = double(p | int32_t(qi)); break;
        case kXor: r = double(p ^ int32_t(qi)); break;
        case kShl: r = double(int32_t(uint32_t(p) << count)); break;
        default: r = logical ? double(up >> count) : double(p >> count); break;
      }
      RValue_InitReal(&result.v, r);
      break;
    }
  }
  sp -= sizeof(RValue);
  VM_StoreValue(sp, result.v);
  RValue_InitUndefined(&result.v);  // the stack owns it now
  return sp;
}

uint8_t* Binary(Member m, uint32_t word, uint8_t* sp, VMFrame* frame) {
  if ((word & 0x0F00) != 0) return ScriptBinary(m, word, sp, frame);
  const uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
  const uint32_t rightWidth = kVMStackWidth[rightType], leftWidth = kVMStackWidth[leftType];
  if (uint64_t(frame->callRecord - sp) < uint64_t(rightWidth) + leftWidth) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  // Both operands leave the stack now; an error ends the instruction with them gone.
  TakenOperands taken(rightType, sp, leftType, sp + rightWidth);
  sp += rightWidth + leftWidth;
  Operand b = Read(rightType, taken.right, m, false);
  Operand a = Read(leftType, taken.left, m, true);
  const MemberTexts& t = kTexts[m];
  if (b.error != nullptr) {
    VM_Error(frame, "%s%s", t.rightPrefix, b.error);
    return sp;
  }
  if (a.error != nullptr) {
    VM_Error(frame, "%s%s", t.leftPrefix, a.error);
    return sp;
  }
  Result r;
  bool ok;
  if (a.type == Eff::Other || b.type == Eff::Other) {
    VM_Error(frame, "%s", t.executionError);
    return sp;
  }
  if (a.type == Eff::Bool || b.type == Eff::Bool) {
    ok = ComputeBool(m, a, b, frame, &r);
  } else if ((a.type == Eff::String || b.type == Eff::String) && (m == kAdd || m == kMul)) {
    ok = ComputeString(m, a, b, frame, &r);
  } else {
    // Every other member reads a string operand as the number it holds.
    for (Operand* o : {&a, &b}) {
      if (o->type != Eff::String) continue;
      if (!StringToDouble(o)) {
        if (o == &b && b.variable && (m == kDiv || m == kRem))
          VM_Error(frame, "%s :1: Execution Engine - Cannot operate on string type", t.name);
        else
          VM_Error(frame, "%s :: Execution Engine - Cannot operate on string type", t.name);
        return sp;
      }
    }
    if (m >= kAnd) {
      ComputeBitwise(m, a, b, (word & 0x8000) != 0, &r);
      ok = true;
    } else {
      ok = ComputeNumeric(m, a, b, frame, &r);
    }
  }
  if (!ok) return sp;
  const bool variable = rightType == kVMVariable || leftType == kVMVariable;
  if (variable) {
    RValue v;
    switch (r.type) {
      case Eff::Double: RValue_InitReal(&v, r.d); break;
      case Eff::Int32: RValue_InitInt32(&v, r.i); break;
      case Eff::Int64: RValue_InitInt64(&v, r.l); break;
      case Eff::Bool: RValue_InitBool(&v, r.i != 0); break;
      default:
        v.pRefString = r.text;
        v.flags = 0;
        v.kind = kKindString;
        break;
    }
    sp -= sizeof(RValue);
    VM_StoreValue(sp, v);
    return sp;
  }
  switch (r.type) {
    case Eff::Double: sp -= 8; std::memcpy(sp, &r.d, 8); break;
    case Eff::Int32:
    case Eff::Bool: sp -= 4; std::memcpy(sp, &r.i, 4); break;
    case Eff::Int64: sp -= 8; std::memcpy(sp, &r.l, 8); break;
    default: sp -= sizeof(RefString*); std::memcpy(sp, &r.text, sizeof(RefString*)); break;
  }
  return sp;
}

}  // namespace

// The texts are built in one block of the memory manager each, which the new string takes over.
RefString* VM_JoinedString(const char* left, const char* right) {
  const size_t leftLength = std::strlen(left), rightLength = std::strlen(right);
  const int64_t length = int64_t(leftLength) + int64_t(rightLength);
  if (length > kMaxTextLength) return nullptr;
  auto* text = static_cast<char*>(MemoryManager::Alloc(uint64_t(length) + 1, kSource, __LINE__, false));
  if (text == nullptr) return nullptr;  // out of memory, which the memory manager reported
  std::memcpy(text, left, leftLength);
  std::memcpy(text + leftLength, right, rightLength + 1);
  return RefString_Adopt(text, int32_t(length));
}

RefString* VM_RepeatedString(int32_t count, const char* unit) {
  const size_t unitLength = std::strlen(unit);
  const int64_t length = count > 0 ? int64_t(unitLength) * count : 0;
  if (length > kMaxTextLength) return nullptr;
  auto* text = static_cast<char*>(MemoryManager::Alloc(uint64_t(length) + 1, kSource, __LINE__, false));
  if (text == nullptr) return nullptr;  // out of memory, which the memory manager reported
  char* at = text;
  for (int32_t k = 0; k < count && unitLength > 0; ++k, at += unitLength) std::memcpy(at, unit, unitLength);
  *at = 0;
  return RefString_Adopt(text, int32_t(length));
}

uint8_t* DoAdd(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (NumberPair(word, sp, frame)) return NumberFast<kAdd>(sp);
  return Binary(kAdd, word, sp, frame);
}
uint8_t* DoSub(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (NumberPair(word, sp, frame)) return NumberFast<kSub>(sp);
  return Binary(kSub, word, sp, frame);
}
uint8_t* DoMul(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (NumberPair(word, sp, frame)) return NumberFast<kMul>(sp);
  return Binary(kMul, word, sp, frame);
}
uint8_t* DoDiv(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) {
  if (NumberPair(word, sp, frame)) return NumberFast<kDiv>(sp);  // no zero test with doubles
  return Binary(kDiv, word, sp, frame);
}
uint8_t* DoRem(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kRem, word, sp, frame); }
uint8_t* DoMod(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kMod, word, sp, frame); }
uint8_t* DoAnd(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kAnd, word, sp, frame); }
uint8_t* DoOr(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kOr, word, sp, frame); }
uint8_t* DoXor(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kXor, word, sp, frame); }
uint8_t* DoShl(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kShl, word, sp, frame); }
uint8_t* DoShr(uint32_t word, uint8_t* sp, uint8_t*, VMFrame* frame) { return Binary(kShr, word, sp, frame); }
