// Shared set-up of the room tests: compiled test objects and rooms packed with the writer and read by
// the runner's OBJT and ROOM readers, and a log of the events and codes that ran.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "core/GC_Main.h"
#include "objects/objects_fixture.h"

namespace testing_rooms {

inline std::vector<std::string> g_log;

// "<what>@<instance id>", or "<what>" when self is not an instance.
inline void Log(TdObjectBase* self, const std::string& what) {
  const int32_t id = testing_objects::Id(self);
  g_log.push_back(id >= 0 ? what + "@" + std::to_string(id) : what);
}

class RoomTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    // The rooms run their own running copies: the base fixture's room is not current.
    Run_Room = nullptr;
    g_log.clear();
    savedTree_ = g_InstanceNeighbours;
    savedCollector_ = GC_IsEnabled();
  }
  void TearDown() override {
    Run_FreeRunningRooms();
    Room_Init();
    g_CM.Clear();
    g_InstanceNeighbours = savedTree_;
    GC_SetEnabled(savedCollector_);
    GC_SetGameRunning(false);
    ObjectsTest::TearDown();
  }

  // Packs objects and rooms (with the order) and reads them with the runner's readers.
  bool Load(const std::vector<std::optional<datapack::ObjectInfo>>& objects,
            const std::vector<std::optional<datapack::RoomInfo>>& rooms, std::vector<uint32_t> order,
            uint8_t version = 17) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = version;
    header.gameName = "rooms";
    header.roomOrder = std::move(order);
    header.featureFlags = headerFeatureFlags_;
    // As the packer writes it: at least every placed instance's id.
    for (const std::optional<datapack::RoomInfo>& room : rooms)
      if (room)
        for (const datapack::RoomInstanceInfo& instance : room->instances)
          if (instance.id > 0 && uint32_t(instance.id) > header.lastInstanceId) header.lastInstanceId = uint32_t(instance.id);
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::WriteObjects(form.Add("OBJT"), objects, version);
    datapack::WriteRooms(form.Add("ROOM"), rooms);
    form.AddStrings();
    image_ = form.Build();
    uint32_t size = 0;
    const GameDataImage image{image_.data(), image_.size()};
    uint8_t* gen8 = testing_objects::ChunkAt(image_, "GEN8", &size);
    if (!GEN8_Load(gen8, size, image)) return false;
    Object_Init();
    uint8_t* objt = testing_objects::ChunkAt(image_, "OBJT", &size);
    if (!Object_Load(objt, size, image)) return false;
    uint8_t* room = testing_objects::ChunkAt(image_, "ROOM", &size);
    return Room_Load(room, size, image);
  }

  static datapack::RoomInstanceInfo Place(int32_t object, int32_t id, int32_t x = 0, int32_t y = 0) {
    datapack::RoomInstanceInfo i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
  }

  static datapack::RoomInfo Room(const char* name, std::vector<datapack::RoomInstanceInfo> instances = {},
                                 bool persistent = false) {
    datapack::RoomInfo r;
    r.name = name;
    r.caption = std::string("caption of ") + name;
    r.persistent = persistent;
    r.instances = std::move(instances);
    return r;
  }

  // The running copy's active instances in list order, as ids.
  static std::vector<int32_t> ActiveIds() {
    std::vector<int32_t> ids;
    if (Run_Room != nullptr)
      for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) ids.push_back(i->m_id);
    return ids;
  }

  // How often an instance stands in its object's exact list.
  static int32_t TimesListed(const CInstance* instance) {
    int32_t n = 0;
    for (SLinkedListNode* node = instance->m_pObject->m_exactInstances.first; node != nullptr; node = node->next)
      n += node->item == instance;
    return n;
  }

  InstanceNeighbours savedTree_;
  bool savedCollector_ = true;
  uint64_t headerFeatureFlags_ = 0;  // the feature flags of the header Load writes
};

}  // namespace testing_rooms
