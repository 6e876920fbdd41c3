// Code_Function: the builtin-function table that registrars fill and compiled code calls by index.
//
// Invariant: a builtin's index is its position in registration order; records are never
// removed or moved between Function_Add calls except by Function_FreeTable.
#pragma once
#include <cstdint>
#include <type_traits>

#include "core/Code_Frames.h"

constexpr int32_t kFirstScriptFunctionId = 100000;     // script index k has function id 100000 + k
constexpr int32_t kFirstExtensionFunctionId = 500000;  // extension function k has id 500000 + k

// Appends a record; the name is the registrar's constant text and is not copied. The flag is not kept.
void Function_Add(const char* name, BuiltinRoutine routine, int32_t argumentCount, bool flag);
// A script of that name (100000 + index), else an extension function (500000 + index), else the
// first builtin of that name; else a script named in the other form (with the "qvl_Script_" prefix
// where the script is stored without it, or the reverse); false and -1 when none. Scripts hide
// builtins of the same name.
bool Function_Find(const char* name, int32_t* id);
// Function_Find for each of count names: ids[i] and found[i] for names[i].
void Function_FindEach(const char* const* names, int32_t count, int32_t* ids, bool* found);
// The record's fields; an index outside the table leaves the outputs untouched.
void Function_Get(int32_t index, const char** name, BuiltinRoutine* routine, int32_t* argumentCount);
// Function_Add of a builtin of numbers with its number entry (see BuiltinFunction): the count is the
// entry's count of doubles.
void Function_AddNumberEntry(const char* name, BuiltinRoutine routine, int32_t count, void (*numberRoutine)());
template <class... Numbers>
  requires(std::is_same_v<Numbers, double> && ...)
void Function_AddWithNumbers(const char* name, BuiltinRoutine routine, NumberRoutine<Numbers...> numberRoutine) {
  Function_AddNumberEntry(name, routine, static_cast<int32_t>(sizeof...(Numbers)),
                          reinterpret_cast<void (*)()>(numberRoutine));
}
// Swaps the routine of the first record with that name (dropping its number entry, so that every
// call reaches the new routine); its index, or -1.
int32_t Function_ReplaceRoutine(const char* name, BuiltinRoutine routine);
void Function_FreeTable();

// The table that Function_Add fills, read through the two inline lookups below; a release-mode swap
// (Function_ReplaceRoutine) may give a record's number entry back by writing its two fields right
// after the swap (which has already made the entries kept in name records unknown, see
// CompiledCode_ForgetNumberEntries).
extern BuiltinFunction* g_BuiltinRecords;
extern int32_t g_BuiltinCount;

inline int32_t Function_Count() { return g_BuiltinCount; }
// The record of a builtin index, null outside the table.
inline const BuiltinFunction* Function_Record(int32_t index) {
  return (index >= 0 && index < g_BuiltinCount) ? &g_BuiltinRecords[index] : nullptr;
}

// The one empty routine of builtins that do nothing here and of empty object events.
void Code_NoOp(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
