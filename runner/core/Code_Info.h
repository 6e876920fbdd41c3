// Code_Info: the compiled-code tables the executable carries (variable, function and script name
// records, and the script table binding code indexes to native functions), filled by the
// compiled units as they start, and their binding to ids when the game data loads.
//
// Every compiled unit registers its records from static initialisers; the tables put them in
// one order that does not depend on link or start-up order (globals first, then by name), so
// the runner and the game-data packer, which writes the names from the same tables, agree on
// every code index. Records of the same name are bound together: each carries the same id.
//
// The game data's scripts table gives each script the slot of its code index (the slots of
// events and global scripts stay empty), named by its function name, so a script's id is
// 100000 + its code index however its name record is bound.
#pragma once
#include <cstdint>
#include <vector>

class TdObjectBase;
struct RValue;
struct StackTraceFrame;

// Compiled script function: (self, other, result, argument count, argument pointers) -> result.
using CompiledFunction = RValue* (*)(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                                     RValue** args);
// Compiled object event: (self, other).
using CompiledEvent = void (*)(TdObjectBase* self, TdObjectBase* other);

// A name that compiled code reads an id of at run time. Before loading, variable records
// hold -1, called-function records 0, script records 100000 + their table index.
struct NameIdRecord {
  const char* name;
  int32_t id;
};

// A called-function name record of compiled code, which also keeps the number entry (see
// BuiltinFunction) of the builtin its id names, so that a compiled call of numbers reaches the entry
// without reading the builtin table. The entry of count c sits at numberEntries[c - 1], where a call
// passing c numbers looks: that one read both finds the entry and tests the count. The other slots
// are null, all of them when the id names no builtin with an entry (or one of more than
// kKeptNumberEntryMax numbers, which calls reach through the builtin table). numberEntryKept is false
// until a call looks the entry up (CompiledCode_KeepNumberEntry). Every change of the builtin table,
// of the ids or of the profiler's collecting flag makes all records unknown again
// (CompiledCode_ForgetNumberEntries): while the profiler collects, records keep no entry, so that
// each call goes through the builtin's routine, which times it.
constexpr int32_t kKeptNumberEntryMax = 8;
struct FunctionNameRecord : NameIdRecord {
  // Kept by calls, which see the record as const.
  mutable bool numberEntryKept;
  mutable void (*numberEntries[kKeptNumberEntryMax])();
  const char* unit = nullptr;  // the source file that declares the name (null: not known)
};

// One entry per code index. The function is a CompiledFunction for scripts and global
// scripts and a CompiledEvent (stored through this type) for object events.
struct ScriptTableEntry {
  const char* functionName;  // qvl_Script_..., qvl_Object_<object>_<Event>_<n>, qvl_GlobalScript_...
  CompiledFunction function;
  NameIdRecord* nameRecord;  // may be null
  const char* unit;          // the source file that defines the entry (null: not known)
};

// The name texts are the executable's own (string literals of the compiled units) and live for the
// run: the variable-name tables keep them without copies.
struct CompiledScriptInfo {
  const void* embeddedGameData;  // null: the game data is read from the game file
  uint32_t embeddedGameDataLength;
  int32_t globalVariableCount;
  int32_t instanceVariableCount;
  int32_t scriptCount;
  NameIdRecord** variableNames;  // null-terminated; the first globalVariableCount are globals
  NameIdRecord** functionNames;  // null-terminated
  ScriptTableEntry* scripts;     // scriptCount entries, in code-index order
  StackTraceFrame** stackTraceHead;
};

// ---- registration (static initialisers of compiled units) ----
enum class CompiledNameKind : int32_t { GlobalVariable, Variable, Function };
void CompiledCode_AddName(NameIdRecord* record, CompiledNameKind kind);
// A called-function name (CompiledNameKind::Function) whose number entry is kept in the record.
void CompiledCode_AddFunctionName(FunctionNameRecord* record);
// unit: the source file that defines the entry (null when not known).
void CompiledCode_AddScript(const char* functionName, CompiledFunction function, NameIdRecord* nameRecord,
                            const char* unit = nullptr);
void CompiledCode_AddEvent(const char* functionName, CompiledEvent event, const char* unit = nullptr);

// The ordered tables of everything registered so far (rebuilt after new registrations).
const CompiledScriptInfo& CompiledCode_Tables();
// The code index of a function name, -1 when no entry has it.
int32_t CompiledCode_FindCodeIndex(const char* functionName);
// Whether an entry runs as a script (qvl_Script / qvl_GlobalScript) rather than as an event.
bool CompiledCode_IsScriptName(const char* functionName);

// ---- loading ----
// Fills the record from the tables; the info the runner uses from then on.
void Code_InitCompiledScriptInfo(CompiledScriptInfo* record);
const CompiledScriptInfo* Code_GetCompiledScriptInfo();  // null before Code_InitCompiledScriptInfo
// Before the chunks: the name tables are made for the info's counts and the global records
// get their ids and places in the loader's global-name list.
void Code_BindGlobalVariableNames(const CompiledScriptInfo* info);
// The same binding in two halves around a variable chunk's names, so that the chunk's names take
// the ids the compiled code has for them: first the ids (with the global object still to make,
// the global records get theirs from Variable_FindOrAddId; otherwise every record an earlier load
// bound keeps its id and its name is entered with it), then the global records' places in the
// loader's global-name list (firstGlobals only). The name tables must be freshly made.
void Code_EnterCompiledVariableIds(const CompiledScriptInfo* info, bool firstGlobals);
void Code_ListLoaderGlobals(const CompiledScriptInfo* info);
// After the chunks: every variable, called-function and script record gets its id.
void Code_BindCompiledNames(const CompiledScriptInfo* info);

// A called-function name that the last binding left unbound: no builtin, extension function or
// script of the game data has it, so calling it is an error. One pair per declaring unit.
struct UnboundFunctionName {
  const char* name;
  const char* unit;  // null when not known
};
// The unbound names of every registered called-function record, sorted by name, then unit.
std::vector<UnboundFunctionName> CompiledCode_UnboundFunctionNames();

// ---- number entries kept in function name records ----
// Copies the number entry of the builtin the record's id names into the record (-1: none).
void CompiledCode_KeepNumberEntry(const FunctionNameRecord* record);
// Makes every registered function name record's entry unknown. The builtin table's own changes
// (Function_Add, Function_ReplaceRoutine, Function_FreeTable), the binding and the profiler's
// switches of g_DebugMarks.collecting call it; code that writes a builtin record's fields or the
// collecting flag directly calls it after the write, before the next compiled call.
void CompiledCode_ForgetNumberEntries();
