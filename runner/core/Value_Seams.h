// Value_Seams: where the value routines meet the script array and object runtime.
//
// The value routines sit below arrays, objects, the collector and the struct runtime, so they reach
// them only through this table. Its defaults behave as if no array or object existed (counts and
// barriers do nothing, lengths are 0, kinds are struct, only method values are callable); the
// modules above fill their entries when the runner starts: the array and object model
// (ObjectModel_InstallValueSeams: array counts, lengths and elements, object kinds, the collector's
// write barrier), the struct runtime (StructRuntime_Install: toString, the conversions, the callable
// test of the property protocol), the script-call module (the callable test of calls) and the
// method builtin (a method value from a function index).
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;

enum ObjectKindValue : int32_t {
  kObjectKindStruct = 0,
  kObjectKindInstance = 1,
  kObjectKindAccessor = 2,
  kObjectKindMethod = 3,
  kObjectKindArray = 5,
};

struct ValueRuntimeSeams {
  // Array values. IncRef/DecRef are the bare copy-on-write count; AddRef is a value
  // taking a reference (count + 1, owner = the current self when it has none, the
  // collector's write barrier with the holder stack's top); Release gives one up
  // (count - 1, owner set likewise; the array is never freed here).
  void (*arrayIncRef)(RefDynamicArrayOfRValue* array);
  void (*arrayDecRef)(RefDynamicArrayOfRValue* array);
  void (*arrayAddRef)(RefDynamicArrayOfRValue* array);
  void (*arrayRelease)(RefDynamicArrayOfRValue* array);
  int32_t (*arrayLength)(const RefDynamicArrayOfRValue* array);
  const void* (*arrayElementStorage)(const RefDynamicArrayOfRValue* array);
  bool (*arrayIsImmutable)(const RefDynamicArrayOfRValue* array);
  // Reads element index in read mode (a native property element runs its getter);
  // out is raw storage and receives a copy with references. False when out of range.
  bool (*arrayReadElement)(const RefDynamicArrayOfRValue* array, int32_t index, RValue* out);

  // Struct and method values.
  void (*objectWriteBarrier)(TdObjectBase* object);  // a new reference to the object was stored
  int32_t (*objectKind)(const TdObjectBase* object);  // ObjectKind of the object
  // The object's "toString" member called with the object as self and other; out is raw
  // storage and receives the result. False when there is no callable toString.
  bool (*objectCallToString)(TdObjectBase* object, RValue* out);

  // Conversions of the property protocol: JS_ToNumber (status 0 done, 1 failed, 2 a
  // script exception is propagating; out is raw storage), JS_ToString (out raw storage),
  // JS_IsCallable.
  int32_t (*toNumber)(RValue* out, const RValue* value, bool int64Flag);
  void (*toString)(RValue* out, const RValue* value);
  bool (*isCallable)(const RValue* value);

  // Calls into the runner: Code_IsCallable (a method value, or a number naming a builtin or
  // a script) and the method builtin turning such a number into a method value (out is raw
  // storage; self and other as the builtin receives them).
  bool (*codeIsCallable)(const RValue* value);
  void (*methodFromFunctionIndex)(RValue* out, CInstance* self, CInstance* other, int32_t index);
};

extern ValueRuntimeSeams g_ValueSeams;
// The table as it is before the modules above fill it.
const ValueRuntimeSeams& ValueSeams_Defaults();
