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

double Code_GetArgReal(const RValue* args, int32_t index);
float Code_GetArgFloat(const RValue* args, int32_t index);
int32_t Code_GetArgInt32(const RValue* args, int32_t index);
uint32_t Code_GetArgUInt32(const RValue* args, int32_t index);
int64_t Code_GetArgInt64(const RValue* args, int32_t index);
bool Code_GetArgBool(const RValue* args, int32_t index);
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
