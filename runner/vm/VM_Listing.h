// VM_Listing: mnemonics and type suffixes of the bytecode, the disassembly listing of a code
// buffer, and the mapping from a code offset to a source line through the line tables.
#pragma once
#include <cstdint>

class VMBuffer;
class tagIConsole;

// One entry of a code entry's line table.
struct VMLineEntry {
  uint32_t codeOffset;
  uint32_t sourcePosition;  // code points into the entry's source text
};

// A string table of the listing's own (tests, debugger snippets); without one, string operands
// are listed with the game data's strings.
void VM_SetStringTable(const char* const* strings, int32_t count);

// Prints one instruction; returns the offset of the next one.
int32_t VM_Disassemble(const char* name, const uint8_t* code, int32_t offset, tagIConsole* console);
void VM_DisassembleCode(const char* name, const VMBuffer* buffer, tagIConsole* console);

const VMLineEntry* VM_FindLineEntry(const VMLineEntry* table, uint32_t count, uint32_t offset);
// -1 without an entry; *file (when asked) gets a copy of the "#line" file name, or stays null.
int32_t VM_GetLineNumber(const VMLineEntry* entry, const char* source, char** file);
// Overwritten by the next call.
const char* VM_GetSourceLine(const VMLineEntry* entry, const char* source);
