// Code_Info: registration of compiled-code name records and script entries, their ordered tables, and binding.
#include "core/Code_Info.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/DebugMarks.h"
#include "core/Hash_Names.h"
#include "core/Variable_Names.h"

namespace {

// Gathers name records and script entries into one registry, and sorts and merges them into tables
// when these are first asked for after a registration. Binding then gives the records their ids
// around the loading of the chunks: global variables before, remaining variables, called functions
// and scripts after. A table holds one record per name; other records of that name get its id
// copied at the end of each binding step. Number entries kept in called-function records depend on
// those ids, so each change of ids makes them unknown.
constexpr int32_t kUnboundVariableId = -1;
constexpr int32_t kUnboundFunctionId = 0;
constexpr const char kScriptPrefix[] = "qvl_Script";              // ten characters
constexpr const char kGlobalScriptPrefix[] = "qvl_GlobalScript";  // sixteen characters

struct NameRegistration {
  NameIdRecord* record;
  CompiledNameKind kind;
};

// Everything registered, in registration order, and the tables built from it. Function-local
// so that registrations from any static initialiser find it constructed.
struct Registry {
  std::vector<NameRegistration> names;
  std::vector<FunctionNameRecord*> functionRecords;  // the records that keep number entries
  std::vector<ScriptTableEntry> scripts;
  // Set by every registration and cleared at the end of Build, so a run of registrations costs one
  // rebuild.
  bool dirty = true;

  std::vector<NameIdRecord*> variableTable;  // null-terminated
  std::vector<NameIdRecord*> functionTable;  // null-terminated
  std::vector<ScriptTableEntry> scriptTable;
  // Function name -> position in scriptTable: the loader looks up every code entry of a file by name.
  std::unique_ptr<NameIdMap> scriptPositions;
  // (canonical, duplicate) pairs: the duplicate takes the canonical record's id.
  std::vector<std::pair<NameIdRecord*, NameIdRecord*>> duplicates;
  // Its pointers are the data of the vectors above, so a copy of it holds good only until the next
  // Build refills them.
  CompiledScriptInfo info{};
};

Registry& Reg() {
  static Registry registry;
  return registry;
}

// Whether a record may hold a kept number entry (forgetting walks the records only then).
bool g_numberEntriesKept = false;

void ForgetNumberEntry(const FunctionNameRecord* record) {
  record->numberEntryKept = false;
  std::fill(std::begin(record->numberEntries), std::end(record->numberEntries), nullptr);
}

bool ByName(const NameIdRecord* a, const NameIdRecord* b) { return std::strcmp(a->name, b->name) < 0; }

// One canonical record per name among the registrations accepted by the filter, sorted by name.
template <class Accept>
std::vector<NameIdRecord*> Canonical(Registry& r, Accept accept, std::vector<NameIdRecord*>* taken) {
  // The taken list outlives the call: Build passes the same one for globals and then members, so a
  // name registered as both lands among the globals and its member record becomes a duplicate.
  std::vector<NameIdRecord*> out;
  for (const NameRegistration& n : r.names) {
    if (!accept(n)) continue;
    auto same = [&](NameIdRecord* c) { return std::strcmp(c->name, n.record->name) == 0; };
    auto it = std::find_if(taken->begin(), taken->end(), same);
    if (it != taken->end()) {
      // A record registered twice meets itself here and needs no pair.
      if (*it != n.record) r.duplicates.emplace_back(*it, n.record);
      continue;
    }
    taken->push_back(n.record);
    out.push_back(n.record);
  }
  // Sorting by name makes the positions independent of registration order, which only decides
  // which of several equal-named records is the canonical one.
  std::sort(out.begin(), out.end(), ByName);
  return out;
}

void Build(Registry& r) {
  r.duplicates.clear();
  // Variables: a name registered anywhere as a global is a global.
  std::vector<NameIdRecord*> takenVariables;
  auto globals = Canonical(r, [](const NameRegistration& n) { return n.kind == CompiledNameKind::GlobalVariable; },
                           &takenVariables);
  auto members = Canonical(r, [](const NameRegistration& n) { return n.kind == CompiledNameKind::Variable; },
                           &takenVariables);
  std::vector<NameIdRecord*> takenFunctions;
  auto functions =
      Canonical(r, [](const NameRegistration& n) { return n.kind == CompiledNameKind::Function; }, &takenFunctions);

  // Globals must come first, since readers take the first globalVariableCount entries as the
  // globals.
  r.variableTable = globals;
  r.variableTable.insert(r.variableTable.end(), members.begin(), members.end());
  r.variableTable.push_back(nullptr);
  r.functionTable = functions;
  r.functionTable.push_back(nullptr);

  r.scriptTable.clear();
  for (const ScriptTableEntry& e : r.scripts) {
    // The first entry of a function name keeps its function and unit. A later one adds only its
    // name record, either filling an empty place or becoming a duplicate of the record already
    // there.
    auto same = [&](const ScriptTableEntry& s) { return std::strcmp(s.functionName, e.functionName) == 0; };
    auto it = std::find_if(r.scriptTable.begin(), r.scriptTable.end(), same);
    if (it == r.scriptTable.end()) {
      r.scriptTable.push_back(e);
    } else if (e.nameRecord != nullptr && it->nameRecord == nullptr) {
      it->nameRecord = e.nameRecord;
    } else if (e.nameRecord != nullptr && e.nameRecord != it->nameRecord) {
      r.duplicates.emplace_back(it->nameRecord, e.nameRecord);
    }
  }
  // The position after this sort is the code index, so the sort has to precede both the position
  // map and the script ids below.
  std::sort(r.scriptTable.begin(), r.scriptTable.end(), [](const ScriptTableEntry& a, const ScriptTableEntry& b) {
    return std::strcmp(a.functionName, b.functionName) < 0;
  });
  // Doubles until there are at least two places per entry: 100 entries need 200, so 64 grows
  // through 128 to 256.
  int32_t capacity = 64;
  while (size_t(capacity) < r.scriptTable.size() * 2) capacity *= 2;
  r.scriptPositions = std::make_unique<NameIdMap>(capacity);
  for (size_t i = 0; i < r.scriptTable.size(); ++i)
    r.scriptPositions->Insert(r.scriptTable[i].functionName, static_cast<int32_t>(i));

  // A rebuild drops ids that an earlier binding gave to the table records, so the names have to be
  // bound again after it.
  for (NameIdRecord* v : r.variableTable)
    if (v != nullptr) v->id = kUnboundVariableId;
  for (NameIdRecord* f : r.functionTable)
    if (f != nullptr) f->id = kUnboundFunctionId;
  // The entry at position 2 of the sorted table gives its name record the id 100002.
  for (size_t i = 0; i < r.scriptTable.size(); ++i)
    if (r.scriptTable[i].nameRecord != nullptr)
      r.scriptTable[i].nameRecord->id = kFirstScriptFunctionId + static_cast<int32_t>(i);
  CompiledCode_ForgetNumberEntries();

  r.info = CompiledScriptInfo{};
  r.info.globalVariableCount = static_cast<int32_t>(globals.size());
  // Counts the globals too: 3 globals and 5 members give 8, the length of variableTable without
  // its closing null.
  r.info.instanceVariableCount = static_cast<int32_t>(globals.size() + members.size());
  r.info.scriptCount = static_cast<int32_t>(r.scriptTable.size());
  r.info.variableNames = r.variableTable.data();
  r.info.functionNames = r.functionTable.data();
  r.info.scripts = r.scriptTable.data();
  r.info.stackTraceHead = &g_pStackTraceHead;
  r.dirty = false;
}

void PropagateIds() {
  // Has to follow the last write to the canonical ids of a binding step, or the duplicates would
  // carry the ids from before it.
  for (auto& [canonical, duplicate] : Reg().duplicates) duplicate->id = canonical->id;
  CompiledCode_ForgetNumberEntries();
}

const CompiledScriptInfo* g_info = nullptr;

}  // namespace

void CompiledCode_AddName(NameIdRecord* record, CompiledNameKind kind) {
  Registry& r = Reg();
  r.names.push_back(NameRegistration{record, kind});
  record->id = kind == CompiledNameKind::Function ? kUnboundFunctionId : kUnboundVariableId;
  r.dirty = true;
}

void CompiledCode_AddFunctionName(FunctionNameRecord* record) {
  // Clears the slots before the record can be reached through the registry, so it starts with its
  // entry unknown.
  ForgetNumberEntry(record);
  CompiledCode_AddName(record, CompiledNameKind::Function);
  // This second list keeps every record, duplicates included, because each one holds its own
  // number entry and unit.
  Reg().functionRecords.push_back(record);
}

void CompiledCode_AddScript(const char* functionName, CompiledFunction function, NameIdRecord* nameRecord,
                            const char* unit) {
  Registry& r = Reg();
  r.scripts.push_back(ScriptTableEntry{functionName, function, nameRecord, unit});
  r.dirty = true;
}

void CompiledCode_AddEvent(const char* functionName, CompiledEvent event, const char* unit) {
  // Stored through the script type; Code_Execute casts it back before calling it as an event.
  CompiledCode_AddScript(functionName, reinterpret_cast<CompiledFunction>(reinterpret_cast<void (*)()>(event)), nullptr,
                         unit);
}

const CompiledScriptInfo& CompiledCode_Tables() {
  Registry& r = Reg();
  if (r.dirty) Build(r);
  return r.info;
}

int32_t CompiledCode_FindCodeIndex(const char* functionName) {
  // Called for its effect: it brings scriptPositions into being, or up to date, before the lookup.
  CompiledCode_Tables();
  if (functionName == nullptr) return -1;
  return Reg().scriptPositions->Find(functionName);
}

bool CompiledCode_IsScriptName(const char* functionName) {
  if (functionName == nullptr) return false;
  // The size minus one leaves out the closing zero, so this compares a prefix: qvl_Script_a passes
  // on its first ten characters, while qvl_Object_a fails.
  return std::strncmp(functionName, kScriptPrefix, sizeof(kScriptPrefix) - 1) == 0 ||
         std::strncmp(functionName, kGlobalScriptPrefix, sizeof(kGlobalScriptPrefix) - 1) == 0;
}

void Code_InitCompiledScriptInfo(CompiledScriptInfo* record) {
  *record = CompiledCode_Tables();
  record->stackTraceHead = &g_pStackTraceHead;
  // Keeps the caller's pointer rather than a copy, so the record must live as long as the info is
  // read.
  g_info = record;
}

const CompiledScriptInfo* Code_GetCompiledScriptInfo() { return g_info; }

void Code_BindGlobalVariableNames(const CompiledScriptInfo* info) {
  Variable_InitNameTables(info->globalVariableCount, info->instanceVariableCount, 0);
  Code_EnterCompiledVariableIds(info, true);
  Code_ListLoaderGlobals(info);
}

void Code_EnterCompiledVariableIds(const CompiledScriptInfo* info, bool firstGlobals) {
  // Room for every compiled name: those the binding after the chunks enters too.
  Variable_ReserveNames(info->instanceVariableCount);
  if (firstGlobals) {
    for (int32_t i = 0; i < info->globalVariableCount && info->variableNames[i] != nullptr; ++i) {
      NameIdRecord* record = info->variableNames[i];
      record->id = Variable_FindOrAddId(record->name);
    }
  } else {
    // Records with an id below kFirstUserVariableId are passed over here; Code_BindCompiledNames
    // looks those up by name.
    for (NameIdRecord** p = info->variableNames; *p != nullptr; ++p)
      if ((*p)->id >= kFirstUserVariableId) Variable_EnterCompiledName((*p)->name, (*p)->id);
  }
  PropagateIds();
}

void Code_ListLoaderGlobals(const CompiledScriptInfo* info) {
  for (int32_t i = 0; i < info->globalVariableCount && info->variableNames[i] != nullptr; ++i)
    Variable_AddLoaderGlobalName(info->variableNames[i]->name);
}

void Code_BindCompiledNames(const CompiledScriptInfo* info) {
  Variable_ResetGlobalNameTable(info->instanceVariableCount);
  for (NameIdRecord** p = info->variableNames; *p != nullptr; ++p) {
    NameIdRecord* record = *p;
    // An id from kFirstUserVariableId upwards was bound earlier and is kept; only the other
    // records are looked up by name.
    if (record->id < kFirstUserVariableId) {
      record->id = Variable_FindOrAddGlobalName(record->name);
      // The member-name table and map learn the name too, so that the name reaches the same
      // member by name (struct and instance lookups) as compiled code reaches by id.
      if (record->id >= kFirstUserVariableId) Variable_EnterCompiledName(record->name, record->id);
    } else {
      Variable_EnterCompiledName(record->name, record->id);
    }
  }
  // Every called name at once: the builtins are walked once for all the names, not once a name.
  std::vector<const char*> called;
  for (NameIdRecord** p = info->functionNames; *p != nullptr; ++p) called.push_back((*p)->name);
  std::vector<int32_t> calledIds(called.size());
  // A plain array because std::vector<bool> cannot hand out a bool pointer. The flags are not read
  // afterwards: a name that was not found has the id -1.
  const auto found = std::make_unique<bool[]>(called.size());
  Function_FindEach(called.data(), static_cast<int32_t>(called.size()), calledIds.data(), found.get());
  for (size_t i = 0; i < called.size(); ++i) info->functionNames[i]->id = calledIds[i];
  for (int32_t i = 0; i < info->scriptCount; ++i) {
    const ScriptTableEntry& entry = info->scripts[i];
    int32_t id = -1;
    // When the lookup fails or gives 0, the record keeps the id it had, which Build set from its
    // table position.
    if (entry.nameRecord != nullptr && Function_Find(entry.functionName, &id) && id > 0) entry.nameRecord->id = id;
  }
  PropagateIds();
}

std::vector<UnboundFunctionName> CompiledCode_UnboundFunctionNames() {
  std::vector<UnboundFunctionName> out;
  // Walks the registered records rather than functionTable, so each declaring unit of a name is
  // reported. Before binding the ids are 0, not negative, and the result is empty.
  for (const FunctionNameRecord* record : Reg().functionRecords)
    if (record->id < 0) out.push_back(UnboundFunctionName{record->name, record->unit});
  // Lets strcmp take a null unit, which then compares equal to an empty one.
  const auto text = [](const char* s) { return s != nullptr ? s : ""; };
  std::sort(out.begin(), out.end(), [&](const UnboundFunctionName& a, const UnboundFunctionName& b) {
    const int byName = std::strcmp(a.name, b.name);
    return byName != 0 ? byName < 0 : std::strcmp(text(a.unit), text(b.unit)) < 0;
  });
  // std::unique drops only neighbours, so it relies on the sort above using the same two keys.
  out.erase(std::unique(out.begin(), out.end(),
                        [&](const UnboundFunctionName& a, const UnboundFunctionName& b) {
                          return std::strcmp(a.name, b.name) == 0 && std::strcmp(text(a.unit), text(b.unit)) == 0;
                        }),
            out.end());
  return out;
}

void CompiledCode_KeepNumberEntry(const FunctionNameRecord* record) {
  ForgetNumberEntry(record);
  // An id outside the builtin table, such as -1 or a script's 100000 and up, gives null here and
  // leaves all slots empty.
  const BuiltinFunction* builtin = Function_Record(record->id);
  // The count must lie in 1 to kKeptNumberEntryMax to have a slot: an entry of 2 numbers goes to
  // index 1, and a count of 0 would index before the array.
  if (builtin != nullptr && builtin->numberRoutine != nullptr && builtin->numberCount >= 1 &&
      builtin->numberCount <= kKeptNumberEntryMax && !g_DebugMarks.collecting)
    record->numberEntries[builtin->numberCount - 1] = builtin->numberRoutine;
  // Set even when no entry was stored, so that "none" counts as a known answer until the next
  // forgetting.
  record->numberEntryKept = true;
  g_numberEntriesKept = true;
}

void CompiledCode_ForgetNumberEntries() {
  // Function_Add comes here for every builtin it registers; the flag spares a walk over all
  // records while none holds an entry.
  if (!g_numberEntriesKept) return;
  for (FunctionNameRecord* record : Reg().functionRecords) ForgetNumberEntry(record);
  g_numberEntriesKept = false;
}
