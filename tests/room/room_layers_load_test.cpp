// Room layers read from packed rooms, copied into the running room at its start, taken by carried
// persistent instances by their names, and saved and loaded with the running rooms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Run_Command.h"
#include "app/room_fixture.h"
#include "core/Object_Class.h"
#include "data/IBuffer.h"
#include "core/Code_Function.h"
#include "core/capture_console.h"
#include "room/Layer_Functions.h"
#include "room/Room_Layers.h"
#include "room/Room_LayersRoom.h"
#include "room/Room_Main.h"
#include "script/Script.h"

namespace {

using datapack::RoomLayerInfo;
using datapack::RoomLayerPropertyInfo;

class RoomLayersLoad : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Layer_ResetIds();
    Layer_SetTargetRoom(-1);
  }

  static RoomLayerInfo Layer(const char* name, int32_t id, int32_t type, int32_t depth) {
    RoomLayerInfo l;
    l.name = name;
    l.id = id;
    l.type = type;
    l.depth = depth;
    return l;
  }
  // Packs one room with the layers (and the instances) and reads it.
  bool LoadLayers(std::vector<RoomLayerInfo> layers, std::vector<datapack::RoomInstanceInfo> instances = {}) {
    datapack::RoomInfo room = Room("rm_layers", std::move(instances));
    room.format = 2;
    room.layers = std::move(layers);
    return Load(Objects(), {room}, {0});
  }
  static std::vector<std::optional<datapack::ObjectInfo>> Objects() { return {Object("obj")}; }

  static std::vector<float> Floats(const LayerEffectParam& p) {
    const auto* v = static_cast<const float*>(p.values);
    return std::vector<float>(v, v + p.valueCount);
  }
  static std::string Kinds(const CLayer* layer) {
    std::string out;
    for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) out += char('0' + e->type);
    return out;
  }
};

TEST_F(RoomLayersLoad, EffectPropertiesGatherByNameAndSkipImages) {
  RoomLayerInfo l = Layer("fx", 10, 6, 0);
  l.effectType = "_effect_blur";
  l.properties = {
      {1, "tint", "#FF0000FF"}, {1, "shade", "#80"},   {2, "texture", "noise.png"}, {0, "size", "1.5"},
      {0, "size", "2.5"},       {1, "pair", "#01"},    {1, "pair", "#02"},          {0, "none", std::nullopt},
      {2, "label", "text"},
  };
  ASSERT_TRUE(LoadLayers({l}));
  const CLayer* layer = Layer_Find(const_cast<CRoom*>(Room_Get(0)), 10);
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->effectInfo, nullptr);
  const LayerEffectInfo& info = *layer->effectInfo;
  EXPECT_STREQ(info.effectType, "_effect_blur");
  EXPECT_FALSE(info.layerScoped);  // an effect layer's effect covers everything below it
  ASSERT_EQ(info.paramCount, 5);
  EXPECT_STREQ(info.params[0].name, "tint");
  EXPECT_EQ(Floats(info.params[0]), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_STREQ(info.params[1].name, "shade");
  EXPECT_NEAR(Floats(info.params[1])[0], 0.502f, 0.001f);
  EXPECT_EQ(Floats(info.params[2]), (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(info.params[3].valueCount, 8);  // two colours of one name
  EXPECT_EQ(info.params[4].kind, 4);
  EXPECT_STREQ(static_cast<char**>(info.params[4].values)[0], "text");
}

TEST_F(RoomLayersLoad, BadlyOrderedPropertiesNeverOverrunTheParameters) {
  RoomLayerInfo l = Layer("fx", 10, 3, 0);
  l.effectType = "_effect";
  // Three runs of two names, and a skipped property named as a later kept one.
  l.properties = {{0, "a", "1"}, {0, "b", "2"}, {0, "a", "3"}, {0, "c", "x.jpg"}, {0, "c", "4"}};
  ASSERT_TRUE(LoadLayers({l}));
  const LayerEffectInfo& info = *Layer_Find(const_cast<CRoom*>(Room_Get(0)), 10)->effectInfo;
  ASSERT_EQ(info.paramCount, 2);
  EXPECT_EQ(Floats(info.params[0]), std::vector<float>{1});
  EXPECT_EQ(Floats(info.params[1]), std::vector<float>{2});
}

TEST_F(RoomLayersLoad, LayerTypesMakeTheirElementsInDepthOrder) {
  RoomLayerInfo bg = Layer("bg", 4, 1, 300);
  bg.background.sprite = 2;
  bg.background.colour = 0x80102030;
  RoomLayerInfo inst = Layer("inst", 5, 2, 100);
  inst.instances = {100001, 100002};
  RoomLayerInfo assets = Layer("assets", 6, 3, 200);
  assets.tiles.push_back({});
  assets.sprites.push_back({});
  assets.sprites.back().imageIndex = 3;
  RoomLayerInfo tiles = Layer("tiles", 7, 4, 150);
  tiles.tilemap = {0, 2, 1, {5, 6}};
  RoomLayerInfo noTileset = Layer("none", 8, 4, 150);
  noTileset.tilemap = {-1, 2, 1, {5, 6}};
  const std::vector<RoomLayerInfo> layers = {bg, inst, assets, tiles, noTileset, Layer("five", 9, 5, 0),
                                             Layer("seven", 11, 7, 0)};
  ASSERT_TRUE(LoadLayers(layers, {Place(0, 100001), Place(0, 100002)}));
  CRoom* room = const_cast<CRoom*>(Room_Get(0));
  std::string order;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next) order += std::string(l->name) + "=" + Kinds(l) + " ";
  EXPECT_EQ(order, "five= seven= inst=22 tiles=5 none= assets=47 bg=1 ");  // each element goes to the front
  const auto* back = static_cast<CLayerBackgroundElement*>(Layer_Find(room, 4)->elements.first);
  EXPECT_EQ(back->background->spriteIndex, 2);
  EXPECT_EQ(back->background->blend, 0x102030);
  EXPECT_NEAR(back->background->alpha, 128 / 255.0f, 1e-6);
  const auto* sprite = static_cast<CLayerSpriteElement*>(Layer_Find(room, 6)->elements.first);
  EXPECT_EQ(sprite->imageIndex, 3);
  EXPECT_EQ(sprite->sequenceHead, 3);
  const auto* map = static_cast<CLayerTilemapElement*>(Layer_Find(room, 7)->elements.first);
  EXPECT_EQ(std::vector<uint32_t>(map->cells, map->cells + 2), (std::vector<uint32_t>{5, 6}));
  // A new layer's id passes the highest loaded one.
  CLayer* loose = Layer_Create(nullptr, 0, nullptr);
  EXPECT_EQ(loose->id, 12);
  Layer_FreeLayerRecord(loose);
}

TEST_F(RoomLayersLoad, RoomStartBindsInstancesAndPlacesTheOthersByDepth) {
  RoomLayerInfo inst = Layer("inst", 5, 2, 100);
  inst.instances = {100001};
  ASSERT_TRUE(LoadLayers({inst}, {Place(0, 100001), Place(0, 100002)}));
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);
  CLayer* layer = Layer_Find(Run_Room, 5);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Instance_FindById(100001)->m_layerId, 5);
  EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->elements.first)->instance, Instance_FindById(100001));
  // The other instance goes on a managed layer at its depth (0).
  CInstance* other = Instance_FindById(100002);
  const CLayer* managed = Layer_Find(Run_Room, other->m_layerId);
  ASSERT_NE(managed, nullptr);
  EXPECT_TRUE(managed->dynamic);
  EXPECT_EQ(managed->depth, 0);
  // The asset keeps its own unbound records.
  EXPECT_EQ(static_cast<CLayerInstanceElement*>(Layer_Find(const_cast<CRoom*>(Room_Get(0)), 5)->elements.first)->instance,
            nullptr);
}

TEST_F(RoomLayersLoad, CarriedInstancesGoOnTheLayerOfTheirLayersNameInTheNextRoom) {
  datapack::ObjectInfo keep = Object("obj_keep");
  keep.persistent = true;
  keep.depth = 25;  // binding to a room's layer leaves an instance's depth alone
  for (bool persistentFirst : {false, true}) {
    SCOPED_TRACE(persistentFirst);
    // rm_from: 100001 on "Actors" (id 10), 100002 on "Solo", 100003 on a managed layer.
    RoomLayerInfo actors = Layer("Actors", 10, 2, 100);
    actors.instances = {100001};
    RoomLayerInfo solo = Layer("Solo", 11, 2, 50);
    solo.instances = {100002};
    datapack::RoomInfo from = Room("rm_from", {Place(1, 100001), Place(1, 100002), Place(1, 100003)}, persistentFirst);
    from.format = 2;
    from.layers = {actors, solo};
    // rm_to: another layer holds id 10; "actors" (names match without case) is id 12; no "Solo".
    datapack::RoomInfo to = Room("rm_to");
    to.format = 2;
    to.layers = {Layer("Floor", 10, 2, 300), Layer("actors", 12, 2, 200)};
    ASSERT_TRUE(Load({Object("obj"), keep}, {from, to}, {0, 1}));
    Run_StartRoom(0, false);
    SwitchRoom(1);
    ASSERT_EQ(Run_RoomIndex, 1);
    auto layerOf = [](int32_t id) {
      const CInstance* i = Instance_FindById(id);
      return i != nullptr && (i->m_Instflags & kInstOnLayer) ? Layer_Find(Run_Room, i->m_layerId) : nullptr;
    };
    ASSERT_NE(layerOf(100001), nullptr);
    EXPECT_EQ(layerOf(100001)->id, 12);
    const CLayer* made = layerOf(100002);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "Solo");
    EXPECT_FALSE(made->dynamic);
    EXPECT_EQ(made->depth, 25) << "made at the instance's depth";
    ASSERT_NE(layerOf(100003), nullptr);
    EXPECT_TRUE(layerOf(100003)->dynamic) << "a managed layer gives no name: placed by depth";
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(Layer_FindElementOfInstance(Run_Room, 100001))->instance,
              Instance_FindById(100001));

    // Back in the first room: on "Actors" again, with one element of its own.
    SwitchRoom(0);
    ASSERT_NE(layerOf(100001), nullptr);
    EXPECT_EQ(layerOf(100001)->id, 10);
    int32_t elements = 0;
    for (CLayer* l = Run_Room->m_layers.first; l != nullptr; l = l->next)
      for (CLayerElement* e = l->elements.first; e != nullptr; e = e->next)
        elements += e->type == eLayerElementType_Instance &&
                    static_cast<CLayerInstanceElement*>(e)->instanceId == 100001;
    EXPECT_EQ(elements, 1);
    Run_FreeRunningRooms();
  }
}

TEST_F(RoomLayersLoad, SavedLayersComeBackWithNewIdsAndWithoutMethods) {
  RoomLayerInfo assets = Layer("assets", 6, 3, 200);
  assets.sprites.push_back({});
  assets.sprites.back().imageIndex = 2;
  RoomLayerInfo tiles = Layer("tiles", 7, 4, 150);
  tiles.tilemap = {0, 2, 1, {5, 6}};
  ASSERT_TRUE(LoadLayers({assets, tiles}));
  Run_StartRoom(0, false);
  CLayer* scripted = Layer_Find(Run_Room, 6);
  RValue_AssignReal(&scripted->beginScript, 3);
  TdObjectBase* method = TdObjectBase::Alloc(0, kKindUnset, kObjMethod, false);
  RValue m;
  RValue_InitUndefined(&m);
  m.kind = kKindStruct;
  m.pObj = method;
  RValue_Assign(&Layer_Find(Run_Room, 7)->endScript, &m);
  CLayer* unnamed = Layer_Create(Run_Room, 50, nullptr);
  const int32_t unnamedId = unnamed->id;
  const int32_t oldSprite = Layer_Find(Run_Room, 6)->elements.first->id;

  IBuffer buffer(64, eBuffer_Grow, 1);
  ASSERT_TRUE(Run_SerialiseRooms(&buffer));
  const int32_t used = buffer.m_UsedSize;
  buffer.m_Position = 0;
  ASSERT_TRUE(Run_CheckSavedRooms(&buffer, 0));
  EXPECT_EQ(buffer.m_Position, used);
  buffer.m_Position = 0;
  ASSERT_TRUE(Run_DeserialiseRooms(&buffer, 0));

  CLayer* back = Layer_Find(Run_Room, 6);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->beginScript.val, 3);
  EXPECT_EQ(RValue_GetKind(&Layer_Find(Run_Room, 7)->endScript), kKindNumber);
  EXPECT_EQ(Layer_Find(Run_Room, 7)->endScript.val, -1);  // the method is gone
  EXPECT_STREQ(Layer_Find(Run_Room, unnamedId)->name, "\x04");
  const auto* sprite = static_cast<CLayerSpriteElement*>(back->elements.first);
  EXPECT_NE(sprite->id, oldSprite);
  EXPECT_EQ(sprite->imageIndex, 0);
  const auto* map = static_cast<CLayerTilemapElement*>(Layer_Find(Run_Room, 7)->elements.first);
  EXPECT_EQ(std::vector<uint32_t>(map->cells, map->cells + 2), (std::vector<uint32_t>{5, 6}));
  // Restored ids count as given: a new layer takes the next one.
  EXPECT_GT(Layer_Create(Run_Room, 0, nullptr)->id, unnamedId);
}

TEST_F(RoomLayersLoad, ASavedTilemapLargerThanTheSaveIsRefused) {
  RoomLayerInfo tiles = Layer("tiles", 7, 4, 150);
  tiles.tilemap = {0, 2, 1, {5, 6}};
  ASSERT_TRUE(LoadLayers({tiles}));
  Run_StartRoom(0, false);
  IBuffer buffer(64, eBuffer_Grow, 1);
  ASSERT_TRUE(Run_SerialiseRooms(&buffer));
  // The tilemap's width word follows its tileset, name and position: find "tiles\0" and step on.
  const uint8_t* data = buffer.m_pData;
  int32_t at = -1;
  for (int32_t k = 0; k + 6 <= buffer.m_UsedSize; ++k)
    if (std::memcmp(data + k, "tiles", 6) == 0) at = k;  // the last one: the tilemap's copy
  ASSERT_GE(at, 0);
  const int32_t huge = 1 << 20;
  std::memcpy(buffer.m_pData + at + 6 + 8, &huge, 4);
  buffer.m_Position = 0;
  EXPECT_FALSE(Run_CheckSavedRooms(&buffer, 0));
}

TEST_F(RoomLayersLoad, DamagedLayerRecordsFailTheLoad) {
  struct Case {
    const char* what;
    int32_t count, width;
    const char* message;
  };
  const Case cases[] = {
      {"instance count past the file", 1 << 28, 2, "room layer record at"},
      {"tilemap past the file", 0, 1 << 20, "room layer record at"},
  };
  for (const Case& c : cases) {
    RoomLayerInfo inst = Layer("inst", 5, 2, 100);
    RoomLayerInfo tiles = Layer("tiles", 7, 4, 150);
    tiles.tilemap = {0, 2, 1, {5, 6}};
    ASSERT_TRUE(LoadLayers({inst, tiles})) << c.what;
    // Patch the packed records: the instance layer's count and the tilemap's width.
    uint32_t size = 0;
    uint8_t* chunk = testing_objects::ChunkAt(image_, "ROOM", &size);
    uint8_t* record = image_.data() + GameData_ReadU32(chunk + 4);
    uint8_t* list = image_.data() + GameData_ReadU32(record + 22 * 4);
    uint8_t* instLayer = image_.data() + GameData_ReadU32(list + 4);
    uint8_t* tileLayer = image_.data() + GameData_ReadU32(list + 8);
    // Both layers have no properties: the type data starts at word 12.
    if (c.count != 0) GameData_WriteU32(instLayer + 12 * 4, uint32_t(c.count));
    GameData_WriteU32(tileLayer + 13 * 4, uint32_t(c.width));
    Room_Init();
    GameData_ClearLoadErrors();
    const GameDataImage image{image_.data(), image_.size()};
    EXPECT_FALSE(Room_Load(chunk, size, image)) << c.what;
    ASSERT_NE(GameData_LastLoadError(), nullptr) << c.what;
    EXPECT_NE(std::string(GameData_LastLoadError()).find(c.message), std::string::npos) << GameData_LastLoadError();
  }
}

// A layer builtin by name, called as compiled scripts call it.
template <class... A>
script::Value CallLayer(const char* name, const A&... args) {
  static const bool registered = [] {
    if (int32_t id; !Function_Find("layer_create", &id)) Layer_RegisterBuiltins();
    return true;
  }();
  (void)registered;
  NameIdRecord record{name, -1};
  EXPECT_TRUE(Function_Find(name, &record.id)) << name;
  return script::Call(nullptr, nullptr, record, args...);
}

TEST_F(RoomLayersLoad, TargetRoomChangesShowWhenThatRoomStartsAndTheTargetOutlivesARestart) {
  datapack::RoomInfo first = Room("rm_first");
  first.format = 2;
  first.layers = {Layer("ground", 4, 2, 100)};
  datapack::RoomInfo second = Room("rm_second");
  second.format = 2;
  second.layers = {Layer("sky", 5, 2, 200)};
  ASSERT_TRUE(Load(Objects(), {first, second}, {0, 1}));
  Run_StartRoom(0, false);

  // With the second room targeted, its stored layers are changed while the first one runs.
  CallLayer("layer_set_target_room", 1);
  const double added = CallLayer("layer_create", 50, "added").Real();
  CallLayer("layer_depth", "sky", 300);
  EXPECT_EQ(CallLayer("layer_exists", added).Real(), 1);
  EXPECT_EQ(CallLayer("layer_get_id", "ground").Real(), -1);
  EXPECT_EQ(Layer_Find(Run_Room, int32_t(added)), nullptr);
  // The counters going back to the start of a game leave the target room alone.
  Layer_ResetIds();
  EXPECT_EQ(CallLayer("layer_get_target_room").Real(), 1);

  CallLayer("layer_reset_target_room");
  EXPECT_EQ(CallLayer("layer_exists", added).Real(), 0);
  EXPECT_EQ(CallLayer("layer_get_id", "ground").Real(), 4);
  Run_EndRoom(false);
  Run_StartRoom(1, false);
  EXPECT_EQ(CallLayer("layer_get_id", "added").Real(), added);
  EXPECT_EQ(CallLayer("layer_get_depth", "added").Real(), 50);
  EXPECT_EQ(CallLayer("layer_get_depth", "sky").Real(), 300);
  Run_EndRoom(false);
}

// Layers packed under one id (as a room whose layers give none is): each gets an id of its own, above
// every stored id of the room, so that an instance made on one layer and destroyed leaves no element
// naming it behind (the collector would free it while the room still drew it).
TEST_F(RoomLayersLoad, LayersStoredUnderOneIdGetIdsOfTheirOwnAndDestroyedInstancesLeaveThem) {
  RoomLayerInfo transition = Layer("Transition", 1, 2, -1000);
  transition.instances = {100002};
  RoomLayerInfo instances = Layer("Instances", 1, 2, 0);
  instances.instances = {100001};
  ASSERT_TRUE(LoadLayers({transition, instances, Layer("Top", 2, 2, -2000)}, {Place(0, 100001), Place(0, 100002)}));
  Room_SetInstanceIdCounter(100002);  // made instances take ids after the placed ones, as in a game
  testing_core::CaptureConsole console;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &console;
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);
  std::vector<int32_t> ids;
  for (CLayer* l = Run_Room->m_layers.first; l != nullptr; l = l->next) {
    ids.push_back(l->id);
    EXPECT_EQ(Layer_Find(Run_Room, l->id), l) << l->name;
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1, 3})) << "the second layer of id 1 takes one above the room's 2";
  const auto layerOf = [](const CInstance* i) {
    const CLayer* l = i != nullptr && (i->m_Instflags & kInstOnLayer) ? Layer_Find(Run_Room, i->m_layerId) : nullptr;
    return l != nullptr ? l->name : "(none)";
  };
  EXPECT_STREQ(layerOf(Instance_FindById(100001)), "Instances");
  EXPECT_STREQ(layerOf(Instance_FindById(100002)), "Transition");

  // As the game does: made on each layer, then destroyed with the placed ones.
  std::vector<int32_t> gone = {100002};
  for (const char* name : {"Transition", "Instances", "Transition"}) {
    CInstance* made = Command_InstanceCreateLayer(0, 8, 8, name, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(layerOf(made), name);
    gone.push_back(made->m_id);
  }
  for (int32_t id : gone) Command_InstanceDestroy(nullptr, nullptr, id, true, false);
  Run_Room->RemoveDestroyedInstances(false);
  std::string left;
  for (CLayer* l = Run_Room->m_layers.first; l != nullptr; l = l->next)
    for (CLayerElement* e = l->elements.first; e != nullptr; e = e->next)
      if (e->type == eLayerElementType_Instance)
        left += std::string(l->name) + ":" + std::to_string(static_cast<CLayerInstanceElement*>(e)->instanceId) + " ";
  EXPECT_EQ(left, "Instances:100001 ");
  for (int32_t id : gone) EXPECT_EQ(Layer_FindElementOfInstance(Run_Room, id), nullptr) << id;
  DebugConsole = saved;
  EXPECT_EQ(console.text.find("integrity"), std::string::npos) << console.text;
  Run_EndRoom(false);
}

}  // namespace
