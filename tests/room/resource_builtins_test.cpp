// The resource builtins as compiled scripts call them: the registrar's order for both generations of
// game data, asset lookup by name, the tag builtins over a packed TAGS chunk, scripts and builtins run
// by id, object parents, room views and instance records, texture groups; every error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "anim/AnimCurve_Function.h"
#include "app/Runner_Main.h"
#include "app/room_fixture.h"
#include "audio/Audio_Main.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Script_Main.h"
#include "data/GameData_Header.h"
#include "data/Tags_Manager.h"
#include "datapack/Manifest.h"
#include "datapack/SoundWriter.h"
#include "datapack/TexturePacker.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "draw/Background_Class.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_TextureGroups.h"
#include "library/Function_Debug.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Path_Main.h"
#include "objects/TimeLine_Main.h"
#include "room/Function_Resource.h"
#include "script/Script.h"
#include "vm/DebugOverlay.h"

namespace {
namespace resource_builtins_test {

using script::Value;
using testing_core::ErrorOf;
namespace fs = std::filesystem;

// Declares script-side handles for the builtins under test, then checks them against global tables
// filled from a small packed game. A global environment registers the builtins once before the
// tests run; the base fixture then packs kManifest for each test and feeds its chunks to the
// readers. Tests call through the helpers B, N and Err, and flatten array results with Items so
// that one comparison covers a whole answer. The derived texture fixture adds a render world and a
// second image holding texture groups. Much of the state is global, so set-up saves what it
// replaces and tear-down puts it back in roughly the opposite order.
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(asset_get_type);
QVL_FUNCTION(tag_get_asset_ids);
QVL_FUNCTION(tag_get_assets);
QVL_FUNCTION(asset_get_tags);
QVL_FUNCTION(asset_add_tags);
QVL_FUNCTION(asset_remove_tags);
QVL_FUNCTION(asset_has_tags);
QVL_FUNCTION(asset_has_any_tag);
QVL_FUNCTION(asset_clear_tags);
QVL_FUNCTION(script_exists);
QVL_FUNCTION(script_get_name);
QVL_FUNCTION(script_execute);
QVL_FUNCTION(script_execute_ext);
QVL_FUNCTION(object_exists);
QVL_FUNCTION(object_get_parent);
QVL_FUNCTION(object_set_parent);
QVL_FUNCTION(object_is_ancestor);
QVL_FUNCTION(object_delete);
QVL_FUNCTION(object_event_add);
QVL_FUNCTION(room_get_viewport);
QVL_FUNCTION(room_set_viewport);
QVL_FUNCTION(room_get_camera);
QVL_FUNCTION(room_instance_add);
QVL_FUNCTION(room_assign);
QVL_FUNCTION(room_duplicate);
QVL_FUNCTION(path_delete);
QVL_FUNCTION(texture_is_ready);
QVL_FUNCTION(texture_prefetch);
QVL_FUNCTION(texture_flush);
QVL_FUNCTION(texture_debug_messages);
QVL_FUNCTION(texturegroup_get_sprites);
QVL_FUNCTION(texturegroup_get_textures);
QVL_FUNCTION(texturegroup_load);
QVL_FUNCTION(texturegroup_unload);
QVL_FUNCTION(texturegroup_get_status);
QVL_FUNCTION(texturegroup_set_mode);

// A script that reports what it was given: argument_count * 100 plus the sum of its arguments.
QVL_SCRIPT(resource_sum) {
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) sum += script::Arg(argc, argv, i).Real();
  // Folding the count into the hundreds lets one number prove both how many arguments arrived and
  // which ones: 1 and 2 give 2 * 100 + 3 = 203. This stays readable only while the sum is below
  // 100.
  return script::Return(result, Value(argc * 100.0 + sum));
}

// The body is empty because only the handler's presence matters. ParentHandlersFollowTheParent
// attaches it by its text name and then watches which objects appear in the Step list.
QVL_EVENT(obj_resource_base, Step, 0) {}

// Packs an image that holds little more than a GEN8 chunk and loads it, which switches the
// generation the runner sees without touching assets already loaded. AssetsByName relies on that
// to ask about the same background under both generations.
void WriteHeader(bool secondGeneration) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "resources";
  header.secondGeneration = secondGeneration ? 2 : 0;
  datapack::WriteHeader(form.Add("GEN8"), header);
  form.AddStrings();
  // Static storage keeps the bytes alive after the function returns, so a pointer the header
  // reader may keep into them stays valid until the next call replaces the image.
  static std::vector<uint8_t> image;
  image = form.Build();
  uint32_t size = 0;
  uint8_t* gen8 = testing_objects::ChunkAt(image, "GEN8", &size);
  GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()});
}

// The builtins join the table, as for second-generation data, before any test binds the names.
class Registration : public testing::Environment {
 public:
  void SetUp() override {
    Sequence_InstallNeighbours();  // the animation-curve block, as the runner's start-up installs it
    // Registering appends to the function table even when the names are there already, which
    // RegisteredNames depends on. This check keeps a repeated set-up from adding a second copy of
    // each name.
    if (int32_t id; Function_Find("asset_get_index", &id)) return;
    WriteHeader(true);
    InitResourceFunctions();
    // The header was needed only to choose the second-generation names. Resetting it keeps that
    // choice from leaking into tests that load no header of their own.
    GameData_ResetHeader();
  }
};
// The initialiser runs before main, so the environment is known before GoogleTest starts any test.
// GoogleTest takes ownership of the object and deletes it; the pointer exists only to make the
// call happen.
[[maybe_unused]] testing::Environment* const kRegistration = testing::AddGlobalTestEnvironment(new Registration);

// The names InitResourceFunctions registers, in order, for one generation of game data.
std::vector<std::string> RegisteredNames(bool secondGeneration) {
  // The generation has to be loaded before registering, because InitResourceFunctions picks its
  // names by it.
  WriteHeader(secondGeneration);
  // Entries from here to the new count are exactly those added by this call, whatever the table
  // held before. They stay in the table afterwards, so each call to this function makes it longer.
  const int32_t first = Function_Count();
  InitResourceFunctions();
  std::vector<std::string> names;
  for (int32_t i = first; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t count = 0;
    Function_Get(i, &name, &routine, &count);
    names.push_back(name);
  }
  GameData_ResetHeader();
  return names;
}

// Holds one run of names in second-generation order and the subset that first-generation data
// leaves out. The expected first-generation list is the same sequence with that subset dropped, so
// the order is written down only once.
struct Block {
  std::vector<std::string> names;
  std::vector<std::string> secondGenerationOnly;  // {"*"}: all of them
};

// The registrar's blocks in order.
std::vector<Block> Blocks() {
  // A name in a second list must be spelled exactly as in the first, since the test matches them
  // as strings. A misspelt one would count as common to both generations and show up as a wrong
  // total of 66.
  return {
      {{"sprite_exists", "sprite_get_name", "sprite_get_number", "sprite_get_width", "sprite_get_height",
        "sprite_get_xoffset", "sprite_get_yoffset", "sprite_get_bbox_mode", "sprite_get_bbox_left",
        "sprite_get_bbox_right", "sprite_get_bbox_top", "sprite_get_bbox_bottom", "sprite_collision_mask",
        "sprite_set_cache_size", "sprite_set_cache_size_ext", "font_set_cache_size", "sprite_get_tpe",
        "sprite_set_offset", "sprite_set_bbox_mode", "sprite_set_bbox", "sprite_set_alpha_from_sprite", "sprite_add",
        "sprite_add_ext", "sprite_create_from_surface", "sprite_add_from_surface", "sprite_replace",
        "sprite_save_strip", "sprite_delete", "sprite_duplicate", "sprite_assign", "sprite_merge", "sprite_save",
        "sprite_prefetch", "sprite_prefetch_multi", "sprite_flush", "sprite_flush_multi", "sprite_set_speed",
        "sprite_get_speed_type", "sprite_get_speed", "sprite_get_nineslice", "sprite_set_nineslice",
        "sprite_nineslice_create"},
       {"sprite_set_speed", "sprite_get_speed_type", "sprite_get_speed"}},
      {{"texture_is_ready", "texture_prefetch", "texture_flush", "texturegroup_get_textures",
        "texturegroup_get_sprites", "texturegroup_get_fonts", "texturegroup_get_tilesets", "texturegroup_load",
        "texturegroup_unload", "texturegroup_get_status", "texturegroup_set_mode", "texture_debug_messages"},
       {"*"}},
      {{"font_add", "font_add_enable_aa", "font_add_get_enable_aa", "font_add_sprite", "font_add_sprite_ext",
        "font_replace_sprite", "font_replace_sprite_ext", "font_delete", "font_exists", "font_get_name",
        "font_get_fontname", "font_get_size", "font_get_bold", "font_get_italic", "font_get_first", "font_get_last"},
       {}},
      {{"script_exists", "script_get_name", "script_execute", "script_execute_ext"}, {}},
      {{"path_exists", "path_get_name", "path_get_length", "path_get_kind", "path_get_closed", "path_get_precision",
        "path_get_number", "path_get_point_x", "path_get_point_y", "path_get_point_speed", "path_get_x", "path_get_y",
        "path_get_speed", "path_set_kind", "path_set_closed", "path_set_precision", "path_add", "path_duplicate",
        "path_assign", "path_append", "path_delete", "path_add_point", "path_insert_point", "path_change_point",
        "path_delete_point", "path_clear_points", "path_reverse", "path_mirror", "path_flip", "path_rotate",
        "path_rescale", "path_shift"},
       {}},
      {{"timeline_exists", "timeline_get_name", "timeline_add", "timeline_delete", "timeline_moment_clear",
        "timeline_clear", "timeline_moment_add", "timeline_moment_add_script", "timeline_size", "timeline_max_moment"},
       {}},
      {{"object_exists", "object_get_name", "object_get_sprite", "object_get_solid", "object_get_visible",
        "object_get_persistent", "object_get_mask", "object_get_parent", "object_get_physics", "object_is_ancestor",
        "object_set_sprite", "object_set_solid", "object_set_visible", "object_set_persistent", "object_set_mask",
        "object_set_parent", "object_add", "object_delete", "object_event_clear", "object_event_add"},
       {}},
      {{"room_exists", "room_get_name", "room_set_width", "room_set_height", "room_set_caption", "room_set_persistent",
        "room_set_background_color", "room_set_background_colour", "room_set_viewport", "room_get_viewport",
        "room_set_view_enabled", "room_add", "room_duplicate", "room_assign", "room_instance_add",
        "room_instance_clear", "room_get_camera", "room_set_camera"},
       {"room_set_viewport", "room_get_viewport", "room_get_camera", "room_set_camera"}},
      {{"asset_get_index", "asset_get_type"}, {}},
      {{"sequence_length", "sequence_fps", "sequence_loopmode", "sequence_name", "sequence_get_length",
        "sequence_get_fps", "sequence_get_loopmode", "sequence_get_name", "sequence_get_tracks",
        "sequence_track_get_name", "sequence_track_get_type", "sequence_track_get_animcurves",
        "sequence_track_get_numkeyframes", "sequence_track_get_keyframe", "sequence_track_get_tracks"},
       {"*"}},
      {{"animcurve_get", "animcurve_get_channel", "animcurve_get_channel_index", "animcurve_channel_evaluate"}, {"*"}},
      {{"sequence_create", "sequence_destroy", "sequence_get", "sequence_exists"}, {"*"}},
      {{"animcurve_create", "animcurve_destroy", "animcurve_exists", "animcurve_channel_new", "animcurve_point_new"},
       {"*"}},
      {{"sequence_keyframe_new", "sequence_keyframedata_new", "sequence_track_new", "sequence_get_objects",
        "sequence_instance_override_object"},
       {"*"}},
      {{"fx_create", "fx_get_name", "fx_get_parameter", "fx_get_parameter_names", "fx_get_parameters",
        "fx_get_single_layer", "fx_set_parameter", "fx_set_parameters", "fx_set_single_layer", "layer_set_fx",
        "layer_get_fx", "layer_clear_fx", "layer_enable_fx", "layer_fx_is_enabled"},
       {"*"}},
      {{"tag_get_asset_ids", "tag_get_assets", "asset_get_tags", "asset_add_tags", "asset_remove_tags",
        "asset_has_tags", "asset_has_any_tag", "asset_clear_tags"},
       {}},
  };
}

TEST(ResourceRegistrar, NamesInBlockOrderForBothGenerations) {
  int32_t rows = 0, secondOnly = 0;
  std::vector<std::string> second, first;
  for (const Block& b : Blocks()) {
    for (const std::string& name : b.names) {
      // A lone star makes the whole block second-generation only; otherwise the name itself must
      // be listed. An empty list matches nothing, so its block is expected in both generations.
      const bool onlySecond = (!b.secondGenerationOnly.empty() && b.secondGenerationOnly[0] == "*") ||
                              std::find(b.secondGenerationOnly.begin(), b.secondGenerationOnly.end(), name) !=
                                  b.secondGenerationOnly.end();
      ++rows;
      secondOnly += onlySecond;
      second.push_back(name);
      if (!onlySecond) first.push_back(name);
    }
  }
  // The totals guard the table above against accidental edits. The 66 are 3 sprite speed names, 12
  // texture names, 4 room names and 47 from the starred sequence, curve and effect blocks, which
  // leaves 145 names for first-generation data.
  EXPECT_EQ(rows, 211);
  EXPECT_EQ(secondOnly, 66);
  // Comparing whole vectors checks order, length and repeats together, so a builtin moved to
  // another block fails here even though its name is still registered.
  EXPECT_EQ(RegisteredNames(true), second);
  EXPECT_EQ(RegisteredNames(false), first);
}

// The tests use positions in these lists as literal indexes, so inserting an entry anywhere but at
// the end shifts their expectations. The name "shared" is given to both sprite 0 and object 0 on
// purpose, objects 1, 2 and 3 form a parent chain, and sprite 0 and object 2 carry no tags so that
// the missing-entry cases can be tried.
constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "resources" },
  "sprites": [{ "name": "shared", "width": 4, "height": 4 }, { "name": "spr_b", "width": 2, "height": 2 }],
  "objects": [{ "name": "shared" }, { "name": "obj_parent" }, { "name": "obj_child", "parent": "obj_parent" },
              { "name": "obj_grandchild", "parent": "obj_child" }],
  "paths": [{ "name": "pth_a", "points": [[0, 0], [10, 0]] }, { "name": "pth_b", "points": [[0, 0]] }],
  "timelines": [{ "name": "tl_a" }],
  "rooms": [{ "name": "rm_a", "views": [{ "visible": true, "xport": 1, "yport": 2, "wport": 30, "hport": 40 }] }],
  "sounds": [{ "name": "snd_a", "file": "a.wav" }],
  "tilesets": [{ "name": "bg_a", "image": "t.png", "tileWidth": 2, "tileHeight": 2, "columns": 1, "count": 1 }],
  "tags": { "tags": ["A", "B", "C"],
            "assets": [{ "type": "object", "index": 1, "tags": ["A", "B", "C"] },
                       { "type": "sprite", "index": 1, "tags": ["B"] },
                       { "type": "path", "index": 1, "tags": ["A"] }] }
})";

// Packs the manifest afresh for every test, because the tests delete paths and objects, move
// parents and edit tags in the global tables.
class ResourceBuiltinsTest : public testing_rooms::RoomTest {
 protected:
  // The console and the neighbour table are saved before they are replaced, and both replacements
  // are in place before Pack runs, so anything the readers print is captured too.
  void SetUp() override {
    RoomTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    savedNeighbours_ = g_ResourceNeighbours;
    Runner_InstallResourceNeighbours();
    Pack();
  }
  // The tables are emptied while image_ still exists, since a member is destroyed only after
  // TearDown returns. The base tear-down runs after the console and the neighbours are back, and
  // the header is reset last.
  void TearDown() override {
    Tags_Free();
    Tags_SetAssetNameLookup(nullptr);
    Background_Clear();
    Path_Init();
    TimeLine_Init();
    g_ResourceNeighbours = savedNeighbours_;
    DebugConsole = savedDebug_;
    RoomTest::TearDown();
    GameData_ResetHeader();
  }

  // Packs the manifest and reads its chunks with the runner's readers.
  void Pack() {
    // The random suffix gives each run its own folder, so test processes running side by side do
    // not overwrite or remove each other's files.
    const fs::path folder = fs::temp_directory_path() / ("resources_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    // The manifest refers to a.wav and t.png by file name, so both must exist on disk before it is
    // parsed. Sixteen zero samples are enough, as nothing is played.
    const std::vector<uint8_t> wav = datapack::MakeWav(1, 16, 48000, std::vector<int16_t>(16, 0));
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the packer opens it.
    std::ofstream(folder / "a.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    // Two by two pixels of four bytes make the 16 bytes given here, and they hold exactly the
    // single 2 by 2 tile the manifest declares.
    const std::vector<uint8_t> png = datapack::EncodePngRGBA(2, 2, std::vector<uint8_t>(16, 255));
    std::ofstream(folder / "t.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    datapack::GameDescription game;
    std::string error;
    // A fatal failure leaves only Pack, but GoogleTest then skips the test body because set-up has
    // failed, and still runs TearDown.
    ASSERT_TRUE(datapack::ParseManifest(kManifest, &game, &error, folder.string())) << error;
    image_ = datapack::BuildGameData(game);
    fs::remove_all(folder);
    const GameDataImage image{image_.data(), image_.size()};
    // The parameter type accepts an array of five characters, four letters and the ending zero, so
    // a tag of another length does not compile. The lambda checks both that the chunk exists and
    // that its reader accepts it, and names the tag on failure.
    auto read = [&](const char(&tag)[5], bool (*reader)(uint8_t*, uint32_t, const GameDataImage&)) {
      uint32_t size = 0;
      uint8_t* chunk = testing_objects::ChunkAt(image_, tag, &size);
      ASSERT_TRUE(chunk != nullptr && reader(chunk, size, image)) << tag;
    };
    // The header comes first so that the other readers run with the game's generation known. The
    // event lists are built at the very end, when the objects they are made from are loaded.
    read("GEN8", GEN8_Load);
    Object_Init();
    read("OBJT", Object_Load);
    read("SPRT", Sprite_Load);
    read("PATH", Path_Load);
    read("TMLN", TimeLine_Load);
    read("ROOM", Room_Load);
    read("SOND", Audio_Load);
    read("BGND", Background_Load);
    read("TAGS", Tags_LoadChunk);
    Object_BuildEventLists();
  }

  // Calls a builtin with neither a self nor an other instance, so only builtins that need no
  // calling instance can be tested through this helper and the two built on it.
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, args...);
  }
  template <class... A>
  static double N(const script::Function& f, const A&... args) {
    return B(f, args...).Real();
  }
  // Gives the text of the error raised by the call, or an empty string when it raises none.
  // Comparing with "" is therefore how the tests say that a call must succeed.
  template <class... A>
  static std::string Err(const script::Function& f, const A&... args) {
    return ErrorOf([&] { B(f, args...); });
  }
  static Value Array(std::vector<Value> items) {
    RValue v;
    RValue_MakeArray(&v);
    v.pRefArray->Grow(int64_t(items.size()));
    // The slots made by Grow are initialised by copying, so the array does not depend on the items
    // vector after the return. The raw RValue is not released here, because Value::Adopt takes it
    // over.
    for (size_t i = 0; i < items.size(); ++i) RValue_InitCopy(&v.pRefArray->m_items[i], items[i].Raw());
    return Value::Adopt(v);
  }
  // An array result as text: numbers and strings, comma-separated.
  static std::string Items(const Value& v) {
    // An empty array gives an empty text, so a result of another kind gets a marker of its own and
    // cannot pass for an empty list.
    if (v.Kind() != kKindArray) return "<not an array>";
    std::string out;
    const RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    for (int32_t i = 0; i < a->m_length; ++i) {
      const RValue* item = &a->m_items[i];
      if (!out.empty()) out += ",";
      // Strings are copied as they are and anything else is cut to a whole number, so true reads
      // as 1 and 1.5 would read as 1. A fraction cannot be checked through this helper.
      if (RValue_GetKind(item) == kKindString) out += RValue_GetStringText(item);
      else out += std::to_string(int64_t(RValue_ToReal(item)));
    }
    return out;
  }
  // Reading also clears the capture, so each check sees only the lines printed since the one
  // before. A final comparison with "" then proves that nothing unexpected was printed in between.
  std::string TakeDebug() {
    std::string text = debug_.text;
    debug_.text.clear();
    return text;
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  ResourceNeighbours savedNeighbours_{};
  std::vector<uint8_t> image_;
};

TEST_F(ResourceBuiltinsTest, AssetsByName) {
  const int32_t script = Script_FindIdByName("resource_sum");
  // Script ids begin at 100000, above the table indexes that builtins use as ids. That gap is what
  // lets a single number name either kind in the script calls.
  ASSERT_GE(script, 100000);
  struct Case {
    const char* name;
    double index;
    double type;
  };
  // The type column reads 0 for objects, 1 sprites, 2 sounds, 3 rooms, 5 paths, 6 scripts and 8
  // timelines. The last row differs from a real name only in its capital letter and must find
  // nothing, so lookup is case-sensitive.
  const Case cases[] = {
      {"shared", 0, 0},  // an object and a sprite share the name: the object wins
      {"spr_b", 1, 1},          {"snd_a", 0, 2},  {"pth_b", 1, 5}, {"tl_a", 0, 8}, {"rm_a", 0, 3},
      {"resource_sum", double(script), 6},        {"Shared", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(N(fn_asset_get_index, c.name), c.index) << c.name;
    EXPECT_EQ(N(fn_asset_get_type, c.name), c.type) << c.name;
  }
  // A background is a tileset of second-generation data.
  EXPECT_EQ(N(fn_asset_get_type, "bg_a"), 9);
  // Only the header changes here and the background table stays loaded, so the different answer on
  // the next line comes from the generation alone.
  WriteHeader(false);
  EXPECT_EQ(N(fn_asset_get_type, "bg_a"), 4);
  // Names by type, as the tag store asks for them: unknown types, indexes outside a table.
  EXPECT_STREQ(Asset_GetNameByType(0, 4), "bg_a");
  // Both background types give the name even though the header now says first generation, so the
  // name lookup does not depend on the generation as asset_get_type does.
  EXPECT_STREQ(Asset_GetNameByType(0, 9), "bg_a");
  EXPECT_STREQ(Asset_GetNameByType(0, 2), "snd_a");
  EXPECT_EQ(Asset_GetNameByType(1, 2), nullptr);
  EXPECT_EQ(Asset_GetNameByType(0, 14), nullptr);
  EXPECT_EQ(Asset_GetNameByType(-1, 0), nullptr);
  EXPECT_EQ(Asset_GetNameByType(0, 13), nullptr) << "no particle systems yet";
}

TEST_F(ResourceBuiltinsTest, TagsOverThePackedChunk) {
  // Adding to an untagged sprite: A and B once each, in order; numbers are skipped.
  EXPECT_EQ(N(fn_asset_add_tags, 0, Array({Value("A"), Value("A"), Value(7.0), Value("B")}), 1), 1);
  // With a numeric index the type must be passed too, here 1 for sprites. When the asset is given
  // by name, as for "spr_b" below, the type is found from the name.
  EXPECT_EQ(Items(B(fn_asset_get_tags, 0, 1)), "A,B");
  // The result is 1 only when at least one tag was new. Sprite 0 already has both, so nothing
  // changes and the answer is 0.
  EXPECT_EQ(N(fn_asset_add_tags, 0, Array({Value("A"), Value("B")}), 1), 0);
  EXPECT_EQ(N(fn_asset_add_tags, "spr_b", ""), 0) << "the empty text is never a tag";
  EXPECT_EQ(Items(B(fn_asset_get_tags, "spr_b")), "B");

  // Every tag, or any tag; a text no asset ever had.
  EXPECT_EQ(N(fn_asset_has_tags, "obj_parent", Array({Value("A"), Value("never")})), 0);
  EXPECT_EQ(N(fn_asset_has_any_tag, "obj_parent", Array({Value("A"), Value("never")})), 1);
  EXPECT_EQ(N(fn_asset_has_tags, "obj_child", "A"), 0) << "no entry";
  EXPECT_EQ(N(fn_asset_has_tags, "obj_parent", Array({Value(1.0)})), 1) << "no strings: nothing missing";
  // With its one number skipped, the array asks for no tags at all. Asking for all of none
  // succeeds, as above, while asking for any of none fails.
  EXPECT_EQ(N(fn_asset_has_any_tag, "obj_parent", Array({Value(1.0)})), 0);

  // Removing the first of three moves the last into its place.
  EXPECT_EQ(N(fn_asset_remove_tags, 1, "A", 0), 1);
  EXPECT_EQ(Items(B(fn_asset_get_tags, "obj_parent")), "C,B");
  EXPECT_EQ(N(fn_asset_remove_tags, 1, "A", 0), 0);

  // Ids by type and any type (once per asset); names leave out deleted assets.
  const std::string sprites = Items(B(fn_tag_get_asset_ids, Array({Value("B"), Value("C")}), 1));
  // By now sprite 0 has A and B and sprite 1 has B, so both match through B. The store promises no
  // order, so either one is accepted.
  EXPECT_TRUE(sprites == "0,1" || sprites == "1,0") << sprites;
  std::string ids = Items(B(fn_tag_get_asset_ids, Array({Value("B"), Value("C")}), -1));
  // Three one-digit ids and two commas make five characters. Object 1 holds both B and C, so
  // listing it once for each tag would give seven.
  EXPECT_EQ(ids.size(), 5u) << ids;  // object 1, sprites 0 and 1, in the store's order
  std::string names = Items(B(fn_tag_get_assets, "A"));
  EXPECT_NE(names.find("pth_b"), std::string::npos) << names;
  // Deleting the path leaves its tag entry in the store. The name query drops it because index 1
  // no longer has a name, while the id query below still reports it.
  EXPECT_EQ(N(fn_path_delete, 1), 1);
  names = Items(B(fn_tag_get_assets, "A"));
  EXPECT_EQ(names.find("pth_b"), std::string::npos) << names;
  EXPECT_NE(Items(B(fn_tag_get_asset_ids, "A", 5)).find("1"), std::string::npos) << "the index is still listed";

  // Clearing: an entry emptied, a missing entry.
  EXPECT_EQ(N(fn_asset_clear_tags, "obj_parent"), 1);
  EXPECT_EQ(Items(B(fn_asset_get_tags, "obj_parent")), "");
  EXPECT_EQ(N(fn_asset_clear_tags, "obj_child"), 0);
  EXPECT_EQ(N(fn_asset_has_tags, "obj_parent", Array({Value(1.0)})), 1) << "an emptied entry is still an entry";
  EXPECT_EQ(TakeDebug(), "");
}

TEST_F(ResourceBuiltinsTest, TagErrorsAndBadTagArguments) {
  struct Case {
    std::string message;
    std::function<void()> call;
  };
  // The argument count is checked before the asset is looked at, so a single argument to
  // asset_add_tags is a wrong count, while two with a numeric asset pass that check and fail for
  // want of a type. The texts for asset_has_tags say asset_has_tag, and the test expects that
  // spelling exactly.
  const Case cases[] = {
      {"asset_add_tags() - wrong number of arguments", [] { B(fn_asset_add_tags, 1); }},
      {"asset_add_tags() - asset type argument is required", [] { B(fn_asset_add_tags, 0, "A"); }},
      {"asset_remove_tags() - wrong number of arguments", [] { B(fn_asset_remove_tags, 1, 2, 3, 4); }},
      {"asset_remove_tags() - asset type argument is required", [] { B(fn_asset_remove_tags, 0, "A"); }},
      {"asset_has_tag() - wrong number of arguments", [] { B(fn_asset_has_tags, 1); }},
      {"asset_has_tag() - asset type argument is required", [] { B(fn_asset_has_tags, 0, "A"); }},
      {"asset_has_any_tag() - wrong number of arguments", [] { B(fn_asset_has_any_tag, 1); }},
      {"asset_has_any_tag() - asset type argument is required", [] { B(fn_asset_has_any_tag, 0, "A"); }},
      {"asset_clear_tags() - wrong number of arguments", [] { B(fn_asset_clear_tags); }},
      {"asset_clear_tags() - asset type argument is required", [] { B(fn_asset_clear_tags, 0); }},
      {"asset_get_tags() - wrong number of arguments", [] { B(fn_asset_get_tags, 0, 1, 2); }},
      {"asset_get_tags() - asset type argument is required", [] { B(fn_asset_get_tags, 0); }},
      {"tag_get_asset_ids() - wrong number of arguments", [] { B(fn_tag_get_asset_ids, "A"); }},
      {"tag_get_assets() - wrong number of arguments", [] { B(fn_tag_get_assets, "A", 1); }},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);
  // Tag arguments of the wrong kind: a debug-console line, the preset result, nothing changed.
  EXPECT_EQ(N(fn_asset_add_tags, "spr_b", 5), 0);
  EXPECT_EQ(N(fn_asset_has_any_tag, "spr_b", 5), 0);
  EXPECT_EQ(Items(B(fn_tag_get_assets, Value::Undefined())), "");
  // Three bad calls give three lines in call order, each naming the place of the tag argument: 2
  // where an asset comes first, 1 for tag_get_assets.
  EXPECT_EQ(TakeDebug(),
            "asset_add_tags: parameter 2 should be string or array of strings\n"
            "asset_has_tag: parameter 2 should be string or array of strings\n"
            "tag_get_assets: parameter 1 should be string or array of strings\n");
  EXPECT_EQ(N(fn_asset_add_tags, "spr_b", Array({})), 0) << "an empty array: no list, no line";
  EXPECT_EQ(TakeDebug(), "");
  EXPECT_EQ(Items(B(fn_asset_get_tags, "spr_b")), "B");
}

TEST_F(ResourceBuiltinsTest, ScriptsAndBuiltinsById) {
  const double sum = Script_FindIdByName("resource_sum");
  int32_t add = -1, kinds = -1;
  ASSERT_TRUE(Function_Find("test_add", &add));
  ASSERT_TRUE(Function_Find("test_kinds", &kinds));
  // Scripts get argument_count and the arguments after the id; builtins return their own result.
  EXPECT_EQ(N(fn_script_execute, sum, 1, 2), 203);
  EXPECT_EQ(N(fn_script_execute, double(add), 1, 2, 3), 6);
  // A builtin registered with 3 arguments and given 1 reads undefined (kind 5) in the places not given.
  EXPECT_EQ(N(fn_script_execute, double(kinds), 1.0), 0 + 100 * 5 + 10000 * 5 + 0.1);
  // The kinds are packed by hundreds: 0 for the number given, then 5 * 100 and 5 * 10000 for the
  // two missing places, 50500 before the fraction. The array form must fill the missing places in
  // the same way.
  EXPECT_EQ(N(fn_script_execute_ext, double(kinds), Array({Value(1.0)})), 0 + 100 * 5 + 10000 * 5 + 0.1);

  struct Ext {
    std::vector<Value> args;
    double result;
  };
  // After the script and the array come an optional offset and count. Offset 1 into 1, 2, 3 passes
  // 2 and 3, giving 200 + 5 = 205, and adding a count of 1 passes only 2, giving 102. An offset
  // equal to the length passes nothing and gives 0.
  const Ext ext[] = {
      {{Value(sum), Array({Value(1.0), Value(2.0), Value(3.0)})}, 306},
      {{Value(sum), Array({Value(1.0), Value(2.0), Value(3.0)}), Value(1.0)}, 205},
      {{Value(sum), Array({Value(1.0), Value(2.0), Value(3.0)}), Value(1.0), Value(1.0)}, 102},
      {{Value(sum), Array({Value(1.0), Value(2.0)}), Value(2.0)}, 0},
      {{Value(sum), Array({Value(1.0), Value(2.0)}), Value(0.0), Value(-3.0)}, 0},  // a negative count: none
  };
  for (const Ext& e : ext) {
    Value result = Value::Undefined();
    // Four slots match the longest row above, so a row with more arguments needs a larger array.
    // The rows go through Code_CallBuiltin because their argument count is known only at run time,
    // whereas B fixes it at compile time.
    RValue* pointers[4];
    for (size_t i = 0; i < e.args.size(); ++i) pointers[i] = const_cast<RValue*>(e.args[i].Raw());
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(e.args.size()), fn_script_execute_ext.Id(), pointers);
    EXPECT_EQ(result.Real(), e.result) << e.args.size();
  }

  // Builtin ids run from 0 to the count minus 1, so the count itself is the first free id. It
  // serves below as an id that is certain not to exist.
  const int32_t count = Function_Count();
  EXPECT_EQ(Err(fn_script_execute), "Trying to execute non-existing script.") << "no id";
  EXPECT_EQ(Err(fn_script_execute, 500000), "Trying to execute non-existing script.");
  EXPECT_EQ(Err(fn_script_execute, double(count)), "Trying to execute non-existing script.");
  EXPECT_EQ(Err(fn_script_execute, sum + 100000), "Trying to execute non-existing script.");
  // The upper bound is inclusive: offset 2 into two items was accepted above as an empty list, and
  // 3 is the first value refused.
  EXPECT_EQ(Err(fn_script_execute_ext, sum, Array({Value(1.0), Value(2.0)}), 3),
            "array base offset 3 is out of range 0..2");
  EXPECT_EQ(Err(fn_script_execute_ext, sum, 5), "script_execute_ext : argument 2 is not an array");
  // With no arguments at all the complaint is about the array, so the array is checked before the
  // script id. The next line passes a valid array to reach the id check.
  EXPECT_EQ(Err(fn_script_execute_ext), "script_execute_ext : argument 2 is not an array");
  EXPECT_EQ(Err(fn_script_execute_ext, 99999, Array({})), "Trying to execute non-existing script.");

  EXPECT_EQ(N(fn_script_exists, sum), 1);
  EXPECT_EQ(N(fn_script_exists, sum + 5000), 0);
  EXPECT_EQ(std::string(B(fn_script_get_name, sum).Text()), "resource_sum");
  // A negative id and an unused positive one give different placeholder texts, and neither raises
  // an error.
  EXPECT_EQ(std::string(B(fn_script_get_name, -1).Text()), "<undefined>");
  EXPECT_EQ(std::string(B(fn_script_get_name, double(count)).Text()), "<unknown>");
  EXPECT_EQ(std::string(B(fn_script_get_name, double(add)).Text()), "test_add");
}

TEST_F(ResourceBuiltinsTest, ObjectParents) {
  // These are the object positions in kManifest, with 3 below 2 and 2 below 1. Object 0 stands
  // apart and serves as the new parent later.
  const double parent = 1, child = 2, grandchild = 3, shared = 0;
  // The grandchild already reaches object 1 through object 2, so this link would close the loop 1,
  // 3, 2, 1. The next line checks that the refused call left the parent unset.
  EXPECT_EQ(Err(fn_object_set_parent, parent, grandchild), "Creating a cycle in the parent relation.");
  EXPECT_EQ(N(fn_object_get_parent, parent), -1);
  EXPECT_EQ(Err(fn_object_set_parent, child, 99), "Setting a non-existing parent.");
  EXPECT_EQ(Err(fn_object_set_parent, child, child), "");
  // This also shows that making the child its own parent was ignored. Had the link been stored,
  // the walk up from object 3 would stay at 2 and never reach 1.
  EXPECT_EQ(N(fn_object_is_ancestor, grandchild, parent), 1);
  EXPECT_EQ(N(fn_object_is_ancestor, parent, parent), 0);

  // An instance of the grandchild moves with its line: the old ancestors no longer list it.
  CInstance* instance = Create(int32_t(grandchild));
  // The list counts instances of descendants as well, so the one instance of object 3 shows up two
  // levels higher.
  EXPECT_EQ(Object_Get(int32_t(parent))->m_allInstances.count, 1);
  EXPECT_EQ(Err(fn_object_set_parent, child, shared), "");
  EXPECT_EQ(N(fn_object_get_parent, child), shared);
  EXPECT_EQ(Object_Get(int32_t(parent))->m_allInstances.count, 0);
  EXPECT_EQ(Object_Get(int32_t(shared))->m_allInstances.count, 1);
  EXPECT_EQ(N(fn_object_delete, parent), 1) << "the old parent goes without touching its former child";
  EXPECT_EQ(Object_Get(int32_t(child))->m_parent, Object_Get(int32_t(shared)));
  // A parent of -1 detaches the object. The instance belongs to a descendant of the child, so it
  // must leave the list of the shared object too.
  EXPECT_EQ(Err(fn_object_set_parent, child, -1), "");
  EXPECT_EQ(Object_Get(int32_t(child))->m_parent, nullptr);
  EXPECT_EQ(Object_Get(int32_t(shared))->m_allInstances.count, 0);
  Destroy(instance);

  EXPECT_EQ(Err(fn_object_delete, parent), "Trying to delete non-existing object.");
  EXPECT_EQ(Err(fn_object_event_add, 0, 0, 0, 0), "");
  EXPECT_EQ(TakeDebug(), "object_event_add :: deprecated function\n");
}

// A new parent's handlers reach the event lists; a refused change keeps what the object inherited.
TEST_F(ResourceBuiltinsTest, ParentHandlersFollowTheParent) {
  // Loading these replaces the manifest's objects, so base is 0, other is 1 and kid is 2. The kid
  // starts under a parent without handlers, which makes its later entry in the Step list the work
  // of object_set_parent.
  datapack::ObjectInfo base, other, kid;
  base.name = "base";
  base.events = {testing_objects::Handler(kEventStep, 0, "qvl_Object_obj_resource_base_Step_0")};
  other.name = "other";
  kid.name = "kid";
  kid.parent = 1;
  ASSERT_TRUE(LoadObjects({base, other, kid}));
  Object_BuildEventLists();
  // Fetches the list anew on each call and copies it into a vector, so a comparison never reads a
  // pointer taken before the lists were rebuilt.
  auto stepList = [] {
    const EventObjectList list = Event_GetList(kEventStep, 0);
    return std::vector<int32_t>(list.items, list.items + list.count);
  };
  EXPECT_EQ(stepList(), std::vector<int32_t>{0});
  EXPECT_EQ(Err(fn_object_set_parent, 2, 0), "");
  EXPECT_EQ(stepList(), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Err(fn_object_set_parent, 0, 2), "Creating a cycle in the parent relation.");
  // The refused call tried to put base under kid. The kid must still find the inherited handler,
  // so the cycle check has to come before any inherited events are taken away.
  EXPECT_NE(Object_Get(2)->FindEvent(kEventStep, 0), nullptr);
  EXPECT_EQ(stepList(), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Err(fn_object_set_parent, 2, -1), "");
  EXPECT_EQ(Object_Get(2)->FindEvent(kEventStep, 0), nullptr);
  EXPECT_EQ(stepList(), std::vector<int32_t>{0});
}

TEST_F(ResourceBuiltinsTest, RoomViewsAndInstanceRecords) {
  // The five items are the visible flag, then x, y, width and height of the port, as the manifest
  // gives them for view 0.
  EXPECT_EQ(Items(B(fn_room_get_viewport, 0, 0)), "1,1,2,30,40");
  B(fn_room_set_viewport, 0, 1, true, 5, 6, 7, 8);
  EXPECT_EQ(Items(B(fn_room_get_viewport, 0, 1)), "1,5,6,7,8");
  // View numbers just outside the range and a room that does not exist both give five zeros rather
  // than an error or a shorter array, so a script can index the result either way.
  for (double view : {8.0, -1.0}) EXPECT_EQ(Items(B(fn_room_get_viewport, 0, view)), "0,0,0,0,0");
  EXPECT_EQ(Items(B(fn_room_get_viewport, 9, 0)), "0,0,0,0,0");
  EXPECT_EQ(N(fn_room_get_camera, 0, -1), -1);

  const Value missing = B(fn_room_instance_add, 9, 0, 0, 0);
  EXPECT_EQ(missing.Kind(), uint32_t(kKindRef));
  // A failed add still answers with a reference, so the kind alone does not show the failure. The
  // whole 64-bit payload is compared, not just its low half.
  EXPECT_EQ(uint64_t(missing.Raw()->v64), 0x7FF8FFFFFFFFFFFFull);
  const Value added = B(fn_room_instance_add, 0, 1.5, 2.5, 1);
  EXPECT_EQ(added.Kind(), uint32_t(kKindRef));
  // The low 32 bits of the reference hold the instance id, which must match the record the call
  // has just appended to the room.
  EXPECT_EQ(int32_t(added.Raw()->v64 & 0xFFFFFFFF), Room_Get(0)->m_instanceEntries.back().id);

  // Duplicating after the viewport change shows that the copy takes the room's current state, not
  // the packed one. A missing source gives -1 here, while room_assign raises an error for it.
  const double copy = N(fn_room_duplicate, 0);
  EXPECT_EQ(Items(B(fn_room_get_viewport, copy, 1)), "1,5,6,7,8");
  EXPECT_EQ(N(fn_room_duplicate, 42), -1);
  EXPECT_EQ(Err(fn_room_assign, 0, 42), "Error assigning a room.");
}

TEST_F(ResourceBuiltinsTest, TextureGroupsByName) {
  // No texture groups are loaded: every name is unknown.
  EXPECT_EQ(N(fn_texture_is_ready, "grp"), 0);
  // For an unknown group this gives an empty array and prints nothing, which is why only three
  // lines are expected below for four calls.
  EXPECT_EQ(Items(B(fn_texturegroup_get_sprites, "grp")), "");
  EXPECT_EQ(N(fn_texturegroup_load, "grp"), -1);
  EXPECT_EQ(N(fn_texturegroup_get_status, "grp"), -1);
  EXPECT_EQ(TakeDebug(),
            "texture_is_ready(): Texture group grp not found\n"
            "texturegroup_load(): Texture group grp not found\n"
            "texturegroup_get_status(): Texture group grp not found\n");
  for (const script::Function* f : {&fn_texturegroup_load, &fn_texturegroup_unload, &fn_texturegroup_get_status})
    EXPECT_EQ(N(*f, 3), -1);
  EXPECT_EQ(TakeDebug(), "") << "a number is no group name";
  EXPECT_EQ(Err(fn_texturegroup_get_sprites), "texturegroup_get_sprites() - needs the name of the texture group");
  EXPECT_EQ(Err(fn_texturegroup_get_textures, "a", "b"),
            "texturegroup_get_textures() - needs the name of the texture group");
  EXPECT_EQ(N(fn_texture_debug_messages, 2), -1);
  EXPECT_EQ(g_TextureDebugLevel, 2);
  B(fn_texture_debug_messages, 0);

  TextureLoadManager manager;
  TextureLoadManager* saved = g_TextureLoadManager;
  g_TextureLoadManager = &manager;
  const uint32_t savedFlags = DebugOverlayFlags;
  // The first argument is stored inverted: true turns implicit loading off and false turns it on.
  B(fn_texturegroup_set_mode, true);
  EXPECT_EQ(manager.implicitLoading, 0);
  B(fn_texturegroup_set_mode, false, true);
  EXPECT_EQ(manager.implicitLoading, 1);
  // The second argument switches two overlay flags on together, so both bits of the mask must be
  // set. The later calls pass false and check that the lower one is cleared.
  EXPECT_EQ(DebugOverlayFlags & 0x40000080u, 0x40000080u);
  // The third argument picks the fallback sprite. An index without a sprite falls back to -1 and
  // prints a line, while 1 below is spr_b and is kept.
  B(fn_texturegroup_set_mode, false, false, 12345);
  EXPECT_EQ(DebugOverlayFlags & 0x80u, 0u);
  EXPECT_EQ(manager.fallbackSprite, -1);
  B(fn_texturegroup_set_mode, false, false, 1);
  EXPECT_EQ(manager.fallbackSprite, 1);
  EXPECT_EQ(TakeDebug(), "texturegroup_mode: Specified sprite 12345 does not exist, switching back to default\n");
  DebugOverlayFlags = savedFlags;
  g_TextureLoadManager = saved;
}

// Two groups inside the game data: "grpA" with pages 0 and 1 and sprite 0, "grpB" with page 2.
class TextureBuiltinsTest : public ResourceBuiltinsTest {
 protected:
  void SetUp() override {
    ResourceBuiltinsTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    DebugConsole = &debug_;  // the world takes the debug console; these tests read it here
    g_Display.deviceGeneration = 1;
    manager_.Init();
    savedManager_ = g_TextureLoadManager;
    g_TextureLoadManager = &manager_;
    // The table is emptied first so that page ids 0 to 2 in these tests mean the three pages
    // loaded below.
    GR_Texture_ClearTable();
    datapack::FormWriter form;
    std::vector<datapack::TextureGroupInfoRecord> groups(2);
    groups[0].name = "grpA";
    groups[0].textures = {0, 1};
    groups[0].sprites = {0};
    groups[1].name = "grpB";
    groups[1].textures = {2};
    std::vector<datapack::TexturePageInfo> pages(3);
    for (datapack::TexturePageInfo& page : pages) page.image = datapack::EncodePngRGBA(2, 2, std::vector<uint8_t>(16, 255));
    datapack::WriteTextureGroups(form.Add("TGIN"), groups);
    datapack::WriteTexturePages(form.Add("TXTR"), pages);
    form.AddStrings();
    // This image has a buffer of its own because image_ still backs the manifest's tables and must
    // not be overwritten.
    textures_ = form.Build();
    const GameDataImage image{textures_.data(), textures_.size()};
    uint32_t size = 0;
    uint8_t* tgin = testing_objects::ChunkAt(textures_, "TGIN", &size);
    ASSERT_TRUE(TextureGroup_Load(tgin, size, image));
    uint8_t* txtr = testing_objects::ChunkAt(textures_, "TXTR", &size);
    ASSERT_TRUE(TXTR_Load(txtr, size, image));
  }
  // Textures and groups are freed while the render world and the test's manager still exist. The
  // world goes before the base tear-down, which then restores the console saved before the world
  // took it over.
  void TearDown() override {
    g_TextureDebugLevel = 0;
    GR_Texture_FreeAll();
    TextureGroup_FreeAll();
    g_TextureLoadManager = savedManager_;
    g_Display.deviceGeneration = 0;
    world_.reset();
    ResourceBuiltinsTest::TearDown();
  }
  // Page numbers are positions in the packed TXTR chunk, while the builtins and the trace use
  // texture ids. Tests translate through this instead of assuming that the two agree.
  static int32_t Page(int i) { return GR_Texture_PageTextureIds()[size_t(i)]; }
  static bool Loaded(int i) { return (GR_Texture_GetEntry(Page(i))->object->flags & kTexResident) != 0; }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  TextureLoadManager manager_;
  TextureLoadManager* savedManager_ = nullptr;
  std::vector<uint8_t> textures_;
};

TEST_F(TextureBuiltinsTest, GroupsArePrefetchedFlushedAndTraced) {
  EXPECT_EQ(Items(B(fn_texturegroup_get_textures, "grpA")), std::to_string(Page(0)) + "," + std::to_string(Page(1)));
  EXPECT_EQ(Items(B(fn_texturegroup_get_sprites, "grpA")), "0");
  EXPECT_EQ(N(fn_texture_is_ready, "grpA"), 0);

  // Level 1 traces the grouped textures only; level 2 every texture.
  EXPECT_EQ(N(fn_texture_debug_messages, 1), -1);
  // Clearing the output here leaves only the trace of the calls below for the exact comparison.
  output.text.clear();
  EXPECT_EQ(N(fn_texture_prefetch, "grpA"), -1);
  EXPECT_EQ(N(fn_texture_prefetch, "grpB"), -1);
  const int32_t loose = GR_Texture_CreateFromData(1, 1, std::vector<uint8_t>(4, 0).data(), 4, kSurfaceRGBA8);
  // The loose texture belongs to no group, so at level 1 it must leave no line in the trace. Its
  // flush at level 2 below does print one, with None as the group.
  B(fn_texture_prefetch, loose);
  const std::string a0 = std::to_string(Page(0)), a1 = std::to_string(Page(1)), b0 = std::to_string(Page(2));
  EXPECT_EQ(output.text, "Texture unpacked - Group: \"grpA\", Texture ID: " + a0 + ", Width: 2, Height 2\n" +
                             "Texture unpacked - Group: \"grpA\", Texture ID: " + a1 + ", Width: 2, Height 2\n" +
                             "Texture unpacked - Group: \"grpB\", Texture ID: " + b0 + ", Width: 2, Height 2\n");
  EXPECT_EQ(N(fn_texture_is_ready, "grpA"), 1);
  // The same builtin takes a group name or a texture id. A group counts as ready here once both of
  // its pages have been unpacked.
  EXPECT_EQ(N(fn_texture_is_ready, Page(2)), 1);
  EXPECT_EQ(N(fn_texturegroup_get_status, "grpA"), kGroupFetched);
  EXPECT_EQ(N(fn_texturegroup_load, "grpA"), -1) << "loaded and fetched already";
  EXPECT_EQ(N(fn_texturegroup_unload, "grpA"), -1) << "a group inside the game data stays";

  // Flushing a group releases its textures and no others.
  B(fn_texture_debug_messages, 2);
  output.text.clear();
  B(fn_texture_flush, "grpA");
  B(fn_texture_flush, loose);
  EXPECT_FALSE(Loaded(0));
  EXPECT_FALSE(Loaded(1));
  EXPECT_TRUE(Loaded(2));
  EXPECT_EQ(N(fn_texture_is_ready, "grpA"), 0);
  EXPECT_EQ(output.text, "Texture flushed - Group: \"grpA\", Texture ID: " + a0 + ", Width: 2, Height 2\n" +
                             "Texture flushed - Group: \"grpA\", Texture ID: " + a1 + ", Width: 2, Height 2\n" +
                             "Texture flushed - Group: None, Texture ID: " + std::to_string(loose) +
                             ", Width: 1, Height 1\n");

  // A texture whose object is borrowed is never ready and never flushed through the borrower.
  TextureEntry* borrower = GR_Texture_GetEntry(Page(0));
  // The entry's own object is kept aside and put back at the end, so that each entry holds its own
  // object again before TearDown frees the textures.
  GRTexture* own = borrower->object;
  // The lent object belongs to page 2, which is still resident. Not ready can therefore only come
  // from the borrowed mark, not from missing pixels.
  borrower->object = GR_Texture_GetEntry(Page(2))->object;
  borrower->borrowed = 1;
  EXPECT_EQ(N(fn_texture_is_ready, Page(0)), 0);
  B(fn_texture_flush, Page(0));
  EXPECT_TRUE(Loaded(2));
  borrower->object = own;
  borrower->borrowed = 0;
  // This line was printed by the refused texturegroup_unload call much earlier. It is searched for
  // rather than compared whole, so other console lines do not matter.
  EXPECT_NE(TakeDebug().find("TextureLoadManager::UnloadGroup(): Texture group grpA is in WAD"), std::string::npos);
}

}  // namespace resource_builtins_test
}  // namespace
