// Value_Operators: the arithmetic, increment and comparison routines compiled scripts call.
//
// Kinds of results: int32 with int32 stays int32, an int64 operand makes int64, a number
// operand makes a number; a bool left operand stays bool where the operator keeps kinds.
// Every error goes through Code_ReportError; the left value keeps the state it had reached.
#pragma once
#include <cstdint>

#include "core/Value.h"
#include "core/Value_Compare.h"

// In place: the left value is changed and returned.
RValue* RValue_AddAssign(RValue* a, const RValue* b);
RValue* RValue_SubAssign(RValue* a, const RValue* b);
RValue* RValue_MulAssign(RValue* a, const RValue* b);
RValue* RValue_DivAssign(RValue* a, const RValue* b);
RValue* RValue_ModAssign(RValue* a, const RValue* b);
RValue* RValue_Increment(RValue* a);
RValue* RValue_Decrement(RValue* a);
RValue* RValue_AddAssignInt(RValue* a, int32_t n);
RValue* RValue_AddAssignReal(RValue* a, double x);

// New values: result is raw storage; it is released again when the operation raises. Two
// numbers are added, subtracted and multiplied here inline (the left value's copy with the new
// number, as the *Assign forms leave it); every other pair goes through the *Any forms.
RValue* RValue_AddAny(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_SubAny(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_MulAny(RValue* result, const RValue* a, const RValue* b);
inline bool RValue_BothNumbers(const RValue* a, const RValue* b) {
  return ((a->kind | b->kind) & kRValueKindMask) == kKindNumber;
}
inline RValue* RValue_Add(RValue* result, const RValue* a, const RValue* b) {
  if (!RValue_BothNumbers(a, b)) return RValue_AddAny(result, a, b);
  const double sum = a->val + b->val;
  result->kind = a->kind;
  result->flags = a->flags;
  result->val = sum;
  return result;
}
inline RValue* RValue_Sub(RValue* result, const RValue* a, const RValue* b) {
  if (!RValue_BothNumbers(a, b)) return RValue_SubAny(result, a, b);
  const double difference = a->val - b->val;
  result->kind = a->kind;
  result->flags = a->flags;
  result->val = difference;
  return result;
}
inline RValue* RValue_Mul(RValue* result, const RValue* a, const RValue* b) {
  if (!RValue_BothNumbers(a, b)) return RValue_MulAny(result, a, b);
  const double product = a->val * b->val;
  result->kind = a->kind;
  result->flags = a->flags;
  result->val = product;
  return result;
}
RValue* RValue_Div(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_SubInt(RValue* result, const RValue* a, int32_t n);
RValue* RValue_DivReal(RValue* result, const RValue* a, double x);
RValue* RValue_AddInt(RValue* result, const RValue* a, int32_t n);
RValue* RValue_IntAdd(RValue* result, int32_t n, const RValue* b);
RValue* RValue_RealMul(RValue* result, double x, const RValue* b);
RValue* RValue_IntMul(RValue* result, int32_t n, const RValue* b);
RValue* RValue_Reciprocal(RValue* result, const RValue* b);

// Comparisons through Value_Compare with the current epsilon; two numbers are compared
// here inline, every other pair by the *Any forms.
bool RValue_EqualAny(const RValue* a, const RValue* b);
bool RValue_NotEqualAny(const RValue* a, const RValue* b);
bool RValue_LessAny(const RValue* a, const RValue* b);
bool RValue_LessEqualAny(const RValue* a, const RValue* b);
bool RValue_GreaterAny(const RValue* a, const RValue* b);
bool RValue_GreaterEqualAny(const RValue* a, const RValue* b);
inline bool RValue_Equal(const RValue* a, const RValue* b) {
  return RValue_BothNumbers(a, b) ? Value_CompareReals(a->val, b->val, g_CompareEpsilon) == 0 : RValue_EqualAny(a, b);
}
inline bool RValue_NotEqual(const RValue* a, const RValue* b) {
  return RValue_BothNumbers(a, b) ? Value_CompareReals(a->val, b->val, g_CompareEpsilon) != 0 : RValue_NotEqualAny(a, b);
}
// For numbers "before" is a difference below -epsilon; a NaN difference never is.
inline bool RValue_Less(const RValue* a, const RValue* b) {
  return RValue_BothNumbers(a, b) ? a->val - b->val < -g_CompareEpsilon : RValue_LessAny(a, b);
}
inline bool RValue_LessEqual(const RValue* a, const RValue* b) {
  return RValue_BothNumbers(a, b) ? Value_CompareReals(a->val, b->val, g_CompareEpsilon) <= 0 : RValue_LessEqualAny(a, b);
}
inline bool RValue_Greater(const RValue* a, const RValue* b) {
  return RValue_BothNumbers(a, b) ? Value_CompareReals(a->val, b->val, g_CompareEpsilon) > 0 : RValue_GreaterAny(a, b);
}
inline bool RValue_GreaterEqual(const RValue* a, const RValue* b) {
  return RValue_BothNumbers(a, b) ? !(a->val - b->val < -g_CompareEpsilon) : RValue_GreaterEqualAny(a, b);
}
bool RValue_EqualInt(const RValue* a, int32_t n);
bool RValue_EqualInt64(const RValue* a, int64_t n);
bool RValue_NotEqualInt(const RValue* a, int32_t n);
bool RValue_NotEqualInt64(const RValue* a, int64_t n);
bool RValue_LessInt(const RValue* a, int32_t n);
bool RValue_LessEqualInt(const RValue* a, int32_t n);
bool RValue_GreaterInt(const RValue* a, int32_t n);
bool RValue_GreaterEqualInt(const RValue* a, int32_t n);
bool RValue_GreaterEqualSix(const RValue* a);
bool RValue_LessThanSix(const RValue* a);

// a becomes b's text repeated int32(a) times (empty for 0 or less).
void RValue_RepeatString(RValue* a, const RValue* b);
// "invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)" with both values' texts.
void Code_OperatorTypeError(const char* op, const RValue* a, const RValue* b);
