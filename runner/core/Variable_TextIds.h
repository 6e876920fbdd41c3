// Variable_TextIds: ids of names given as string texts of a known byte length, for the routines that
// reach members by a name string on every call. A small per-thread memo of names of up to 255 bytes,
// found by a quick mix of all of a text's bytes, answers a name looked up before: it keeps a copy of
// each text it remembers and compares it, so only the same bytes get its id, whichever string holds
// them, and any change to the name tables that could give a known name another id empties it.
#pragma once
#include <cstdint>

// A builtin variable's index, else the member-name map's id; -1 when the name is unknown. The name is
// the text up to its first NUL; length is the byte length of the string holding it, whose byte at
// text[length] (a string record's terminating NUL) is read.
int32_t Variable_FindIdOfText(const char* text, int32_t length);
// The same, entering an unknown name in the member-name table as Variable_FindOrAddName does.
int32_t Variable_FindOrAddIdOfText(const char* text, int32_t length);
