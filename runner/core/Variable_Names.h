// Variable_Names: the variable-id space and the tables that map names to ids: the member-name
// table and map (user ids 100000 + position), the global-name table, the loader's global-name
// list, the code-locals table and the global-declaration flags.
//
// Invariants between calls:
// - a name in the member-name map with id 100000 + n is the name at position n of the
//   member-name table, unless the compiled tables bound it to that id (see
//   Variable_EnterCompiledName); every name held by a table or the map is a copy the tables own,
//   a text of the loaded game data until Variable_OwnLoadedNames, or a text of the compiled tables;
// - the global-name table never holds, at a position, a name other than the member-name
//   table's name at that position, so one user id never names two variables.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t kFirstUserVariableId = 100000;
constexpr int32_t kMemberNameMapCapacity = 128;
constexpr int32_t kGlobalDeclarationFlagCount = 10000;  // one flag per user-variable position
constexpr int32_t kFirstNewBytecodeFormat = 15;         // formats from 15 name globals by the member table

// Frees and resizes the loader's global-name list (global count) and the member-name table
// (member count), and creates the member-name map; the local maximum of the variable chunk is kept.
void Variable_InitNameTables(int32_t globalCount, int32_t memberCount, int32_t localMaximum = 0);
int32_t Variable_LocalMaximum();
// The loader's id: position in the loader's global-name list, else the member-name map, else a
// builtin variable, else appended (100000 + position). The loader passes the record's instance
// kind, which the lookup does not use.
int32_t Variable_FindOrAddId(const char* name, int32_t kind = 0);
// A name's hash for the look-ups of the name tables (0 for none); length: the name's, up to its NUL.
int32_t Variable_NameHash(const char* name);
int32_t Variable_NameHash(const char* name, uint32_t length);
// The loader's ids of count names in turn, as Variable_FindOrAddId gives them: names[i] and
// lengths[i] (the name's length up to its NUL) lie i * stride bytes after names and lengths, as
// fields of records side by side; ids[i] receives the id. A new name's text is kept itself, not
// a copy: it must be a text of the loaded game data, which Variable_OwnLoadedNames copies before
// the data is released.
void Variable_FindOrAddLoadedIds(const char* const* names, const uint32_t* lengths, size_t stride, int32_t count,
                                 int32_t* ids);
// The tables copy the game-data texts they hold; nothing when they hold none.
void Variable_OwnLoadedNames();
// Empties the global-name table and makes room for count names (binding of compiled names).
void Variable_ResetGlobalNameTable(int32_t count);
// Puts the name at the first empty position of the loader's global-name list (or its end).
void Variable_AddLoaderGlobalName(const char* name);
// The member-name map, else the builtin-variable index, else the first empty position.
int32_t Variable_FindOrAddName(const char* name);
// Variable_FindOrAddName's look-up without the adding: the member-name map, else the builtin-variable
// index; -1 when the name is unknown.
int32_t Variable_FindName(const char* name);
// A builtin variable's index, else 100000 + its position in the global-name table (appended when new).
int32_t Variable_FindOrAddGlobalName(const char* name);
// The member-name map only; -1 when the name is unknown.
int32_t Variable_FindSlot(const char* name);
// Makes room for count more names in the global-name and member-name tables and the member-name
// map, for a caller about to enter that many in turn.
void Variable_ReserveNames(int32_t count);
// A name of the executable's compiled tables bound to a user id: put at position id - 100000 of the
// global-name and member-name tables (where those positions are empty) and mapped to the id in the
// member-name map. The text is kept itself, not a copy: it lives for the run.
void Variable_EnterCompiledName(const char* name, int32_t id);
// BuiltinVar_GetName below 100000; else the table entry; "<unknown variable>" when none.
const char* Variable_GetName(int32_t id);
// For the debugger: a builtin variable's index, else (kinds 0, 1, 2 and 4) the member-name map, else -1.
int32_t Variable_FindIdByKind(const char* name, int32_t kind);

// The member-name table's name of a user id; "<unknown variable>" when there is none.
const char* Variable_GetMemberName(int32_t id);
int32_t Variable_MemberNameCount();
int32_t Variable_GlobalNameCount();

// The bytecode format of the loaded game data decides which table Variable_GetName reads.
void Variable_SetBytecodeFormat(int32_t format);

// Code locals: per code entry, the names of its locals (for the debugger).
struct CodeLocalsEntry {
  const char* codeName;
  int32_t localCount;
  const char* const* localNames;
};
void Variable_LoadCodeLocals(const CodeLocalsEntry* entries, int32_t count);
// The stored entry of a code name, null when none. Names are copies owned by the table.
const CodeLocalsEntry* Variable_FindCodeLocals(const char* codeName);

// Global-declaration flags: 10,000 zero bytes made after the game data's chunks are processed.
void Variable_Global_Init();
void Variable_Global_Free();
bool Variable_IsDeclaredGlobal(int32_t id);
uint8_t* Variable_GlobalFlags(int32_t* length);
void Variable_SetGlobalFlags(const uint8_t* flags, int32_t length);

// Builtin-variable lookup used by the name routines, given the name and its NameIdMap::HashOf;
// the builtin table installs it.
extern int32_t (*g_BuiltinVarFind)(const char* name, int32_t hash);
