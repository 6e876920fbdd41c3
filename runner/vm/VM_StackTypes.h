// VM_StackTypes: the check of the stack items each instruction takes, part of the bytecode check
// (VM_Check.h; VM_StackTypes.cpp describes the cells it follows).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/VM_Check.h"

// True when every instruction reachable from start takes items of the types it names; false with
// the refused instruction in fault ("instruction at offset N takes ..."). The code's structure must
// have been checked (VM_CheckBlock): every branch lands on an instruction.
// With refuseUnderflows (the packers' check) an instruction that takes more items than the stack
// holds there is refused too; the runner's load leaves it to the run-time underflow error.
bool VM_CheckStackTypes(const uint8_t* code, int32_t size, int32_t start, VMCheckFault* fault,
                        bool refuseUnderflows = false);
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
