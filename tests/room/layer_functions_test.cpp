// The layer builtins called as compiled scripts call them: creation and names, depth order, the
// queries over layers and elements, the target room, forced depth, scripts, and every wrong count.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "draw/Background_Class.h"
#include "draw/Sprite_Class.h"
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

// Calls the layer, element, tilemap and tile builtins by name with script values and compares
// their answers with the room's own layer list. Call and ReadBack look a builtin up in the
// function table and run it through Code_CallBuiltin, while the tests set up special cases
// directly with the Layer_ functions. The target room, forced depth, neighbour hooks and debug
// console are process-wide, so SetUp gives them known values and TearDown puts them back. Console
// text gathers in debug_ until Console() takes it, so an exact match there also proves that the
// calls since the last check printed nothing else.
class LayerBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    // A function-local static is initialised once per process, so the first test registers the
    // builtins and the later ones find them already in the table.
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
    // Does nothing by default, so removing instance elements leaves the instances themselves
    // alone. The activation test puts a recording hook in its place.
    g_LayerNeighbours.destroyInstance = [](int32_t) {};
  }
  void TearDown() override {
    Layer_SetTargetRoom(-1);
    g_LayerForceDepth = false;
    g_LayerForcedDepth = 0;
    // Goes before the hooks are restored, so that any instance destruction it sets off still meets
    // the test's hook, and before the base class tears down the room's surroundings.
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
    // The image is kept in the fixture and not in a local, so the bytes handed to GEN8_Load
    // outlive this call. A list also leaves its earlier images in place when another is added.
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
    // The pointers refer to the values in the caller's argument list, which live until the whole
    // call expression ends. That is long enough, because the builtin runs before Call returns.
    std::vector<RValue*> pointers;
    for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
    Value result;
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    return result;
  }
  // The reals of an array result as "a b c"; "-" for a value that is not an array.
  static std::string Reals(const Value& v) {
    // An empty array gives "" and a non-array "-", so a test can tell "nothing found" from a plain
    // number such as -1.
    if (v.Kind() != kKindArray) return "-";
    std::string out;
    RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    // Each item is cut to an int, so 2.5 would read as "2". This suits ids and whole tile numbers
    // only.
    for (int32_t i = 0; i < a->GetLength(); ++i)
      out += (i ? " " : "") + std::to_string(int(RValue_ToReal(a->GetItem(i))));
    return out;
  }
  // Walks the list from its first layer, the one of lowest depth, and writes name:depth pairs, for
  // instance "down:50 up:100". A layer whose name is null shows as "*".
  std::string Order() const {
    std::string out;
    for (CLayer* l = room_->m_layers.first; l != nullptr; l = l->next)
      out += (out.empty() ? "" : " ") + std::string(l->name != nullptr ? l->name : "*") + ":" + std::to_string(l->depth);
    return out;
  }
  // Empties the buffer as it reads, so each check sees only what was printed since the one before.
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
  // Makes the ids predictable: the next layer gets 25 + 1 = 26. A name made from the id has it in
  // hex, so 26 gives _layer_1a and 27 gives _layer_1b.
  Layer_SetMaxLoadedId(25);
  const int32_t a = int32_t(Call("layer_create", {100}).Real());
  const int32_t b = int32_t(Call("layer_create", {100}).Real());
  EXPECT_EQ(a, 26);
  EXPECT_EQ(b, 27);
  EXPECT_STREQ(Call("layer_get_name", {a}).Text(), "_layer_1a");
  EXPECT_STREQ(Call("layer_get_name", {b}).Text(), "_layer_1b");
  EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {100})), "26 27");
  // No layer at that depth still gives an array, holding the single value -1, not an empty one.
  EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {5})), "-1");

  // Same name twice: layer_get_id (any case) finds the first in depth order.
  const int32_t deep = int32_t(Call("layer_create", {300, "Twin"}).Real());
  const int32_t near = int32_t(Call("layer_create", {10, "twin", "ignored"}).Real());
  // The search starts at the lowest depth, so the twin at 10 is found before the one at 300,
  // although it was made later.
  EXPECT_EQ(Call("layer_get_id", {"TWIN"}).Real(), near);
  EXPECT_EQ(Call("layer_get_id", {"missing"}).Real(), -1);
  EXPECT_EQ(Call("layer_get_depth", {"twin"}).Real(), 10);
  EXPECT_EQ(Call("layer_exists", {deep}).Real(), 1);
  EXPECT_EQ(Call("layer_exists", {"nothing"}).Real(), 0);

  // A game-data layer without a name reads as "".
  CLayer* unnamed = Layer_Create(room_, 7, nullptr);
  // A null name and a missing layer are told apart by type: the first gives an empty string, the
  // second (id 999) the number -1.
  EXPECT_STREQ(Call("layer_get_name", {unnamed->id}).Text(), "");
  EXPECT_EQ(Call("layer_get_name", {999}).Real(), -1);
}

TEST_F(LayerBuiltinsTest, DepthMovesBeforeOrAfterEqualLayersAndCarriesInstances) {
  Layer_Create(room_, 100, "a");
  Layer_Create(room_, 100, "b");
  CLayer* up = Layer_Create(room_, 300, "up");
  CLayer* down = Layer_Create(room_, 50, "down");
  CInstance* on = Create(0);
  // Puts an instance on the layer that is about to move, so that the depth change can be followed
  // from the layer to the instance.
  Layer_AddInstanceToLayer(room_, up, on);
  EXPECT_EQ(Call("layer_depth", {"up", 100}).Real(), -1);
  // Coming from 300 down to 100, the layer lands in front of those already at 100.
  EXPECT_EQ(Order(), "down:50 up:100 a:100 b:100");
  EXPECT_EQ(Call("layer_depth", {down->id, 100}).Real(), -1);
  // Coming from 50 up to 100, the layer lands behind its equals. The direction of the move thus
  // decides the place among layers of the same depth.
  EXPECT_EQ(Order(), "up:100 a:100 b:100 down:100");
  EXPECT_EQ(on->i_depth, 100);
  // Only the layer "up" held an instance, so its move queued one change and the move of "down"
  // queued none.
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
  // There is no layer at depth 40 yet, so Layer_AssignInstance makes a managed one for the
  // instance. Scripts do not see that layer in layer_get_all, nor in the depth query further down,
  // even with a script-made layer at the same depth.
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
  // The flag is set by hand, so the element is still linked into the layer. The count of 1 below
  // therefore comes from the query skipping it, not from its removal.
  dying->m_Instflags |= kInstMarkedForDestroy;
  const Value all = Call("layer_get_all_elements", {"plain"});
  ASSERT_EQ(all.Kind(), kKindArray);
  EXPECT_EQ(all.Raw()->pRefArray->GetLength(), 1);
  const int32_t element = int32_t(RValue_ToReal(all.Raw()->pRefArray->GetItem(0)));
  // The array holds element ids, not instance ids, and such an id leads back to its layer.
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
  // Without a room the answer is the number -1 and not an array. It is also silent: the next
  // Console() check finds only the line of the element type query.
  EXPECT_EQ(Call("layer_get_all").Real(), -1);
  EXPECT_EQ(Call("layer_get_element_type", {1}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_element_type() - room is invalid\n");
  EXPECT_EQ(Call("layer_create", {0}).Real(), -1);  // nothing to belong to: nothing is made
  // The current room has to be back before anything else asks for it, since the fixture sets it up
  // once per test.
  Run_Room = room_;
}

TEST_F(LayerBuiltinsTest, PropertiesReadBackAndMissingLayersGiveDefaults) {
  const Value id = Call("layer_create", {0, "p"});
  EXPECT_EQ(Call("layer_x", {id, 1.5}).Real(), -1);
  // The layer was named "p". Setters find it by id or by name, and the case of the name does not
  // count.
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
  // None of the setters and getters above printed anything, so the messages checked below come
  // from the missing layers alone.
  EXPECT_EQ(Console(), "");

  // The value for a missing layer differs by getter: 0 for the position, -1 for the shader. Both
  // are silent, since the next Console() holds only the line of layer_get_visible.
  EXPECT_EQ(Call("layer_get_x", {"none"}).Real(), 0);
  EXPECT_EQ(Call("layer_get_shader", {"none"}).Real(), -1);
  EXPECT_EQ(Call("layer_get_visible", {"none"}).Real(), 0);
  EXPECT_EQ(Console(), "layer_get_visible() - could not find specified layer in current room\n");
  EXPECT_EQ(Call("layer_get_depth", {"none"}).Real(), -1);
  EXPECT_EQ(Console(), "layer_get_depth() - layer not found in current room\n");
  // The return value is -1 here and also for the successful destroy at the end of this test, so
  // only the console line or layer_exists tells the two apart.
  EXPECT_EQ(Call("layer_destroy", {"none"}).Real(), -1);
  EXPECT_EQ(Console(), "layer_destroy() - layer not found in current room\n");

  // Scripts: numbers and methods pass; a string is refused and leaves the script.
  EXPECT_EQ(Call("layer_get_script_begin", {id}).Real(), -1);
  Call("layer_script_begin", {id, 3});
  Call("layer_script_end", {id, 4});
  // The refusal is raised before anything is stored: the getters below still give 3 and 4, the
  // values set beforehand.
  EXPECT_EQ(ErrorOf([&] { Call("layer_script_begin", {id, "x"}); }), "layer_script_begin :: invalid script reference");
  EXPECT_EQ(ErrorOf([&] { Call("layer_script_end", {id, "x"}); }), "layer_script_end :: invalid script reference");
  EXPECT_EQ(Call("layer_get_script_begin", {id}).Real(), 3);
  EXPECT_EQ(Call("layer_get_script_end", {id}).Real(), 4);

  EXPECT_EQ(Call("layer_destroy", {id}).Real(), -1);
  EXPECT_EQ(Call("layer_exists", {id}).Real(), 0);
}

TEST_F(LayerBuiltinsTest, ForcedDepthIsClampedAndTargetRoomRoundTrips) {
  // The depth is clamped to -16000..16000, so 20000 is stored as 16000.
  EXPECT_EQ(Call("layer_force_draw_depth", {true, 20000}).Kind(), kKindUndefined);
  EXPECT_EQ(Call("layer_is_draw_depth_forced").Real(), 1);
  EXPECT_EQ(Call("layer_get_forced_depth").Real(), 16000);
  Call("layer_force_draw_depth", {false, -20000});
  EXPECT_EQ(Call("layer_is_draw_depth_forced").Real(), 0);
  // The depth is stored and clamped even when the same call switches forcing off.
  EXPECT_EQ(Call("layer_get_forced_depth").Real(), -16000);

  // A target room that names no room addresses the current room.
  EXPECT_EQ(Call("layer_set_target_room", {77}).Kind(), kKindUndefined);
  // The value is kept as given without a check that such a room exists. Only the use of it falls
  // back to the current room, which is why the new layer turns up in room_.
  EXPECT_EQ(Call("layer_get_target_room").Real(), 77);
  const Value id = Call("layer_create", {5, "here"});
  EXPECT_EQ(Layer_Find(room_, int32_t(id.Real()))->depth, 5);
  Call("layer_reset_target_room");
  EXPECT_EQ(Call("layer_get_target_room").Real(), -1);
  // The layer made while the target was 77 is still found after the reset, so both settings led to
  // the same room.
  EXPECT_EQ(Call("layer_exists", {id}).Real(), 1);
}


// Reads every getter of the element and joins the results as "name=value".
std::string ReadBack(const char* prefix, const std::vector<const char*>& fields, const Value& id) {
  std::string out;
  for (const char* f : fields) {
    // The getter's name is put together from prefix and field, for instance "layer_tile_get_" and
    // "alpha". A field without a registered builtin therefore fails the lookup check with the full
    // name.
    const std::string name = std::string(prefix) + f;
    int32_t fn = -1;
    EXPECT_TRUE(Function_Find(name.c_str(), &fn)) << name;
    Value result;
    RValue* arg = const_cast<RValue*>(id.Raw());
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), 1, fn, &arg);
    char text[64];
    // %g writes whole numbers without a decimal point, so 1.0 appears as "visible=1" and the
    // expected strings stay short.
    std::snprintf(text, sizeof text, "%s%s=%g", out.empty() ? "" : " ", f, result.Real());
    out += text;
  }
  return out;
}

TEST_F(LayerBuiltinsTest, ElementsReadBackTheirDefaultsAndOtherKindsGiveTheMissingValues) {
  const Value layer = Call("layer_create", {0, "el"});
  const Value bg = Call("layer_background_create", {"el", 3});
  const Value sp = Call("layer_sprite_create", {layer, 10, 20, 2});
  // The arguments after the layer are the position 64, 32, the sprite 5 and the region 16 0 16 16,
  // as the read-back of the fields and of layer_tile_get_region shows.
  const Value tl = Call("layer_tile_create", {layer, 64, 32, 5, 16, 0, 16, 16});
  const std::vector<const char*> bgFields = {"visible", "htiled", "vtiled", "stretch", "xscale", "yscale",
                                             "blend", "alpha", "index", "speed", "sprite"};
  const std::vector<const char*> spFields = {"sprite", "index", "speed", "xscale", "yscale",
                                             "angle", "blend", "alpha", "x", "y"};
  const std::vector<const char*> tlFields = {"sprite", "visible", "x", "y", "xscale", "yscale", "blend", "alpha"};
  EXPECT_EQ(ReadBack("layer_background_get_", bgFields, bg),
            "visible=1 htiled=0 vtiled=0 stretch=0 xscale=1 yscale=1 blend=-1 alpha=1 index=0 speed=1 sprite=3");
  EXPECT_EQ(ReadBack("layer_sprite_get_", spFields, sp),
            "sprite=2 index=0 speed=1 xscale=1 yscale=1 angle=0 blend=-1 alpha=1 x=10 y=20");
  EXPECT_EQ(ReadBack("layer_tile_get_", tlFields, tl),
            "sprite=5 visible=1 x=64 y=32 xscale=1 yscale=1 blend=-1 alpha=1");
  EXPECT_EQ(Reals(Call("layer_tile_get_region", {tl})), "16 0 16 16");
  // Getters on an element of another kind give their missing values; setters change nothing.
  EXPECT_EQ(ReadBack("layer_background_get_", bgFields, sp),
            "visible=1 htiled=0 vtiled=0 stretch=0 xscale=1 yscale=1 blend=0 alpha=0 index=-1 speed=0 sprite=-1");
  EXPECT_EQ(ReadBack("layer_sprite_get_", spFields, bg),
            "sprite=-1 index=-1 speed=0 xscale=1 yscale=1 angle=0 blend=0 alpha=0 x=0 y=0");
  EXPECT_EQ(ReadBack("layer_tile_get_", tlFields, bg), "sprite=-1 visible=0 x=0 y=0 xscale=1 yscale=1 blend=0 alpha=0");
  EXPECT_EQ(Call("layer_tile_get_region", {bg}).Kind(), kKindNumber);
  // A wrong kind of element gives the number -1 where a tile gives an array of four, so a caller
  // has to check the type before indexing.
  EXPECT_EQ(Call("layer_tile_get_region", {bg}).Real(), -1);
  EXPECT_EQ(Call("layer_sprite_x", {bg, 5}).Real(), -1);
  // This setter returns 0 on success, unlike layer_x and layer_depth, which return -1.
  EXPECT_EQ(Call("layer_sprite_index", {sp, 1}).Real(), 0);

  // Setters read back; a tile is shown by any value but 0.
  Call("layer_background_htiled", {bg, true});
  Call("layer_background_blend", {bg, 0x123456});
  Call("layer_sprite_angle", {sp, 45});
  Call("layer_tile_region", {tl, 1, 2, 3, 4});
  Call("layer_tile_visible", {tl, 0.3});
  EXPECT_EQ(Call("layer_background_get_htiled", {bg}).Real(), 1);
  // The blend value comes back bit for bit, with no channel swapped on the way in or out.
  EXPECT_EQ(Call("layer_background_get_blend", {bg}).Real(), 0x123456);
  EXPECT_EQ(Call("layer_sprite_get_angle", {sp}).Real(), 45);
  EXPECT_EQ(Reals(Call("layer_tile_get_region", {tl})), "1 2 3 4");
  EXPECT_EQ(Call("layer_tile_get_visible", {tl}).Real(), 1);
  Call("layer_tile_visible", {tl, 0});
  EXPECT_EQ(Call("layer_tile_get_visible", {tl}).Real(), 0);

  // Existence: on the layer by kind; a single argument for any kind.
  EXPECT_EQ(Call("layer_background_exists", {layer, bg}).Real(), 1);
  // The layer argument may be a name in any case: "EL" finds the layer created as "el".
  EXPECT_EQ(Call("layer_sprite_exists", {"EL", sp}).Real(), 1);
  EXPECT_EQ(Call("layer_sprite_exists", {layer, bg}).Real(), 0);
  EXPECT_EQ(Call("layer_tile_exists", {sp}).Real(), 1);
  EXPECT_EQ(Call("layer_tile_exists", {layer, sp}).Real(), 0);
  EXPECT_EQ(Call("layer_tile_exists", {layer, tl}).Real(), 1);
  // Run-time elements have no names: get_id finds nothing.
  EXPECT_EQ(Call("layer_background_get_id", {layer}).Real(), -1);
  EXPECT_EQ(Call("layer_sprite_get_id", {layer, "anything"}).Real(), -1);

  // Destroy removes whatever kind the id names; a layer made by layer_create stays when emptied.
  Call("layer_background_destroy", {sp});
  Call("layer_sprite_destroy", {tl});
  Call("layer_tile_destroy", {bg});
  EXPECT_EQ(Reals(Call("layer_get_all_elements", {layer})), "");
  EXPECT_EQ(Call("layer_exists", {layer}).Real(), 1);
}

TEST_F(LayerBuiltinsTest, ElementNamesFromGameDataAndManagedLayersGoWithTheirLastElement) {
  CLayer* named = Layer_Create(room_, 0, "Back");
  // The elements are built by hand because those made by the create builtins have no names, and
  // the name lookups need some.
  auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLayerElementType_Background));
  bg->background = new LayerBackground();
  bg->name = "back";
  Layer_AddElement(room_, named, bg, true);
  auto* sp = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
  sp->name = "Hero";
  Layer_AddElement(room_, named, sp, true);
  EXPECT_EQ(Call("layer_background_get_id", {"back"}).Real(), bg->id);
  // With a second argument the element is looked up by that name, again in any case: "HERO" finds
  // "Hero".
  EXPECT_EQ(Call("layer_sprite_get_id", {"back", "HERO"}).Real(), sp->id);
  EXPECT_EQ(Call("layer_sprite_get_id", {"back", "back"}).Real(), -1);  // named, but a background

  // The last element of a managed layer takes the layer with it.
  CLayer* managed = Layer_CreateManaged(room_, 70);
  const Value el = Call("layer_sprite_create", {managed->id, 0, 0, 0});
  // The id is copied first because the layer is gone after the next call and managed must not be
  // read any more.
  const int32_t managedId = managed->id;
  Call("layer_sprite_destroy", {el});
  EXPECT_EQ(Layer_Find(room_, managedId), nullptr);
}

TEST_F(LayerBuiltinsTest, ImageIndicesWrapByFramesOrSequenceKeys) {
  const int32_t sprite = Sprite_CreateNew();
  // The frame count is set directly. Wrapping needs only this number, so the sprite gets no
  // images.
  Sprite_Data(sprite)->frameCount = 4;
  const int32_t empty = Sprite_CreateNew();  // no frames: stored unchanged
  const Value layer = Call("layer_create", {0});
  const Value bg = Call("layer_background_create", {layer, sprite});
  const Value bare = Call("layer_background_create", {layer, empty});
  // The background wraps by the remainder after division by 4 frames and keeps the sign: 5.5
  // becomes 1.5, -5.5 becomes -1.5, and -1 and 3 stay. With no frames there is nothing to divide
  // by, so the third column equals the first.
  const struct {
    double in, bg, bare;
  } cases[] = {{5.5, 1.5, 5.5}, {-1, -1, -1}, {3, 3, 3}, {-5.5, -1.5, -5.5}};
  for (const auto& c : cases) {
    Call("layer_background_index", {bg, c.in});
    Call("layer_background_index", {bare, c.in});
    EXPECT_EQ(Call("layer_background_get_index", {bg}).Real(), c.bg) << c.in;
    EXPECT_EQ(Call("layer_background_get_index", {bare}).Real(), c.bare) << c.in;
  }

  // A sprite of 4 frame keys (key k at 5k, length 4), a plain sprite keeping its index as given.
  g_LayerNeighbours.spriteFrameKeyCount = [](int32_t s) { return s == 7 ? 4 : 0; };
  // The check inside the hook fails the test if the code asks for a key outside 0..3, as it would
  // if a negative index were used before being wrapped.
  g_LayerNeighbours.spriteFrameKey = [](int32_t, int32_t k, float* time, float* length) {
    ASSERT_TRUE(k >= 0 && k < 4) << k;
    *time = float(k * 5);
    *length = 4;
  };
  const Value seq = Call("layer_sprite_create", {layer, 0, 0, 7});
  const Value plain = Call("layer_sprite_create", {layer, 0, 0, sprite});
  // The element itself is needed because the test also checks sequenceHead, the time that belongs
  // to the chosen index.
  auto* e = static_cast<CLayerSpriteElement*>(Layer_FindElement(room_, int32_t(seq.Real())));
  // Negative indices wrap upwards here, unlike a background's: -6.25 + 8 = 1.75. The whole part
  // picks the key and the fraction goes along its length, so 1.75 is key 1 at time 5 plus 0.75 * 4
  // = 3, a head of 8. Likewise -0.5 becomes 3.5, which is 15 + 2 = 17.
  const struct {
    double in, index, head;
  } keys[] = {{2.5, 2.5, 12}, {6.5, 2.5, 12}, {-0.5, 3.5, 17}, {-6.25, 1.75, 8}};
  for (const auto& k : keys) {
    Call("layer_sprite_index", {seq, k.in});
    EXPECT_EQ(Call("layer_sprite_get_index", {seq}).Real(), k.index) << k.in;
    EXPECT_EQ(e->sequenceHead, k.head) << k.in;
  }
  Call("layer_sprite_index", {plain, 7});
  EXPECT_EQ(Call("layer_sprite_get_index", {plain}).Real(), 7);
}

TEST_F(LayerBuiltinsTest, ElementCreateReportsMissingLayers) {
  EXPECT_EQ(ErrorOf([&] { Call("layer_background_create", {"none", 0}); }),
            "layer_background_create() - could not find specified layer in current room");
  EXPECT_EQ(ErrorOf([&] { Call("layer_sprite_create", {"none", 0, 0, 0}); }),
            "layer_sprite_create() - could not find specified layer in current room\n");
  // The tile builtin does not raise as the other two do: it returns -1 and prints its message, so
  // a script goes on after it.
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Call("layer_tile_create", {"none", 0, 0, 0, 0, 0, 1, 1}).Real(), -1); }), "");
  EXPECT_EQ(Console(), "layer_tile_create() - could not find specified layer in current room\n");
}


// The layer's elements as "i<instance>" (a trailing "d" when deactivated) or "s".
std::string Elements(const CLayer* layer) {
  std::string out;
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
    if (!out.empty()) out += " ";
    if (e->type != eLayerElementType_Instance) {
      out += "s";
      continue;
    }
    // The cast is valid only because other element types have already left the loop body through
    // continue.
    auto* ie = static_cast<CLayerInstanceElement*>(e);
    // Instance ids in these tests start at 100000, so the first instance created shows as i0.
    out += "i" + std::to_string(ie->instanceId - 100000);
    // The element may hold an id with no instance pointer. It is then listed without the "d".
    if (ie->instance != nullptr && (ie->instance->m_Instflags & kInstDeactivated)) out += "d";
  }
  return out;
}

TEST_F(LayerBuiltinsTest, InstancesMoveBetweenLayersAndAreFoundByObjectOrId) {
  ASSERT_TRUE(LoadObjects({Object("parent"), Object("child", 0), Object("other")}));
  LoadHeader();
  CInstance* a = Create(1);
  a->i_depth = 30;
  Layer_AssignInstance(room_, a);
  // The id is noted now because a's managed layer disappears as soon as the instance leaves it,
  // and m_layerId then names the new layer.
  const int32_t managed = a->m_layerId;
  const Value target = Call("layer_create", {200, "target"});

  // From a dynamic layer that held only it: that layer goes, the depth follows the new layer.
  Call("layer_add_instance", {"target", a->m_id});
  EXPECT_EQ(Layer_Find(room_, managed), nullptr);
  EXPECT_EQ(a->i_depth, 200);
  EXPECT_EQ(Call("layer_has_instance", {target, a->m_id}).Kind(), kKindBool);
  EXPECT_TRUE(Call("layer_has_instance", {target, a->m_id}).Real());
  // Already there: it stays as it is.
  Call("layer_add_instance", {target, a->m_id});
  // One entry after two calls: adding an instance to the layer it is already on does not link it
  // twice.
  EXPECT_EQ(Elements(Layer_Find(room_, int32_t(target.Real()))), "i0");

  // The target is the instance's own dynamic layer: the instance stays on it.
  CInstance* b = Create(2);
  b->i_depth = 60;
  Layer_AssignInstance(room_, b);
  const int32_t own = b->m_layerId;
  // The delicate case: taking the instance off first would empty its managed layer and destroy the
  // very layer it is to be added to.
  Call("layer_add_instance", {own, b->m_id});
  EXPECT_EQ(b->m_layerId, own);
  EXPECT_NE(Layer_Find(room_, own), nullptr);

  // By object: a parent's index finds a deactivated child.
  a->SetDeactivated(true);
  // The instance is of object 1, whose parent is object 0. It therefore matches 0 through the
  // parent and 1 directly, but not the unrelated object 2.
  EXPECT_TRUE(Call("layer_has_instance", {target, 0}).Real());
  EXPECT_TRUE(Call("layer_has_instance", {target, 1}).Real());
  EXPECT_FALSE(Call("layer_has_instance", {target, 2}).Real());
  a->SetDeactivated(false);
  // A number in the range of instance ids is looked up as an instance, not as an object index,
  // hence the message about the instance.
  EXPECT_FALSE(Call("layer_has_instance", {target, 123456}).Real());
  EXPECT_EQ(Console(), "layer_has_instance() - could not find specified instance\n");
  EXPECT_FALSE(Call("layer_has_instance", {"none", 0}).Real());
  EXPECT_EQ(Console(), "layer_has_instance() - could not find specified layer in current room\n");
  EXPECT_EQ(ErrorOf([&] { Call("layer_add_instance", {target, 123456}); }),
            "layer_add_instance() - could not find specified instance");
  EXPECT_EQ(ErrorOf([&] { Call("layer_add_instance", {"none", a->m_id}); }),
            "layer_add_instance() - could not find specified layer in current room");

  // The instance of an instance element as a reference; -4 for other kinds.
  const int32_t element = int32_t(RValue_ToReal(Call("layer_get_all_elements", {target}).Raw()->pRefArray->GetItem(0)));
  const Value ref = Call("layer_instance_get_instance", {element});
  EXPECT_EQ(ref.Kind(), kKindRef);
  // The instance id is in the low 32 bits of the reference, so the comparison cuts v64 down to
  // them.
  EXPECT_EQ(uint32_t(ref.Raw()->v64), uint32_t(a->m_id));
  const Value sprite = Call("layer_sprite_create", {target, 0, 0, 0});
  EXPECT_EQ(Call("layer_instance_get_instance", {sprite}).Real(), -4);

  // Moving keeps the instance's depth; onto its own layer nothing happens.
  Call("layer_element_move", {element, own});
  EXPECT_EQ(a->m_layerId, own);
  // The new layer is at depth 60, yet the instance keeps 200. This is the difference from
  // layer_add_instance, which gave it the depth of its layer.
  EXPECT_EQ(a->i_depth, 200);
  // The move relinks the same element, so an id that a script has stored stays valid afterwards.
  EXPECT_EQ(Call("layer_get_element_layer", {element}).Real(), own);
  Call("layer_element_move", {element, own});
  EXPECT_EQ(Layer_FindElement(room_, element)->layer->id, own);
  Call("layer_element_move", {element, 999});
  EXPECT_EQ(Console(), "layer_element_move() - can't find target layer\n");
  Call("layer_element_move", {98765, own});
  EXPECT_EQ(Console(), "layer_element_move() - can't find specified element\n");
  EXPECT_NE(ErrorOf([&] { Call("layer_element_move", {element, "target"}); }), "");  // the target is an id only
  Layer_RemoveInstance(room_, a);
  Layer_RemoveInstance(room_, b);
}

TEST_F(LayerBuiltinsTest, LayerActivationGoesThroughThePendingListAndDestroyRemovesEveryInstance) {
  // Static, so that the hook below can reach it without a capture. It keeps its contents when the
  // test is repeated in one process, hence the clear.
  static std::vector<int32_t> destroyed;
  destroyed.clear();
  g_LayerNeighbours.destroyInstance = [](int32_t id) { destroyed.push_back(id - 100000); };
  const Value layer = Call("layer_create", {0, "crowd"});
  CLayer* l = Layer_Find(room_, int32_t(layer.Real()));
  for (int k = 0; k < 3; ++k) Layer_AddInstanceToLayer(room_, l, Create(0));
  Call("layer_sprite_create", {layer, 0, 0, 0});
  Call("layer_sprite_create", {layer, 0, 0, 0});
  // Instances are added at the front and sprites at the back, so the last instance created comes
  // first.
  EXPECT_EQ(Elements(l), "i2 i1 i0 s s");

  // Off and on again in one step: every instance active, each once on the pending list.
  EXPECT_EQ(Call("instance_deactivate_layer", {layer}).Real(), 0);
  // The flag is set at once, but the order does not change until ApplyActivation works through the
  // pending list.
  EXPECT_EQ(Elements(l), "i2d i1d i0d s s");
  Call("instance_activate_layer", {"crowd"});
  EXPECT_EQ(Elements(l), "i2 i1 i0 s s");
  // Each instance was switched twice, yet the list holds 3 entries and not 6. A second entry would
  // have the instance moved twice when the list is applied.
  EXPECT_EQ(g_ActivationChangeList.count, 3);
  room_->ApplyActivation();
  EXPECT_EQ(Elements(l), "i2 i1 i0 s s");

  // Off, applied: the deactivated instances go to the back.
  Call("instance_deactivate_layer", {layer});
  room_->ApplyActivation();
  // Drawn order has changed along with the flag: the sprites now come first, and the three
  // instances stand in the reverse of their former order.
  EXPECT_EQ(Elements(l), "s s i0d i1d i2d");
  Call("instance_activate_layer", {layer});
  room_->ApplyActivation();
  EXPECT_EQ(Elements(l), "i2 i1 i0 s s");  // active instances in front again
  EXPECT_EQ(Call("instance_activate_layer", {"none"}).Real(), 0);

  // Every instance element goes, each destroying its instance; the sprites and the layer stay.
  Call("layer_destroy_instances", {layer});
  EXPECT_EQ(Elements(l), "s s");
  // The hook ran once for each of the three instances. It only records the id, so what is tested
  // here is the removal of the elements and the calls, not the end of the instances.
  EXPECT_EQ(destroyed.size(), 3u);
  Call("layer_destroy_instances", {"none"});
  EXPECT_EQ(Console(), "layer_destroy_instances() - can't find specified layer\n");
  EXPECT_EQ(ErrorOf([&] { Call("layer_destroy_instances"); }), "layer_destroy_instances() - takes one argument");
  EXPECT_EQ(ErrorOf([&] { Call("layer_element_move", {1}); }), "layer_element_move() - takes two parameters");
}


TEST_F(LayerBuiltinsTest, TilemapsReadBackAndCellsFollowTheTilesetAndMasks) {
  // TearDown does not restore this table, so the test keeps a copy and puts it back at its end.
  const RoomDrawNeighbours saved = g_RoomDrawNeighbours;
  // Tileset 1: 16 x 16 tiles, 8 of them; any other index names no tileset.
  g_RoomDrawNeighbours.tileset = [](int32_t index, TilesetDrawInfo* out) {
    // Returning false is how the hook reports that no tileset exists. The later part of the test
    // uses index 5 to get there.
    if (index != 1) return false;
    out->tileWidth = out->tileHeight = 16;
    out->tileCount = 8;
    return true;
  };
  const Value layer = Call("layer_create", {0, "ground"});
  // The arguments after the layer are the position 100, 50, the tileset 1 and the size of 10 by 8
  // cells.
  const Value map = Call("layer_tilemap_create", {layer, 100, 50, 1, 10, 8});
  EXPECT_EQ(Call("tilemap_get_width", {map}).Real(), 10);
  EXPECT_EQ(Call("tilemap_get_height", {map}).Real(), 8);
  EXPECT_EQ(Call("tilemap_get_x", {map}).Real(), 100);
  EXPECT_EQ(Call("tilemap_get_y", {map}).Real(), 50);
  EXPECT_EQ(Call("tilemap_get_mask", {map}).Real(), double(0x7FFFFFFF));
  EXPECT_EQ(Call("tilemap_get_tile_width", {map}).Real(), 16);
  for (int column = 0; column < 10; ++column)
    for (int row = 0; row < 8; ++row) ASSERT_EQ(Call("tilemap_get", {map, column, row}).Real(), 0);
  // A cell outside the map gives -1 without a message, as the empty console two lines below shows.
  // Cell words can be 0, so 0 could not mark the failure.
  EXPECT_EQ(Call("tilemap_get", {map, -1, 0}).Real(), -1);
  EXPECT_EQ(Call("tilemap_get", {map, 10, 0}).Real(), -1);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(Call("layer_tilemap_exists", {layer, map}).Real(), 1);
  // The missing name is reported as well: the expected line carries the layer's id, since that is
  // what the call was given.
  EXPECT_EQ(Call("layer_tilemap_get_id", {layer}).Real(), -1);  // run-time elements have no names
  EXPECT_EQ(Console(), "layer_tilemap_get_id() - specified tilemap not found: layer " +
                           std::to_string(int(layer.Real())) + " holds no tilemap of its own name\n");

  // The pixel edges of a 10-wide map of 16-pixel tiles at x 100.
  const struct {
    double x;
    double column;
  } edges[] = {{99.9, -1}, {100, 0}, {259.99, 9}, {260, -1}};
  // The y of 60 lies inside the map, so x alone decides the answer.
  for (const auto& e : edges) EXPECT_EQ(Call("tilemap_get_cell_x_at_pixel", {map, e.x, 60}).Real(), e.column) << e.x;
  // The pixel is 50 + 48 + 1 = 99, which is 49 below the map's top. 49 / 16 is a little over 3, so
  // row 3.
  EXPECT_EQ(Call("tilemap_get_cell_y_at_pixel", {map, 120, 50 + 16 * 3 + 1}).Real(), 3);

  // tilemap_set at the tile count: refused, unless a mask clears that index bit.
  EXPECT_FALSE(Call("tilemap_set", {map, 8, 2, 3}).Real());
  EXPECT_EQ(Console(), "tilemap_set() - tile index outside tile set size\n");
  // The high bit 0x10000000 is not part of the index. The check sees 7, and the stored word keeps
  // the bit.
  EXPECT_TRUE(Call("tilemap_set", {map, 7 | 0x10000000, 2, 3}).Real());
  EXPECT_EQ(Call("tilemap_get", {map, 2, 3}).Real(), double(7 | 0x10000000));
  // This mask lacks bit 3, so the check sees 8 & 0x7FFFFFF7 = 0 and lets the word through. The
  // mask affects the check only, not what is stored.
  Call("tilemap_set_mask", {map, 0x7FFFFFF7});
  EXPECT_TRUE(Call("tilemap_set", {map, 8, 2, 3}).Real());
  EXPECT_EQ(Call("tilemap_get", {map, 2, 3}).Real(), 8);  // the whole word is stored
  // Pixel 132, 98 is 32 and 48 from the map's corner, which is column 2, row 3, the cell just
  // written.
  EXPECT_EQ(Call("tilemap_get_at_pixel", {map, 100 + 2 * 16, 50 + 3 * 16}).Real(), 8);
  // The value comes first and the position after it, as in tilemap_set.
  EXPECT_TRUE(Call("tilemap_set_at_pixel", {map, 5, 100, 50}).Real());
  EXPECT_EQ(Call("tilemap_get", {map, 0, 0}).Real(), 5);
  Call("tilemap_set_mask", {map, 0x7FFFFFFF});
  // The map's own mask was made full again on the line before, so this case shows that the global
  // mask alone also lets index 8 through.
  Call("tilemap_set_global_mask", {0x7FFFFFF7});
  EXPECT_EQ(Call("tilemap_get_global_mask").Real(), double(0x7FFFFFF7));
  EXPECT_TRUE(Call("tilemap_set_at_pixel", {map, 8, 100, 50}).Real());
  // The global mask belongs to no single map and would carry over into other tests, so it is made
  // full again. The refusal of 9 right after shows that the check is back.
  Call("tilemap_set_global_mask", {0x7FFFFFFF});
  EXPECT_FALSE(Call("tilemap_set_at_pixel", {map, 9, 100, 50}).Real());
  EXPECT_EQ(Console(), "tilemap_set_at_pixel() - tile index outside tile set count\n");

  // Resizing keeps the overlap; clearing fills every cell.
  Call("tilemap_set_width", {map, 3});
  EXPECT_EQ(Call("tilemap_get_width", {map}).Real(), 3);
  // Column 2 is the last one left at width 3, and its cell still holds the 8 written before the
  // resize. The rows must have been copied cell by cell for the new width.
  EXPECT_EQ(Call("tilemap_get", {map, 2, 3}).Real(), 8);
  Call("tilemap_clear", {map, 4});
  EXPECT_EQ(Call("tilemap_get", {map, 1, 7}).Real(), 4);

  // Not a tilemap: some getters print, others stay silent.
  const Value sprite = Call("layer_sprite_create", {layer, 0, 0, 0});
  EXPECT_EQ(Call("tilemap_get_frame", {sprite}).Real(), -1);
  EXPECT_EQ(Console(), "tilemap_get_frame() - couldn't find specified tilemap " + std::to_string(int(sprite.Real())) + "\n");
  // This getter is silent on a wrong element: the next Console() holds only the line of
  // tilemap_get.
  EXPECT_EQ(Call("tilemap_get_tile_width", {sprite}).Real(), -1);
  EXPECT_EQ(Call("tilemap_get", {12345, 0, 0}).Real(), -1);
  EXPECT_EQ(Console(), "tilemap_get() - couldn't find specified tilemap 12345\n");
  EXPECT_EQ(Call("layer_tilemap_exists", {layer, sprite}).Real(), 0);
  EXPECT_EQ(Call("layer_tilemap_exists", {"none", sprite}).Real(), 0);
  EXPECT_EQ(Console(), "layer_tilemap_exists() - specified tilemap not found: no layer \"none\"\n");

  // No tileset: the tile size and pixel builtins raise; tilemap_set writes.
  Call("tilemap_tileset", {map, 5});
  EXPECT_EQ(ErrorOf([&] { Call("tilemap_get_tile_height", {map}); }),
            "tilemap_get_tile_height() - could not find tileset for this map");
  EXPECT_EQ(ErrorOf([&] { Call("tilemap_set_at_pixel", {map, 1, 100, 50}); }),
            "tilemap_set_at_pixel() - could not find tileset for this map\n");
  // Without a tileset there is no tile count to check against, so even index 500 is accepted.
  EXPECT_TRUE(Call("tilemap_set", {map, 500, 0, 0}).Real());

  // Width 0: no cells.
  const Value empty = Call("layer_tilemap_create", {layer, 0, 0, 1, 0, 4});
  EXPECT_FALSE(Call("tilemap_set", {empty, 1, 0, 0}).Real());
  EXPECT_EQ(Console(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  // With no cells tilemap_get raises an error, while tilemap_set above only prints a line and
  // returns false.
  EXPECT_EQ(ErrorOf([&] { Call("tilemap_get", {empty, 0, 0}); }), "tilemap_get() - tilemap element corrupted");
  g_RoomDrawNeighbours = saved;
}

// A layer or tilemap named wrongly is said once, with the name or id the script gave and the room:
// a game that looks it up every step gets one line of each, not one a step.
TEST_F(LayerBuiltinsTest, AMissingLayerOrTilemapIsSaidOnceWithItsName) {
  CRoom* room = Layer_GetTargetRoom();
  ASSERT_NE(room, nullptr);
  // m_name takes a writable char pointer, hence an array and not a literal. The array is local, so
  // the pointer is set back to null at the end of the test, before teardown could read it.
  char name[] = "rm_board";
  room->m_name = name;
  Call("layer_create", {0, "Tiles_Floor"});
  // One failed lookup feeds the next: the -1 from layer_get_id is passed on as a layer, and the -1
  // from that as a tilemap, as in a step event that never checks its results.
  for (int step = 0; step < 120; ++step) {
    const Value layer = Call("layer_get_id", {"Tiles_Main"});
    EXPECT_EQ(layer.Real(), -1);
    const Value map = Call("layer_tilemap_get_id", {layer});
    EXPECT_EQ(map.Real(), -1);
    EXPECT_EQ(Call("layer_tilemap_get_id", {"Tiles_Main"}).Real(), -1);
    EXPECT_EQ(Call("layer_tilemap_get_id", {"Tiles_Floor"}).Real(), -1);
    EXPECT_EQ(Call("tilemap_get", {map, 3, 4}).Real(), -1);
  }
  // Five lines from 120 rounds, in the order of their first appearance. Builtin and argument
  // together decide what counts as the same message, so layer_tilemap_get_id has three lines: for
  // -1, "Tiles_Main" and "Tiles_Floor".
  EXPECT_EQ(Console(),
            "layer_get_id() - no layer named \"Tiles_Main\" in room rm_board; the answer is -1\n"
            "layer_tilemap_get_id() - specified tilemap not found: no layer -1 in room rm_board\n"
            "layer_tilemap_get_id() - specified tilemap not found: no layer \"Tiles_Main\" in room rm_board\n"
            "layer_tilemap_get_id() - specified tilemap not found: layer \"Tiles_Floor\" in room rm_board holds no "
            "tilemap of its own name\n"
            "tilemap_get() - couldn't find specified tilemap -1 in room rm_board\n");
  room->m_name = nullptr;
}

TEST_F(LayerBuiltinsTest, TilemapSizesOutOfRangeAreRefused) {
  const Value layer = Call("layer_create", {0});
  // The large pairs are chosen for overflow: 65536 * 65536 is 2^32, which is 0 in 32 bits and
  // would pass for an empty map, and 2147483647 * 2 does not fit a signed 32-bit count.
  const struct {
    double w, h;
  } bad[] = {{-1, 4}, {4, -1}, {65536, 65536}, {2147483647, 2}};
  for (const auto& b : bad)
    EXPECT_NE(ErrorOf([&] { EXPECT_EQ(Call("layer_tilemap_create", {layer, 0, 0, 1, b.w, b.h}).Real(), -1); }), "")
        << b.w << " x " << b.h;
  // A refused map must leave nothing behind: no half-made element hangs on the layer.
  EXPECT_EQ(Reals(Call("layer_get_all_elements", {layer})), "");
  const Value map = Call("layer_tilemap_create", {layer, 0, 0, 1, 4, 4});
  // 2^30 columns by 4 rows is again 2^32 cells. The error has to come before the map is touched,
  // since its width is still 4 afterwards.
  EXPECT_NE(ErrorOf([&] { Call("tilemap_set_width", {map, 1 << 30}); }), "");
  EXPECT_NE(ErrorOf([&] { Call("tilemap_set_height", {map, 1 << 30}); }), "");
  EXPECT_EQ(Call("tilemap_get_width", {map}).Real(), 4);
  EXPECT_EQ(ErrorOf([&] { Call("layer_tilemap_create", {"none", 0, 0, 1, 1, 1}); }),
            "layer_tilemap_create() - could not find specified layer in current room\n");
}

TEST_F(LayerBuiltinsTest, TileWordsSetAndGetTheirBits) {
  const double cell = double(0x30000005);  // flip, mirror, index 5
  EXPECT_EQ(Call("tile_set_index", {cell, 7}).Real(), double(0x30000007));
  EXPECT_EQ(Call("tile_set_index", {0, 524288}).Real(), 524288);  // the index is not masked
  // Only the index goes to 0. The flip and mirror bits stay, so an emptied cell word need not be
  // 0.
  EXPECT_EQ(Call("tile_set_empty", {cell}).Real(), double(0x30000000));
  // Switches are rounded at one half: 0.6 sets the rotate bit 0x40000000, while 0.5 in the next
  // line counts as off and clears the mirror bit 0x10000000.
  EXPECT_EQ(Call("tile_set_rotate", {cell, 0.6}).Real(), double(0x70000005));
  EXPECT_EQ(Call("tile_set_mirror", {cell, 0.5}).Real(), double(0x20000005));
  // -1 has all bits set. Clearing the flip bit 0x20000000 leaves 0xDFFFFFFF, whose top bit makes
  // the result negative when it is returned as a signed number.
  EXPECT_EQ(Call("tile_set_flip", {-1, 0}).Real(), double(int32_t(0xDFFFFFFF)));  // signed
  // Only the index counts: a word with the mirror bit set and index 0 is still empty.
  EXPECT_EQ(Call("tile_get_empty", {double(0x10000000)}).Real(), 1);
  EXPECT_EQ(Call("tile_get_index", {cell}).Real(), 5);
  EXPECT_EQ(Call("tile_get_mirror", {cell}).Real(), 1);
  EXPECT_EQ(Call("tile_get_flip", {cell}).Real(), 1);
  EXPECT_EQ(Call("tile_get_rotate", {cell}).Real(), 0);
}


TEST_F(LayerBuiltinsTest, TilesetInfoListsTheAnimatedTiles) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "tiles";
  header.secondGeneration = 2;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::BackgroundInfo tiles;
  tiles.name = "ground";
  tiles.tileWidth = 16;
  tiles.tileHeight = 8;
  tiles.separatorX = 2;
  tiles.separatorY = 1;
  tiles.columns = 4;
  // Two frames for each of 4 tiles make the 8 entries of the frame list below: the pair at 2 * t
  // belongs to tile t.
  tiles.framesPerTile = 2;
  tiles.tileCount = 4;
  // The length is stored in microseconds and handed to scripts in milliseconds, so 2500 reads back
  // as 2.5.
  tiles.frameLengthUs = 2500;
  // Tile 0 empty, 1 animates 1 -> 2, 2 shows only itself, 3 shows tile 1 then stops.
  tiles.frames = {0, 0, 1, 2, 2, 2, 1, 0};
  datapack::WriteBackgrounds(form.Add("BGND"), {tiles}, true);
  form.AddStrings();
  images_.push_back(form.Build());
  std::vector<uint8_t>& image = images_.back();
  uint32_t size = 0;
  uint8_t* gen8 = testing_objects::ChunkAt(image, "GEN8", &size);
  // The header is loaded again from the new image, so that header and backgrounds come from the
  // same data.
  ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()}));
  uint8_t* bgnd = testing_objects::ChunkAt(image, "BGND", &size);
  ASSERT_TRUE(Background_Load(bgnd, size, GameDataImage{image.data(), image.size()}));

  const Value info = Call("tileset_get_info", {0});
  ASSERT_EQ(info.Kind(), kKindStruct);
  TdObjectBase* o = info.Raw()->pObj;
  // GetOrAddMemberByName adds a member that is not there, so asking for a wrong name does not fail
  // by itself; only the value compared shows it.
  auto member = [&](TdObjectBase* obj, const char* name) { return RValue_ToReal(obj->GetOrAddMemberByName(name)); };
  EXPECT_EQ(member(o, "tile_width"), 16);
  EXPECT_EQ(member(o, "tile_height"), 8);
  EXPECT_EQ(member(o, "tile_horizontal_separator"), 2);
  EXPECT_EQ(member(o, "tile_vertical_separator"), 1);
  EXPECT_EQ(member(o, "tile_columns"), 4);
  EXPECT_EQ(member(o, "tile_count"), 4);
  EXPECT_EQ(member(o, "frame_count"), 2);
  EXPECT_EQ(member(o, "frame_length_ms"), 2.5);
  RValue* frames = o->GetOrAddMemberByName("frames");
  ASSERT_EQ(RValue_GetKind(frames), kKindStruct);
  // The members of "frames" are named by tile index written as text, and each listed one holds an
  // array of the tiles it shows.
  const Value one(*frames->pObj->GetOrAddMemberByName("1"));
  const Value three(*frames->pObj->GetOrAddMemberByName("3"));
  EXPECT_EQ(Reals(one), "1 2");
  // Tile 3 has the pair 1, 0. The 0 ends the list, so one entry is left.
  EXPECT_EQ(Reals(three), "1");
  EXPECT_NE(RValue_GetKind(frames->pObj->GetOrAddMemberByName("2")), kKindArray);  // not listed
  EXPECT_STREQ(Call("tileset_get_name", {0}).Text(), "ground");
  // For a missing tileset the name is a text that says so, while tileset_get_info gives a real
  // undefined value and the texture queries raise an error.
  EXPECT_STREQ(Call("tileset_get_name", {5}).Text(), "<undefined>");
  EXPECT_EQ(Call("tileset_get_info", {5}).Kind(), kKindUndefined);
  EXPECT_EQ(ErrorOf([&] { Call("tileset_get_texture", {5}); }), "Trying to get texture from non-existing background.");
  EXPECT_EQ(ErrorOf([&] { Call("tileset_get_uvs", {5}); }), "Trying to get texture from non-existing background.");
  EXPECT_EQ(Reals(Call("tileset_get_uvs", {0})), "0 0 1 1 0 0 1 1");  // no page entry
  // The loaded backgrounds are process-wide and TearDown does not clear them, so the next test
  // would still find tileset 0.
  Background_Clear();
}

TEST_F(LayerBuiltinsTest, WrongCountsRaiseTheirTexts) {
  // The error is compared as a whole, so the quotes around some names, the trailing newline of
  // tilemap_set and the differing name for tile_get_flip are part of what scripts see and must not
  // be evened out.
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
      {"layer_background_get_alpha", {}, "layer_background_get_alpha() - wrong number of arguments"},
      {"layer_sprite_index", {1}, "layer_sprite_index() - wrong number of arguments"},
      {"layer_tile_exists", {1, 2, 3}, "layer_tile_exists() - takes one or two parameters"},
      {"layer_tile_x", {1}, "\"layer_tile_x\"() - wrong number of arguments"},
      {"layer_tile_get_alpha", {}, "\"layer_tile_get_alpha\"() - wrong number of arguments"},
      {"layer_tile_region", {1}, "layer_tile_region() - wrong number of arguments"},
      {"layer_tile_get_region", {}, "layer_tile_get_region() - wrong number of arguments"},
      {"tile_get_flip", {}, "tilemap_tile_get_flip() - wrong number of arguments"},
      {"tile_set_index", {1}, "tile_set_index() - wrong number of arguments"},
      {"tilemap_set", {1}, "tilemap_set() - wrong number of arguments\n"},
      {"tilemap_get", {1}, "tilemap_get() - wrong number of arguments"},
      {"layer_tilemap_create", {1}, "layer_tilemap_create() - wrong number of arguments"},
  };
  // Repeats the steps of Call because an initializer_list cannot be built from a vector at run
  // time.
  for (const Case& c : cases) {
    int32_t id = -1;
    // Stops the test if the name is unknown, since id would still be -1 and the call below would
    // use it.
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
