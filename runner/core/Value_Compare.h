// Value_Compare: equality and order of two script values, the one routine behind every
// comparison operator, sort and search.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Numbers within this distance are equal (math_set_epsilon changes it).
constexpr double kDefaultCompareEpsilon = 0.00001;
extern double g_CompareEpsilon;

// Result: -1 a before b, 0 equal, 1 a after b (or just different), -2 not comparable.
constexpr int32_t kCompareNotComparable = -2;

// With report set (ordering), arrays raise "Illegal array use" and strings that do not
// convert raise the conversion error; without it such pairs quietly compare as different.
// Unset operands always raise "Cannot compare unset variables".
int32_t Value_Compare(const RValue* a, const RValue* b, double epsilon, bool report);

// The rule for two numbers (inline: most comparisons of a running game are of numbers).
// NaN is never equal, infinities of the same sign are; a NaN difference is "different" (1)
// whatever the epsilon.
inline int32_t Value_CompareReals(double a, double b, double epsilon) {
  const double t = a - b;
  if (__builtin_isnan(t)) return (__builtin_isinf(a) && __builtin_isinf(b)) ? 0 : 1;
  if (__builtin_fabs(t) <= epsilon) return 0;
  return t < 0 ? -1 : 1;
}
