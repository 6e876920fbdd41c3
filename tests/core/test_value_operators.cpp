// Value operators: result kinds across kind pairs, errors and the integer edge cases.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "core/Value_Operators.h"
#include "error_fixture.h"
#include "value_helpers.h"

using namespace testing_core;

namespace {

// Checks the arithmetic operators in their in-place, new-value and constant forms, then the
// comparisons. Most arithmetic tests set up two values, run one routine and check the kind along
// with the payload, since the operand kinds decide the kind of the result. Error tests catch the
// message with ErrorOf, and several also check that the left value survived. The last two tests
// run the inline paths and the general routines on the same inputs, so a change to one side must
// be matched on the other.
class ValueOperatorTest : public ErrorTest {};

// The do-while wrapper makes both checks a single statement. The value is evaluated twice, so pass
// a plain variable, and name the payload field that belongs to the expected kind.
#define EXPECT_KIND_VALUE(v, k, field, expected) \
  do {                                         \
    EXPECT_EQ(RValue_GetKind(&(v)), (k));      \
    EXPECT_EQ((v).field, (expected));          \
  } while (0)

// An int32 or int64 on the left becomes a number when a number is added, and an int32 widens when
// an int64 is added. A bool on the right leaves an int32 as it is.
TEST_F(ValueOperatorTest, AddAssignKinds) {
  RValue a = I32(7), b = Num(0.5);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 7.5);
  a = I32(7), b = I32(1);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 8);
  a = I32(-2), b = I64(1);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, -1);
  a = I64(10), b = I32(5);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, 15);
  a = I64(10), b = Num(0.25);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 10.25);
  // A bool on the left stays a bool even when its payload leaves the range 0 to 1: true + 1 is a
  // bool holding 2.0.
  a = Bool(true), b = Num(1);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindBool, val, 2.0);
  a = I32(INT32_MAX), b = I32(1);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, INT32_MIN);  // wraps
  a = I32(1), b = Bool(true);
  RValue_AddAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 2);
}

TEST_F(ValueOperatorTest, StringConcatenation) {
  Owned a("ab"), b("cd");
  RValue_AddAssign(&a.v, &b.v);
  EXPECT_STREQ(RValue_GetStringText(&a.v), "abcd");
  // One reference means the joined text belongs to this value alone.
  EXPECT_EQ(a.v.pRefString->m_refCount, 1);
  // Both operands are the same value here, so the old text must be read in full before it is
  // released.
  RValue_AddAssign(&a.v, &a.v);
  EXPECT_STREQ(RValue_GetStringText(&a.v), "abcdabcd");
  RValue one = Num(1);
  EXPECT_EQ(ErrorOf([&] { RValue_AddAssign(&a.v, &one); }), "unable to add a number to string");
  EXPECT_STREQ(RValue_GetStringText(&a.v), "abcdabcd");  // unchanged
  Owned sum;
  // The new-value form must leave its operands alone, even when both are the same string.
  RValue_Add(&sum.v, &b.v, &b.v);
  EXPECT_STREQ(RValue_GetStringText(&sum.v), "cdcd");
}

// Unlike addition, subtraction parses a string on the left: "5" - 2 gives the number 3, and text
// that does not parse raises an error.
TEST_F(ValueOperatorTest, SubAssign) {
  Owned s("5");
  RValue two = Num(2);
  RValue_SubAssign(&s.v, &two);
  EXPECT_KIND_VALUE(s.v, kKindNumber, val, 3.0);
  Owned bad("abc");
  RValue one = Num(1);
  EXPECT_EQ(ErrorOf([&] { RValue_SubAssign(&bad.v, &one); }), "unable to convert string \"abc\" to number");
  RValue a = I32(1), b = I64(3);
  RValue_SubAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, -2);
  a = I32(1), b = Num(0.5);
  RValue_SubAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 0.5);
  a = I64(1), b = I32(3);
  RValue_SubAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, -2);
}

TEST_F(ValueOperatorTest, MulAssignAndRepeat) {
  Owned ab("ab");
  RValue three = Num(3);
  // A number on the left repeats the string on the right, and the left value itself turns into
  // that string. It is a plain RValue, so the test has to free it by hand.
  RValue_MulAssign(&three, &ab.v);
  EXPECT_STREQ(RValue_GetStringText(&three), "ababab");
  RValue_FreeIfManaged(&three);
  RValue zero = I32(0);
  // Repeating zero times still gives a string value, an empty one, and not the number 0.
  RValue_MulAssign(&zero, &ab.v);
  EXPECT_STREQ(RValue_GetStringText(&zero), "");
  RValue_FreeIfManaged(&zero);
  RValue n = Num(3);
  // Repetition works only with the count on the left; a string on the left is a type error that
  // prints both operands with their kinds.
  EXPECT_EQ(ErrorOf([&] { RValue_MulAssign(&ab.v, &n); }), "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)");
  RValue a = I32(6), b = I32(7);
  RValue_MulAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 42);
  a = I32(6), b = I64(7);
  RValue_MulAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, 42);
  a = I32(6), b = Num(0.5);
  RValue_MulAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 3.0);
  a = I64(6), b = I32(-2);
  RValue_MulAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, -12);
  // A bool on the right counts as a number here and turns the int64 into one, whereas adding a
  // bool to an int32 kept the int32.
  a = I64(6), b = Bool(true);
  RValue_MulAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 6.0);
}

// Texts of 2^31 bytes or more once got a length with the constant bit set: never freed, wrong length.
TEST_F(ValueOperatorTest, TextsLongerThanARecordHoldsAreRefusedBeforeTheyAreBuilt) {
  // Two bytes per copy make 2147483647 copies 4294967294 bytes and 1073741824 copies 2147483648
  // bytes. In a signed 32-bit length these would wrap to -2 and -2147483648, so the product has to
  // be formed in a wider type before it is checked.
  Owned ab("ab");
  struct Case {
    RValue count;
    const char* message;
  } cases[] = {
      {Num(2147483647), "string of 4294967294 bytes is too long"},
      {I32(1073741824), "string of 2147483648 bytes is too long"},
      {I64(1073741824), "string of 2147483648 bytes is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The multiplication works on a copy, so the row's count can still be compared with it
    // afterwards.
    RValue left = c.count;
    EXPECT_EQ(ErrorOf([&] { RValue_MulAssign(&left, &ab.v); }), c.message);
    EXPECT_EQ(RValue_GetKind(&left), RValue_GetKind(&c.count)) << "the left value is unchanged";
    Owned made;
    EXPECT_EQ(ErrorOf([&] { RValue_Mul(&made.v, &c.count, &ab.v); }), c.message);
  }
  // A suppressed report returns to the caller, so the multiplication itself must stop there and
  // not go on to build the text.
  g_bErrorsSuppressed = true;
  RValue left = Num(2147483647);
  RValue_MulAssign(&left, &ab.v);
  EXPECT_EQ(RValue_GetKind(&left), kKindNumber) << "nothing was built after a suppressed report";
  // The limit is inclusive: a text of exactly kMaxTextLength bytes passes and one byte more is
  // refused.
  EXPECT_TRUE(String_CheckLength(kMaxTextLength));
  EXPECT_FALSE(String_CheckLength(kMaxTextLength + 1));
}

// Two integers divide as integers and truncate toward zero, so 7 / 2 is 3 and -7 / 2 is -3. A
// number on either side gives a real quotient, as 7 / 2.0 gives 3.5.
TEST_F(ValueOperatorTest, DivAssign) {
  RValue a = I32(7), b = I32(2);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 3);
  a = I32(-7), b = I32(2);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, -3);
  a = I32(7), b = Num(2);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 3.5);
  // A number divided by 0 follows floating-point rules and gives infinity; in the integer cases
  // below, a zero divisor raises an error and the left value stays as it was.
  a = Num(1), b = Num(0);
  RValue_DivAssign(&a, &b);
  EXPECT_TRUE(std::isinf(a.val) && a.val > 0);
  a = I32(7), b = I32(0);
  EXPECT_EQ(ErrorOf([&] { RValue_DivAssign(&a, &b); }), "divide by zero");
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 7);
  a = I64(7), b = I32(0);
  EXPECT_EQ(ErrorOf([&] { RValue_DivAssign(&a, &b); }), "divide by zero");
  a = I32(9), b = I64(2);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, 4);
  // The string is parsed to a number first, so the quotient is a number although the divisor is an
  // int32.
  Owned s("9");
  RValue three = I32(3);
  RValue_DivAssign(&s.v, &three);
  EXPECT_KIND_VALUE(s.v, kKindNumber, val, 3.0);
  RValue p = OfKind(kKindPtr, 0x10);
  a = Num(1);
  // Only the start and the end of the message are checked, which leaves the printed form of the
  // pointer open.
  EXPECT_THAT(ErrorOf([&] { RValue_DivAssign(&a, &p); }), ::testing::StartsWith("invalid type for /= lhs=1 (type=0), rhs="));
  a = I64(1);
  EXPECT_THAT(ErrorOf([&] { RValue_DivAssign(&a, &p); }), ::testing::EndsWith("(type=3)"));
}

// The quotient of INT32_MIN and -1 is 2147483648, one more than an int32 holds. A plain signed
// division is undefined there and traps on x86, so the routines must handle a divisor of -1 apart.
// The quotient wraps to the lowest value and the remainder is 0.
TEST_F(ValueOperatorTest, LowestIntegerByMinusOneDoesNotTrap) {
  RValue a = I32(INT32_MIN), b = I32(-1);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, INT32_MIN);
  a = I32(INT32_MIN), b = I32(-1);
  RValue_ModAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 0);
  a = I64(INT64_MIN), b = I64(-1);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, INT64_MIN);
  a = I64(INT64_MIN), b = I32(-1);
  RValue_ModAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, 0);
  // With an int64 divisor the left side is widened before the division, so the true quotient
  // 2147483648 fits.
  a = I32(INT32_MIN), b = I64(-1);
  RValue_DivAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, 2147483648LL);
}

// The remainder takes the sign of the left operand: -7 is -3 * 2 - 1, so the result is -1. For
// numbers 7.5 mod 2 is 1.5, and 7 mod 2.5 is 2 because 2.5 goes in twice.
TEST_F(ValueOperatorTest, ModAssign) {
  RValue a = I32(-7), b = I32(2);
  RValue_ModAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, -1);
  a = I32(7), b = I32(0);
  EXPECT_EQ(ErrorOf([&] { RValue_ModAssign(&a, &b); }), "unable to mod by 0");
  // Unlike division, the remainder of two numbers also raises an error for a divisor of 0.
  a = Num(7), b = Num(0);
  EXPECT_EQ(ErrorOf([&] { RValue_ModAssign(&a, &b); }), "unable to mod by 0");
  // A NaN divisor is refused with the same message as 0. It fails every ordered comparison, so the
  // check has to be written to catch it as well.
  a = Num(7), b = Num(std::nan(""));
  EXPECT_EQ(ErrorOf([&] { RValue_ModAssign(&a, &b); }), "unable to mod by 0");
  a = Num(7.5), b = Num(2);
  RValue_ModAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 1.5);
  a = I32(7), b = Num(2.5);
  RValue_ModAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 2.0);
  a = I32(7), b = I64(4);
  RValue_ModAssign(&a, &b);
  EXPECT_KIND_VALUE(a, kKindInt64, v64, 3);
  a = I64(7), b = I64(0);
  EXPECT_EQ(ErrorOf([&] { RValue_ModAssign(&a, &b); }), "unable to mod by 0");
  Owned s("7");
  RValue three = Num(3);
  RValue_ModAssign(&s.v, &three);
  EXPECT_KIND_VALUE(s.v, kKindNumber, val, 1.0);
}

// Incrementing a bool turns it into a number, but decrementing one keeps the bool kind. Integers
// keep their width and wrap at the ends, and strings are parsed and become numbers.
TEST_F(ValueOperatorTest, IncrementDecrement) {
  RValue b = Bool(true);
  RValue_Increment(&b);
  EXPECT_KIND_VALUE(b, kKindNumber, val, 2.0);
  b = Bool(true);
  RValue_Decrement(&b);
  EXPECT_KIND_VALUE(b, kKindBool, val, 0.0);
  RValue i = I32(INT32_MAX);
  RValue_Increment(&i);
  EXPECT_KIND_VALUE(i, kKindInt32, v32, INT32_MIN);
  RValue l = I64(0);
  RValue_Decrement(&l);
  EXPECT_KIND_VALUE(l, kKindInt64, v64, -1);
  Owned s("4");
  RValue_Increment(&s.v);
  EXPECT_KIND_VALUE(s.v, kKindNumber, val, 5.0);
  Owned t("4");
  RValue_Decrement(&t.v);
  EXPECT_KIND_VALUE(t.v, kKindNumber, val, 3.0);
  RValue u = Undef();
  // There is no right operand, so the message prints the undefined value on both sides.
  EXPECT_EQ(ErrorOf([&] { RValue_Increment(&u); }), "invalid type for ++ lhs=undefined (type=5), rhs=undefined (type=5)");
  EXPECT_EQ(ErrorOf([&] { RValue_Decrement(&u); }), "invalid type for -- lhs=undefined (type=5), rhs=undefined (type=5)");
}

// An integer constant added in place keeps the width of an int32 or int64, while a real constant
// turns the value into a number: 5 + 2 stays the int32 7, and adding 0.5 then gives the number
// 7.5.
TEST_F(ValueOperatorTest, ConstantForms) {
  RValue a = I32(5);
  RValue_AddAssignInt(&a, 2);
  EXPECT_KIND_VALUE(a, kKindInt32, v32, 7);
  RValue_AddAssignReal(&a, 0.5);
  EXPECT_KIND_VALUE(a, kKindNumber, val, 7.5);
  RValue l = I64(5);
  RValue_AddAssignInt(&l, 2);
  EXPECT_KIND_VALUE(l, kKindInt64, v64, 7);
  Owned s("x");
  EXPECT_EQ(ErrorOf([&] { RValue_AddAssignInt(&s.v, 1); }), "unable to add a number to string");
  EXPECT_EQ(ErrorOf([&] { RValue_AddAssignReal(&s.v, 1); }), "unable to add a number to string");
  RValue u = Undef();
  // The constant is printed as a number, kind 0, even when it was passed as an integer.
  EXPECT_EQ(ErrorOf([&] { RValue_AddAssignInt(&u, 1); }), "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)");
  EXPECT_EQ(ErrorOf([&] { RValue_AddAssignReal(&u, 1.5); }),
            "invalid type for += lhs=undefined (type=5), rhs=1.50 (type=0)");

  RValue r;
  RValue x = I32(9);
  RValue_SubInt(&r, &x, 4);
  EXPECT_KIND_VALUE(r, kKindNumber, val, 5.0);  // the constant is a number
  RValue_DivReal(&r, &x, 2.0);
  EXPECT_KIND_VALUE(r, kKindNumber, val, 4.5);
  // Adding a constant on the right keeps the int32. The subtraction above and the forms below with
  // the constant on the left give a number from the same operand.
  RValue_AddInt(&r, &x, 1);
  EXPECT_KIND_VALUE(r, kKindInt32, v32, 10);
  RValue_IntAdd(&r, 1, &x);
  EXPECT_KIND_VALUE(r, kKindNumber, val, 10.0);
  RValue_RealMul(&r, 0.5, &x);
  EXPECT_KIND_VALUE(r, kKindNumber, val, 4.5);
  RValue_IntMul(&r, 2, &x);
  EXPECT_KIND_VALUE(r, kKindNumber, val, 18.0);
  RValue four = I32(4);
  // The reciprocal is taken in floating point: 1 / 4 gives 0.25, where an integer division would
  // give 0.
  RValue_Reciprocal(&r, &four);
  EXPECT_KIND_VALUE(r, kKindNumber, val, 0.25);
  RValue_Sub(&r, &x, &four);
  EXPECT_KIND_VALUE(r, kKindInt32, v32, 5);
  RValue_Mul(&r, &x, &four);
  EXPECT_KIND_VALUE(r, kKindInt32, v32, 36);
  // With two int32 values the new-value forms stay in integers, so 9 / 4 is 2.
  RValue_Div(&r, &x, &four);
  EXPECT_KIND_VALUE(r, kKindInt32, v32, 2);
}

// The new-value form copies the left operand into the result before adding, which raises the count
// to 2. When the addition fails, that copy must be released or the string would never be freed.
// The message speaks of a number even though the right operand is undefined.
TEST_F(ValueOperatorTest, FailedNewValueIsReleased) {
  Owned s("abc");
  RValue u = Undef();
  RValue result;
  EXPECT_EQ(ErrorOf([&] { RValue_Add(&result, &s.v, &u); }), "unable to add a number to string");
  EXPECT_EQ(s.v.pRefString->m_refCount, 1);  // the copy in result was given up
}

TEST_F(ValueOperatorTest, TypeErrorText) {
  RValue u = Undef(), one = Num(1);
  EXPECT_EQ(ErrorOf([&] { RValue_AddAssign(&u, &one); }), "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)");
  EXPECT_EQ(ErrorOf([&] { RValue_SubAssign(&u, &one); }), "invalid type for -= lhs=undefined (type=5), rhs=1 (type=0)");
  EXPECT_EQ(ErrorOf([&] { RValue_ModAssign(&u, &one); }), "invalid type for %= lhs=undefined (type=5), rhs=1 (type=0)");
  // The operand text holds format marks and must appear unchanged in the message, so it may only
  // be passed as an argument and never used as a format.
  Owned s("%s%n");
  RValue marked = Undef();
  marked.kind |= 0x80000000u;  // data-structure marks do not change the printed kind
  EXPECT_EQ(ErrorOf([&] { RValue_MulAssign(&marked, &s.v); }), "invalid type for *= lhs=undefined (type=5), rhs=%s%n (type=1)");
}

// An undefined operand against a number makes every ordering and the equality false; only NotEqual
// is true. Code must therefore not replace !Less with GreaterEqual.
TEST_F(ValueOperatorTest, Comparisons) {
  RValue u = Undef(), zero = Num(0), one = Num(1), two = I32(2);
  EXPECT_TRUE(RValue_NotEqual(&u, &zero));
  EXPECT_FALSE(RValue_Equal(&u, &zero));
  EXPECT_FALSE(RValue_Less(&u, &zero));
  EXPECT_FALSE(RValue_LessEqual(&u, &zero));
  EXPECT_FALSE(RValue_GreaterEqual(&u, &zero));
  EXPECT_FALSE(RValue_Greater(&u, &zero));
  EXPECT_TRUE(RValue_Less(&one, &two));
  EXPECT_TRUE(RValue_LessEqual(&two, &two));
  EXPECT_TRUE(RValue_Greater(&two, &one));
  EXPECT_TRUE(RValue_GreaterEqual(&two, &one));
  EXPECT_TRUE(RValue_EqualInt(&two, 2));
  EXPECT_TRUE(RValue_NotEqualInt(&two, 3));
  EXPECT_TRUE(RValue_EqualInt64(&two, 2));
  EXPECT_TRUE(RValue_NotEqualInt64(&two, 5));
  EXPECT_TRUE(RValue_LessInt(&one, 2));
  EXPECT_TRUE(RValue_LessEqualInt(&one, 1));
  EXPECT_TRUE(RValue_GreaterInt(&two, 1));
  EXPECT_TRUE(RValue_GreaterEqualInt(&two, 2));
  // 5.5 is below six without any rounding, and an undefined value is not below six either.
  RValue six = I64(6), five = Num(5.5);
  EXPECT_TRUE(RValue_GreaterEqualSix(&six));
  EXPECT_TRUE(RValue_LessThanSix(&five));
  EXPECT_FALSE(RValue_LessThanSix(&u));
  int x = 0;
  RValue arr = OfKind(kKindArray, reinterpret_cast<intptr_t>(&x));
  EXPECT_FALSE(RValue_Equal(&arr, &one));  // equality never raises for arrays
  // Ordering needs a real order and reports an array as an error, while equality can simply answer
  // false.
  EXPECT_EQ(ErrorOf([&] { RValue_Less(&arr, &one); }), "Illegal array use");
}

// Two numbers take the inline path; a bool with the same payload takes the general one.
TEST_F(ValueOperatorTest, NumberPairsFollowTheGeneralRule) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // 1 + 5e-6 lies within an epsilon of 0.00001 of 1 and 1 - 2e-5 lies outside it, while at an
  // epsilon of 0 both differ from 1. The signed zeros, infinities and NaN cover the cases where a
  // shortcut on the difference can go wrong.
  const double values[] = {0.0, -0.0, 1.0, 1.0 + 5e-6, 1.0 - 2e-5, -3.5, inf, -inf, nan};
  // The epsilon is a global that other tests read, so it is put back after the loops.
  const double saved = g_CompareEpsilon;
  for (double epsilon : {kDefaultCompareEpsilon, 0.0}) {
    g_CompareEpsilon = epsilon;
    for (double x : values)
      for (double y : values) {
        // The bool gets the exact double y as its payload, so the two right operands differ only
        // in kind.
        RValue a = Num(x), b = Num(y), general = OfKind(kKindBool, 0);
        general.val = y;
        const bool fast[] = {RValue_Equal(&a, &b), RValue_NotEqual(&a, &b), RValue_Less(&a, &b),
                             RValue_LessEqual(&a, &b), RValue_Greater(&a, &b), RValue_GreaterEqual(&a, &b)};
        const bool slow[] = {RValue_Equal(&a, &general), RValue_NotEqual(&a, &general), RValue_Less(&a, &general),
                             RValue_LessEqual(&a, &general), RValue_Greater(&a, &general),
                             RValue_GreaterEqual(&a, &general)};
        // Both arrays list the operators in the same order, so op numbers them as equal, not
        // equal, less, less or equal, greater, greater or equal.
        for (int op = 0; op < 6; ++op) EXPECT_EQ(fast[op], slow[op]) << x << " " << y << " op " << op << " eps " << epsilon;
      }
  }
  g_CompareEpsilon = saved;
  RValue n = Num(nan), i = Num(inf);
  // NaN differs from itself even when both operands are the same object, so a shortcut on equal
  // addresses would be wrong.
  EXPECT_FALSE(RValue_Equal(&n, &n));
  EXPECT_TRUE(RValue_Equal(&i, &i));
}

// The inline forms (two numbers; assignment between unmanaged values) leave exactly what the
// general routines leave: kind, flags and payload bits.
TEST_F(ValueOperatorTest, InlineArithmeticAndAssignmentMatchTheGeneralRoutines) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // These values reach overflow (1e308 + 1e308 is infinity), NaN results (infinity - infinity) and
  // the signs of zero.
  const double values[] = {0.0, -0.0, 1.5, -3.25, 1e308, inf, -inf, nan};
  using Op = RValue* (*)(RValue*, const RValue*, const RValue*);
  const Op fast[] = {RValue_Add, RValue_Sub, RValue_Mul};
  const Op general[] = {RValue_AddAny, RValue_SubAny, RValue_MulAny};
  for (double x : values)
    for (double y : values)
      for (int op = 0; op < 3; ++op) {
        RValue a = Num(x), b = Num(y), f, g;
        // Nonzero flags on the left operand show whether the two routines treat the flags word of
        // the result alike.
        a.flags = 5;
        fast[op](&f, &a, &b);
        general[op](&g, &a, &b);
        EXPECT_EQ(f.kind, g.kind);
        EXPECT_EQ(f.flags, g.flags);
        // The payload bits are compared, because as doubles two NaNs would never match and 0.0
        // would match -0.0.
        EXPECT_EQ(f.v64, g.v64) << x << " " << y << " op " << op;
      }
  // Every kind in this list is assigned over every other and over itself. None of them holds a
  // reference, so nothing has to be released when a target is overwritten.
  const RValue unmanaged[] = {Num(2.5), I32(-7), I64(1LL << 40), Bool(true), OfKind(kKindUndefined, 0)};
  for (const RValue& from : unmanaged)
    for (const RValue& to : unmanaged) {
      // Both targets start from the same old value, so anything an assignment leaves untouched is
      // the same on both sides. The flags of 3 on the source show what becomes of the flags word.
      RValue f = to, g = to, src = from;
      src.flags = 3;
      RValue_Assign(&f, &src);
      RValue_AssignAny(&g, &src);
      EXPECT_EQ(f.kind, g.kind);
      EXPECT_EQ(f.flags, g.flags);
      EXPECT_EQ(f.v64, g.v64);
    }
}

}  // namespace
