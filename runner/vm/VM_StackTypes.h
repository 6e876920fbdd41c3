// VM_StackTypes: the load-time check of the stack items each instruction takes (VM_StackTypes.cpp
// describes the cells it follows).
#pragma once
#include <cstdint>
#include <string>

// True when every instruction reachable from start takes items of the types it names; false with
// the fault in error ("instruction at offset N ...").
bool VM_CheckStackTypes(const uint8_t* code, int32_t size, int32_t start, std::string* error);
