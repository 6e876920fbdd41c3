// GameData_DebugInfo: the optional debug-information file (".tddebug") and its tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Same container as the game data (offsets from the start of the debug file). Chunks:
//   DBGI: u32 N, N u32 entry indexes (one per code index), u32 M, M u32 record offsets (0 = none)
//   SCPT: u32 count, count u32 offsets of script records
//   INST: u32 count, then count instance records, one per creation code of a room instance in room
//         order: u32 byte count n, the name's n bytes, a NUL, zeros to a multiple of 4 bytes
// A debug record spans its first word x 4 bytes after that word.

// The debug file beside a game file: everything from its last '.' replaced by ".tddebug";
// empty when the file's own name (after the last separator) has no '.'.
std::string DebugInfo_FileNameFor(const char* gameFile);

// Keeps a copy of the file. The tables are read only when the size matches the FORM header and
// every chunk checks out; otherwise the image is kept (for a debugger) without tables and the
// result is false.
bool DebugInfo_Load(const uint8_t* bytes, size_t size);
void DebugInfo_Free();

// The debug record of a code index, or null (no file, no tables, index outside 0..N-1, entry
// index outside 0..M-1, or offset 0).
const uint8_t* DebugInfo_FindForCode(int32_t codeIndex);

const uint8_t* DebugInfo_Image();
size_t DebugInfo_Size();
bool DebugInfo_HasTables();
// SCPT: script record offsets; INST: the instances' creation-code names (null past the last).
uint32_t DebugInfo_ScriptCount();
uint32_t DebugInfo_ScriptOffset(uint32_t i);
uint32_t DebugInfo_InstanceCount();
const char* DebugInfo_InstanceCodeName(uint32_t i);
