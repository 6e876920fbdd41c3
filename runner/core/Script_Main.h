// Script_Main: the scripts table: one CScript per script of the game, linked to its compiled
// function, looked up by index, id, name, routine and code index; runs the global-init code.
//
// Invariants: the script array and the name array have the same length; a null script is an
// empty slot with a null name. The lookup caches are only valid while the table is unchanged,
// so every change of the table empties them.
#pragma once
#include <cstdint>

#include "core/Code_Info.h"
#include "core/Value.h"

class CCode;
class TdObjectBase;

constexpr uint32_t kScriptConstructorBit = 0x80000000u;  // in a script's code index
constexpr const char kCompiledScriptPrefix[] = "qvl_Script_";
constexpr int32_t kCompiledScriptPrefixLength = 11;
constexpr int32_t kRoomChangeGameEnd = -100;  // the room-change word while the game ends

class CScript {
 public:
  CScript() = default;
  virtual ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // Fills the script from its record: name and code word (bit 31: constructor).
  void LoadFromChunk(const char* name, uint32_t codeWord);
  // Links the script to its entry of the compiled-script table; true.
  bool Prepare();
  CCode* GetCode() const { return m_code; }
  bool IsConstructor() const { return (static_cast<uint32_t>(m_codeIndex) & kScriptConstructorBit) != 0; }
  CompiledFunction Function() const { return m_entry != nullptr ? m_entry->function : nullptr; }

  CCode* m_code = nullptr;                    // bytecode scripts only
  const ScriptTableEntry* m_entry = nullptr;  // the compiled entry
  TdObjectBase* m_statics = nullptr;          // cleared whenever the script is filled; kept by the statics lookups
  int32_t m_codeIndex = 0;
  const char* m_name = nullptr;  // the record's name text (not owned)
};

// One slot of the SCPT chunk as the game-data reader hands it over.
struct ScriptLoadRecord {
  bool present;      // false: an empty slot
  const char* name;  // may be null
  uint32_t codeWord;  // code index; bit 31 set for a constructor
};

void Script_Init();
bool Script_Load(const ScriptLoadRecord* records, int32_t count);
// The same from a reader of the slots, a few at a time: slots(user, first, n, names, codeWords,
// filled) gives slots first to first + n - 1 (filled[k] false for an empty one); present is the
// number of slots that are not empty.
using ScriptSlotReader = void (*)(void* user, int32_t first, int32_t n, const char** names, uint32_t* codeWords,
                                  bool* filled);
bool Script_LoadSlots(int32_t count, int32_t present, ScriptSlotReader slots, void* user);
// The code ids of the GLOB chunk, run by Script_Prepare in order.
void Script_SetGlobalInitCode(const uint32_t* codeIds, int32_t count);
bool Script_Prepare();
void Script_Free();

int32_t Script_Count();
// The scripts of the present load by index (null for an empty slot), read in line by Script_Get:
// the interpreter looks a script up on each of its calls.
struct ScriptTable {
  CScript** slots;
  int32_t count;
};
extern ScriptTable g_ScriptTable;
inline CScript* Script_Get(int32_t index) {
  return uint32_t(index) < uint32_t(g_ScriptTable.count) ? g_ScriptTable.slots[index] : nullptr;
}
bool Script_Exists(int32_t indexOrId);
int32_t Script_FindIndex(const char* name);
// Script_FindIndex for each of count names (indexes[i] for names[i]). A few names against many
// scripts are answered by one walk of the table, without building the index by name.
void Script_FindIndexes(const char* const* names, int32_t count, int32_t* indexes);
// The script of a name given with or without the "qvl_Script_" prefix, stored with or without it:
// the one stored as the name with the prefix added or as given (the later when both are), else, for
// a name given with the prefix, the one stored without it; its id (100000 + index) or index, -1
// when none.
int32_t Script_FindIdByName(const char* name);
int32_t Script_FindIndexEitherName(const char* name);
const char* Script_GetName(int32_t indexOrId);
CScript* Script_FindByFunction(CompiledFunction routine);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
struct ScriptArguments {
  int32_t count;
  RValue* values;
};
// Runs the script with the arguments as the current arguments; false when the id names no script.
bool Script_Execute(int32_t id, TdObjectBase* self, TdObjectBase* other, int32_t argc, RValue* result,
                    const ScriptArguments* arguments);

// The prototype of native function objects, made by the first Script_Prepare (null before).
TdObjectBase* Script_GetNativeFunctionPrototype();
