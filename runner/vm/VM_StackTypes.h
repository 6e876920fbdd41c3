// VM_StackTypes: the load-time check of the stack items each instruction takes (VM_StackTypes.cpp
// describes the cells it follows).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// True when every instruction reachable from start takes items of the types it names; false with
// the fault in error ("instruction at offset N ...").
bool VM_CheckStackTypes(const uint8_t* code, int32_t size, int32_t start, std::string* error);
// The cells of the stack (bottom first: 'r' raw, 'z' zero bytes, 'n' a literal -9, 'S'/'s' a string
// reference's head and tail, 'V'/'v' a value's, 'W' a with-block's record) when the instruction at
// offset starts, as the first checked path brings them there, and how many of the top cells that
// instruction takes; false when no path from start reaches the offset.
bool VM_StackItemsAt(const uint8_t* code, int32_t size, int32_t start, int32_t offset, std::string* cells,
                     int32_t* taken);
// The cells the paths that end the code as the outermost code (running off its end, exit, or a
// return once its value is taken) leave on the stack, each set of them once; false when the code
// is refused or its paths leave too many different sets.
bool VM_StackItemsAtEnd(const uint8_t* code, int32_t size, int32_t start, std::vector<std::string>* ends);
