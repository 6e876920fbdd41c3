// Code_Function: registration, lookup by name and routine replacement of builtin functions.
#include "core/Code_Function.h"

#include <cstring>
#include <vector>

#include "core/Code_Info.h"
#include "core/Code_Neighbours.h"
#include "core/Hash_Names.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"

namespace {

constexpr const char* kSourcePath = "core/Code_Function.cpp";
constexpr int32_t kGrowRecords = 500;  // the table grows by this many records when full

int32_t g_capacity = 0;

}  // namespace

// The records and count that the inline lookups of the header read.
BuiltinFunction* g_BuiltinRecords = nullptr;
int32_t g_BuiltinCount = 0;

void Function_Add(const char* name, BuiltinRoutine routine, int32_t argumentCount, bool /*flag*/) {
  if (g_BuiltinCount == g_capacity) {
    g_capacity += kGrowRecords;
    g_BuiltinRecords = static_cast<BuiltinFunction*>(MemoryManager::Realloc(
        g_BuiltinRecords, sizeof(BuiltinFunction) * static_cast<uint64_t>(g_capacity), kSourcePath, __LINE__));
  }
  g_BuiltinRecords[g_BuiltinCount++] = BuiltinFunction{name, routine, argumentCount};
  CompiledCode_ForgetNumberEntries();
}

void Function_AddNumberEntry(const char* name, BuiltinRoutine routine, int32_t count, void (*numberRoutine)()) {
  Function_Add(name, routine, count, true);
  BuiltinFunction& record = g_BuiltinRecords[g_BuiltinCount - 1];
  record.numberCount = numberRoutine != nullptr ? count : -1;
  record.numberRoutine = numberRoutine;
  CompiledCode_ForgetNumberEntries();
}

namespace {

// Function_Find once the script index of the name is known.
bool FindAfterScripts(const char* name, int32_t scriptIndex, int32_t* id) {
  *id = -1;
  if (name == nullptr || *name == 0) return false;
  int32_t k = scriptIndex;
  if (k >= 0) {
    *id = kFirstScriptFunctionId + k;
    return true;
  }
  k = g_CodeNeighbours.extensionFindFunction(name);
  if (k >= 0) {
    *id = kFirstExtensionFunctionId + k;
    return true;
  }
  for (int32_t i = 0; i < g_BuiltinCount; ++i) {
    if (std::strcmp(g_BuiltinRecords[i].name, name) == 0) {
      *id = i;
      return true;
    }
  }
  return false;
}

// A name no function carries as it stands may still name a script in the other form: with the
// "qvl_Script_" prefix where the script is stored without it, or the reverse.
bool FindScriptEitherName(const char* name, int32_t* id) {
  if (name == nullptr || *name == 0) return false;
  const int32_t k = Script_FindIndexEitherName(name);
  if (k < 0) return false;
  *id = kFirstScriptFunctionId + k;
  return true;
}

}  // namespace

bool Function_Find(const char* name, int32_t* id) {
  return FindAfterScripts(name, name != nullptr && *name != 0 ? Script_FindIndex(name) : -1, id) ||
         FindScriptEitherName(name, id);
}

void Function_FindEach(const char* const* names, int32_t count, int32_t* ids, bool* found) {
  if (count <= 0) return;
  Script_FindIndexes(names, count, ids);  // the script indexes first, then each name in turn
  constexpr int32_t kLinearNames = 8;  // fewer names are each looked for by a walk of the builtins
  if (count < kLinearNames || g_BuiltinCount == 0) {
    for (int32_t i = 0; i < count; ++i)
      found[i] = FindAfterScripts(names[i], ids[i], &ids[i]) || FindScriptEitherName(names[i], &ids[i]);
    return;
  }
  // Scripts, then extensions name by name; the names left are looked for among the builtins in
  // one walk of the table, where the first builtin of a name is the one it finds.
  int32_t capacity = 8;
  while (capacity < count * 2) capacity *= 2;
  NameIdMap wanted(capacity);  // a name left for the builtins -> its first position among names
  std::vector<int32_t> hashes(size_t(count), 0);  // NameIdMap::HashOf of each name left for the builtins
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i];
    found[i] = false;
    if (name == nullptr || *name == 0) {
      ids[i] = -1;
      continue;
    }
    if (ids[i] >= 0) {
      ids[i] += kFirstScriptFunctionId;
      found[i] = true;
      continue;
    }
    const int32_t extension = g_CodeNeighbours.extensionFindFunction(name);
    if (extension >= 0) {
      ids[i] = kFirstExtensionFunctionId + extension;
      found[i] = true;
      continue;
    }
    ids[i] = -1;
    hashes[size_t(i)] = NameIdMap::HashOf(name);
    wanted.FindOrAddHashed(name, hashes[size_t(i)], [&](const char** key) {
      *key = name;
      return i;
    });
  }
  if (wanted.Count() == 0) return;
  for (int32_t b = 0; b < g_BuiltinCount; ++b) {
    const int32_t first = wanted.Find(g_BuiltinRecords[b].name);
    if (first >= 0 && !found[first]) {
      ids[first] = b;
      found[first] = true;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (found[i] || hashes[size_t(i)] == 0) continue;
    const int32_t first = wanted.FindHashed(names[i], hashes[size_t(i)]);
    if (first >= 0 && first != i && found[first]) {
      ids[i] = ids[first];
      found[i] = true;
    }
  }
  for (int32_t i = 0; i < count; ++i)
    if (!found[i]) found[i] = FindScriptEitherName(names[i], &ids[i]);
}

void Function_Get(int32_t index, const char** name, BuiltinRoutine* routine, int32_t* argumentCount) {
  if (index < 0 || index >= g_BuiltinCount) return;
  *name = g_BuiltinRecords[index].name;
  *routine = g_BuiltinRecords[index].routine;
  *argumentCount = g_BuiltinRecords[index].argumentCount;
}

int32_t Function_ReplaceRoutine(const char* name, BuiltinRoutine routine) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < g_BuiltinCount; ++i) {
    if (std::strcmp(g_BuiltinRecords[i].name, name) == 0) {
      g_BuiltinRecords[i].routine = routine;
      g_BuiltinRecords[i].numberCount = -1;
      g_BuiltinRecords[i].numberRoutine = nullptr;
      CompiledCode_ForgetNumberEntries();
      return i;
    }
  }
  return -1;
}

void Function_FreeTable() {
  MemoryManager::Free(g_BuiltinRecords);
  g_BuiltinRecords = nullptr;
  g_BuiltinCount = g_capacity = 0;
  CompiledCode_ForgetNumberEntries();
}


void Code_NoOp(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
