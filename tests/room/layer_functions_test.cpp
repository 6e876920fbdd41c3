// The layer builtins called as compiled scripts call them: creation and names, depth order, the
// queries over layers and elements, the target room, forced depth, scripts, and every wrong count.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "objects/objects_fixture.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"
#include "script/Script.h"

namespace {
namespace layer_functions_test {

using script::Value;
using testing_core::ErrorOf;

class LayerBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    static const bool registered = [] {
      Layer_RegisterBuiltins();
      return true;
    }();
    (void)registered;
    LoadHeader();
    Layer_InitPools();
    Layer_ResetIds();
    Layer_SetTargetRoom(-1);
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    savedNeighbours_ = g_LayerNeighbours;
    g_LayerNeighbours.destroyInstance = [](int32_t) {};
  }
  void TearDown() override {
    Layer_SetTargetRoom(-1);
    g_LayerForceDepth = false;
    g_LayerForcedDepth = 0;
    Layer_DestroyAll(room_);
    g_LayerNeighbours = savedNeighbours_;
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
    GameData_ResetHeader();
  }

  void LoadHeader() {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "layers";
    header.secondGeneration = 2;
    datapack::WriteHeader(form.Add("GEN8"), header);
    form.AddStrings();
    images_.push_back(form.Build());
    std::vector<uint8_t>& image = images_.back();
    uint32_t size = 0;
    uint8_t* gen8 = testing_objects::ChunkAt(image, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()}));
  }

  // A builtin by name through the compiled scripts' call.
  static Value Call(const char* name, std::initializer_list<Value> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
    Value result;
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    return result;
  }
  // The reals of an array result as "a b c"; "-" for a value that is not an array.
  static std::string Reals(const Value& v) {
    if (v.Kind() != kKindArray) return "-";
    std::string out;
    RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    for (int32_t i = 0; i < a->GetLength(); ++i)
      out += (i ? " " : "") + std::to_string(int(RValue_ToReal(a->GetItem(i))));
    return out;
  }
  std::string Order() const {
    std::string out;
    for (CLayer* l = room_->m_layers.first; l != nullptr; l = l->next)
      out += (out.empty() ? "" : " ") + std::string(l->name != nullptr ? l->name : "*") + ":" + std::to_string(l->depth);
    return out;
  }
  std::string Console() {
    std::string text = debug_.text;
    debug_.text.clear();
    return text;
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  LayerNeighbours savedNeighbours_{};
  std::list<std::vector<uint8_t>> images_;
};

TEST_F(LayerBuiltinsTest, CreateNamesLayersInHexAndKeepsEqualDepthsInOrder) {
  Layer_SetMaxLoadedId(25);
  const int32_t a = int32_t(Call("layer_create", {100}).Real());
  const int32_t b = int32_t(Call("layer_create", {100}).Real());
  EXPECT_EQ(a, 26);
  EXPECT_EQ(b, 27);
  EXPECT_STREQ(Call("layer_get_name", {a}).Text(), "_layer_1a");
  EXPECT_STREQ(Call("layer_get_name", {b}).Text(), "_layer_1b");
  EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {100})), "26 27");
  EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {5})), "-1");

  // Same name twice: layer_get_id (any case) finds the first in depth order.
  const int32_t deep = int32_t(Call("layer_create", {300, "Twin"}).Real());
  const int32_t near = int32_t(Call("layer_create", {10, "twin", "ignored"}).Real());
  EXPECT_EQ(Call("layer_get_id", {"TWIN"}).Real(), near);
  EXPECT_EQ(Call("layer_get_id", {"missing"}).Real(), -1);
  EXPECT_EQ(Call("layer_get_depth", {"twin"}).Real(), 10);
  EXPECT_EQ(Call("layer_exists", {deep}).Real(), 1);
  EXPECT_EQ(Call("layer_exists", {"nothing"}).Real(), 0);

  // A game-data layer without a name reads as "".
  CLayer* unnamed = Layer_Create(room_, 7, nullptr);
  EXPECT_STREQ(Call("layer_get_name", {unnamed->id}).Text(), "");
  EXPECT_EQ(Call("layer_get_name", {999}).Real(), -1);
}

TEST_F(LayerBuiltinsTest, DepthMovesBeforeOrAfterEqualLayersAndCarriesInstances) {
  Layer_Create(room_, 100, "a");
  Layer_Create(room_, 100, "b");
  CLayer* up = Layer_Create(room_, 300, "up");
  CLayer* down = Layer_Create(room_, 50, "down");
  CInstance* on = Create(0);
  Layer_AddInstanceToLayer(room_, up, on);
  EXPECT_EQ(Call("layer_depth", {"up", 100}).Real(), -1);
  EXPECT_EQ(Order(), "down:50 up:100 a:100 b:100");
  EXPECT_EQ(Call("layer_depth", {down->id, 100}).Real(), -1);
  EXPECT_EQ(Order(), "up:100 a:100 b:100 down:100");
  EXPECT_EQ(on->i_depth, 100);
  EXPECT_EQ(g_InstanceDepthChangeList.count, 1);
  // Missing layer: a console line; no room: silent.
  Call("layer_depth", {"gone", 1});
  EXPECT_EQ(Console(), "layer_depth() - can't find specified layer\n");
  Run_Room = nullptr;
  Call("layer_depth", {"gone", 1});
  EXPECT_EQ(Console(), "");
  Run_Room = room_;
  Layer_RemoveInstance(room_, on);
}

TEST_F(LayerBuiltinsTest, GetAllListsStaticLayersAndLiveElementsAsArrays) {
  // Only managed layers: an empty array.
  CInstance* placed = Create(0);
  placed->i_depth = 40;
  Layer_AssignInstance(room_, placed);
  EXPECT_EQ(Reals(Call("layer_get_all")), "");
  const int32_t plain = int32_t(Call("layer_create", {40, "plain"}).Real());
  EXPECT_EQ(Reals(Call("layer_get_all")), std::to_string(plain));
  EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {40})), std::to_string(plain));
  EXPECT_EQ(Reals(Call("layer_get_all_elements", {plain})), "");

  // A destroyed instance's element is left out.
  CLayer* layer = Layer_Find(room_, plain);
  CInstance* live = Create(0);
  CInstance* dying = Create(0);
  Layer_AddInstanceToLayer(room_, layer, live);
  Layer_AddInstanceToLayer(room_, layer, dying);
  dying->m_Instflags |= kInstMarkedForDestroy;
  const Value all = Call("layer_get_all_elements", {"plain"});
  ASSERT_EQ(all.Kind(), kKindArray);
  EXPECT_EQ(all.Raw()->pRefArray->GetLength(), 1);
  const int32_t element = int32_t(RValue_ToReal(all.Raw()->pRefArray->GetItem(0)));
  EXPECT_EQ(Call("layer_get_element_layer", {element}).Real(), plain);
  EXPECT_EQ(Call("layer_get_element_type", {element}).Real(), eLayerElementType_Instance);
  EXPECT_EQ(Call("layer_get_element_type", {12345}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_element_type() - can't find specified element\n");
  EXPECT_EQ(Call("layer_get_element_layer", {12345}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_element_layer() - can't find specified element\n");
  EXPECT_EQ(Call("layer_get_all_elements", {"gone"}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_all_elements() - can't find specified layer\n");
  dying->m_Instflags &= ~kInstMarkedForDestroy;
  Layer_RemoveInstance(room_, live);
  Layer_RemoveInstance(room_, dying);
  Layer_RemoveInstance(room_, placed);

  // No room: layer_get_all and the element queries give their defaults.
  Run_Room = nullptr;
  EXPECT_EQ(Call("layer_get_all").Real(), -1);
  EXPECT_EQ(Call("layer_get_element_type", {1}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_element_type() - room is invalid\n");
  EXPECT_EQ(Call("layer_create", {0}).Real(), -1);  // nothing to belong to: nothing is made
  Run_Room = room_;
}

TEST_F(LayerBuiltinsTest, PropertiesReadBackAndMissingLayersGiveDefaults) {
  const Value id = Call("layer_create", {0, "p"});
  EXPECT_EQ(Call("layer_x", {id, 1.5}).Real(), -1);
  Call("layer_y", {"P", 2.5});
  Call("layer_hspeed", {id, -3});
  Call("layer_vspeed", {id, 4});
  Call("layer_shader", {id, 9});
  Call("layer_set_visible", {id, false});
  EXPECT_EQ(Call("layer_get_x", {id}).Real(), 1.5);
  EXPECT_EQ(Call("layer_get_y", {id}).Real(), 2.5);
  EXPECT_EQ(Call("layer_get_hspeed", {id}).Real(), -3);
  EXPECT_EQ(Call("layer_get_vspeed", {id}).Real(), 4);
  EXPECT_EQ(Call("layer_get_shader", {id}).Real(), 9);
  EXPECT_EQ(Call("layer_get_visible", {id}).Real(), 0);
  EXPECT_EQ(Console(), "");

  EXPECT_EQ(Call("layer_get_x", {"none"}).Real(), 0);
  EXPECT_EQ(Call("layer_get_shader", {"none"}).Real(), -1);
  EXPECT_EQ(Call("layer_get_visible", {"none"}).Real(), 0);
  EXPECT_EQ(Console(), "layer_get_visible() - could not find specified layer in current room\n");
  EXPECT_EQ(Call("layer_get_depth", {"none"}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_depth() - layer not found in current room\n");
  EXPECT_EQ(Call("layer_destroy", {"none"}).Real(), -1);
  EXPECT_EQ(Console(), "layer_destroy() - layer not found in current room\n");

  // Scripts: numbers and methods pass; a string is refused and leaves the script.
  EXPECT_EQ(Call("layer_get_script_begin", {id}).Real(), -1);
  Call("layer_script_begin", {id, 3});
  Call("layer_script_end", {id, 4});
  EXPECT_EQ(ErrorOf([&] { Call("layer_script_begin", {id, "x"}); }), "layer_script_begin :: invalid script reference");
  EXPECT_EQ(ErrorOf([&] { Call("layer_script_end", {id, "x"}); }), "layer_script_end :: invalid script reference");
  EXPECT_EQ(Call("layer_get_script_begin", {id}).Real(), 3);
  EXPECT_EQ(Call("layer_get_script_end", {id}).Real(), 4);

  EXPECT_EQ(Call("layer_destroy", {id}).Real(), -1);
  EXPECT_EQ(Call("layer_exists", {id}).Real(), 0);
}

TEST_F(LayerBuiltinsTest, ForcedDepthIsClampedAndTargetRoomRoundTrips) {
  EXPECT_EQ(Call("layer_force_draw_depth", {true, 20000}).Kind(), kKindUndefined);
  EXPECT_EQ(Call("layer_is_draw_depth_forced").Real(), 1);
  EXPECT_EQ(Call("layer_get_forced_depth").Real(), 16000);
  Call("layer_force_draw_depth", {false, -20000});
  EXPECT_EQ(Call("layer_is_draw_depth_forced").Real(), 0);
  EXPECT_EQ(Call("layer_get_forced_depth").Real(), -16000);

  // A target room that names no room addresses the current room.
  EXPECT_EQ(Call("layer_set_target_room", {77}).Kind(), kKindUndefined);
  EXPECT_EQ(Call("layer_get_target_room").Real(), 77);
  const Value id = Call("layer_create", {5, "here"});
  EXPECT_EQ(Layer_Find(room_, int32_t(id.Real()))->depth, 5);
  Call("layer_reset_target_room");
  EXPECT_EQ(Call("layer_get_target_room").Real(), -1);
  EXPECT_EQ(Call("layer_exists", {id}).Real(), 1);
}

TEST_F(LayerBuiltinsTest, WrongCountsRaiseTheirTexts) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"layer_create", {}, "layer_create() - must have at least 1 argument"},
      {"layer_depth", {1}, "layer_depth() - wrong number of parameters"},
      {"layer_force_draw_depth", {true}, "layer_force_draw_depth() - takes two parameters"},
      {"layer_get_all", {1}, "layer_get_all() - doesn't take any arguments"},
      {"layer_get_all_elements", {}, "layer_get_all_elements() - takes one argument"},
      {"layer_get_element_layer", {}, "layer_get_element_layer() - takes a single parameter"},
      {"layer_get_element_type", {1, 2}, "layer_get_element_type() - takes a single parameter"},
      {"layer_get_id_at_depth", {}, "layer_get_id_at_depth() - takes a single argument"},
      {"layer_get_name", {}, "layer_get_name() - takes a layer name or ID"},
      {"layer_x", {1}, "layer_x() - wrong number of arguments"},
      {"layer_get_visible", {}, "layer_get_visible() - wrong number of arguments"},
      {"layer_script_begin", {1}, "layer_script_begin() - wrong number of arguments"},
  };
  for (const Case& c : cases) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(c.name, &id)) << c.name;
    std::vector<RValue*> pointers;
    for (const Value& v : c.args) pointers.push_back(const_cast<RValue*>(v.Raw()));
    Value result;
    EXPECT_EQ(ErrorOf([&] {
                Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), id, pointers.data());
              }),
              c.error)
        << c.name;
  }
}

}  // namespace layer_functions_test
}  // namespace
