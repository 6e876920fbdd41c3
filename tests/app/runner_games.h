// Game files for tests that run the runner as a user starts it: the code entries of the test
// executable's compiled scripts, objects whose events are those scripts, and a game of one room
// holding one instance of such an object.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Code_Info.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"

namespace testing_runner {

// The code entries of this executable's compiled scripts, in its order, as the packer writes them.
inline std::vector<datapack::CodeEntryInfo> CompiledEntries() {
  std::vector<datapack::CodeEntryInfo> entries;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = compiled.scripts[i].functionName;
    entries.push_back(entry);
  }
  return entries;
}

// An object with the given compiled handlers, qvl_Object_<object>_<Event>_<subtype>.
inline datapack::ObjectInfo HandlerObject(const char* objectName,
                                          const std::vector<std::pair<int32_t, int32_t>>& handlers) {
  datapack::ObjectInfo object;
  object.name = objectName;
  static const char* const kEventNames[] = {"Create", "Destroy", "Alarm", "Step", "Collision",
                                            "Keyboard", "Mouse", "Other"};
  for (const auto& [type, subtype] : handlers) {
    const std::string name = std::string("qvl_Object_") + objectName + "_" + kEventNames[type] + "_" +
                             std::to_string(subtype);
    object.events.push_back(
        datapack::ObjectEventInfo{type, subtype, uint32_t(CompiledCode_FindCodeIndex(name.c_str())), true});
  }
  return object;
}

// One room (speed 60) holding one instance of the object; the code entries are this executable's
// compiled ones.
inline std::vector<uint8_t> OneObjectGame(const char* gameName, const datapack::ObjectInfo& object) {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = gameName;
  game.header.roomOrder = {0};
  datapack::CodeInfo code;
  code.entries = CompiledEntries();
  game.code = code;
  game.objects = std::vector<std::optional<datapack::ObjectInfo>>{object};
  datapack::RoomInfo room;
  room.name = "rm_mainend";
  room.speed = 60;
  datapack::RoomInstanceInfo instance;
  instance.object = 0;
  instance.id = 100001;
  room.instances = {instance};
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  return datapack::BuildGameData(game);
}

}  // namespace testing_runner
