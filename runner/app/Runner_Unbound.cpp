// Runner_Unbound: the load's console lines about compiled names that bind to nothing.
#include "app/Runner_Unbound.h"

#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Code_Class.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/Script_Main.h"
#include "data/GameData_Chunks.h"
#include "objects/Event_Class.h"
#include "objects/Object_Main.h"
#include "objects/TimeLine_Main.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"

namespace {

constexpr const char kScriptPrefix[] = "qvl_Script_";

// The folder of a source file ("scripts/adv/" of "scripts/adv/obj_shop.cpp").
std::string FolderOf(const char* unit) {
  const char* slash = std::strrchr(unit, '/');
  return slash != nullptr ? std::string(unit, size_t(slash - unit) + 1) : std::string();
}

// The folders of the source files whose compiled entries the game data runs: its objects' events,
// its scripts, its global-init and game-end entries, its timelines' moments and its rooms' creation
// codes. A name declared
// only in other folders (another game's, a library the game does not pack) is none of this game's
// business; a header of the game's folder is the game's.
std::set<std::string> FoldersInUse() {
  std::set<std::string> units;
  const auto add = [&](const CCode* code) {
    if (code != nullptr && code->m_entry != nullptr && code->m_entry->unit != nullptr)
      units.insert(FolderOf(code->m_entry->unit));
  };
  Object_ForEach([&](CObjectDef* object) {
    if (object->m_events != nullptr) object->m_events->ForEach([&](const auto& entry) {
      if (entry.value != nullptr) add(entry.value->m_code);
    });
  });
  for (int32_t i = 0; i < Script_Count(); ++i)
    if (const CScript* script = Script_Get(i); script != nullptr && script->m_entry != nullptr &&
                                               script->m_entry->unit != nullptr)
      units.insert(FolderOf(script->m_entry->unit));
  // The entries by code index, the first listed of each, found in one walk of the list rather than
  // one walk per global-init or game-end entry.
  std::unordered_map<int32_t, const CCode*> byIndex;
  if (!GameData_GlobalInitCodes().empty() || !GameData_GameEndCodes().empty())
    for (const CCode* c = Code_FirstEntry(); c != nullptr; c = c->m_next) byIndex.emplace(c->m_codeIndex, c);
  for (const std::vector<uint32_t>* list : {&GameData_GlobalInitCodes(), &GameData_GameEndCodes()})
    for (uint32_t index : *list)
      if (const auto found = byIndex.find(int32_t(index)); found != byIndex.end()) add(found->second);
  // Timelines' moments hold their events (even entries; odd ones tag scripts). Every slot is
  // visited, an empty one giving nothing; the table's size is read once, not counted per slot.
  for (int32_t t = 0, slots = TimeLine_SlotCount(); t < slots; ++t)
    if (const CTimeLine* timeline = TimeLine_Find(t))
      for (int32_t m = 0; m < timeline->GetMomentCount(); ++m)
        if (const uintptr_t action = timeline->GetEvent(m); action != 0 && (action & 1) == 0)
          add(reinterpret_cast<const CEvent*>(action)->m_code);
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    const CRoom* room = Room_Get(r);
    if (room == nullptr) continue;
    add(room->m_pCreationCode);
    for (const RoomInstanceEntry& e : room->m_instanceEntries) {
      add(Code_GetEntry(e.creationCode));
      add(Code_GetEntry(e.preCreationCode));
    }
  }
  return units;
}

// The file's name from the scripts folder on ("scripts/adv/obj_shop.cpp"), as an author knows it.
const char* ShownUnit(const char* unit) {
  const char* scripts = std::strstr(unit, "scripts/");
  return scripts != nullptr ? scripts : unit;
}

}  // namespace

void Runner_ReportUnboundNames() {
  const std::vector<UnboundFunctionName> unbound = CompiledCode_UnboundFunctionNames();
  if (unbound.empty()) return;
  const std::set<std::string> folders = FoldersInUse();
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (size_t i = 0; i < unbound.size();) {
    // One line a name: the files of this game's folders that declare it.
    const char* name = unbound[i].name;
    std::string where;
    for (; i < unbound.size() && std::strcmp(unbound[i].name, name) == 0; ++i)
      if (unbound[i].unit != nullptr && folders.count(FolderOf(unbound[i].unit)) != 0)
        where += std::string(where.empty() ? "" : ", ") + ShownUnit(unbound[i].unit);
    if (where.empty()) continue;
    // A script compiled into the runner that the game data does not list.
    const std::string script = std::strncmp(name, kScriptPrefix, sizeof(kScriptPrefix) - 1) == 0
                                   ? std::string(name)
                                   : kScriptPrefix + std::string(name);
    bool compiledScript = false;
    for (int32_t k = 0; k < compiled.scriptCount && !compiledScript; ++k)
      compiledScript = std::strcmp(compiled.scripts[k].functionName, script.c_str()) == 0;
    OutputConsole->Output("QVL_FUNCTION(%s) in %s binds to nothing: %s; calling it is an error\n", name, where.c_str(),
                          compiledScript ? "the script is compiled into the runner but the game data does not list "
                                           "it (the manifest's \"scripts\", or a library's)"
                                         : "no builtin, extension function or script of this game has that name");
  }
}
