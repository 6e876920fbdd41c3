// VM_StackTypes: the load-time check of the stack items each instruction takes (VM_StackTypes.cpp
// describes the cells it follows).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/VM_Lines.h"

// True when every instruction reachable from start takes items of the types it names; false with
// the fault in error ("instruction at offset N ...").
bool VM_CheckStackTypes(const uint8_t* code, int32_t size, int32_t start, std::string* error);
// The same check of one code entry, the one the runner makes when it loads the entry and the packers
// (vmasm, datapack) make when they assemble it: with a line table and source text, the refusal names
// the source line of the refused instruction and its text ("instruction at offset N, line L
// (TEXT), ..."; "line L of FILE" under a "#line" directive).
bool VM_CheckEntryStackTypes(const uint8_t* code, int32_t size, int32_t start, const VMLineEntry* lines,
                             uint32_t lineCount, const char* source, std::string* error);
// The cells of the stack (bottom first: 'r' raw, 'z' zero bytes, 'n' a literal -9, 'S'/'s' a string
// reference's head and tail, 'V'/'v' a value's, 'W' a with-block's record) when the instruction at
// offset starts, as the first checked path brings them there, and how many of the top cells that
// instruction takes; false when no path from start reaches the offset.
bool VM_StackItemsAt(const uint8_t* code, int32_t size, int32_t start, int32_t offset, std::string* cells,
                     int32_t* taken);
// The cells the path that ends the code as the outermost code at endOffset leaves on the stack
// (endOffset is an exit's, or a return's once its value is taken, or size for running off the
// end); false when the code is refused or no path ends there. Every path that reaches an offset
// brings the same cells there, so the end's offset says how the items it leaves lie.
bool VM_StackItemsAtEnd(const uint8_t* code, int32_t size, int32_t start, int32_t endOffset, std::string* cells);
