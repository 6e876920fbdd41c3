// Value_Operators: a switch on the left kind, numeric work inline, strings only where made.
#include "core/Value_Operators.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/TextBuilder.h"
#include "core/Value_Compare.h"

namespace {

// Strips the bits of kind outside the mask, so the switches below and the type numbers in error
// messages see the bare kind.
inline uint32_t Kind(const RValue* v) { return v->kind & kRValueKindMask; }
// Reads the payload directly for the common number case; bools, integers, strings and the rest go
// through RValue_ToReal.
inline double Real(const RValue* v) { return Kind(v) == kKindNumber ? v->val : RValue_ToReal(v); }

// Wrapping integer arithmetic (script integers wrap instead of overflowing).
inline int32_t Wrap32(uint32_t v) { return static_cast<int32_t>(v); }
inline int64_t Wrap64(uint64_t v) { return static_cast<int64_t>(v); }
// Unsigned arithmetic is modulo 2^32, while signed overflow is undefined in C++: 2147483647 + 1
// comes out as -2147483648.
inline int32_t Add32(int32_t a, int32_t b) { return Wrap32(uint32_t(a) + uint32_t(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return Wrap32(uint32_t(a) - uint32_t(b)); }
inline int32_t Mul32(int32_t a, int32_t b) { return Wrap32(uint32_t(a) * uint32_t(b)); }
inline int64_t Add64(int64_t a, int64_t b) { return Wrap64(uint64_t(a) + uint64_t(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return Wrap64(uint64_t(a) - uint64_t(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return Wrap64(uint64_t(a) * uint64_t(b)); }
// Division and remainder of the lowest value by -1 overflow and would trap the processor:
// the quotient wraps to the lowest value and the remainder is 0.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? Wrap32(0u - uint32_t(a)) : a / b; }
// The result takes the sign of the dividend: -7 mod 3 is -1, not 2. As with the divisions, b must
// not be 0; callers test that first.
inline int32_t Mod32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int64_t Div64(int64_t a, int64_t b) { return b == -1 ? Wrap64(0u - uint64_t(a)) : a / b; }
inline int64_t Mod64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// The setters overwrite payload and kind without releasing anything, so a must not hold a counted
// reference at this point. Flags stay as they are.
inline void SetNumber(RValue* a, double d) {
  a->val = d;
  a->kind = kKindNumber;
}
inline void SetInt32(RValue* a, int32_t i) {
  // Clears all 64 bits first, so nothing of a wider former payload stays behind the 32-bit value.
  // The argument i was computed before the call, so it may come from a itself.
  a->v64 = 0;
  a->v32 = i;
  a->kind = kKindInt32;
}
inline void SetInt64(RValue* a, int64_t i) {
  a->v64 = i;
  a->kind = kKindInt64;
}
// A string left operand becomes a number: the string's reference is given up first.
inline void StringBecomesNumber(RValue* a, double d) {
  // Must come before SetNumber, which overwrites the payload that refers to the string. Callers
  // work out d beforehand, as the text may be gone afterwards.
  RValue_FreeIfManaged(a);
  SetNumber(a, d);
}

// Returns true after reporting, so that callers leave the operand unchanged when the report
// returns. Negative zero compares equal to 0.0 and is caught too; a NaN divisor is treated like
// zero.
bool ModByZero(double d) {
  if (d == 0.0 || std::isnan(d)) {
    Code_ReportError("unable to mod by 0");
    return true;
  }
  return false;
}

// A new string value owning a concatenation block taken from the memory manager.
void SetConcatenation(RValue* a, const char* left, const char* right) {
  // Checked before anything is built: a is left as it was.
  if (!String_CheckLength(static_cast<int64_t>(std::strlen(left)) + static_cast<int64_t>(std::strlen(right)))) return;
  // Joined before the old value is released, because left points into the text of a, and so does
  // right for s += s.
  char* joined = String_Concat(left, right);
  auto* record = new RefString;
  record->m_Thing = joined;
  // One reference, held by a; the record takes over the joined block.
  record->m_refCount = 1;
  record->m_Size = joined != nullptr ? static_cast<int32_t>(std::strlen(joined)) : 0;
  // Only now are left and right no longer needed, so the old string can go.
  RValue_FreeIfManaged(a);
  a->pRefString = record;
  a->flags = 0;
  a->kind = kKindString;
}

// Runs op on a result that is already initialized. If op throws, for instance out of an error
// report, the value built so far is released before the exception goes on, since the caller never
// receives it. Calling this on raw storage would release garbage.
template <typename Op>
RValue* MakeNew(RValue* result, Op op) {
  try {
    op();
  } catch (...) {
    RValue_FreeIfManaged(result);
    throw;
  }
  return result;
}

// The global epsilon is read at each call, so a change applies from the next comparison. Ordering
// passes report as true, equality passes false.
int32_t Compare(const RValue* a, const RValue* b, bool report) { return Value_Compare(a, b, g_CompareEpsilon, report); }

RValue NumberValue(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}
RValue Int64Value(int64_t i) {
  RValue v;
  RValue_InitInt64(&v, i);
  return v;
}

}  // namespace

// ---- in place ----

RValue* RValue_AddAssign(RValue* a, const RValue* b) {
  // The left kind picks the rule and the right operand is converted to suit it.
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool:
      // Only the payload changes, so a bool stays a bool: true += true is a bool holding 2.
      a->val = a->val + Real(b);
      break;
    case kKindString:
      // Text joins only with text; there is no implicit conversion of the right operand, and a
      // keeps its string if the report returns.
      if (Kind(b) != kKindString) {
        Code_ReportError("unable to add a number to string");
        break;
      }
      SetConcatenation(a, RValue_GetStringText(a), RValue_GetStringText(b));
      break;
    case kKindInt32:
      // An int64 operand widens the result and a number turns it into a number. Any other right
      // kind is converted to int32, so adding a bool leaves an int32.
      if (Kind(b) == kKindInt64)
        SetInt64(a, Add64(a->v32, b->v64));
      else if (Kind(b) == kKindNumber)
        SetNumber(a, static_cast<double>(a->v32) + b->val);
      else
        SetInt32(a, Add32(a->v32, RValue_ToInt32(b)));
      break;
    case kKindInt64:
      // The sum with a number is done in double, which holds integers exactly only up to 2^53; the
      // other kinds stay in 64-bit integers.
      if (Kind(b) == kKindNumber)
        SetNumber(a, static_cast<double>(a->v64) + b->val);
      else
        SetInt64(a, Add64(a->v64, RValue_ToInt64(b)));
      break;
    default:
      Code_OperatorTypeError("+=", a, b);
  }
  return a;
}

RValue* RValue_SubAssign(RValue* a, const RValue* b) {
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool:
      a->val = a->val - Real(b);
      break;
    case kKindString: {
      // Unlike +=, subtraction converts a string on the left: "7" -= 2 leaves the number 5. The
      // difference is complete before the string is released, which also covers a and b being the
      // same value.
      double d = RValue_ToReal(a) - Real(b);
      StringBecomesNumber(a, d);
      break;
    }
    case kKindInt32:
      if (Kind(b) == kKindNumber)
        SetNumber(a, static_cast<double>(a->v32) - b->val);
      else if (Kind(b) == kKindInt64)
        SetInt64(a, Sub64(a->v32, b->v64));
      else
        SetInt32(a, Sub32(a->v32, RValue_ToInt32(b)));
      break;
    case kKindInt64:
      if (Kind(b) == kKindNumber)
        SetNumber(a, static_cast<double>(a->v64) - b->val);
      else
        SetInt64(a, Sub64(a->v64, RValue_ToInt64(b)));
      break;
    default:
      Code_OperatorTypeError("-=", a, b);
  }
  return a;
}

RValue* RValue_MulAssign(RValue* a, const RValue* b) {
  uint32_t ka = Kind(a);
  // A number times a string repeats the string: 3 * "ab" gives "ababab". The string has to be on
  // the right; on the left it falls to the type error below.
  if (Kind(b) == kKindString && (ka == kKindNumber || ka == kKindInt32 || ka == kKindInt64 || ka == kKindBool)) {
    RValue_RepeatString(a, b);
    return a;
  }
  switch (ka) {
    case kKindNumber:
    case kKindBool:
      a->val = a->val * Real(b);
      break;
    case kKindInt32:
      // Only integer pairs stay integer. An int32 times a bool becomes a number here, whereas +=
      // would keep it int32.
      if (Kind(b) == kKindInt32)
        SetInt32(a, Mul32(a->v32, b->v32));
      else if (Kind(b) == kKindInt64)
        SetInt64(a, Mul64(a->v32, b->v64));
      else
        SetNumber(a, static_cast<double>(a->v32) * Real(b));
      break;
    case kKindInt64:
      if (Kind(b) == kKindInt32)
        SetInt64(a, Mul64(a->v64, b->v32));
      else if (Kind(b) == kKindInt64)
        SetInt64(a, Mul64(a->v64, b->v64));
      else
        SetNumber(a, static_cast<double>(a->v64) * Real(b));
      break;
    default:
      Code_OperatorTypeError("*=", a, b);
  }
  return a;
}

RValue* RValue_DivAssign(RValue* a, const RValue* b) {
  uint32_t kb = Kind(b);
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool:
      if (kb == kKindPtr) {
        Code_OperatorTypeError("/=", a, b);
        break;
      }
      // Real division has no zero check and follows IEEE rules: 1 / 0 is infinity and 0 / 0 is
      // NaN. Only the integer pairs below report a zero divisor.
      a->val = a->val / Real(b);
      break;
    case kKindString: {
      double d = RValue_ToReal(a) / Real(b);
      StringBecomesNumber(a, d);
      break;
    }
    case kKindInt32:
      // Two integers divide as integers, truncating toward zero: 7 / 2 is 3 and -7 / 2 is -3. With
      // a number divisor 2 the same 7 gives 3.5.
      if (kb == kKindInt32) {
        if (b->v32 == 0) {
          Code_ReportError("divide by zero");
          break;
        }
        SetInt32(a, Div32(a->v32, b->v32));
      } else if (kb == kKindInt64) {
        // The zero check has to precede Div64, which guards only against a divisor of -1.
        if (b->v64 == 0) {
          Code_ReportError("divide by zero");
          break;
        }
        SetInt64(a, Div64(a->v32, b->v64));
      } else {
        SetNumber(a, static_cast<double>(a->v32) / Real(b));
      }
      break;
    case kKindInt64:
      if (kb == kKindPtr) {
        Code_OperatorTypeError("/=", a, b);
      } else if (kb == kKindInt32 || kb == kKindInt64) {
        // Widening an int32 divisor lets both integer kinds share one zero check and one 64-bit
        // division.
        int64_t d = kb == kKindInt32 ? b->v32 : b->v64;
        if (d == 0) {
          Code_ReportError("divide by zero");
          break;
        }
        SetInt64(a, Div64(a->v64, d));
      } else {
        SetNumber(a, static_cast<double>(a->v64) / Real(b));
      }
      break;
    default:
      Code_OperatorTypeError("/=", a, b);
  }
  return a;
}

RValue* RValue_ModAssign(RValue* a, const RValue* b) {
  uint32_t kb = Kind(b);
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool: {
      if (kb == kKindPtr) {
        Code_OperatorTypeError("%=", a, b);
        break;
      }
      double d = Real(b);
      // Comes before fmod, which would give NaN for a zero divisor. The magnitude test that
      // follows is written negated so that a NaN dividend still reaches fmod. Example: -7.5 mod 2
      // is -1.5.
      if (ModByZero(d)) break;
      // A dividend smaller in magnitude than the divisor is its own remainder (what fmod gives),
      // without the call.
      if (!(std::fabs(a->val) < std::fabs(d))) a->val = std::fmod(a->val, d);
      break;
    }
    case kKindString: {
      double d = Real(b);
      // Checked while a still holds its string, so a rejected divisor leaves the string in place.
      if (ModByZero(d)) break;
      StringBecomesNumber(a, std::fmod(RValue_ToReal(a), d));
      break;
    }
    case kKindInt32:
      if (kb == kKindPtr) {
        Code_OperatorTypeError("%=", a, b);
      } else if (kb == kKindInt32) {
        if (b->v32 == 0) {
          Code_ReportError("unable to mod by 0");
          break;
        }
        SetInt32(a, Mod32(a->v32, b->v32));
      } else if (kb == kKindInt64) {
        if (b->v64 == 0) {
          Code_ReportError("unable to mod by 0");
          break;
        }
        SetInt64(a, Mod64(a->v32, b->v64));
      } else {
        // The divisor is neither pointer nor integer here, so the remainder is taken in double and
        // a becomes a number: 7 mod 2.5 is 2.
        double d = Real(b);
        if (ModByZero(d)) break;
        SetNumber(a, std::fmod(static_cast<double>(a->v32), d));
      }
      break;
    case kKindInt64:
      if (kb == kKindPtr) {
        Code_OperatorTypeError("%=", a, b);
      } else if (kb == kKindInt32 || kb == kKindInt64) {
        int64_t d = kb == kKindInt32 ? b->v32 : b->v64;
        if (d == 0) {
          Code_ReportError("unable to mod by 0");
          break;
        }
        SetInt64(a, Mod64(a->v64, d));
      } else {
        double d = Real(b);
        if (ModByZero(d)) break;
        SetNumber(a, std::fmod(static_cast<double>(a->v64), d));
      }
      break;
    default:
      Code_OperatorTypeError("%=", a, b);
  }
  return a;
}

RValue* RValue_Increment(RValue* a) {
  switch (Kind(a)) {
    case kKindString:
      // The argument is evaluated before the call, so the text is read before the string is
      // released.
      StringBecomesNumber(a, RValue_ToReal(a) + 1.0);
      break;
    case kKindInt32:
      SetInt32(a, Add32(a->v32, 1));
      break;
    case kKindInt64:
      SetInt64(a, Add64(a->v64, 1));
      break;
    case kKindBool:
    case kKindNumber:
      // Sets the kind as well as the value: incrementing true leaves the number 2, not a bool.
      SetNumber(a, a->val + 1.0);
      break;
    default:
      // There is no right operand, so a stands on both sides of the message.
      Code_OperatorTypeError("++", a, a);
  }
  return a;
}

RValue* RValue_Decrement(RValue* a) {
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool:
      a->val -= 1.0;  // a bool stays bool
      break;
    case kKindString:
      StringBecomesNumber(a, RValue_ToReal(a) - 1.0);
      break;
    case kKindInt32:
      SetInt32(a, Sub32(a->v32, 1));
      break;
    case kKindInt64:
      SetInt64(a, Sub64(a->v64, 1));
      break;
    default:
      Code_OperatorTypeError("--", a, a);
  }
  return a;
}

// Here n counts as an integer: an int32 stays int32 and wraps, while += with a number operand
// would turn it into a number.
RValue* RValue_AddAssignInt(RValue* a, int32_t n) {
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool:
      a->val += n;
      break;
    case kKindString:
      Code_ReportError("unable to add a number to string");
      break;
    case kKindInt32:
      SetInt32(a, Add32(a->v32, n));
      break;
    case kKindInt64:
      SetInt64(a, Add64(a->v64, n));
      break;
    default: {
      // Built only for the message, which needs a value to print as the right side.
      RValue number = NumberValue(n);
      Code_OperatorTypeError("+=", a, &number);
    }
  }
  return a;
}

// The real operand turns integers into numbers even when x is whole: int32 2 plus 1.0 is the
// number 3.
RValue* RValue_AddAssignReal(RValue* a, double x) {
  switch (Kind(a)) {
    case kKindNumber:
    case kKindBool:
      a->val += x;
      break;
    case kKindString:
      Code_ReportError("unable to add a number to string");
      break;
    case kKindInt32:
      SetNumber(a, static_cast<double>(a->v32) + x);
      break;
    case kKindInt64:
      SetNumber(a, static_cast<double>(a->v64) + x);
      break;
    default: {
      RValue number = NumberValue(x);
      Code_OperatorTypeError("+=", a, &number);
    }
  }
  return a;
}

// ---- new values ----

RValue* RValue_AddAny(RValue* result, const RValue* a, const RValue* b) {
  // The result is filled before b is read, so it must be separate storage from b. The left operand
  // is copied and the in-place operator does the rest, which keeps both forms under the same
  // rules.
  RValue_InitCopy(result, a);
  return MakeNew(result, [&] { RValue_AddAssign(result, b); });
}
RValue* RValue_SubAny(RValue* result, const RValue* a, const RValue* b) {
  RValue_InitCopy(result, a);
  return MakeNew(result, [&] { RValue_SubAssign(result, b); });
}
RValue* RValue_MulAny(RValue* result, const RValue* a, const RValue* b) {
  RValue_InitCopy(result, a);
  return MakeNew(result, [&] { RValue_MulAssign(result, b); });
}
RValue* RValue_Div(RValue* result, const RValue* a, const RValue* b) {
  RValue_InitCopy(result, a);
  return MakeNew(result, [&] { RValue_DivAssign(result, b); });
}
RValue* RValue_SubInt(RValue* result, const RValue* a, int32_t n) {
  RValue_InitCopy(result, a);
  // The constant is a number, so int32 5 minus 2 gives the number 3; RValue_AddInt below keeps an
  // int32 instead.
  RValue number = NumberValue(n);
  return MakeNew(result, [&] { RValue_SubAssign(result, &number); });
}
RValue* RValue_DivReal(RValue* result, const RValue* a, double x) {
  RValue_InitCopy(result, a);
  RValue number = NumberValue(x);
  return MakeNew(result, [&] { RValue_DivAssign(result, &number); });
}
RValue* RValue_AddInt(RValue* result, const RValue* a, int32_t n) {
  RValue_InitCopy(result, a);
  return MakeNew(result, [&] { RValue_AddAssignInt(result, n); });
}
RValue* RValue_IntAdd(RValue* result, int32_t n, const RValue* b) {
  // Starts from a number, so adding an int32 or int64 b also gives a number.
  RValue_InitReal(result, n);
  return MakeNew(result, [&] { RValue_AddAssign(result, b); });
}
RValue* RValue_RealMul(RValue* result, double x, const RValue* b) {
  // With a string b the multiplication repeats it, and x serves as the count.
  RValue_InitReal(result, x);
  return MakeNew(result, [&] { RValue_MulAssign(result, b); });
}
RValue* RValue_IntMul(RValue* result, int32_t n, const RValue* b) {
  RValue_InitReal(result, n);
  return MakeNew(result, [&] { RValue_MulAssign(result, b); });
}
RValue* RValue_Reciprocal(RValue* result, const RValue* b) {
  // Starting from a real 1 avoids integer division: the reciprocal of int32 4 is 0.25, and that of
  // int32 0 is infinity without a report.
  RValue_InitReal(result, 1.0);
  return MakeNew(result, [&] { RValue_DivAssign(result, b); });
}

// ---- comparisons ----

bool RValue_EqualAny(const RValue* a, const RValue* b) { return Compare(a, b, false) == 0; }
bool RValue_EqualInt(const RValue* a, int32_t n) {
  RValue c = NumberValue(n);
  return RValue_Equal(a, &c);
}
bool RValue_EqualInt64(const RValue* a, int64_t n) {
  // An int64 constant keeps all its bits; as a number it could be rounded beyond 2^53.
  RValue c = Int64Value(n);
  return RValue_Equal(a, &c);
}
// Any nonzero result counts, including not comparable: undefined against 5 is unequal.
bool RValue_NotEqualAny(const RValue* a, const RValue* b) { return Compare(a, b, false) != 0; }
bool RValue_NotEqualInt(const RValue* a, int32_t n) {
  RValue c = NumberValue(n);
  return RValue_NotEqual(a, &c);
}
bool RValue_NotEqualInt64(const RValue* a, int64_t n) {
  RValue c = Int64Value(n);
  return RValue_NotEqual(a, &c);
}
bool RValue_LessAny(const RValue* a, const RValue* b) {
  int32_t rc = Compare(a, b, true);
  // The not comparable code is -2, so it has to be excluded before the sign test, or undefined
  // would be less than 5.
  return rc != kCompareNotComparable && rc < 0;
}
bool RValue_LessInt(const RValue* a, int32_t n) {
  RValue c = NumberValue(n);
  return RValue_Less(a, &c);
}
bool RValue_LessEqualAny(const RValue* a, const RValue* b) {
  int32_t rc = Compare(a, b, true);
  return rc != kCompareNotComparable && rc <= 0;
}
bool RValue_LessEqualInt(const RValue* a, int32_t n) {
  RValue c = NumberValue(n);
  return RValue_LessEqual(a, &c);
}
// Needs no separate test for the not comparable code, as -2 is not above 0.
bool RValue_GreaterAny(const RValue* a, const RValue* b) { return Compare(a, b, true) > 0; }
bool RValue_GreaterInt(const RValue* a, int32_t n) {
  RValue c = NumberValue(n);
  return RValue_Greater(a, &c);
}
// Not simply the opposite of less: for undefined against 5 both are false.
bool RValue_GreaterEqualAny(const RValue* a, const RValue* b) {
  int32_t rc = Compare(a, b, true);
  return rc != kCompareNotComparable && rc >= 0;
}
bool RValue_GreaterEqualInt(const RValue* a, int32_t n) {
  RValue c = NumberValue(n);
  return RValue_GreaterEqual(a, &c);
}
bool RValue_GreaterEqualSix(const RValue* a) {
  RValue six = Int64Value(6);
  return RValue_GreaterEqual(a, &six);
}
bool RValue_LessThanSix(const RValue* a) {
  RValue six = Int64Value(6);
  return RValue_Less(a, &six);
}

// ---- strings and errors ----

void RValue_RepeatString(RValue* a, const RValue* b) {
  // The count is taken before a is replaced. Zero or a negative count skips both the length check
  // and the loop and leaves an empty string.
  int32_t n = RValue_ToInt32(a);
  const char* piece = RValue_GetStringText(b);
  size_t pieceLength = std::strlen(piece);
  // Checked before anything is built: a is left as it was.
  if (n > 0 && !String_CheckLength(static_cast<int64_t>(pieceLength) * n)) return;
  std::string text;
  if (n > 0 && pieceLength > 0) {
    text.reserve(pieceLength * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) text.append(piece, pieceLength);
  }
  // The text is complete in its own buffer before a changes.
  Code_SetString(a, text.c_str());
}

// Both operands are turned into text first and reported afterwards, so the buffer used for
// printing is already freed if the report throws.
void Code_OperatorTypeError(const char* op, const RValue* a, const RValue* b) {
  std::string left, right;
  {
    TextBuilder builder;
    // Frees the builder's buffer on leaving the block, also when AppendValue throws.
    struct Release {
      TextBuilder* b;
      ~Release() { b->Free(); }
    } release{&builder};
    builder.AppendValue(a);
    left = builder.Text();
    // Rewinds the buffer for the second operand, after the first text was copied out; otherwise
    // the right text would follow the left. The terminator is reset too, and data can still be
    // null if nothing was allocated.
    builder.length = 0;
    if (builder.data != nullptr) builder.data[0] = 0;
    builder.AppendValue(b);
    right = builder.Text();
  }
  Code_ReportError("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, left.c_str(), static_cast<int>(Kind(a)),
                   right.c_str(), static_cast<int>(Kind(b)));
}
