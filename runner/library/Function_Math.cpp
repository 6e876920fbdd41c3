// Function_Math: elementary and trigonometric builtins, rounding, min/max/mean/median, the 2D geometry
// builtins in single precision, the comparison epsilon, and the maths group's registrar.
#include "library/Function_Math.h"

#include <cmath>
#include <cstdlib>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Value_Compare.h"
#include "library/Function_Array.h"
#include "library/Function_Method.h"
#include "library/Function_Random.h"
#include "library/Function_String.h"
#include "library/Function_StringSplit.h"

namespace {

using builtins::SetReal;

// Used with the double builtins; the lengthdir and point_direction helpers take kPiF below.
constexpr double kPi = 3.141592653589793;
// A separate float constant, so an expression such as dir * kPiF / 180.0f stays in single
// precision from start to end instead of being widened to double.
constexpr float kPiF = 3.1415927f;
// Fractions of a lengthdir product below this are dropped, so 2.00003 reads as 2.
constexpr float kLengthdirSnap = 0.0001f;
// math_set_epsilon(0) stores this instead of an exact comparison.
constexpr double kSmallestEpsilon = 0.00000000001;
// median sorts this many arguments on the stack; more go to the heap.
constexpr int32_t kMedianStackValues = 64;

// round: ties to even through a 64-bit integer; NaN and infinities unchanged.
double Round(double x) {
  // This test must precede llrint, whose result for a NaN or an infinity is unspecified.
  if (!std::isfinite(x)) return x;
  // Beyond the 64-bit range every double is a whole number already.
  if (x <= -9223372036854775808.0 || x >= 9223372036854775808.0) return x;
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2.
  return static_cast<double>(std::llrint(x));  // default rounding mode: ties to even; -0.4 gives +0
}

// Gives the builtins here one signature, the one Function_Add is handed below. The two instance
// parameters stay unnamed because no maths builtin looks at them.
#define MATH_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// 90 gives about 1.5708. The degree builtins and Math_DegToRad share this one conversion.
double DegToRad(double x) { return x * kPi / 180.0; }
double RadToDeg(double x) { return x * 180.0 / kPi; }

float SnapLengthdir(float p) {
  float whole;
  const float fraction = std::modf(p, &whole);
  return std::fabs(fraction) < kLengthdirSnap ? whole : p;
}

// The domain test of the inverse sine and cosine: x within the epsilon of [-1, 1] is clamped;
// otherwise (NaN too) the error is reported and the value is not usable.
bool InverseDomain(double* x, const char* message) {
  // The tolerance is the comparison epsilon that math_set_epsilon changes, so a script's setting
  // also decides how far outside [-1, 1] an input may lie.
  const double e = g_CompareEpsilon;
  // With an epsilon of 0.00001, 1.000001 passes and becomes 1, while 1.1 is refused. The clamp is
  // needed because asin and acos give NaN for anything past 1, however slightly.
  if (*x >= -1.0 - e && *x <= 1.0 + e) {
    *x = *x < -1.0 ? -1.0 : (*x > 1.0 ? 1.0 : *x);
    return true;
  }
  // The message goes through "%s" so that its own characters are never read as format directives.
  Code_ReportError("%s", message);
  return false;
}

// Shares Math_Abs with compiled scripts, so both routes give the same answer.
MATH_BUILTIN(F_Abs) { SetReal(result, Math_Abs(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Sqr) {
  const double x = Code_GetArgReal(args, 0);
  SetReal(result, x * x);
}
MATH_BUILTIN(F_Sqrt) {
  const double x = Code_GetArgReal(args, 0);
  // Zero is stored first so that both error branches leave a number in result.
  SetReal(result, 0.0);
  // NaN needs its own test: x < 0.0 is false for it, so it would otherwise reach the square root
  // unreported.
  if (std::isnan(x)) {
    Code_ReportError("Cannot apply sqrt to NaN");
  } else if (x < 0.0) {  // -0 is not below 0: sqrt(-0) is -0
    Code_ReportError("Cannot apply sqrt to negative number.");
  } else {
    SetReal(result, std::sqrt(x));
  }
}
MATH_BUILTIN(F_Exp) { SetReal(result, std::exp(Code_GetArgReal(args, 0))); }
// Unlike sqrt, the logarithms report no error: 0 gives minus infinity and a negative number gives
// NaN.
MATH_BUILTIN(F_Ln) { SetReal(result, std::log(Code_GetArgReal(args, 0))); }
// A quotient of two natural logarithms, so the last digits may differ from those of std::log2.
MATH_BUILTIN(F_Log2) { SetReal(result, std::log(Code_GetArgReal(args, 0)) / std::log(2.0)); }
MATH_BUILTIN(F_Log10) { SetReal(result, std::log10(Code_GetArgReal(args, 0))); }
// The base comes first: logn(2, 8) is log(8) / log(2), about 3. A base of 1 divides by zero and
// gives an infinity or NaN.
MATH_BUILTIN(F_Logn) {
  const double n = Code_GetArgReal(args, 0);
  const double x = Code_GetArgReal(args, 1);
  SetReal(result, std::log(x) / std::log(n));
}
MATH_BUILTIN(F_Power) { SetReal(result, std::pow(Code_GetArgReal(args, 0), Code_GetArgReal(args, 1))); }
MATH_BUILTIN(F_Sin) { SetReal(result, std::sin(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Cos) { SetReal(result, std::cos(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Tan) { SetReal(result, std::tan(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Arcsin) {
  double x = static_cast<double>(Code_GetArgFloat(args, 0));  // read in single precision
  // Stays as the answer when InverseDomain refuses x; the other three inverse builtins with a
  // domain test do the same.
  SetReal(result, 0.0);
  if (InverseDomain(&x, "Error in function arcsin().")) SetReal(result, std::asin(x));
}
MATH_BUILTIN(F_Arccos) {
  double x = Code_GetArgReal(args, 0);
  SetReal(result, 0.0);
  if (InverseDomain(&x, "Error in function arccos().")) SetReal(result, std::acos(x));
}
MATH_BUILTIN(F_Arctan) { SetReal(result, std::atan(Code_GetArgReal(args, 0))); }
// The order is y, then x, as for std::atan2.
MATH_BUILTIN(F_Arctan2) { SetReal(result, std::atan2(Code_GetArgReal(args, 0), Code_GetArgReal(args, 1))); }
// The conversion is inexact, so dsin(180) is a tiny nonzero number and not 0. Nothing is snapped
// here, unlike in the lengthdir functions.
MATH_BUILTIN(F_DSin) { SetReal(result, std::sin(DegToRad(Code_GetArgReal(args, 0)))); }
MATH_BUILTIN(F_DCos) { SetReal(result, std::cos(DegToRad(Code_GetArgReal(args, 0)))); }
MATH_BUILTIN(F_DTan) { SetReal(result, std::tan(DegToRad(Code_GetArgReal(args, 0)))); }
// The domain test works on the ratio; only the accepted result is turned into degrees.
MATH_BUILTIN(F_DArcsin) {
  double x = Code_GetArgReal(args, 0);
  SetReal(result, 0.0);
  if (InverseDomain(&x, "Error in function arcsin().")) SetReal(result, RadToDeg(std::asin(x)));
}
MATH_BUILTIN(F_DArccos) {
  double x = Code_GetArgReal(args, 0);
  SetReal(result, 0.0);
  if (InverseDomain(&x, "Error in function arccos().")) SetReal(result, RadToDeg(std::acos(x)));
}
MATH_BUILTIN(F_DArctan) { SetReal(result, RadToDeg(std::atan(Code_GetArgReal(args, 0)))); }
// Gives -180 to 180 with y growing upwards, where point_direction gives a non-negative angle with
// y growing down.
MATH_BUILTIN(F_DArctan2) {
  SetReal(result, RadToDeg(std::atan2(Code_GetArgReal(args, 0), Code_GetArgReal(args, 1))));
}
MATH_BUILTIN(F_DegToRad) { SetReal(result, Math_DegToRad(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_RadToDeg) { SetReal(result, RadToDeg(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Floor) { SetReal(result, std::floor(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Ceil) { SetReal(result, std::ceil(Code_GetArgReal(args, 0))); }
// trunc cuts toward zero, so the sign is kept: -2.75 gives -0.75, not 0.25. An infinity gives NaN.
MATH_BUILTIN(F_Frac) {
  const double x = Code_GetArgReal(args, 0);
  SetReal(result, x - std::trunc(x));
}
MATH_BUILTIN(F_Round) { SetReal(result, Round(Code_GetArgReal(args, 0))); }
MATH_BUILTIN(F_Sign) { SetReal(result, Math_Sign(Code_GetArgReal(args, 0))); }
// The lower bound is applied first and the upper one last, so the upper one wins if they are
// swapped: clamp(5, 10, 3) raises 5 to 10 and then returns 3. A NaN x fails both comparisons and
// comes back as NaN.
MATH_BUILTIN(F_Clamp) {
  const double x = Code_GetArgReal(args, 0);
  const double lo = Code_GetArgReal(args, 1);
  const double hi = Code_GetArgReal(args, 2);
  const double atLeast = lo > x ? lo : x;
  SetReal(result, hi < atLeast ? hi : atLeast);
}
// t is not limited to 0..1, so values outside it extrapolate: lerp(10, 20, 1.5) gives 25.
MATH_BUILTIN(F_Lerp) {
  const double a = Code_GetArgReal(args, 0);
  const double b = Code_GetArgReal(args, 1);
  const double t = Code_GetArgReal(args, 2);
  SetReal(result, a + t * (b - a));
}

// min and max: a copy of the first argument whose numeric value wins; ties keep the earlier one.
// read(i) gives value i as a double, at(i) the value itself.
template <bool kMax, class Read, class At>
void PickExtreme(RValue* result, int32_t argc, Read read, At at) {
  // With no arguments there is no first value to read, so the answer is 0.
  if (argc <= 0) {
    SetReal(result, 0.0);
    return;
  }
  int32_t best = 0;
  double m = read(0);
  for (int32_t i = 1; i < argc; ++i) {
    const double v = read(i);
    // The strict comparison keeps the earlier of two equal values: in max(3, 7, 7) best stays at
    // 1. It is also false whenever a NaN is involved, so a later NaN never wins and a NaN in first
    // place is never replaced.
    if (kMax ? v > m : v < m) {
      best = i;
      m = v;
    }
  }
  // The winning value itself is assigned, not the double m, so the result keeps the kind of the
  // argument it came from.
  RValue_Assign(result, at(best));
}

// For the builtins, whose arguments lie side by side in one array.
template <bool kMax>
void ExtremeBuiltin(RValue* result, int32_t argc, RValue* args) {
  PickExtreme<kMax>(
      result, argc, [args](int32_t i) { return Code_GetArgReal(args, i); }, [args](int32_t i) { return &args[i]; });
}

// For compiled callers, which pass an array of pointers. Each pointer is read as an argument array
// of length one, hence the index 0.
template <bool kMax>
void ExtremeEntry(RValue* result, int32_t argc, RValue** args) {
  PickExtreme<kMax>(
      result, argc, [args](int32_t i) { return Code_GetArgReal(args[i], 0); }, [args](int32_t i) { return args[i]; });
}

MATH_BUILTIN(F_Min) { ExtremeBuiltin<false>(result, argc, args); }
MATH_BUILTIN(F_Max) { ExtremeBuiltin<true>(result, argc, args); }
// An empty call answers 0, which also avoids a division by zero.
MATH_BUILTIN(F_Mean) {
  if (argc <= 0) {
    SetReal(result, 0.0);
    return;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < argc; ++i) sum += Code_GetArgReal(args, i);
  SetReal(result, sum / argc);
}

// median's comparison: a NaN difference sorts as "after".
int CompareMedian(const void* a, const void* b) {
  // The difference is tested by sign rather than returned, since turning it into an int would make
  // 0.5 count as equal.
  const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
  if (d < 0) return -1;
  if (d > 0 || std::isnan(d)) return 1;
  return 0;
}
MATH_BUILTIN(F_Median) {
  if (argc <= 0) {
    SetReal(result, 0.0);
    return;
  }
  double stackValues[kMedianStackValues];
  // The same pointer serves both cases, and comparing it with stackValues later tells whether
  // there is a heap block to free.
  double* values = argc <= kMedianStackValues
                       ? stackValues
                       : static_cast<double*>(Code_Alloc(sizeof(double) * static_cast<size_t>(argc)));
  // The sort works on these copies, so the caller's arguments keep their order.
  for (int32_t i = 0; i < argc; ++i) values[i] = Code_GetArgReal(args, i);
  std::qsort(values, static_cast<size_t>(argc), sizeof(double), CompareMedian);
  // An even count takes the upper of the two middle values, not their average: median(1, 2, 3, 4)
  // reads index 2 and gives 3.
  const double middle = values[argc / 2];
  if (values != stackValues) Code_Free(values);
  SetReal(result, middle);
}

// The arguments are x1, y1, x2, y2. Differences, squares and root are all computed as floats and
// only the finished distance is widened: (0, 0) to (3, 4) gives 5.
MATH_BUILTIN(F_PointDistance) {
  const float dx = Code_GetArgFloat(args, 2) - Code_GetArgFloat(args, 0);
  const float dy = Code_GetArgFloat(args, 3) - Code_GetArgFloat(args, 1);
  SetReal(result, std::sqrt(dx * dx + dy * dy));
}
// The arguments are two whole points, x1, y1, z1, x2, y2, z2, so matching coordinates lie three
// apart.
MATH_BUILTIN(F_PointDistance3D) {
  const float dx = Code_GetArgFloat(args, 3) - Code_GetArgFloat(args, 0);
  const float dy = Code_GetArgFloat(args, 4) - Code_GetArgFloat(args, 1);
  const float dz = Code_GetArgFloat(args, 5) - Code_GetArgFloat(args, 2);
  SetReal(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}
MATH_BUILTIN(F_PointDirection) {
  SetReal(result, Math_PointDirection(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1),
                                      Code_GetArgFloat(args, 2), Code_GetArgFloat(args, 3)));
}
MATH_BUILTIN(F_LengthdirX) { SetReal(result, Math_LengthdirX(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1))); }
MATH_BUILTIN(F_LengthdirY) { SetReal(result, Math_LengthdirY(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1))); }
MATH_BUILTIN(F_AngleDifference) {
  const float a = Code_GetArgFloat(args, 0);
  const float b = Code_GetArgFloat(args, 1);
  // The inner fmod gives a value between -360 and 360, and adding 540 makes it positive, so the
  // outer one returns 0 up to but not including 360. For 10 and 350: -340, then 200, then 20. The
  // range is -180 up to but not including 180, so a half turn comes out as -180.
  SetReal(result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}
// The plain dot products are computed in double; the normalised ones below read their arguments as
// floats.
MATH_BUILTIN(F_DotProduct) {
  SetReal(result, Code_GetArgReal(args, 0) * Code_GetArgReal(args, 2) + Code_GetArgReal(args, 1) * Code_GetArgReal(args, 3));
}
MATH_BUILTIN(F_DotProduct3D) {
  SetReal(result, Code_GetArgReal(args, 0) * Code_GetArgReal(args, 3) + Code_GetArgReal(args, 1) * Code_GetArgReal(args, 4) +
                      Code_GetArgReal(args, 2) * Code_GetArgReal(args, 5));
}
// The normalised forms do not guard a zero-length vector: the division gives an infinity or NaN.
MATH_BUILTIN(F_DotProductNormalised) {
  const float x1 = Code_GetArgFloat(args, 0), y1 = Code_GetArgFloat(args, 1);
  const float x2 = Code_GetArgFloat(args, 2), y2 = Code_GetArgFloat(args, 3);
  // The product of both lengths scales the result to the cosine of the angle: (3, 4) with itself
  // gives 25 / (5 * 5) = 1.
  SetReal(result, (x1 * x2 + y1 * y2) / (std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1)));
}
MATH_BUILTIN(F_DotProduct3DNormalised) {
  const float x1 = Code_GetArgFloat(args, 0), y1 = Code_GetArgFloat(args, 1), z1 = Code_GetArgFloat(args, 2);
  const float x2 = Code_GetArgFloat(args, 3), y2 = Code_GetArgFloat(args, 4), z2 = Code_GetArgFloat(args, 5);
  SetReal(result, (x1 * x2 + y1 * y2 + z1 * z2) /
                      (std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1)));
}
MATH_BUILTIN(F_MathGetEpsilon) { SetReal(result, g_CompareEpsilon); }
MATH_BUILTIN(F_MathSetEpsilon) {
  const double e = Code_GetArgReal(args, 0);
  // A value outside 0 up to but not including 1 is ignored without a report and the previous
  // epsilon stays in force. The setting is global, so it also moves the domain test of the inverse
  // sine and cosine.
  if (e >= 0.0 && e < 1.0) g_CompareEpsilon = e == 0.0 ? kSmallestEpsilon : e;  // NaN fails both tests
  builtins::SetUndefined(result);
}

#undef MATH_BUILTIN

}  // namespace

double Math_Abs(double x) { return std::fabs(x); }
double Math_DegToRad(double x) { return DegToRad(x); }
double Math_Sign(double x) {
  if (x > 0.0) return 1.0;
  // Negative zero compares equal to 0.0 and so gives plain 0.
  if (x == 0.0) return 0.0;
  return -1.0;  // negative, and NaN
}

// Returns result itself, so the call can stand inside a larger expression.
RValue* Math_Max(RValue* result, int32_t argc, RValue** args) {
  ExtremeEntry<true>(result, argc, args);
  return result;
}
RValue* Math_Min(RValue* result, int32_t argc, RValue** args) {
  ExtremeEntry<false>(result, argc, args);
  return result;
}

// Snapping removes the residue of the inexact cosine: length 100 at 90 degrees gives a tiny
// nonzero product, which becomes zero.
float Math_LengthdirX(float len, float dir) { return SnapLengthdir(len * std::cos(dir * kPiF / 180.0f)); }
// Negated because y grows down the screen: length 10 at 90 degrees, which points up, gives about
// -10.
float Math_LengthdirY(float len, float dir) { return SnapLengthdir(-(len * std::sin(dir * kPiF / 180.0f))); }

float Math_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  // Vertical directions are answered without atan2, so straight up is exactly 90 and straight down
  // exactly 270. Two equal points give 0.
  if (dx == 0.0f) {
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
  }
  const float r = std::atan2(dy, dx) * 180.0f / kPiF;
  // atan2 gives -180 to 180 with the vertical sense reversed. A step of (1, -1) gives -45 and
  // becomes 45; a step of (1, 1) gives 45 and becomes 315.
  return r <= 0.0f ? -r : 360.0f - r;  // y grows down the screen
}

void InitMathOnlyFunctions() {
  // The count must cover the highest index the routine reads, because these routines index args
  // without looking at argc.
  Function_Add("abs", F_Abs, 1, true);
  Function_Add("sqr", F_Sqr, 1, true);
  Function_Add("sqrt", F_Sqrt, 1, true);
  Function_Add("exp", F_Exp, 1, true);
  Function_Add("ln", F_Ln, 1, true);
  Function_Add("log2", F_Log2, 1, true);
  Function_Add("log10", F_Log10, 1, true);
  Function_Add("logn", F_Logn, 2, true);
  Function_Add("power", F_Power, 2, true);
  Function_Add("sin", F_Sin, 1, true);
  Function_Add("cos", F_Cos, 1, true);
  Function_Add("tan", F_Tan, 1, true);
  Function_Add("arcsin", F_Arcsin, 1, true);
  Function_Add("arccos", F_Arccos, 1, true);
  Function_Add("arctan", F_Arctan, 1, true);
  Function_Add("arctan2", F_Arctan2, 2, true);
  Function_Add("dsin", F_DSin, 1, true);
  Function_Add("dcos", F_DCos, 1, true);
  Function_Add("dtan", F_DTan, 1, true);
  Function_Add("darcsin", F_DArcsin, 1, true);
  Function_Add("darccos", F_DArccos, 1, true);
  Function_Add("darctan", F_DArctan, 1, true);
  Function_Add("darctan2", F_DArctan2, 2, true);
  Function_Add("degtorad", F_DegToRad, 1, true);
  Function_Add("radtodeg", F_RadToDeg, 1, true);
  Function_Add("floor", F_Floor, 1, true);
  Function_Add("ceil", F_Ceil, 1, true);
  Function_Add("frac", F_Frac, 1, true);
  Function_Add("round", F_Round, 1, true);
  Function_Add("sign", F_Sign, 1, true);
  Function_Add("clamp", F_Clamp, 3, true);
  Function_Add("lerp", F_Lerp, 3, true);
  // A count of -1 goes with the routines that take their number of arguments from argc and handle
  // an empty call themselves.
  Function_Add("min", F_Min, -1, true);
  Function_Add("max", F_Max, -1, true);
  Function_Add("mean", F_Mean, -1, true);
  Function_Add("median", F_Median, -1, true);
  Function_Add("point_distance", F_PointDistance, 4, true);
  Function_Add("point_distance_3d", F_PointDistance3D, 6, true);
  Function_Add("point_direction", F_PointDirection, 4, true);
  Function_Add("lengthdir_x", F_LengthdirX, 2, true);
  Function_Add("lengthdir_y", F_LengthdirY, 2, true);
  Function_Add("angle_difference", F_AngleDifference, 2, true);
  Function_Add("dot_product", F_DotProduct, 4, true);
  Function_Add("dot_product_3d", F_DotProduct3D, 6, true);
  Function_Add("dot_product_normalised", F_DotProductNormalised, 4, true);
  // Both spellings share one routine, so a lookup by routine cannot tell them apart.
  Function_Add("dot_product_normalized", F_DotProductNormalised, 4, true);
  Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6, true);
  Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6, true);
  Function_Add("math_get_epsilon", F_MathGetEpsilon, 0, true);
  Function_Add("math_set_epsilon", F_MathSetEpsilon, 1, true);
}

// The parts in their fixed order.
void InitMathFunctions() {
  InitMathOnlyFunctions();
  InitRandomFunctions();
  InitArrayFunctions();
  InitStringFunctions();
  InitStringSplitFunctions();
  // Besides adding its builtins, this installs the hook that turns function indexes into method
  // values.
  InitMethodFunctions();
  InitArrayRangeFunctions();
}
