// The maths and random builtins called as compiled code calls them: exact doubles of the elementary,
// rounding, variadic and single-precision geometry rows, the domain errors and the epsilon, the
// compiled-code entry points, and seeded sequences drawn from the generator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/Random.h"
#include "core/Value_Compare.h"
#include "library/Function_Math.h"
#include "library/Function_Random.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

// Checks the maths and random builtins against exact expected values. A test finds a builtin's id
// by name, hands Code_CallBuiltin an array of argument pointers and inspects the result or the
// error text; entry points such as Math_Max are also called directly. Expected random values come
// from replaying the generator from the same seed, so the number and order of draws matter. The
// comparison epsilon, the read-only seed flag and the error suppression flag are globals that
// tests change.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class MathBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  // The epsilon and the read-only flag are process-wide, so a value left behind would change the
  // results of later tests.
  void TearDown() override {
    g_CompareEpsilon = kDefaultCompareEpsilon;
    g_bRandomSeedReadOnly = false;
    StructBuiltinsTest::TearDown();
  }
  double Real(const char* name, std::initializer_list<Value> args) {
    // EXPECT rather than ASSERT because the function returns a value; an unknown name is reported
    // and the call goes on with id -1.
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    return CallById(id, args).Real();
  }
  Value CallById(int32_t id, std::initializer_list<Value> args) {
    // The pointers refer to the caller's list, whose values outlive the call. The cast below is
    // there to match the parameter type.
    std::vector<const RValue*> pointers;
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  Value CallNamed(const char* name, std::initializer_list<Value> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    return CallById(id, args);
  }
  std::string ErrorOfCall(const char* name, std::initializer_list<Value> args) {
    return ErrorOf([&] { CallNamed(name, args); });
  }
};

// Same double, bit for bit in sign and NaN-ness.
void ExpectSameDouble(double actual, double expected, const std::string& what) {
  // NaN compares unequal to itself, so it needs its own test; the sign check below is needed
  // because 0.0 == -0.0.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
    return;
  }
  EXPECT_EQ(actual, expected) << what;
  EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << what << " sign";
}

// The rows pin rounding and edge rules. Halves round to even (0.5 to 0, 1.5 to 2, 2.5 to 2), an
// even count takes the upper middle as median (1, 2, 3, 4 gives 3), and angle_difference wraps
// into -180 up to but not including 180, so 10 and 350 give 20. Directions have y pointing down:
// from (0,0) to (0,10) is 270.
TEST_F(MathBuiltinsTest, NumericRowsGiveExactDoubles) {
  // Where a quotient or library call stands as the expected value, it must round the same way as
  // the builtin, since the comparison has no tolerance. arcsin of 1.000005 is accepted because it
  // passes 1 by less than the default epsilon 0.00001.
  struct Case {
    const char* name;
    std::vector<Value> args;
    double expected;
  } cases[] = {
      {"abs", {-0.0}, 0.0},
      {"abs", {-2.5}, 2.5},
      {"sqr", {-3}, 9},
      {"sqrt", {-0.0}, -0.0},
      {"sqrt", {2}, std::sqrt(2.0)},
      {"ln", {0}, -kInf},
      {"ln", {-1}, kNaN},
      {"log2", {8}, std::log(8.0) / std::log(2.0)},
      {"logn", {10, 1000}, std::log(1000.0) / std::log(10.0)},
      {"power", {2, 10}, 1024},
      {"arcsin", {1.000005}, 1.5707963267948966},
      {"arccos", {-1.000001}, 3.141592653589793},
      {"darcsin", {1}, 90},
      {"darctan2", {1, 0}, 90},
      {"arctan2", {1, -1}, std::atan2(1.0, -1.0)},
      {"dcos", {60}, std::cos(60 * 3.141592653589793 / 180)},
      {"degtorad", {180}, 3.141592653589793},
      {"radtodeg", {3.141592653589793}, 180},
      {"frac", {-1.25}, -0.25},
      {"frac", {3.75}, 0.75},
      {"round", {0.5}, 0},
      {"round", {1.5}, 2},
      {"round", {2.5}, 2},
      {"round", {3.5}, 4},
      {"round", {-2.5}, -2},
      {"round", {-0.4}, 0.0},
      {"round", {kInf}, kInf},
      {"round", {kNaN}, kNaN},
      {"round", {1e300}, 1e300},
      {"sign", {kNaN}, -1},
      {"sign", {-0.0}, 0},
      {"sign", {-3}, -1},
      {"sign", {0.001}, 1},
      {"clamp", {5, 10, 1}, 1},
      {"clamp", {-5, 0, 10}, 0},
      {"lerp", {10, 20, 1.5}, 25},
      {"mean", {1, 2, 4}, 7.0 / 3.0},
      {"mean", {}, 0},
      {"median", {1, 2, 3, 4}, 3},
      {"median", {5}, 5},
      {"median", {9, 1, 5}, 5},
      {"median", {}, 0},
      {"min", {}, 0},
      {"max", {}, 0},
      {"min", {3, -1, 2}, -1},
      {"point_distance", {0, 0, 3, 4}, 5},
      {"point_distance_3d", {0, 0, 0, 2, 3, 6}, 7},
      {"point_direction", {0, 0, 0, 10}, 270},
      {"point_direction", {0, 0, 0, -10}, 90},
      {"point_direction", {5, 5, 5, 5}, 0},
      {"point_direction", {0, 0, -1, 0}, 180},
      {"point_direction", {0, 0, 1, 0}, -0.0},  // straight along +x: a negative zero
      {"lengthdir_x", {10, 90}, -0.0},          // the float cosine of 90 degrees is not 0
      {"lengthdir_x", {10, 0}, 10},
      {"lengthdir_y", {10, 90}, -10},
      {"lengthdir_x", {2.00003, 0}, 2},
      {"lengthdir_x", {-2.00003, 0}, -2},
      {"lengthdir_x", {1.99997, 0}, static_cast<double>(1.99997f)},
      {"lengthdir_x", {0.1, 0}, static_cast<double>(0.1f)},  // single precision shows
      {"angle_difference", {180, 0}, -180},
      {"angle_difference", {0, 180}, -180},
      {"angle_difference", {10, 350}, 20},
      {"angle_difference", {350, 10}, -20},
      {"dot_product", {1, 2, 3, 4}, 11},
      {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
      {"dot_product_normalised", {2, 0, 0, 5}, 0},
      {"dot_product_normalized", {3, 0, -1, 0}, -1},
      {"dot_product_normalised", {0, 0, 1, 0}, kNaN},  // zero-length vector is not guarded
      {"dot_product_3d_normalised", {0, 0, 2, 0, 0, 7}, 1},
  };
  for (const Case& c : cases) {
    // Built by hand, since the helpers take an initializer_list and the rows hold vectors.
    std::vector<const RValue*> pointers;
    for (const Value& a : c.args) pointers.push_back(a.Raw());
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(c.name, &id)) << c.name;
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    // Checked before Real(), so a result of another kind is not judged by its converted value.
    ASSERT_EQ(result.Kind(), kKindNumber) << c.name;
    std::string what = c.name;
    for (const Value& a : c.args) what += " " + Text(a);
    ExpectSameDouble(result.Real(), c.expected, what);
  }
}

// The result keeps the kind of the argument that won: the string "5" beats 2 as a number and comes
// back as a string.
TEST_F(MathBuiltinsTest, MinAndMaxReturnTheWinningArgumentItself) {
  Value m = CallNamed("max", {2, Value("5")});
  EXPECT_EQ(m.Kind(), kKindString);
  EXPECT_STREQ(m.Text(), "5");
  // 3 as int64 and 3.0 compare equal; the first stays, which its kind reveals.
  Value tie = CallNamed("max", {Value::Int64(3), 3});
  EXPECT_EQ(tie.Kind(), kKindInt64) << "ties keep the earlier argument";
  Value low = CallNamed("min", {4, Value::Int32(-2), -2.0});
  EXPECT_EQ(low.Kind(), kKindInt32);
  // The entry point of compiled code does the same over pointers.
  Value a = Value::Int64(7), b(7.5);
  RValue* pointers[] = {a.Raw(), b.Raw()};
  Value out = Value::Undefined();
  Math_Max(out.Raw(), 2, pointers);
  EXPECT_EQ(out.Real(), 7.5);
  Math_Min(out.Raw(), 2, pointers);
  EXPECT_EQ(out.Kind(), kKindInt64);
  // EXPECT_EQ treats both zeros as equal, so the next check asks for the sign bit outright.
  EXPECT_EQ(Math_Sign(-0.0), 0.0);
  EXPECT_TRUE(std::signbit(Math_LengthdirX(10, 90)));
  EXPECT_EQ(Math_PointDirection(0, 0, 0, 10), 270.0f);
}

TEST_F(MathBuiltinsTest, VariadicRowsTakeAnyNumberOfArguments) {
  // Far more arguments than fit the stack scratch of median: the values go to the heap instead.
  std::vector<Value> values;
  // Descending values, so the median needs a real sort: 1 to 5000 sorted has 2501 at index 2500,
  // and the mean is 5001 / 2 = 2500.5.
  for (int i = 5000; i > 0; --i) values.emplace_back(static_cast<double>(i));
  // Collected after the vector has stopped growing, because growth would move the values.
  std::vector<const RValue*> pointers;
  for (const Value& v : values) pointers.push_back(v.Raw());
  for (const auto& [name, expected] : std::vector<std::pair<const char*, double>>{
           {"median", 2501}, {"mean", 2500.5}, {"min", 1}, {"max", 5000}}) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(name, &id));
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    EXPECT_EQ(result.Real(), expected) << name;
  }
  EXPECT_TRUE(std::isnan(Real("median", {kNaN, kNaN}))) << "NaN sorts after everything";
  // Sorted as 1, 2, NaN, the middle one is 2.
  EXPECT_EQ(Real("median", {kNaN, 1, 2}), 2);
}

// The degree forms report under the name of the radian function, and argument numbers in the type
// errors count from 1.
TEST_F(MathBuiltinsTest, DomainErrorsAndWrongTypesAreReported) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::string message;
  } cases[] = {
      {"sqrt", {-1}, "Cannot apply sqrt to negative number."},
      {"sqrt", {kNaN}, "Cannot apply sqrt to NaN"},
      {"arcsin", {1.0001}, "Error in function arcsin()."},
      {"arcsin", {kNaN}, "Error in function arcsin()."},
      {"darcsin", {-2}, "Error in function arcsin()."},
      {"arccos", {1.0001}, "Error in function arccos()."},
      {"darccos", {kInf}, "Error in function arccos()."},
      {"abs", {Value("x")}, "abs argument 1 incorrect type (string) expecting a Number"},
      {"point_distance", {0, 0, Value::Undefined(), 0},
       "point_distance argument 3 incorrect type (undefined) expecting a Number"},
  };
  for (const Case& c : cases) {
    std::vector<const RValue*> pointers;
    for (const Value& a : c.args) pointers.push_back(a.Raw());
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(c.name, &id));
    EXPECT_EQ(ErrorOf([&] {
                Value result = Value::Undefined();
                Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                                 const_cast<RValue**>(pointers.data()));
              }),
              c.message)
        << c.name;
  }
  // With errors suppressed the reporter returns and the result is 0.
  g_bErrorsSuppressed = true;
  ExpectSameDouble(Real("sqrt", {-4}), 0.0, "suppressed sqrt");
  ExpectSameDouble(Real("arccos", {3}), 0.0, "suppressed arccos");
}

TEST_F(MathBuiltinsTest, EpsilonWidensTheInverseDomainAndIgnoresBadValues) {
  EXPECT_EQ(Real("math_get_epsilon", {}), 0.00001);
  EXPECT_EQ(CallNamed("math_set_epsilon", {0.001}).Kind(), kKindUndefined);
  // 1.0001 is refused under the default epsilon; with 0.001 the domain reaches 1.001, and the
  // value is treated as 1, giving pi / 2.
  EXPECT_EQ(Real("arcsin", {1.0001}), 1.5707963267948966);
  EXPECT_EQ(Real("darccos", {-1.0005}), 180);
  // 1 and above, negatives and NaN leave the earlier 0.001 in place.
  for (double ignored : {1.0, -0.1, kNaN, 5.0}) {
    CallNamed("math_set_epsilon", {ignored});
    EXPECT_EQ(Real("math_get_epsilon", {}), 0.001) << ignored;
  }
  // Zero is not ignored: it reads back as 1e-11.
  CallNamed("math_set_epsilon", {0});
  EXPECT_EQ(Real("math_get_epsilon", {}), 1e-11);
  EXPECT_EQ(g_CompareEpsilon, 1e-11) << "the comparisons share it";
}

// The low and high halves of the next two generator outputs, top bit cleared, modulo n.
int64_t ExpectedRandomInt(int64_t n) {
  // Two statements fix the order: the low half is drawn first. n must not be 0.
  const uint64_t low = Random_Next();
  const uint64_t high = Random_Next();
  // With the top bit cleared v is not negative, so v % n lies in 0 to n - 1; for n = -101 the
  // result lies in -100 to 0.
  const int64_t v = static_cast<int64_t>(((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull);
  return n > 0 ? v % n : -(v % -n);
}

// The draws are replayed below in the same order; adding or moving one call shifts the expected
// values after it.
TEST_F(MathBuiltinsTest, SeededDrawsFollowTheGenerator) {
  CallNamed("random_set_seed", {1234});
  const double first = Real("random", {10});
  // Bounds may come reversed: 4 and 1 become a start of 1 and a span of 3.
  const double range = Real("random_range", {4, 1});
  const double irandom = Real("irandom", {100});
  const double irandomNegative = Real("irandom", {-100});
  // Both ends count, so -5 to 5 has 11 values and the replay uses ExpectedRandomInt(11).
  const double ranged = Real("irandom_range", {-5, 5});
  const Value chosen = CallNamed("choose", {Value("a"), Value("b"), Value("c")});

  Random_SetSeed(1234);
  EXPECT_EQ(first, Random_Random(1.0) * 10);
  EXPECT_EQ(range, 1 + Random_Random(1.0) * 3);
  EXPECT_EQ(irandom, static_cast<double>(ExpectedRandomInt(101)));
  EXPECT_EQ(irandomNegative, static_cast<double>(ExpectedRandomInt(-101)));
  EXPECT_EQ(ranged, static_cast<double>(-5 + ExpectedRandomInt(11)));
  const char* names[] = {"a", "b", "c"};
  // choose takes one draw modulo the argument count.
  EXPECT_STREQ(chosen.Text(), names[Random_Next() % 3]);

  // Entry points draw the same way.
  Random_SetSeed(99);
  const double entry = Math_Random(2);
  const double entryRange = Math_IRandomRange(3, 1);
  Random_SetSeed(99);
  EXPECT_EQ(entry, Random_Random(1.0) * 2);
  EXPECT_EQ(entryRange, static_cast<double>(1 + ExpectedRandomInt(3)));
}

// 200 draws must hit exactly the listed set: a missing end or a value outside the range both fail
// it. The fixed seed makes the outcome repeatable.
TEST_F(MathBuiltinsTest, RangesIncludeBothEndsAndSeedsRoundTrip) {
  CallNamed("random_set_seed", {7});
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::set<double> values;
  } cases[] = {
      {"irandom", {1}, {0, 1}},
      {"irandom", {-1}, {-1, 0}},
      {"irandom", {0}, {0}},
      {"irandom_range", {5, 5}, {5}},
      {"irandom_range", {3, 1}, {1, 2, 3}},
      {"random_range", {2, 2}, {2}},
  };
  for (const Case& c : cases) {
    std::set<double> seen;
    for (int i = 0; i < 200; ++i) {
      std::vector<const RValue*> pointers;
      for (const Value& a : c.args) pointers.push_back(a.Raw());
      int32_t id = -1;
      Function_Find(c.name, &id);
      Value r = Value::Undefined();
      Code_CallBuiltin(caller_, caller_, r.Raw(), static_cast<int32_t>(pointers.size()), id,
                       const_cast<RValue**>(pointers.data()));
      seen.insert(r.Real());
    }
    EXPECT_EQ(seen, c.values) << c.name;
  }
  // Spans too wide for the inclusive + 1 stay numbers inside the bounds.
  const double wide = Real("irandom_range", {Value::Int64(INT64_MIN), Value::Int64(INT64_MAX)});
  EXPECT_TRUE(std::isfinite(wide));
  EXPECT_TRUE(std::isfinite(Real("irandom", {Value::Int64(INT64_MAX)})));

  EXPECT_EQ(CallNamed("choose", {}).Real(), 0);
  Value one = CallNamed("choose", {Value::Int32(4)});
  EXPECT_EQ(one.Kind(), kKindInt32) << "the argument itself, not a text form";
  CallNamed("random_set_seed", {-1});
  // The seed reads back as an unsigned 32-bit number: -1 becomes 2^32 - 1.
  EXPECT_EQ(Real("random_get_seed", {}), 4294967295.0);
  // randomize picks a seed that cannot be known beforehand, so its return value is compared with
  // what the getter reports.
  const double seed = Real("randomize", {});
  EXPECT_EQ(Real("random_get_seed", {}), seed);
  const double again = Real("randomise", {});  // before the read: the operands' order is unspecified
  EXPECT_EQ(Real("random_get_seed", {}), again);
}

TEST_F(MathBuiltinsTest, ReadOnlySeedIsReportedButSetWhenSuppressed) {
  g_bRandomSeedReadOnly = true;
  for (const char* name : {"random_set_seed", "randomize", "randomise"})
    EXPECT_EQ(ErrorOfCall(name, {5}), "The random number seed is set to be read-only") << name;
  // With suppression on, the report no longer stops the call, and the seed becomes 77 all the
  // same.
  g_bErrorsSuppressed = true;
  CallNamed("random_set_seed", {77});
  EXPECT_EQ(Real("random_get_seed", {}), 77);
}

}  // namespace
