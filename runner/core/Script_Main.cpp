// Script_Main: loading, linking, lookups and execution of the game's scripts, and the global-init code.
#include "core/Script_Main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/Hash_Names.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Hash.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Variable_Names.h"

ScriptTable g_ScriptTable = {nullptr, 0};

namespace {

constexpr const char* kSourcePath = "core/Script_Main.cpp";
constexpr int32_t kCacheCapacity = 8;
constexpr size_t kPrefixedNameBytes = 1024;  // "qvl_Script_" + name, cut to this
constexpr uint32_t kCodeIndexMask = 0x7FFFFFFF;
constexpr int32_t kInlineArguments = 16;

// The table's slots and count (g_ScriptTable, which Script_Get reads in line).
CScript**& g_scripts = g_ScriptTable.slots;
int32_t& g_count = g_ScriptTable.count;
// The present scripts of a load, side by side in one block; g_scripts points into it.
CScript* g_block = nullptr;
// Name -> highest index holding it, so lookups by name need no walk of the table. Made by the
// first lookup by name after a load, so that loading does not pay for it.
NameIdMap* g_byName = nullptr;

// Lookup caches; a miss is cached as null.
COpenHashMap<COpenHashPointerKey, CScript>* g_byFunction = nullptr;
COpenHashMap<COpenHashIntKey, CScript>* g_byCodeIndex = nullptr;

uint32_t* g_globalInitIds = nullptr;
int32_t g_globalInitIdCount = 0;
CCode** g_globalInitCode = nullptr;
int32_t g_globalInitCount = 0;

GCCachedObject g_nativeFunctionPrototype;

// The caches hold script pointers: a changed table must not answer from them.
void ForgetCaches() {
  if (g_byFunction != nullptr) g_byFunction->Clear();
  if (g_byCodeIndex != nullptr) g_byCodeIndex->Clear();
}

void DestroyTable() {
  for (int32_t i = 0; i < g_count; ++i)
    if (g_scripts[i] != nullptr) g_scripts[i]->~CScript();
  MemoryManager::Free(g_block);
  MemoryManager::Free(g_scripts);
  delete g_byName;
  g_byName = nullptr;
  g_scripts = nullptr;
  g_block = nullptr;
  g_count = 0;
  ForgetCaches();
  Code_ForgetFunctionStatics();  // the map holds the old scripts' statics by index
}

const NameIdMap* NameIndex() {
  if (g_byName == nullptr && g_count > 0) {
    int32_t capacity = kCacheCapacity;
    while (capacity < g_count * 2) capacity *= 2;  // no growth while it is filled
    g_byName = new NameIdMap(capacity);
    // Names are hashed first, so that the slot of a name a few scripts ahead can be loading
    // while the current one is entered; 0 marks a slot without a name.
    auto* hashes = static_cast<int32_t*>(
        MemoryManager::Alloc(sizeof(int32_t) * static_cast<uint64_t>(g_count), kSourcePath, __LINE__, false));
    for (int32_t i = 0; i < g_count; ++i)
      hashes[i] = (g_scripts[i] != nullptr && g_scripts[i]->m_name != nullptr) ? NameIdMap::HashOf(g_scripts[i]->m_name) : 0;
    constexpr int32_t kLookAhead = 8;
    for (int32_t i = 0; i < g_count; ++i) {
      if (i + kLookAhead < g_count && hashes[i + kLookAhead] != 0) g_byName->Prefetch(hashes[i + kLookAhead]);
      if (hashes[i] != 0) g_byName->InsertHashed(g_scripts[i]->m_name, i, hashes[i]);  // later indexes win
    }
    MemoryManager::Free(hashes);
  }
  return g_byName;
}

int32_t IndexOf(int32_t indexOrId) {
  return indexOrId >= kFirstScriptFunctionId ? indexOrId - kFirstScriptFunctionId : indexOrId;
}

void MakeNativeFunctionPrototype() {
  TdObjectBase* prototype = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  prototype->m_className = "[[Method]]";
  prototype->m_flags |= kObjFlagExtensible;
  g_CodeNeighbours.decorateNativeFunctionPrototype(prototype);
  g_nativeFunctionPrototype.Keep(prototype);
  // The plain structs' "toString" may have been made before it, by a struct the start-up built (an
  // audio bus, an info struct): it takes it now, so that static_get of any struct prints it as a function.
  TdObjectBase* base = g_CodeNeighbours.baseObjectPrototype();
  const int32_t id = Variable_FindSlot("toString");
  RValue* slot = base != nullptr && id >= 0 ? base->GetSlot(id) : nullptr;
  if (slot != nullptr && RValue_GetKind(slot) == kKindStruct && slot->pObj != nullptr && slot->pObj->IsMethod() &&
      slot->pObj->m_prototype == nullptr)
    slot->pObj->SetPrototype(prototype);
}

void FreeGlobalInitCode() {
  for (int32_t i = 0; i < g_globalInitCount; ++i) delete g_globalInitCode[i];
  MemoryManager::Free(g_globalInitCode);
  g_globalInitCode = nullptr;
  g_globalInitCount = 0;
}

}  // namespace

// ---- CScript ----

CScript::~CScript() { delete m_code; }

void CScript::LoadFromChunk(const char* name, uint32_t codeWord) {
  m_name = name;
  delete m_code;
  m_code = nullptr;
  m_entry = nullptr;
  m_statics = nullptr;
  m_codeIndex = static_cast<int32_t>(codeWord);
}

bool CScript::Prepare() {
  const CompiledScriptInfo* info = Code_GetCompiledScriptInfo();
  const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(m_codeIndex) & kCodeIndexMask);
  // An index past the compiled-script table links nothing rather than reading past it.
  m_entry = (info != nullptr && index < info->scriptCount) ? &info->scripts[index] : nullptr;
  return true;
}

// ---- table ----

void Script_Init() {
  if (g_scripts == nullptr && g_count == 0) return;
  OutputConsole->Output("Script_Init called with Script_Main_number %d\n", g_count);
  DestroyTable();
}

bool Script_Load(const ScriptLoadRecord* records, int32_t count) {
  int32_t present = 0;
  for (int32_t i = 0; i < count; ++i) present += records[i].present ? 1 : 0;
  const auto slots = [](void* user, int32_t first, int32_t n, const char** names, uint32_t* codeWords, bool* filled) {
    const ScriptLoadRecord* r = static_cast<const ScriptLoadRecord*>(user) + first;
    for (int32_t k = 0; k < n; ++k) {
      names[k] = r[k].name;
      codeWords[k] = r[k].codeWord;
      filled[k] = r[k].present;
    }
  };
  return Script_LoadSlots(count, present, slots, const_cast<ScriptLoadRecord*>(records));
}

bool Script_LoadSlots(int32_t count, int32_t present, ScriptSlotReader slots, void* user) {
  DestroyTable();
  if (count <= 0) return true;
  g_scripts = static_cast<CScript**>(
      MemoryManager::Alloc(sizeof(CScript*) * static_cast<uint64_t>(count), kSourcePath, __LINE__, false));
  if (present > 0)
    g_block = static_cast<CScript*>(
        MemoryManager::Alloc(sizeof(CScript) * static_cast<uint64_t>(present), kSourcePath, __LINE__, false));
  g_count = count;
  // The names are the slots' texts, which live as long as the game data: none is copied.
  CScript* next = g_block;
  CScript* const end = g_block + present;
  constexpr int32_t kBatch = 64;
  const char* names[kBatch];
  uint32_t codeWords[kBatch];
  bool filled[kBatch];
  for (int32_t first = 0; first < count; first += kBatch) {
    const int32_t n = count - first < kBatch ? count - first : kBatch;
    slots(user, first, n, names, codeWords, filled);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = first + k;
      if (!filled[k] || next == end) {
        g_scripts[i] = nullptr;
        continue;
      }
      CScript* script = new (next++) CScript();
      script->LoadFromChunk(names[k], codeWords[k]);
      g_scripts[i] = script;
    }
  }
  return true;
}

void Script_SetGlobalInitCode(const uint32_t* codeIds, int32_t count) {
  MemoryManager::Free(g_globalInitIds);
  g_globalInitIds = nullptr;
  g_globalInitIdCount = 0;
  if (count <= 0) return;
  g_globalInitIds = static_cast<uint32_t*>(
      MemoryManager::Alloc(sizeof(uint32_t) * static_cast<uint64_t>(count), kSourcePath, __LINE__, false));
  std::memcpy(g_globalInitIds, codeIds, sizeof(uint32_t) * static_cast<size_t>(count));
  g_globalInitIdCount = count;
}

bool Script_Prepare() {
  if (g_nativeFunctionPrototype.Get() == nullptr) MakeNativeFunctionPrototype();
  for (int32_t i = 0; i < g_count; ++i)
    if (g_scripts[i] != nullptr) g_scripts[i]->Prepare();
  ForgetCaches();
  if (g_CodeNeighbours.debuggerWaitRequested()) {
    OutputConsole->Output("Waiting for debugger to connect...\n");
    while (g_CodeNeighbours.debuggerWaitRequested()) g_CodeNeighbours.debuggerUpdate();
  }
  FreeGlobalInitCode();
  if (g_globalInitIdCount > 0)
    g_globalInitCode = static_cast<CCode**>(MemoryManager::Alloc(
        sizeof(CCode*) * static_cast<uint64_t>(g_globalInitIdCount), kSourcePath, __LINE__, true));
  TdObjectBase* global = GC_GetGlobalObject();
  for (int32_t i = 0; i < g_globalInitIdCount && g_CodeNeighbours.roomChange() != kRoomChangeGameEnd; ++i) {
    CCode* code = new CCode(static_cast<int32_t>(g_globalInitIds[i]), 0);
    g_globalInitCode[g_globalInitCount++] = code;
    RValue result;
    RValue_InitUndefined(&result);
    // Its errors are headed as the global script's, not as an event's of no object.
    const ErrorContext saved = g_ErrorContext;
    g_ErrorContext.eventType = kErrorEventGlobalScript;
    g_ErrorContext.scriptName = *code->m_functionName != 0 ? code->m_functionName : code->m_name;
    struct Restore {
      const ErrorContext& saved;
      ~Restore() { g_ErrorContext = saved; }
    } restore{saved};
    Code_ExecuteOrReport(global, global, code, &result, 0);
    RValue_FreeIfManaged(&result);
  }
  return true;
}

void Script_Free() {
  OutputConsole->Output("Script_Free called with %d and global %d\n", g_count, g_globalInitCount);
  DestroyTable();
  FreeGlobalInitCode();
}

// ---- lookups ----

int32_t Script_Count() { return g_count; }

bool Script_Exists(int32_t indexOrId) { return Script_Get(IndexOf(indexOrId)) != nullptr; }

int32_t Script_FindIndex(const char* name) {
  const NameIdMap* index = NameIndex();
  if (name == nullptr || index == nullptr) return -1;
  return index->Find(name);
}

namespace {

// A name's length and last two bytes as a bit of a 4096-bit filter: a script whose bit is clear
// cannot carry any of the names looked for, and is not hashed.
uint32_t FilterBit(const char* name, size_t length) {
  const uint32_t last = length > 0 ? uint8_t(name[length - 1]) : 0u;
  const uint32_t before = length > 1 ? uint8_t(name[length - 2]) : 0u;
  return ((uint32_t(length) * 0x9E37u) ^ (last * 0x2F1u) ^ (before * 0x5Bu)) & 4095u;
}

}  // namespace

void Script_FindIndexes(const char* const* names, int32_t count, int32_t* indexes) {
  constexpr int32_t kWalkRatio = 16;  // fewer names than scripts / 16: one walk beats the index
  if (count <= 0) return;
  if (g_byName != nullptr || g_count == 0 || int64_t(count) * kWalkRatio > g_count) {
    for (int32_t i = 0; i < count; ++i) indexes[i] = Script_FindIndex(names[i]);
    return;
  }
  int32_t capacity = kCacheCapacity;
  while (capacity < count * 2) capacity *= 2;
  NameIdMap wanted(capacity);  // name -> its first position among names
  uint64_t filter[64] = {};
  uint64_t firstBytes[4] = {};  // the first bytes of the names: a script starting otherwise is not measured
  for (int32_t i = 0; i < count; ++i) {
    indexes[i] = -1;
    const char* name = names[i];
    if (name == nullptr || wanted.Find(name) >= 0) continue;
    wanted.Insert(name, i);
    const uint32_t bit = FilterBit(name, std::strlen(name));
    filter[bit >> 6] |= uint64_t{1} << (bit & 63);
    const uint8_t lead = uint8_t(name[0]);
    firstBytes[lead >> 6] |= uint64_t{1} << (lead & 63);
  }
  // Later scripts of one name win, as in the index.
  for (int32_t s = 0; s < g_count; ++s) {
    const char* name = g_scripts[s] != nullptr ? g_scripts[s]->m_name : nullptr;
    if (name == nullptr) continue;
    const uint8_t lead = uint8_t(name[0]);
    if ((firstBytes[lead >> 6] >> (lead & 63) & 1) == 0) continue;
    const uint32_t bit = FilterBit(name, std::strlen(name));
    if ((filter[bit >> 6] >> (bit & 63) & 1) == 0) continue;
    const int32_t first = wanted.Find(name);
    if (first >= 0) indexes[first] = s;
  }
  for (int32_t i = 0; i < count; ++i)
    if (names[i] != nullptr) indexes[i] = indexes[wanted.Find(names[i])];
}

int32_t Script_FindIdByName(const char* name) {
  const int32_t index = Script_FindIndexEitherName(name);
  return index >= 0 ? index + kFirstScriptFunctionId : -1;
}

int32_t Script_FindIndexEitherName(const char* name) {
  const NameIdMap* names = NameIndex();
  if (name == nullptr || names == nullptr) return -1;
  // Joined by hand, not printed: the loader asks this of every called name no builtin carries.
  char prefixed[kPrefixedNameBytes];
  const size_t kept = std::min(std::strlen(name), sizeof(prefixed) - kCompiledScriptPrefixLength - 1);
  std::memcpy(prefixed, kCompiledScriptPrefix, kCompiledScriptPrefixLength);
  std::memcpy(prefixed + kCompiledScriptPrefixLength, name, kept);
  prefixed[kCompiledScriptPrefixLength + kept] = '\0';
  const int32_t a = names->Find(prefixed);
  const int32_t b = names->Find(name);
  if (a >= 0 || b >= 0) return a > b ? a : b;  // the later script of the name, as lookups by one name find
  // A name given with the prefix also finds the script stored without it.
  if (std::strncmp(name, kCompiledScriptPrefix, kCompiledScriptPrefixLength) != 0) return -1;
  return names->Find(name + kCompiledScriptPrefixLength);
}

const char* Script_GetName(int32_t indexOrId) {
  CScript* script = Script_Get(IndexOf(indexOrId));
  if (script == nullptr || script->m_name == nullptr) return "<undefined>";
  const char* name = script->m_name;
  if (std::strncmp(name, kCompiledScriptPrefix, kCompiledScriptPrefixLength) == 0) name += kCompiledScriptPrefixLength;
  return name;
}

CScript* Script_FindByFunction(CompiledFunction routine) {
  if (g_byFunction == nullptr) g_byFunction = new COpenHashMap<COpenHashPointerKey, CScript>(kCacheCapacity);
  const void* key = reinterpret_cast<const void*>(routine);
  if (auto* e = g_byFunction->Find(key)) return e->value;
  CScript* found = nullptr;
  for (int32_t i = 0; i < g_count && found == nullptr; ++i) {
    CScript* s = g_scripts[i];
    if (s != nullptr && s->m_entry != nullptr && s->m_entry->function == routine) found = s;
  }
  g_byFunction->Insert(key, found);
  return found;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex) {
  if (g_byCodeIndex == nullptr) g_byCodeIndex = new COpenHashMap<COpenHashIntKey, CScript>(kCacheCapacity);
  if (auto* e = g_byCodeIndex->Find(codeIndex)) return e->value;
  CScript* found = nullptr;
  for (int32_t i = 0; i < g_count && found == nullptr; ++i) {
    CScript* s = g_scripts[i];
    if (s != nullptr && s->m_code != nullptr && s->m_code->m_codeIndex == codeIndex) found = s;
  }
  g_byCodeIndex->Insert(codeIndex, found);
  return found;
}

// ---- execution ----

bool Script_Execute(int32_t id, TdObjectBase* self, TdObjectBase* other, int32_t argc, RValue* result,
                    const ScriptArguments* arguments) {
  const int32_t index = IndexOf(id);
  CScript* script = Script_Get(index);
  if (script == nullptr) return false;
  CompiledFunction function = script->Function();
  // Never more pointers than the record holds values.
  if (argc > arguments->count) argc = arguments->count;
  if (argc < 0) argc = 0;
  RValue* inlinePointers[kInlineArguments];
  RValue** pointers = argc <= kInlineArguments
                          ? inlinePointers
                          : static_cast<RValue**>(MemoryManager::Alloc(sizeof(RValue*) * static_cast<uint64_t>(argc),
                                                                       kSourcePath, __LINE__, false));
  for (int32_t i = 0; i < argc; ++i) pointers[i] = &arguments->values[i];
  RValue* savedArgs = g_pCurrentArgs;
  const int32_t savedCount = g_CurrentArgCount;
  g_pCurrentArgs = arguments->values;
  g_CurrentArgCount = argc;
  struct Restore {
    RValue* args;
    int32_t count;
    RValue** pointers;
    RValue** inlinePointers;
    ~Restore() {
      g_pCurrentArgs = args;
      g_CurrentArgCount = count;
      if (pointers != inlinePointers) MemoryManager::Free(pointers);
    }
  } restore{savedArgs, savedCount, pointers, inlinePointers};
  // A script whose code is bytecode runs as every call by its id runs it (the interpreter makes its
  // own arguments current).
  if (function == nullptr)
    return Code_CallFunctionId(self, other, result, argc, kFirstScriptFunctionId + index, pointers);
  function(self, other, result, argc, pointers);
  return true;
}

TdObjectBase* Script_GetNativeFunctionPrototype() { return g_nativeFunctionPrototype.Get(); }
