// Variable names: the member-name table and map that give user variables their ids (100000 + position).
#pragma once
#include <cstdint>

constexpr int32_t kFirstUserVariableId = 100000;

void Variable_InitNameTables(int32_t globalCount, int32_t memberCount);
// The member-name map, else the builtin-variable index, else a new entry.
int32_t Variable_FindOrAddName(const char* name);
// The member-name map only; -1 when the name is unknown.
int32_t Variable_FindSlot(const char* name);
void Variable_RegisterName(const char* name, int32_t id);
// The member-name table's name of a user id; "<unknown variable>" when there is none.
const char* Variable_GetMemberName(int32_t id);
int32_t Variable_MemberNameCount();

// Builtin-variable lookup used by the name routines; the builtin table installs it.
extern int32_t (*g_BuiltinVarFind)(const char* name);
