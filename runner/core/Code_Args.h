// Code_Args: the readers through which builtin routines take their arguments, with the
// type errors that name the builtin, and the runner memory routines of the same module.
//
// Typed readers print the argument position counted from 1; the array and callable
// readers print the index counted from 0. After a report (errors suppressed) each reader
// returns its fallback result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/Value.h"

class CInstance;

void* Code_Alloc(size_t size);  // memory manager, not cleared
void Code_Free(void* block);
void* Code_Realloc(void* block, size_t size);

// The number readers take a real in place, the common case of every builtin call; the *Any forms
// read every kind (conversions, type reports) and are what the inline readers fall back to.
double Code_GetArgRealAny(const RValue* args, int32_t index);
float Code_GetArgFloatAny(const RValue* args, int32_t index);
int32_t Code_GetArgInt32Any(const RValue* args, int32_t index);
uint32_t Code_GetArgUInt32Any(const RValue* args, int32_t index);
int64_t Code_GetArgInt64Any(const RValue* args, int32_t index);
bool Code_GetArgBoolAny(const RValue* args, int32_t index);

inline bool Code_ArgIsReal(const RValue* args, int32_t index) {
  return (args[index].kind & kRValueKindMask) == kKindNumber;
}
inline double Code_GetArgReal(const RValue* args, int32_t index) {
  return Code_ArgIsReal(args, index) ? args[index].val : Code_GetArgRealAny(args, index);
}
inline float Code_GetArgFloat(const RValue* args, int32_t index) {
  return Code_ArgIsReal(args, index) ? static_cast<float>(args[index].val) : Code_GetArgFloatAny(args, index);
}
inline int32_t Code_GetArgInt32(const RValue* args, int32_t index) {
  return Code_ArgIsReal(args, index)
             ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(args[index].val))))
             : Code_GetArgInt32Any(args, index);
}
inline uint32_t Code_GetArgUInt32(const RValue* args, int32_t index) {
  if (!Code_ArgIsReal(args, index)) return Code_GetArgUInt32Any(args, index);
  const double d = args[index].val;
  return d < 0 ? static_cast<uint32_t>(Real_TruncToInt32(d)) : static_cast<uint32_t>(Real_TruncToInt64(d));
}
inline int64_t Code_GetArgInt64(const RValue* args, int32_t index) {
  return Code_ArgIsReal(args, index) ? Real_TruncToInt64(args[index].val) : Code_GetArgInt64Any(args, index);
}
inline bool Code_GetArgBool(const RValue* args, int32_t index) {
  return Code_ArgIsReal(args, index) ? args[index].val > 0.5 : Code_GetArgBoolAny(args, index);
}
// The text of a string, or of any printable value in scratch memory valid until the frame ends.
const char* Code_GetArgString(const RValue* args, int32_t index);
// The same for a value held elsewhere (an element of an array argument, say), reported as argument index.
const char* Code_GetValueString(const RValue* value, int32_t index);
void* Code_GetArgPointer(const RValue* args, int32_t index);
int64_t Code_GetArgNumberOrPointer(const RValue* args, int32_t index);
TdObjectBase* Code_GetArgStruct(const RValue* args, int32_t index);
RefDynamicArrayOfRValue* Code_GetArgArray(const RValue* args, int32_t index, bool write);
// A method value as it is, or a function index turned into a method value in scratch memory.
const RValue* Code_GetArgCallable(const RValue* args, int32_t index, CInstance* self, CInstance* other);
// The error of argument index of the current builtin that names no code to run, naming the builtin.
void Code_ReportArgNotCallable(int32_t index);
