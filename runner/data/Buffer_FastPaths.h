// Buffer_FastPaths: buffer_write and buffer_read as compiled scripts call them, without the
// argument array and the builtin call. A number written to or read from a standard buffer at an
// aligned position with the whole value inside runs inline here; everything else (growth, wrap,
// strings, fast buffers, bad arguments and their error reports) takes the builtins' full routines.
// Results and errors are the builtins' own: the builtins are these same functions.
#pragma once
#include <cstdint>

#include "core/Value.h"
#include "data/IBuffer.h"

// The buffer table that scripts index. Slots hold a buffer, null (free) or the reserved marker
// while a buffer is being made; only the allocation lock's holder changes them.
struct BufferTable {
  IBuffer** slots = nullptr;
  int32_t capacity = 0;
};
extern BufferTable g_BufferTable;
// The reserved marker is an empty buffer over no memory: the inline paths' range check turns it
// away like any full buffer, so they need no test of their own for it.
extern Buffer_Standard g_BufferReservedMarker;
inline IBuffer* BufferTable_Reserved() { return &g_BufferReservedMarker; }

// The buffer and data type of a call whose buffer and type arguments are numbers, as scripts pass
// them: a table index, the truncated number as the integer argument reader makes it, and a
// type from 0 to 15, truncated. Null for anything else, which then takes
// the full routine with its error reports. A slot being filled gives the reserved marker.
[[gnu::always_inline]] inline IBuffer* Buffer_NumberArgs(const RValue* buffer, const RValue* type, int32_t* typeOut) {
  static_assert(kKindNumber == 0);
  if (((buffer->kind | type->kind) & kRValueKindMask) != kKindNumber) return nullptr;
  // Below the capacity the truncation is its own low 32 bits; numbers whose low bits name a
  // buffer only after the wrap take the full routine, which reads them the same way.
  const auto index = static_cast<uint64_t>(buffer_codec::TruncToInt64(buffer->val));
  const double t = type->val;  // usually a constant: the plain conversion folds away
  if (index >= static_cast<uint32_t>(g_BufferTable.capacity) || !(t >= 0 && t < 16)) return nullptr;
  *typeOut = static_cast<int32_t>(t);
  return g_BufferTable.slots[index];
}

// The full routines behind the inline paths. The arguments come as copies (the routines only
// read them), so the caller's values never escape.
double Buffer_WriteValueFull(RValue buffer, RValue type, RValue value);
RValue Buffer_ReadValueFull(RValue buffer, RValue type);
// Buffer_ReadValueFull's value converted to a number (RValue_AsReal), and released.
double Buffer_ReadRealFull(RValue buffer, RValue type);

// buffer_write(buffer, type, value): the builtin's result, which is always a number (0, or the
// error code of the write).
[[gnu::always_inline]] inline double Buffer_WriteValue(const RValue* buffer, const RValue* type, const RValue* value) {
  int32_t t = 0;
  IBuffer* b = Buffer_NumberArgs(buffer, type, &t);
  if (b == nullptr || !b->WriteNumberInline(t, value)) return Buffer_WriteValueFull(*buffer, *type, *value);
  return kBufferOk;
}

// buffer_read(buffer, type): the value read, owned by the caller (the number 0, with the error
// report, when the read lies outside the buffer).
[[gnu::always_inline]] inline RValue Buffer_ReadValue(const RValue* buffer, const RValue* type) {
  int32_t t = 0;
  RValue result;
  IBuffer* b = Buffer_NumberArgs(buffer, type, &t);
  if (b == nullptr || !b->ReadNumberInline(t, &result)) return Buffer_ReadValueFull(*buffer, *type);
  return result;
}

// buffer_read(buffer, type) for a caller that takes the value as a number: what Buffer_ReadValue
// returns, converted as RValue_AsReal converts it, with the same effects and error reports. The
// common read makes no script value and needs no conversion call.
[[gnu::always_inline]] inline double Buffer_ReadReal(const RValue* buffer, const RValue* type) {
  int32_t t = 0;
  double d;
  IBuffer* b = Buffer_NumberArgs(buffer, type, &t);
  if (b == nullptr || !b->ReadNumberInline(t, &d)) return Buffer_ReadRealFull(*buffer, *type);
  return d;
}
// The same with the data type as a constant of the caller (its decoding then folds to one load).
[[gnu::always_inline]] inline double Buffer_ReadReal(const RValue* buffer, int32_t type) {
  RValue typeValue;
  RValue_InitReal(&typeValue, type);
  return Buffer_ReadReal(buffer, &typeValue);
}
