// Buffer_Value: script values written into a byte buffer with their kind and read back, and the
// global variables saved and loaded through that format.
//
// Record: u32 kind, then by kind: f64 (number, bool), NUL-terminated text (string), s32 count and
// the elements (array), u64 bits (int64, ref; 0 for ptr), s32 (int32); other kinds carry nothing.
// The format has no version or length: a reader reads back exactly what the writer wrote.
#pragma once
#include <cstdint>

#include "core/Value.h"

class IBuffer;

// Arrays nested deeper than this read back empty: a damaged record cannot exhaust the stack.
constexpr int32_t kValueRecordMaxDepth = 256;

void RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
// Reads one record into raw storage (old contents are not released). False when the buffer ran out
// or the record was damaged; the value then holds what could be read (never a dangling payload).
bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer);

// False for a value read back from a saved game whose record carries no object (structs, methods,
// instances and the like) or no address (a pointer, saved as 0): a saved game does not keep them,
// and a load gives such a variable undefined, the empty reference the record stands for (never the
// value it held before the load). A global holding a method keeps it: code, not state.
bool RValue_RestorableFromSave(const RValue* value);

// The global count, the globals in id order and the global-declaration flags.
void Variable_SaveGlobals(IBuffer* buffer);
// False (after "Save game format has changed" for another global count) when nothing was loaded.
bool Variable_LoadGlobals(IBuffer* buffer);
// Walks the same block without loading it: false (after the same message for another global count)
// when it is damaged or runs past the buffer's used bytes.
bool Variable_CheckSavedGlobals(IBuffer* buffer);
