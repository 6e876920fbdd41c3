// VM_Lines: the mapping from a bytecode offset to a source line through a code entry's line table
// and source text (shared by the runner and the packers, which name a refused instruction's line).
#pragma once
#include <cstdint>
#include <string>

// One entry of a code entry's line table.
struct VMLineEntry {
  uint32_t codeOffset;
  uint32_t sourcePosition;  // code points into the entry's source text
};

const VMLineEntry* VM_FindLineEntry(const VMLineEntry* table, uint32_t count, uint32_t offset);
// -1 without an entry; *file (when asked) gets a copy of the "#line" file name, or stays null. The
// line index of a source text is built once and kept for the run, keyed by the text's address.
int32_t VM_GetLineNumber(const VMLineEntry* entry, const char* source, char** file);
// The same look-up on a line index built for this call alone (for texts that do not live for the
// run); *file (when asked) gets the "#line" file name, or "".
int32_t VM_LineNumberOf(const VMLineEntry* entry, const char* source, std::string* file);
// Overwritten by the next call.
const char* VM_GetSourceLine(const VMLineEntry* entry, const char* source);
