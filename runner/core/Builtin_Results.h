// Builtin_Results: the small result writers and argument guards shared by builtin routines.
//
// A builtin's result arrives undefined and owned; each writer releases the old contents first.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"
#include "core/Value.h"

namespace builtins {

inline void SetUndefined(RValue* result) {
  RValue_FreeIfManaged(result);
  RValue_InitUndefined(result);
}

inline void SetReal(RValue* result, double d) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, d);
}

inline void SetBool(RValue* result, bool b) {
  RValue_FreeIfManaged(result);
  RValue_InitBool(result, b);
}

// A struct value of the object; a null object gives undefined.
inline void SetStruct(RValue* result, TdObjectBase* object) {
  RValue_FreeIfManaged(result);
  if (object == nullptr) {
    RValue_InitUndefined(result);
    return;
  }
  result->pObj = object;
  result->flags = 0;
  result->kind = kKindStruct;
}

// Argument i of the call, or undefined past the passed count: compiled code and method_call may pass
// fewer arguments than a builtin is registered with.
inline const RValue* ArgOrUndefined(int32_t argc, const RValue* args, int32_t i) {
  static const RValue kUndefined = {{0.0}, 0, kKindUndefined};
  return (i >= 0 && i < argc) ? &args[i] : &kUndefined;
}

// The object of a struct-kind value (structs, methods, weak references, instances), null otherwise.
inline TdObjectBase* ObjectOf(const RValue* value) {
  return RValue_GetKind(value) == kKindStruct ? value->pObj : nullptr;
}

}  // namespace builtins
