// Function_Math: the maths builtins (elementary, trigonometric, rounding, variadic, geometry and the
// comparison epsilon), the entry points compiled scripts call without an argument array, and
// InitMathFunctions, the maths group's registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Entry points for compiled code: native inputs, no argument-count checks.
double Math_Abs(double x);
double Math_DegToRad(double x);
double Math_Sign(double x);
// min / max over argc values: result (owned, released first) becomes a copy of the winning value.
RValue* Math_Max(RValue* result, int32_t argc, RValue** args);
RValue* Math_Min(RValue* result, int32_t argc, RValue** args);
float Math_LengthdirX(float len, float dir);
float Math_LengthdirY(float len, float dir);
float Math_PointDirection(float x1, float y1, float x2, float y2);

// Registers the maths, random, string, split/join and method/type-test builtins in their fixed order.
void InitMathFunctions();
// The maths builtins alone, in table order (the first part of InitMathFunctions).
void InitMathOnlyFunctions();
