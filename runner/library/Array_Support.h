// Array_Support: what the array builtins share: the range rule of the optional offset and
// length arguments, array resizing, rooted new arrays and calls of script callbacks.
#pragma once
#include <cstdint>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Value.h"

class CInstance;

inline TdObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<TdObjectBase*>(instance); }

// The elements a range selects: start, start + step, ... (count of them), step +1 or -1.
struct ArrayWalk {
  int32_t start = 0;
  int32_t count = 0;
  int32_t step = 1;
  int32_t At(int32_t k) const { return start + step * k; }
  // The walk as a block in index order: first index and size.
  int32_t BlockFirst() const { return step > 0 ? start : start - count + 1; }
};

// The range rule over an array of length L: offset o (negative counts from the end) and
// length n (negative walks backward); positions at or past the end are left out.
ArrayWalk Array_Range(int32_t length, double offset, double n);
// The range of the optional offset and length arguments at positions offsetArg and
// offsetArg + 1 (omitted: 0 and the array's length).
ArrayWalk Array_RangeArgs(int32_t length, int32_t argc, const RValue* args, int32_t offsetArg);

// Sets the length: a negative length counts as 0; dropped elements are released, new
// ones read as the number 0.
void Array_Resize(RefDynamicArrayOfRValue* array, int32_t length);

// Holds an object on the collector's root stack for a scope.
class ArrayRoot {
 public:
  explicit ArrayRoot(TdObjectBase* object) { GC_PushRoot(object); }
  ~ArrayRoot() { GC_PopRoots(1); }
  ArrayRoot(const ArrayRoot&) = delete;
  ArrayRoot& operator=(const ArrayRoot&) = delete;
};

// A builtin's result becomes a new empty array owned by the current self; returns the array. The
// array passes no write barrier here: the store that puts the result into an object runs it.
RefDynamicArrayOfRValue* Array_NewResult(RValue* result);
// Stores a copy of value at index of the array value (growing it), as an indexed write.
void Array_Store(RValue* arrayValue, const RValue* value, int32_t index);
