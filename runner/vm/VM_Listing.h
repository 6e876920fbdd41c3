// VM_Listing: mnemonics and type suffixes of the bytecode, the disassembly listing of a code
// buffer, and the mapping from a code offset to a source line through the line tables.
#pragma once
#include <cstdint>

#include "vm/VM_Lines.h"  // the source-line look-ups

class VMBuffer;
class tagIConsole;

// A string table of the listing's own (tests, debugger snippets); without one, string operands
// are listed with the game data's strings.
void VM_SetStringTable(const char* const* strings, int32_t count);

// Prints one instruction; returns the offset of the next one.
int32_t VM_Disassemble(const char* name, const uint8_t* code, int32_t offset, tagIConsole* console);
void VM_DisassembleCode(const char* name, const VMBuffer* buffer, tagIConsole* console);

