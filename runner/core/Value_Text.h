// Value_Text: the text form of a script value (numbers, containers, quoting, cycles).
//
// Invariant between calls: the visited list is sorted by address and holds exactly the
// arrays and structs whose text is being written by an unfinished call.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Appends the value's text at *writePos (kept at the terminating NUL) in the buffer that
// starts at *bufferStart with *capacity bytes; the buffer (from the memory manager, or
// null with capacity 0) grows to max(2 x capacity, needed + 1) when a piece does not fit.
void RValue_AppendText(char** writePos, char** bufferStart, int32_t* capacity, const RValue* value);
// True while no array or struct is being written: a string's text form is then its own text.
bool ValueText_StringsUnquoted();

// The list of arrays and structs being printed, shared with the JSON writer.
int32_t ValueText_VisitedAdd(const void* object);
bool Value_IsVisited(const void* object);
void ValueText_VisitedRemove(int32_t position, const void* object);
void ValueText_VisitedClear();

// The number text alone: "NaN", "inf", "-inf", whole values as integers, else two decimals.
// Writes at most 350 bytes including the NUL; returns the length.
constexpr int32_t kNumberTextBytes = 350;
int32_t ValueText_FormatNumber(double d, char* out);
