// Function_Array: the array builtins (lengths, indexed access, 2D accessors, creation, copy,
// resize, push and pop, insert and delete, concatenation, sort, shuffle, equality) and the
// range, callback and set builtins, with their registrars.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Registers the array builtins, then the range, callback and set builtins.
void InitArrayFunctions();
void InitArrayRangeFunctions();

// The array read of compiled code, as array_get reads: a pointer value is followed, a
// non-array gives undefined, an index out of range reports
// "array_get :: Index [%d] out of range [%d]".
RValue* Array_GetElement(RValue* result, RValue* arrayValue, int32_t index, bool write);
