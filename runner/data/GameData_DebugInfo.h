// GameData_DebugInfo: the optional debug-information file (".tddebug") and its tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Same container as the game data (offsets from the start of the debug file). Chunks:
//   DBGI: u32 N, N u32 entry indexes (one per code index), u32 M, M u32 record offsets (0 = none)
//   SCPT: u32 count, count u32 offsets (0 = none), one per code index, of its code's source text:
//         u32 byte count n, the text's n bytes, a NUL, zeros to a multiple of 4 bytes
//   INST: u32 count, then count instance records, one per creation code of a room instance in room
//         order: u32 byte count n, the name's n bytes, a NUL, zeros to a multiple of 4 bytes
// A debug record spans its first word x 4 bytes after that word.

// The debug file beside a game file: everything from its last '.' replaced by ".tddebug";
// empty when the file's own name (after the last separator) has no '.'.
std::string DebugInfo_FileNameFor(const char* gameFile);

// Keeps a copy of the file. The tables are read only when the size matches the FORM header and
// every chunk checks out; otherwise the debug console says what is wrong with the file (named by
// fileName), the image is kept (for a debugger) without tables and the result is false. A damaged
// file is no load error: the game plays without it.
bool DebugInfo_Load(const uint8_t* bytes, size_t size, const char* fileName = nullptr);
void DebugInfo_Free();

// The debug record of a code index, or null (no file, no tables, index outside 0..N-1, entry
// index outside 0..M-1, or offset 0).
const uint8_t* DebugInfo_FindForCode(int32_t codeIndex);

const uint8_t* DebugInfo_Image();
size_t DebugInfo_Size();
bool DebugInfo_HasTables();
// The source text of a code index (into the image), or null.
const char* DebugInfo_SourceForCode(int32_t codeIndex);
// INST: the instances' creation-code names (null past the last).
uint32_t DebugInfo_InstanceCount();
const char* DebugInfo_InstanceCodeName(uint32_t i);
