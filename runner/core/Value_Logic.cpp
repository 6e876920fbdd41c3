// Value_Logic: each operand is reduced to a double, int32 or int64 first; the operator then
// works on the pair of widths and writes a number, int32 or int64 value.
#include "core/Value_Logic.h"

#include <cmath>

#include "core/Code_Error.h"

namespace {

enum class Width : uint8_t { Double, Int32, Int64 };

// An operand or result reduced to one of the three numeric widths.
struct Numeric {
  Width width = Width::Double;
  double d = 0.0;
  int32_t i = 0;
  int64_t l = 0;

  static Numeric Real(double x) { return Numeric{Width::Double, x, 0, 0}; }
  static Numeric Int32(int32_t x) { return Numeric{Width::Int32, 0.0, x, 0}; }
  static Numeric Int64(int64_t x) { return Numeric{Width::Int64, 0.0, 0, x}; }
  // The operand as a 64-bit integer: a double truncated toward zero, an int32 sign-extended.
  int64_t AsInt64() const {
    switch (width) {
      case Width::Double:
        return Real_TruncToInt64(d);
      case Width::Int32:
        return i;
      case Width::Int64:
        break;
    }
    return l;
  }
};

// The names the errors carry: the operator and its two sides.
struct OperatorName {
  const char* name;   // "DoAnd"
  const char* right;  // prefix of errors of the right operand
  const char* left;   // prefix of errors of the left operand
};
constexpr OperatorName kAnd = {"DoAnd", "DoAnd :1: ", "DoAnd :2: "};
constexpr OperatorName kOr = {"DoOr", "DoOr :1: ", "DoOr :2: "};
constexpr OperatorName kXor = {"DoXor", "DoXor :1: ", "DoXor :2: "};
constexpr OperatorName kShl = {"DoShl", "DoShl :: ", "DoShl :2: "};
constexpr OperatorName kShr = {"DoShr", "DoShr :1: ", "DoShr :2: "};
constexpr OperatorName kIntDiv = {"DoRem", "DoRem :1: ", "DoRem :2: "};
constexpr OperatorName kNeg = {"DoNeg", "DoNeg :1: ", "DoNeg :1: "};

inline int32_t Wrap32(uint32_t v) { return static_cast<int32_t>(v); }
inline int64_t Wrap64(uint64_t v) { return static_cast<int64_t>(v); }
// The lowest value divided by -1 overflows and would trap the processor: the quotient wraps.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? Wrap32(0u - uint32_t(a)) : a / b; }
inline int64_t Div64(int64_t a, int64_t b) { return b == -1 ? Wrap64(0u - uint64_t(a)) : a / b; }

// A string's text as a number; a failure is reported as the operator's string error.
bool ParseString(const RValue* v, const char* name, double* out) {
  const char* text = RValue_GetStringText(v);
  if (String_ParseNumber(text, out)) return true;
  Code_ReportError("unable to convert string \"%s\" to float", text);
  Code_ReportError("%s :: Execution Engine - Cannot operate on string type", name);
  return false;
}

// Reduces an operand to its width; false after reporting an operand that has none.
bool ReadOperand(const RValue* v, const char* name, const char* prefix, Numeric* out) {
  switch (RValue_GetKind(v)) {
    case kKindNumber:
    case kKindBool:
      *out = Numeric::Real(v->val);
      return true;
    case kKindInt32:
      *out = Numeric::Int32(v->v32);
      return true;
    case kKindInt64:
      *out = Numeric::Int64(v->v64);
      return true;
    case kKindString: {
      double d = 0.0;
      if (!ParseString(v, name, &d)) return false;
      *out = Numeric::Real(d);
      return true;
    }
    case kKindArray:
      Code_ReportError("%sillegal array use", prefix);
      return false;
    case kKindPtr:
      Code_ReportError("%sillegal pointer use", prefix);
      return false;
    case kKindUndefined:
      Code_ReportError("%sundefined value", prefix);
      return false;
    default:
      Code_ReportError("%sMalformed variable", prefix);
      return false;
  }
}

bool ReadPair(const RValue* a, const RValue* b, const OperatorName& op, Numeric* left, Numeric* right) {
  return ReadOperand(b, op.name, op.right, right) && ReadOperand(a, op.name, op.left, left);
}

bool AnyDouble(const Numeric& a, const Numeric& b) { return a.width == Width::Double || b.width == Width::Double; }
bool AnyInt64(const Numeric& a, const Numeric& b) { return a.width == Width::Int64 || b.width == Width::Int64; }

enum class Bitwise : uint8_t { And, Or, Xor };

int64_t ApplyBitwise(Bitwise op, int64_t a, int64_t b) {
  switch (op) {
    case Bitwise::And:
      return a & b;
    case Bitwise::Or:
      return a | b;
    case Bitwise::Xor:
      break;
  }
  return a ^ b;
}

// A double operand is truncated to 64 bits and the result converted back; integers keep their width.
Numeric BitwisePair(Bitwise op, const Numeric& a, const Numeric& b) {
  if (AnyDouble(a, b)) return Numeric::Real(static_cast<double>(ApplyBitwise(op, a.AsInt64(), b.AsInt64())));
  if (AnyInt64(a, b)) return Numeric::Int64(ApplyBitwise(op, a.AsInt64(), b.AsInt64()));
  return Numeric::Int32(static_cast<int32_t>(ApplyBitwise(op, a.i, b.i)));
}

// An int32 shifted by an int32 or double count shifts 32 bits (count modulo 32); everything else
// shifts 64 bits (count modulo 64). Right shifts are arithmetic, and a number result keeps the sign
// of the shifted integer (reading it unsigned would turn -8 >> 1 into 2^64 - 4).
Numeric ShiftPair(bool left, const Numeric& a, const Numeric& b) {
  if (a.width == Width::Int32 && b.width != Width::Int64) {
    const uint32_t count = static_cast<uint32_t>(b.AsInt64()) & 31u;
    const int32_t r = left ? Wrap32(static_cast<uint32_t>(a.i) << count) : (a.i >> count);
    return b.width == Width::Double ? Numeric::Real(r) : Numeric::Int32(r);
  }
  const uint64_t count = static_cast<uint64_t>(b.AsInt64()) & 63u;
  const int64_t x = a.AsInt64();
  const int64_t r = left ? Wrap64(static_cast<uint64_t>(x) << count) : (x >> count);
  return AnyDouble(a, b) ? Numeric::Real(static_cast<double>(r)) : Numeric::Int64(r);
}

// The integer quotient of the truncated operands. An int32 divided by a double divides in 32 bits;
// a double divisor counts as zero when its magnitude is below 1.
bool IntDivPair(const Numeric& a, const Numeric& b, Numeric* out) {
  const bool zero = b.width == Width::Double ? Real_TruncToInt32(std::fabs(b.d)) == 0 : b.AsInt64() == 0;
  if (zero) {
    Code_ReportError("DoRem :: Divide by zero");
    return false;
  }
  if (a.width == Width::Int32 && b.width == Width::Double) {
    *out = Numeric::Real(Div32(a.i, Real_TruncToInt32(b.d)));
  } else if (a.width == Width::Int32 && b.width == Width::Int32) {
    *out = Numeric::Int32(Div32(a.i, b.i));
  } else {
    const int64_t q = Div64(a.AsInt64(), b.AsInt64());
    // A double left operand makes a number unless the divisor is int64; an int64 makes int64.
    const bool number = (a.width == Width::Double && b.width != Width::Int64) ||
                        (a.width == Width::Int64 && b.width == Width::Double);
    *out = number ? Numeric::Real(static_cast<double>(q)) : Numeric::Int64(q);
  }
  return true;
}

// Writes a result into raw storage.
void Store(RValue* result, const Numeric& n) {
  switch (n.width) {
    case Width::Double:
      RValue_InitReal(result, n.d);
      return;
    case Width::Int32:
      RValue_InitInt32(result, n.i);
      return;
    case Width::Int64:
      RValue_InitInt64(result, n.l);
      return;
  }
}

enum class Binary : uint8_t { And, Or, Xor, Shl, Shr, IntDiv };

const OperatorName& NameOf(Binary op) {
  switch (op) {
    case Binary::And:
      return kAnd;
    case Binary::Or:
      return kOr;
    case Binary::Xor:
      return kXor;
    case Binary::Shl:
      return kShl;
    case Binary::Shr:
      return kShr;
    case Binary::IntDiv:
      break;
  }
  return kIntDiv;
}

bool Compute(Binary op, const RValue* a, const RValue* b, Numeric* out) {
  Numeric left, right;
  if (!ReadPair(a, b, NameOf(op), &left, &right)) return false;
  switch (op) {
    case Binary::And:
      *out = BitwisePair(Bitwise::And, left, right);
      return true;
    case Binary::Or:
      *out = BitwisePair(Bitwise::Or, left, right);
      return true;
    case Binary::Xor:
      *out = BitwisePair(Bitwise::Xor, left, right);
      return true;
    case Binary::Shl:
    case Binary::Shr:
      *out = ShiftPair(op == Binary::Shl, left, right);
      return true;
    case Binary::IntDiv:
      break;
  }
  return IntDivPair(left, right, out);
}

RValue* MakeNew(Binary op, RValue* result, const RValue* a, const RValue* b) {
  Numeric n;
  if (Compute(op, a, b, &n))
    Store(result, n);
  else
    RValue_InitUndefined(result);
  return result;
}

// The result replaces the left value only once it is complete.
RValue* InPlace(Binary op, RValue* a, const RValue* b) {
  Numeric n;
  if (!Compute(op, a, b, &n)) return a;
  const uint32_t flags = a->flags;
  RValue_FreeIfManaged(a);
  Store(a, n);
  a->flags = flags;
  return a;
}

}  // namespace

RValue* RValue_Neg(RValue* result, const RValue* a) {
  RValue_InitUndefined(result);
  switch (RValue_GetKind(a)) {
    case kKindNumber:
    case kKindBool:  // the sign flips and the kind stays: -true is a bool holding -1
      result->val = -a->val;
      result->kind = a->kind & kRValueKindMask;
      break;
    case kKindInt32:
      RValue_InitInt32(result, Wrap32(0u - static_cast<uint32_t>(a->v32)));
      break;
    case kKindInt64:
      RValue_InitInt64(result, Wrap64(0u - static_cast<uint64_t>(a->v64)));
      break;
    default: {
      Numeric n;
      if (ReadOperand(a, kNeg.name, kNeg.right, &n)) RValue_InitReal(result, -n.d);  // only strings reach here
    }
  }
  return result;
}

RValue* RValue_BitNot(RValue* result, const RValue* a) {
  RValue_InitUndefined(result);
  switch (RValue_GetKind(a)) {
    case kKindNumber:
    case kKindBool:
      result->val = static_cast<double>(~Real_TruncToInt64(a->val));
      result->kind = a->kind & kRValueKindMask;
      break;
    case kKindInt32:
      RValue_InitInt32(result, ~a->v32);
      break;
    case kKindInt64:
      RValue_InitInt64(result, ~a->v64);
      break;
    case kKindString: {
      double d = 0.0;
      if (ParseString(a, "DoNot", &d)) RValue_InitReal(result, static_cast<double>(~Real_TruncToInt64(d)));
      break;
    }
    case kKindArray:
      Code_ReportError("DoNot :: illegal array use");
      break;
    default:
      Code_ReportError("DoNot :: Malformed variable");
  }
  return result;
}

RValue* RValue_LogicalNot(RValue* result, const RValue* a) {
  // The same truth test as every condition of compiled code.
  const bool truth = RValue_ToBool(a);
  RValue_InitBool(result, !truth);
  return result;
}

RValue* RValue_And(RValue* result, const RValue* a, const RValue* b) { return MakeNew(Binary::And, result, a, b); }
RValue* RValue_Or(RValue* result, const RValue* a, const RValue* b) { return MakeNew(Binary::Or, result, a, b); }
RValue* RValue_Xor(RValue* result, const RValue* a, const RValue* b) { return MakeNew(Binary::Xor, result, a, b); }
RValue* RValue_Shl(RValue* result, const RValue* a, const RValue* b) { return MakeNew(Binary::Shl, result, a, b); }
RValue* RValue_Shr(RValue* result, const RValue* a, const RValue* b) { return MakeNew(Binary::Shr, result, a, b); }
RValue* RValue_IntDiv(RValue* result, const RValue* a, const RValue* b) {
  return MakeNew(Binary::IntDiv, result, a, b);
}

RValue* RValue_AndAssign(RValue* a, const RValue* b) { return InPlace(Binary::And, a, b); }
RValue* RValue_OrAssign(RValue* a, const RValue* b) { return InPlace(Binary::Or, a, b); }
RValue* RValue_XorAssign(RValue* a, const RValue* b) { return InPlace(Binary::Xor, a, b); }
RValue* RValue_ShlAssign(RValue* a, const RValue* b) { return InPlace(Binary::Shl, a, b); }
RValue* RValue_ShrAssign(RValue* a, const RValue* b) { return InPlace(Binary::Shr, a, b); }
