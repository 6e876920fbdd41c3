// VM_Handlers: the instruction handlers the run loops dispatch to, by dispatch index, and the
// pre-decoded ones VMBuffer::Prepare chooses.
#pragma once
#include <cstdint>

#include "vm/VM_Frame.h"

extern const VMHandler g_VMDispatch[32];

uint8_t* DoPushI(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoBranch(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoRet(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoExit(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
uint8_t* DoConvIntToVar(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
// The instructions whose handlers are not built yet: a runtime error naming the instruction.
uint8_t* DoUnsupported(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);
