// Value comparison: the edge cases of each pair of kinds.
#include <cmath>
#include <limits>
#include <string>

#include "core/Value_Compare.h"
#include "error_fixture.h"
#include "value_helpers.h"

using namespace testing_core;

namespace {

// Checks the code Value_Compare returns for pairs of values of many kinds: 0 for equal, -1 for a
// smaller left side, 1 for a greater left side or for values that merely differ. Undefined against
// a number or a struct has a code of its own. Cmp passes the global epsilon and keeps report off,
// so a failed conversion comes back quietly as 1; tests that want the error text pass true and
// catch it with ErrorOf. Unset values raise even with report off.
class ValueCompareTest : public ErrorTest {
 protected:
  int32_t Cmp(const RValue& a, const RValue& b, bool report = false) { return Value_Compare(&a, &b, g_CompareEpsilon, report); }
};

TEST_F(ValueCompareTest, NumbersWithinEpsilon) {
  EXPECT_EQ(g_CompareEpsilon, 0.00001);
  // 0.1 + 0.2 is 0.30000000000000004 in a double, so only the epsilon makes this pair equal; the
  // gap of 0.0001 on the next line is ten times the epsilon.
  EXPECT_EQ(Cmp(Num(0.1 + 0.2), Num(0.3)), 0);
  EXPECT_EQ(Cmp(Num(1), Num(1.0001)), -1);
  EXPECT_EQ(Cmp(Num(2), Num(1)), 1);
  RValue one = Num(1), oneAndHalf = Num(1.5);
  EXPECT_EQ(Value_Compare(&one, &oneAndHalf, 1.0, false), 0);  // the caller's epsilon
  EXPECT_EQ(Cmp(Bool(true), Num(1)), 0);
  EXPECT_EQ(Cmp(Bool(false), Bool(true)), -1);
}

TEST_F(ValueCompareTest, NanAndInfinities) {
  double nan = std::nan(""), inf = INFINITY;
  EXPECT_EQ(Cmp(Num(nan), Num(nan)), 1);
  EXPECT_EQ(Cmp(Num(nan), Num(1)), 1);
  // Infinity minus infinity is NaN, so equal infinities cannot be recognised from their difference
  // alone.
  EXPECT_EQ(Cmp(Num(inf), Num(inf)), 0);
  EXPECT_EQ(Cmp(Num(-inf), Num(-inf)), 0);
  EXPECT_EQ(Cmp(Num(inf), Num(-inf)), 1);
  EXPECT_EQ(Cmp(Num(-inf), Num(inf)), -1);
}

// At an epsilon of 0 a NaN difference once read as equal, against numbers and against strings.
TEST_F(ValueCompareTest, NanIsNeverEqualAtAnyEpsilon) {
  const double nan = std::nan(""), inf = INFINITY;
  Owned five("5"), nanText("nan"), infText("inf");
  struct Case {
    const char* name;
    RValue a, b;
    int32_t want;
  } cases[] = {
      {"NaN, number", Num(nan), Num(1), 1},       {"number, NaN", Num(1), Num(nan), 1},
      {"NaN, NaN", Num(nan), Num(nan), 1},        {"NaN, bool", Num(nan), Bool(false), 1},
      {"NaN, string", Num(nan), five.v, 1},       {"string, NaN", five.v, Num(nan), 1},
      {"number, NaN text", Num(1), nanText.v, 1}, {"infinity, infinite text", Num(inf), infText.v, 0},
      {"infinite text, -infinity", infText.v, Num(-inf), 1},
  };
  // Every ordered comparison with NaN is false, so checking a difference against the epsilon in
  // one direction only can let NaN through; an epsilon of 0 is run beside the usual one for that
  // reason.
  for (double epsilon : {0.0, 0.00001}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(epsilon));
      EXPECT_EQ(Value_Compare(&c.a, &c.b, epsilon, false), c.want);
    }
  }
}

TEST_F(ValueCompareTest, IntegersAndMixedWidths) {
  // 16777217 is 2^24 + 1, which a float rounds to 16777216. Against an int32 the two are therefore
  // equal, while against an int64 the double keeps the difference of 1.
  EXPECT_EQ(Cmp(Num(16777217), I32(16777216)), 0);  // single precision
  EXPECT_EQ(Cmp(I32(16777216), Num(16777217)), 0);
  EXPECT_EQ(Cmp(Num(16777217), I64(16777216)), 1);  // double precision
  EXPECT_EQ(Cmp(I64(5), Num(5.000001)), 0);
  EXPECT_EQ(Cmp(I32(3), I32(4)), -1);
  // A 32-bit subtraction would wrap to 1 here and reverse the order.
  EXPECT_EQ(Cmp(I32(INT32_MIN), I32(INT32_MAX)), -1);  // no overflow at the ends
  EXPECT_EQ(Cmp(I32(-1), I64(INT64_MAX)), -1);
  EXPECT_EQ(Cmp(I64(INT64_MIN), I64(INT64_MAX)), -1);
  EXPECT_EQ(Cmp(I64(7), I32(7)), 0);
  EXPECT_EQ(Cmp(Bool(true), I32(1)), 0);
  EXPECT_EQ(Cmp(I32(2), Bool(true)), 1);
  EXPECT_EQ(Cmp(Bool(true), I64(0)), 1);
  EXPECT_EQ(Cmp(I64(0), Bool(true)), -1);
  EXPECT_EQ(Cmp(Ref(3), Ref(3)), 0);
  EXPECT_EQ(Cmp(Ref(2), Ref(3)), -1);
  EXPECT_EQ(Cmp(Ref(4), Num(4)), 0);
  EXPECT_EQ(Cmp(I32(4), Ref(4)), 1);  // no rule: different
  EXPECT_EQ(Cmp(Ref(4), I32(4)), 1);
}

TEST_F(ValueCompareTest, Strings) {
  Owned a("abc"), b("abd"), hi("\xff"), empty(""), five("5.000001"), word("abc"), t("true"), i("12");
  // A string value with a null payload equals the empty string, yet differs from "abc" with 1 in
  // both orders.
  RValue none = OfKind(kKindString, 0);
  EXPECT_EQ(Cmp(a.v, b.v), -1);
  EXPECT_EQ(Cmp(b.v, a.v), 1);
  EXPECT_EQ(Cmp(a.v, word.v), 0);
  EXPECT_EQ(Cmp(hi.v, a.v), 1);  // unsigned bytes
  EXPECT_EQ(Cmp(none, empty.v), 0);
  EXPECT_EQ(Cmp(none, a.v), 1);
  EXPECT_EQ(Cmp(a.v, none), 1);
  EXPECT_EQ(Cmp(Num(5), five.v), 0);
  EXPECT_EQ(Cmp(five.v, Num(5)), 0);
  EXPECT_EQ(Cmp(Num(5), word.v), 1);  // quietly different without report
  // The type named in the message follows the other operand: float for a number, bool for a bool,
  // int64 for an int64.
  EXPECT_EQ(ErrorOf([&] { Cmp(Num(5), word.v, true); }), "unable to convert string \"abc\" to float");
  EXPECT_EQ(Cmp(Bool(true), t.v), 0);
  EXPECT_EQ(Cmp(t.v, Bool(false)), 1);
  EXPECT_EQ(ErrorOf([&] { Cmp(Bool(true), word.v, true); }), "unable to convert string \"abc\" to bool");
  EXPECT_EQ(Cmp(i.v, I32(12)), 0);
  EXPECT_EQ(Cmp(I32(13), i.v), 1);
  EXPECT_EQ(Cmp(i.v, I64(20)), -1);
  EXPECT_EQ(Cmp(I64(12), i.v), 0);
  EXPECT_EQ(ErrorOf([&] { Cmp(I64(12), word.v, true); }), "unable to convert string \"abc\" to int64");
  EXPECT_EQ(Cmp(a.v, Undef()), 1);
  EXPECT_EQ(Cmp(Undef(), a.v), 1);
}

TEST_F(ValueCompareTest, ArraysPointersStructsUndefined) {
  int x = 0, y = 0;
  // x and y only lend two distinct addresses. Arrays are equal by address, except that a null
  // array differs from itself and equals undefined.
  RValue arr = OfKind(kKindArray, reinterpret_cast<intptr_t>(&x));
  RValue arr2 = OfKind(kKindArray, reinterpret_cast<intptr_t>(&y));
  RValue noArr = OfKind(kKindArray, 0);
  EXPECT_EQ(Cmp(arr, arr), 0);
  EXPECT_EQ(Cmp(arr, arr2), 1);
  EXPECT_EQ(Cmp(noArr, noArr), 1);
  EXPECT_EQ(Cmp(noArr, Undef()), 0);
  EXPECT_EQ(Cmp(Undef(), arr), 1);
  EXPECT_EQ(Cmp(arr, Num(1)), 1);
  EXPECT_EQ(ErrorOf([&] { Cmp(arr, Num(1), true); }), "Illegal array use");
  EXPECT_EQ(ErrorOf([&] { Cmp(I32(1), arr, true); }), "Illegal array use");

  // These addresses are made up, so pointers and structs must be ordered without reading through
  // them.
  RValue lo = OfKind(kKindPtr, 0x1000), hi = OfKind(kKindPtr, 0x2000);
  EXPECT_EQ(Cmp(lo, lo), 0);
  EXPECT_EQ(Cmp(lo, hi), 1);  // the lower address compares after
  EXPECT_EQ(Cmp(hi, lo), -1);
  RValue s1 = OfKind(kKindStruct, 0x1000), s2 = OfKind(kKindStruct, 0x2000);
  EXPECT_EQ(Cmp(s1, s1), 0);
  EXPECT_EQ(Cmp(s1, s2), 1);
  EXPECT_EQ(Cmp(s2, s1), -1);

  EXPECT_EQ(Cmp(Undef(), Undef()), 0);
  EXPECT_EQ(Cmp(Undef(), Num(0)), kCompareNotComparable);
  EXPECT_EQ(Cmp(Num(0), Undef()), kCompareNotComparable);
  EXPECT_EQ(Cmp(s1, Undef()), kCompareNotComparable);
  EXPECT_EQ(Cmp(Num(1), lo), -1);  // default rule, a number on the left
  EXPECT_EQ(Cmp(lo, Num(1)), 1);
  EXPECT_EQ(Cmp(OfKind(kKindNull), OfKind(kKindNull)), 1);
}

TEST_F(ValueCompareTest, UnsetAlwaysRaises) {
  EXPECT_EQ(ErrorOf([&] { Cmp(Unset(), Num(0)); }), "Cannot compare unset variables");
  EXPECT_EQ(ErrorOf([&] { Cmp(Num(0), Unset()); }), "Cannot compare unset variables");
  EXPECT_EQ(ErrorOf([&] { Cmp(Unset(), Unset()); }), "Cannot compare unset variables");
  g_bErrorsSuppressed = true;
  // With errors suppressed the call returns, and an unset value then reads as equal to the int32.
  EXPECT_EQ(Cmp(Unset(), I32(1)), 0);
  Owned s("x");
  EXPECT_EQ(Cmp(Unset(), s.v), 1);  // no unset rule for strings
}

}  // namespace
