// VM_StackTypes: the load-time check of the stack items each instruction takes (VM_StackTypes.cpp
// describes the cells it follows).
#pragma once
#include <cstdint>
#include <string>

// True when every instruction reachable from start takes items of the types it names; false with
// the fault in error ("instruction at offset N ...").
bool VM_CheckStackTypes(const uint8_t* code, int32_t size, int32_t start, std::string* error);
// The cells of the stack (bottom first: 'r' raw, 'z' zero bytes, 'n' a literal -9, 'S'/'s' a string
// reference's head and tail, 'V'/'v' a value's, 'W' a with-block's record) when the instruction at
// offset starts, as the first checked path brings them there, and how many of the top cells that
// instruction takes; false when no path from start reaches the offset.
bool VM_StackItemsAt(const uint8_t* code, int32_t size, int32_t start, int32_t offset, std::string* cells,
                     int32_t* taken);
// The cells the code leaves on the stack when it ends as the outermost code (running off its end,
// exit, or a return once its value is taken), when every path that ends so leaves the same ones;
// false when they differ or no path ends so.
bool VM_StackItemsAtEnd(const uint8_t* code, int32_t size, int32_t start, std::string* cells);
