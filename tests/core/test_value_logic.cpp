// Negation, nots, bitwise operators, shifts and integer division: result kinds by operand widths,
// the integer edge cases and the errors with the side they name.
#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Value_Logic.h"
#include "error_fixture.h"
#include "value_helpers.h"

using namespace testing_core;

namespace {

// Checks the bitwise, shift, integer division and unary routines, mostly through tables whose rows
// hold the operands and the expected value or message. Same requires both kind and payload to
// match. Each binary row runs the routine that writes a new value and, where the row names one,
// the in-place form, and both must give the same result. Further tests cover string operands, the
// error texts and the state left behind when errors are suppressed.
class ValueLogicTest : public ErrorTest {};

using BinaryRoutine = RValue* (*)(RValue*, const RValue*, const RValue*);
using AssignRoutine = RValue* (*)(RValue*, const RValue*);

// Compares kind and payload (the number for numbers and bools, the integer otherwise).
::testing::AssertionResult Same(const RValue& got, const RValue& want) {
  // The kind decides which payload field is meaningful, so it has to match before a payload is
  // read.
  if (RValue_GetKind(&got) != RValue_GetKind(&want))
    return ::testing::AssertionFailure() << "kind " << RValue_GetKind(&got) << ", want " << RValue_GetKind(&want);
  const uint32_t k = RValue_GetKind(&want);
  const bool real = k == kKindNumber || k == kKindBool;
  // NaN never equals itself, so two NaN payloads are matched explicitly. An int32 is compared
  // through v64, so the whole 64-bit field must agree and not just v32.
  if (real ? !(got.val == want.val || (std::isnan(got.val) && std::isnan(want.val))) : got.v64 != want.v64)
    return ::testing::AssertionFailure() << "payload " << (real ? got.val : static_cast<double>(got.v64)) << ", want "
                                         << (real ? want.val : static_cast<double>(want.v64));
  return ::testing::AssertionSuccess();
}

struct BinaryCase {
  const char* name;
  BinaryRoutine make;
  AssignRoutine assign;  // the in-place form, or null
  RValue a, b, want;
};

// Some rows traced: 6.9 & 3.2 becomes 6 & 3, which is 2. An int32 count of 33 is taken modulo 32,
// so 1 << 33 gives 2. With a number as the count, 1 << 31 is still done in 32 bits and lands on
// the sign bit, giving -2147483648.
TEST_F(ValueLogicTest, BinaryResultsByOperandWidths) {
  // In the bitwise and shift rows a number or bool operand makes the result a number; otherwise an
  // int64 operand makes it an int64. Integer division breaks this symmetry: number div int64 gives
  // an int64, while int64 div number gives a number.
  const std::vector<BinaryCase> cases = {
      {"number & number truncates", RValue_And, RValue_AndAssign, Num(6.9), Num(3.2), Num(2)},
      {"int32 & int32", RValue_And, RValue_AndAssign, I32(12), I32(10), I32(8)},
      {"int32 & int64", RValue_And, RValue_AndAssign, I32(-1), I64(0x100000000LL), I64(0x100000000LL)},
      {"int64 & number", RValue_And, RValue_AndAssign, I64(7), Num(5), Num(5)},
      {"bool counts as number", RValue_And, RValue_AndAssign, Bool(true), I32(3), Num(1)},
      {"number | int32", RValue_Or, RValue_OrAssign, Num(-1), I32(0), Num(-1)},
      {"int32 | int32", RValue_Or, RValue_OrAssign, I32(12), I32(3), I32(15)},
      {"int32 ^ int32", RValue_Xor, RValue_XorAssign, I32(5), I32(3), I32(6)},
      {"number ^ int64", RValue_Xor, RValue_XorAssign, Num(5), I64(1), Num(4)},
      {"int32 << int32 counts modulo 32", RValue_Shl, RValue_ShlAssign, I32(1), I32(33), I32(2)},
      {"int32 << number shifts 32 bits", RValue_Shl, RValue_ShlAssign, I32(1), Num(31), Num(-2147483648.0)},
      {"int32 << int64 shifts 64 bits", RValue_Shl, RValue_ShlAssign, I32(1), I64(40), I64(1LL << 40)},
      {"number << number", RValue_Shl, RValue_ShlAssign, Num(1), Num(40), Num(1099511627776.0)},
      {"int64 << int32 counts modulo 64", RValue_Shl, RValue_ShlAssign, I64(1), I32(65), I64(2)},
      {"int32 >> int32 is arithmetic", RValue_Shr, RValue_ShrAssign, I32(-8), I32(1), I32(-4)},
      {"number >> keeps the sign", RValue_Shr, RValue_ShrAssign, Num(-8), Num(1), Num(-4)},
      {"int64 >> int64", RValue_Shr, RValue_ShrAssign, I64(-1024), I64(3), I64(-128)},
      {"number div number", RValue_IntDiv, nullptr, Num(7.9), Num(2.0), Num(3)},
      {"int32 div int32 truncates", RValue_IntDiv, nullptr, I32(-7), I32(2), I32(-3)},
      {"int32 div number divides in 32 bits", RValue_IntDiv, nullptr, I32(7), Num(2.5), Num(3)},
      {"number div int64 gives int64", RValue_IntDiv, nullptr, Num(9.5), I64(2), I64(4)},
      {"int64 div number gives a number", RValue_IntDiv, nullptr, I64(9), Num(2.0), Num(4)},
      {"int64 div int32", RValue_IntDiv, nullptr, I64(9), I32(-2), I64(-4)},
      {"lowest int32 div -1 wraps", RValue_IntDiv, nullptr, I32(INT32_MIN), I32(-1), I32(INT32_MIN)},
      {"lowest int64 div -1 wraps", RValue_IntDiv, nullptr, I64(INT64_MIN), I64(-1), I64(INT64_MIN)},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Owned made;
    c.make(&made.v, &c.a, &c.b);
    EXPECT_TRUE(Same(made.v, c.want));
    if (c.assign != nullptr) {
      // The in-place form overwrites its left operand, so it works on a copy and the row stays
      // intact.
      RValue left = c.a;
      // A nonzero pattern shows whether the in-place form touches the flags word.
      left.flags = 0x5;
      c.assign(&left, &c.b);
      EXPECT_TRUE(Same(left, c.want));
      EXPECT_EQ(left.flags, 0x5u) << "the flags word stays";
    }
  }
}

TEST_F(ValueLogicTest, StringOperandsAreParsedAsNumbers) {
  Owned six("6"), three("3");
  Owned r;
  RValue_And(&r.v, &six.v, &three.v);
  EXPECT_TRUE(Same(r.v, Num(2)));
  // In place, the left string becomes the number and gives up its reference.
  Owned left("12");
  RefString* record = left.v.pRefString;
  // The extra reference keeps the record alive after left gives up its own, so the count can still
  // be read. It goes from 2 to 1, and the last reference is released below.
  record->AddRef();
  RValue four = I32(4);
  RValue_OrAssign(&left.v, &four);
  EXPECT_TRUE(Same(left.v, Num(12)));
  EXPECT_EQ(record->m_refCount, 1);
  RefString::Release(record);
}

struct ErrorCase {
  const char* name;
  BinaryRoutine make;
  RValue a, b;
  const char* message;
};

// In these messages :2: names the left operand and :1: the right one, while a bad shift count and
// a zero divisor name no side. A divisor of 0.5 is truncated to 0 and so counts as a division by
// zero. Integer division reports under the name DoRem.
TEST_F(ValueLogicTest, ErrorsNameTheOperatorAndTheSide) {
  Owned x("x");
  const std::vector<ErrorCase> cases = {
      {"array on the left", RValue_And, OfKind(kKindArray), Num(1), "DoAnd :2: illegal array use"},
      {"undefined on the right", RValue_And, Num(1), Undef(), "DoAnd :1: undefined value"},
      {"pointer", RValue_Or, OfKind(kKindPtr), Num(1), "DoOr :2: illegal pointer use"},
      {"struct", RValue_Xor, Num(1), OfKind(kKindStruct), "DoXor :1: Malformed variable"},
      {"shift count", RValue_Shl, Num(1), Undef(), "DoShl :: undefined value"},
      {"shift right", RValue_Shr, Unset(), Num(1), "DoShr :2: Malformed variable"},
      {"unparsable string", RValue_And, x.v, Num(1), "unable to convert string \"x\" to float"},
      {"double divisor below 1", RValue_IntDiv, Num(7.5), Num(0.5), "DoRem :: Divide by zero"},
      {"int32 divisor 0", RValue_IntDiv, I32(7), I32(0), "DoRem :: Divide by zero"},
      {"int64 divisor 0", RValue_IntDiv, I32(7), I64(0), "DoRem :: Divide by zero"},
      {"integer division of undefined", RValue_IntDiv, Undef(), Num(1), "DoRem :2: undefined value"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    RValue result;
    EXPECT_EQ(ErrorOf([&] { c.make(&result, &c.a, &c.b); }), c.message);
  }
}

TEST_F(ValueLogicTest, AfterASuppressedErrorTheResultIsUndefinedAndTheLeftUnchanged) {
  // Suppressed reports let the routines return, which makes the values they leave behind visible.
  g_bErrorsSuppressed = true;
  RValue arr = OfKind(kKindArray), one = Num(1), zero = I32(0);
  Owned r;
  RValue_Xor(&r.v, &one, &arr);
  EXPECT_EQ(RValue_GetKind(&r.v), kKindUndefined);
  RValue seven = I32(7);
  RValue_IntDiv(&r.v, &seven, &zero);
  EXPECT_EQ(RValue_GetKind(&r.v), kKindUndefined);
  RValue left = I32(9);
  // The in-place form must not write to the left operand before both operands have been accepted.
  RValue_ShlAssign(&left, &arr);
  EXPECT_TRUE(Same(left, I32(9)));
}

// Builds a bool whose payload is neither 0 nor 1, as negating true gives: the kind stays bool and
// the payload becomes -1.
RValue BoolPayload(double d) {
  RValue v = Bool(false);
  v.val = d;
  return v;
}

struct UnaryCase {
  const char* name;
  RValue* (*routine)(RValue*, const RValue*);
  RValue a, want;
};

TEST_F(ValueLogicTest, UnaryOperators) {
  Owned text("2.5"), five("5");
  const std::vector<UnaryCase> cases = {
      {"-number", RValue_Neg, Num(2), Num(-2)},
      {"-bool keeps the kind", RValue_Neg, Bool(true), BoolPayload(-1.0)},
      {"-int32 wraps", RValue_Neg, I32(INT32_MIN), I32(INT32_MIN)},
      {"-int64", RValue_Neg, I64(5), I64(-5)},
      {"-string", RValue_Neg, text.v, Num(-2.5)},
      {"~number truncates", RValue_BitNot, Num(5.7), Num(-6)},
      {"~int32", RValue_BitNot, I32(0), I32(-1)},
      {"~int64", RValue_BitNot, I64(-1), I64(0)},
      {"~string", RValue_BitNot, five.v, Num(-6)},
      {"!0", RValue_LogicalNot, Num(0), Bool(true)},
      {"!0.6", RValue_LogicalNot, Num(0.6), Bool(false)},
      {"!undefined", RValue_LogicalNot, Undef(), Bool(true)},
      {"!int32", RValue_LogicalNot, I32(3), Bool(false)},
  };
  for (const UnaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Owned r;
    c.routine(&r.v, &c.a);
    EXPECT_TRUE(Same(r.v, c.want));
  }
  RValue result;
  EXPECT_EQ(ErrorOf([&] { RValue a = OfKind(kKindArray); RValue_Neg(&result, &a); }), "DoNeg :1: illegal array use");
  EXPECT_EQ(ErrorOf([&] { RValue u = Undef(); RValue_Neg(&result, &u); }), "DoNeg :1: undefined value");
  // The bitwise not names no side, and it calls an undefined operand malformed where the negation
  // calls it undefined.
  EXPECT_EQ(ErrorOf([&] { RValue a = OfKind(kKindArray); RValue_BitNot(&result, &a); }), "DoNot :: illegal array use");
  EXPECT_EQ(ErrorOf([&] { RValue u = Undef(); RValue_BitNot(&result, &u); }), "DoNot :: Malformed variable");
  EXPECT_EQ(ErrorOf([&] { Owned y("y"); RValue_Neg(&result, &y.v); }), "unable to convert string \"y\" to float");
}

}  // namespace
