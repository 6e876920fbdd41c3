// Layers and elements of a room: depth order, managed layers, ids, element order, tilemap resize.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "objects/objects_fixture.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

namespace {

class LayersTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    LoadHeader(2);
    Layer_InitPools();
    Layer_ResetIds();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    savedNeighbours_ = g_LayerNeighbours;
    g_LayerNeighbours.destroyInstance = [](int32_t id) { g_destroyed.push_back(id); };
    g_destroyed.clear();
  }
  void TearDown() override {
    Layer_DestroyAll(room_);
    g_LayerNeighbours = savedNeighbours_;
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
    GameData_ResetHeader();
  }

  void LoadHeader(int32_t generationWord) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "layers";
    header.secondGeneration = generationWord;
    datapack::WriteHeader(form.Add("GEN8"), header);
    form.AddStrings();
    images_.push_back(form.Build());
    std::vector<uint8_t>& image = images_.back();
    uint32_t size = 0;
    uint8_t* gen8 = testing_objects::ChunkAt(image, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()}));
  }

  // The layers of the room from first to last as "name:depth" (managed layers as "*:depth").
  std::string Order() const {
    std::string out;
    for (CLayer* l = room_->m_layers.first; l != nullptr; l = l->next)
      out += (out.empty() ? "" : " ") + std::string(l->name != nullptr ? l->name : "*") + ":" + std::to_string(l->depth);
    return out;
  }
  // A layer's elements as kinds: "i<instance id>" (a trailing "d" when deactivated) or "s".
  static std::string Elements(const CLayer* layer) {
    std::string out;
    for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
      if (!out.empty()) out += " ";
      if (e->type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        out += "i" + std::to_string(ie->instanceId);
        if (ie->instance != nullptr && (ie->instance->m_Instflags & kInstDeactivated)) out += "d";
      } else {
        out += "s";
      }
    }
    return out;
  }
  CInstance* OnDepth(float depth) {
    CInstance* i = Create(0);
    i->i_depth = depth;
    Layer_AssignInstance(room_, i);
    return i;
  }

  static inline std::vector<int32_t> g_destroyed;
  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  LayerNeighbours savedNeighbours_{};
  std::list<std::vector<uint8_t>> images_;
};

TEST_F(LayersTest, EqualDepthsKeepCreationOrderAndSetDepthLandsBeforeOrAfterThem) {
  Layer_Create(room_, 100, "a");
  Layer_Create(room_, 100, "b");
  CLayer* deep = Layer_Create(room_, 200, "deep");
  CLayer* near = Layer_Create(room_, 0, "near");
  EXPECT_EQ(Order(), "near:0 a:100 b:100 deep:200");
  Layer_SetDepth(room_, deep, 100, false);  // moving up: before the layers of equal depth
  EXPECT_EQ(Order(), "near:0 deep:100 a:100 b:100");
  Layer_SetDepth(room_, near, 100, false);  // moving down: after them
  EXPECT_EQ(Order(), "deep:100 a:100 b:100 near:100");
  EXPECT_EQ(Layer_FindByName(room_, "A"), room_->m_layers.first->next);  // names ignore case
  EXPECT_EQ(Layer_Find(room_, deep->id), deep);
}

TEST_F(LayersTest, ManagedLayersFollowInstanceDepthMergeAndVanish) {
  CInstance* mover = OnDepth(100);
  CInstance* other = OnDepth(110);
  ASSERT_EQ(Order(), "*:100 *:110");
  const int32_t target = other->m_layerId;

  // 100 -> 105: alone on its managed layer and less than 20 away: the layer itself moves.
  const int32_t own = mover->m_layerId;
  mover->i_depth = 105;
  Layer_SyncInstanceDepth(room_, mover);
  EXPECT_EQ(Order(), "*:105 *:110");
  EXPECT_EQ(mover->m_layerId, own);

  // 105 -> 110: merges into the managed layer already there, at the front of its list.
  mover->i_depth = 110;
  Layer_SyncInstanceDepth(room_, mover);
  EXPECT_EQ(Order(), "*:110");
  EXPECT_EQ(mover->m_layerId, target);
  EXPECT_EQ(Elements(Layer_Find(room_, target)), "i" + std::to_string(mover->m_id) + " i" + std::to_string(other->m_id));
  EXPECT_EQ(Layer_Find(room_, own), nullptr);

  // 110 -> 135: too far (and not alone): off to a new managed layer at 135.
  mover->i_depth = 135;
  Layer_SyncInstanceDepth(room_, mover);
  EXPECT_EQ(Order(), "*:110 *:135");
  // The last instance leaving a managed layer destroys it.
  Layer_RemoveInstance(room_, other);
  EXPECT_EQ(Order(), "*:135");
  EXPECT_FALSE(other->m_Instflags & kInstOnLayer);
  EXPECT_EQ(other->m_layerId, -1);
  EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(LayersTest, AddingABoundInstanceTwiceWarnsAndChangesNothing) {
  CLayer* layer = Layer_Create(room_, 0, "l");
  CInstance* i = Create(0);
  Layer_AddInstanceToLayer(room_, layer, i);
  i->m_Instflags &= ~kInstOnLayer;  // as if the flag were lost: the map still binds the instance
  Layer_AddInstanceToLayer(room_, layer, i);
  EXPECT_EQ(debug_.text, "Attempting to add instance " + std::to_string(i->m_id) + " multiple times to a layer\n");
  EXPECT_EQ(layer->elements.count, 1);
  EXPECT_EQ(Layer_FindInstanceLayerID(room_, i->m_id), layer->id);
}

TEST_F(LayersTest, IdsAreNeverReusedAndLayerIdsPassTheLoadedOnes) {
  CLayer* layer = Layer_Create(room_, 0, "l");
  EXPECT_EQ(layer->id, 1);
  const int32_t first = Layer_AddElement(room_, layer, Layer_NewElement(eLayerElementType_Sprite), true);
  EXPECT_EQ(first, 0);
  Layer_RemoveElement(room_, first, false, false);
  EXPECT_EQ(Layer_FindElement(room_, first), nullptr);
  EXPECT_EQ(Layer_AddElement(room_, layer, Layer_NewElement(eLayerElementType_Tile), true), 1);
  Layer_SetMaxLoadedId(40);
  EXPECT_EQ(Layer_Create(room_, 0, nullptr)->id, 41);
  Layer_SetMaxLoadedId(10);  // a lower loaded id changes nothing
  EXPECT_EQ(Layer_Create(room_, 0, nullptr)->id, 42);
  // Destroying a layer destroys its instances through instance destruction.
  CInstance* i = Create(0);
  Layer_AddInstanceToLayer(room_, layer, i);
  Layer_Destroy(room_, layer->id);
  EXPECT_EQ(g_destroyed, std::vector<int32_t>{i->m_id});
  EXPECT_EQ(Layer_Find(room_, layer->id), nullptr);
}

TEST_F(LayersTest, TilemapResizeClampsAndKeepsOverlap) {
  struct Case {
    int32_t w, h, wantW, wantH;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {0, 5, 1, 5, {1, 3, 0, 0, 0}},
      {3, 3, 3, 3, {1, 2, 0, 3, 4, 0, 0, 0, 0}},
      {1, 1, 1, 1, {1}},
  };
  for (const Case& c : cases) {
    CLayerTilemapElement t;
    t.Resize(2, 2);
    for (uint32_t k = 0; k < 4; ++k) t.cells[k] = k + 1;
    t.Resize(c.w, c.h);
    EXPECT_EQ(t.width, c.wantW);
    EXPECT_EQ(t.height, c.wantH);
    EXPECT_EQ(std::vector<uint32_t>(t.cells, t.cells + c.want.size()), c.want) << c.w << "x" << c.h;
    MemoryManager::Free(t.cells);
  }
}

TEST_F(LayersTest, OtherElementsGoAfterTheActiveInstances) {
  CLayer* layer = Layer_Create(room_, 0, "l");
  CInstance* a = Create(0);
  CInstance* b = Create(0);
  Layer_AddInstanceToLayer(room_, layer, a);
  Layer_AddInstanceToLayer(room_, layer, b);
  Layer_AddElement(room_, layer, Layer_NewElement(eLayerElementType_Sprite), true);
  const std::string ia = "i" + std::to_string(a->m_id), ib = "i" + std::to_string(b->m_id);
  EXPECT_EQ(Elements(layer), ib + " " + ia + " s");

  // A layer holding only deactivated instances gets the element at its front.
  CLayer* idle = Layer_Create(room_, 0, "idle");
  CInstance* c = Create(0);
  c->m_Instflags |= kInstDeactivated | kInstInDeactivatedList;
  Layer_AddInstanceToLayer(room_, idle, c);
  Layer_AddElement(room_, idle, Layer_NewElement(eLayerElementType_Sprite), true);
  EXPECT_EQ(Elements(idle), "s i" + std::to_string(c->m_id) + "d");

  // Deactivation moves an instance's element to the end, activation back to the front.
  a->m_Instflags |= kInstDeactivated;
  Layer_ReinsertInstanceElement(room_, a);
  EXPECT_EQ(Elements(layer), ib + " s " + ia + "d");
  a->m_Instflags &= ~kInstDeactivated;
  Layer_ReinsertInstanceElement(room_, a);
  EXPECT_EQ(Elements(layer), ia + " " + ib + " s");
  // c stands in the room's active list: the fixture unlists it from there.
  c->m_Instflags &= ~(kInstDeactivated | kInstInDeactivatedList);
}

TEST_F(LayersTest, RemovingAnInstanceFromTheWrongLayerReportsAndKeepsIt) {
  CLayer* one = Layer_Create(room_, 0, "one");
  CLayer* two = Layer_Create(room_, 0, "two");
  CInstance* i = Create(0);
  Layer_AddInstanceToLayer(room_, one, i);
  Layer_RemoveInstanceFromLayer(room_, two, i);
  EXPECT_EQ(debug_.text, "Layer system integrity compromised, instance " + std::to_string(i->m_id) + " not on layer " +
                             std::to_string(two->id) + "\n");
  EXPECT_EQ(one->elements.count, 1);
  EXPECT_TRUE(i->m_Instflags & kInstOnLayer);
}

}  // namespace
