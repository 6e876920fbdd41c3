// The arena's game data: packed twice it is the same file, its images and sounds are what the
// generator makes, and read back through the runner's loaders it holds the objects, rooms, sprites,
// fonts, shaders and sounds the scripts rely on, at their indices.
#include <cstdlib>
#include <sys/wait.h>
#include <map>

#include "arena/arena_harness.h"
#include "core/Code_Class.h"
#include "objects/Event_Class.h"
#include "objects/Object_Main.h"

namespace {
namespace game_data_test {

using testing_arena::ArenaTest;
using testing_arena::Call;
using testing_arena::PackArena;
using script::Value;
namespace fs = std::filesystem;

// The two packs are compared as whole byte vectors through EXPECT_TRUE, so a failure says that
// they differ but not where. Anything that varies between two calls, such as a time stamp or an
// unordered walk over a container, would show up here.
TEST(ArenaPack, PackingTwiceGivesTheSameBytes) {
  const std::vector<uint8_t> a = PackArena(), b = PackArena();
  // Two empty results would also be equal, so an empty pack has to fail before the comparison.
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
}

// The generator writes into a scratch folder and the result is checked in both directions: each
// file made must equal its committed twin byte for byte, and each committed file must have been
// made.
TEST(ArenaPack, TheGeneratorReproducesTheCommittedImagesAndSounds) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const fs::path scratch = fs::temp_directory_path() / ("arena_assets_" + std::to_string(getpid()));
  const std::string command = std::string(QVL_MAKE_ARENA_ASSETS) + " " + scratch.string();
  // A failed run has to stop the test here, because directory_iterator throws on a folder that was
  // not created.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const fs::path committed = fs::path(QVL_SOURCE_DIR) / "assets/arena";
  int compared = 0;
  for (const char* folder : {"sprites", "sounds"}) {
    for (const fs::directory_entry& made : fs::directory_iterator(scratch / folder)) {
      // A made file without a committed twin needs no case of its own: the second stream fails to
      // open and reads as empty, while the made bytes must not be empty, so the check below fails.
      std::ifstream a(made.path(), std::ios::binary), b(committed / folder / made.path().filename(), std::ios::binary);
      const std::string madeBytes((std::istreambuf_iterator<char>(a)), {}), keptBytes((std::istreambuf_iterator<char>(b)), {});
      EXPECT_TRUE(!madeBytes.empty() && madeBytes == keptBytes) << made.path().filename();
      ++compared;
    }
    // Nothing is committed that the generator does not make.
    for (const fs::directory_entry& kept : fs::directory_iterator(committed / folder))
      EXPECT_TRUE(fs::exists(scratch / folder / kept.path().filename())) << kept.path();
  }
  // The exact total covers both folders together. Without it the loops would pass on empty
  // folders, and adding or removing an asset means changing this number.
  EXPECT_EQ(compared, 44);
  fs::remove_all(scratch);
}

// As ./run.sh runs it: the packer on the manifest, then the runner with "-headless" on the file, which
// loads the game, starts room 0 and exits with 0. The game is packed as a released one (the header's
// quiet flag set): the jam client's start in the login room writes none of its debug-mode log lines.
TEST(ArenaPack, TheRunnerStartsTheLoginRoomHeadlessAndExitsWithZero) {
  const fs::path file = fs::temp_directory_path() / ("arena_run_" + std::to_string(getpid()) + ".win");
  // The && starts the runner only when the packer succeeded, and the shell hands back the status
  // of the last command it ran. The 2>&1 belongs to the runner's command alone, so the captured
  // output holds both of the runner's streams but not the packer's error stream.
  const std::string command = std::string(QVL_DATAPACK) + " -o " + file.string() + " " + testing_arena::ManifestPath() +
                              " && " + QVL_RUNNER + " -game " + file.string() + " -headless 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // The pipe is read to its end before pclose. A runner that logs more than the pipe holds would
  // otherwise block on its write or be cut off by the closed pipe, and its exit status would be
  // wrong.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  fs::remove(file);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a shell
  // ended by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("current room rm_login with 1 instances"), std::string::npos) << output;
  EXPECT_NE(output.find("rooms: 3"), std::string::npos) << output;
  EXPECT_EQ(output.find("functionality initialized"), std::string::npos) << output;
}

// Object, parent, solid, persistent (the object indices and parents the scripts rely on).
struct ObjectRow {
  const char* name;
  // An index into this same table, or -1 for no parent: obj_mine's 7 is obj_explosive, and
  // obj_wall's 5 is obj_block.
  int32_t parent;
  bool solid, persistent;
};
// A row's position is the object's index, from 0 for obj_mine to 23 for obj_game. A row put in the
// middle shifts all later ones and the parent numbers that point at them.
constexpr ObjectRow kObjects[] = {
    {"obj_mine", 7, false, false},        {"obj_living", -1, false, false},    {"obj_shockwave", -1, false, false},
    {"obj_sparkle", -1, false, false},    {"obj_enemy", 1, false, false},      {"obj_block", -1, true, false},
    {"obj_oauth", -1, false, true},       {"obj_explosive", -1, false, false}, {"obj_money", -1, false, false},
    {"obj_gametransition", -1, false, false}, {"obj_obstacle", -1, true, false}, {"obj_player", 1, false, false},
    {"obj_hud", -1, false, false},        {"obj_title", -1, false, false},     {"obj_wall", 5, true, false},
    {"obj_gameover", -1, false, false},   {"obj_tpeffect", -1, false, false},  {"obj_enemydie", -1, false, false},
    {"obj_explosion_c4", 21, false, false}, {"obj_c4", 7, false, false},       {"obj_enemyspawner", -1, false, false},
    {"obj_explosion", -1, false, false},  {"obj_hazard", -1, false, false},    {"obj_game", -1, false, false},
};

QVL_VARIABLE(room);
QVL_VARIABLE(room_first);
QVL_VARIABLE(room_last);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);

class ArenaDataTest : public ArenaTest {
 protected:
  // Reads a built-in variable such as room or room_width through the global object, as it stands
  // at the moment of the call.
  static Value Read(const script::Variable& variable) { return script::Builtin(GC_GetGlobalObject(), variable).Get(); }
};

TEST_F(ArenaDataTest, ObjectsSitAtTheirIndicesWithTheirParentsAndCompiledEvents) {
  // The position in this list is the event type number given to FindOwnEvent, so the empty name at
  // 11 has to stay to keep CleanUp at 12.
  static const char* const kTypeNames[] = {"Create", "Destroy", "Alarm", "Step", "Collision", "Keyboard", "Mouse",
                                           "Other", "Draw", "KeyPress", "KeyRelease", "", "CleanUp", "Gesture",
                                           "PreCreate"};
  int32_t events = 0;
  for (int32_t i = 0; i < int32_t(std::size(kObjects)); ++i) {
    const ObjectRow& row = kObjects[i];
    SCOPED_TRACE(row.name);
    const CObjectDef* object = Object_Get(i);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->m_name, row.name);
    EXPECT_EQ(object->m_parentIndex, row.parent);
    EXPECT_EQ(object->IsSolid(), row.solid);
    EXPECT_EQ(Call("object_get_persistent", {i}).Bool(), row.persistent);
    // Every handler of its own is the compiled qvl_Object_<object>_<Type>_<subtype>.
    for (int32_t type = 0; type < int32_t(std::size(kTypeNames)); ++type)
      for (int32_t subtype : {0, 1, 8, 10, 11, 62, 64, 68}) {
        // Null means that the object itself has no handler for this pair, which is normal. Only
        // the subtypes listed above are probed, so a handler with another number is neither
        // checked nor counted until its number is added.
        const CEvent* event = object->FindOwnEvent(type, subtype);
        if (event == nullptr) continue;
        ++events;
        ASSERT_NE(event->m_code, nullptr);
        ASSERT_NE(event->m_code->m_entry, nullptr) << "bound to a compiled function";
        const std::string bound = event->m_code->m_entry->functionName;
        // A collision handler also serves the other object's children, under its own name.
        const std::string expected = std::string("qvl_Object_") + row.name + "_" + kTypeNames[type] + "_" +
                                     (type == kEventCollision ? "" : std::to_string(subtype));
        // Ordinary handlers must match in full, as in qvl_Object_obj_player_Step_0. For a
        // collision only the part up to and including "Collision_" is compared, since the rest of
        // the name may belong to a parent of the object that was hit.
        if (type == kEventCollision)
          EXPECT_EQ(bound.compare(0, expected.size(), expected), 0) << bound;
        else
          EXPECT_EQ(bound, expected);
      }
  }
  // Pairs without a handler are skipped, so the loop would also pass if no event were found at
  // all; this lower bound rules that out.
  EXPECT_GE(events, 60);
  // The test variant's probe and watcher follow the game's 24, then the runner's own.
  EXPECT_STREQ(Object_GetName(testing_arena::kObjProbe), "obj_arena_probe");
  EXPECT_STREQ(Object_GetName(testing_arena::kObjWatcher), "obj_arena_watcher");
  // The first index after the watcher is the runner's own object, so nothing else sits between the
  // test variant's two objects and it.
  EXPECT_EQ(Object_InternalIndex(), testing_arena::kObjWatcher + 1);
}

TEST_F(ArenaDataTest, RoomsPlayInTheirOrderWithTheirLayersAndView) {
  EXPECT_EQ(Read(var_room_first).Real(), 0);
  // Together these two calls fix the chain 0, 1, 2, and the first and last room close it at both
  // ends.
  EXPECT_EQ(Call("room_next", {0}).Real(), 1);
  EXPECT_EQ(Call("room_next", {1}).Real(), 2);
  EXPECT_EQ(Read(var_room_last).Real(), 2);
  EXPECT_STREQ(Call("room_get_name", {0}).Text(), "rm_login");
  EXPECT_STREQ(Call("room_get_name", {1}).Text(), "rm_title");
  EXPECT_STREQ(Call("room_get_name", {2}).Text(), "rm_arena");

  EnterRoom(1);
  EXPECT_EQ(Read(var_room_width).Real(), 640);
  // layer_get_id answers -1 for a name the current room does not have, so these lookups must
  // follow the EnterRoom of the room they are about.
  EXPECT_NE(Call("layer_get_id", {"Sparkles"}).Real(), -1);
  EXPECT_EQ(Count(arena::kObjTitle), 1);
  EXPECT_EQ(Count(arena::kObjOauth), 1) << "persistent";

  EnterRoom(2);
  EXPECT_EQ(Read(var_room).Real(), 2);
  for (const char* layer : {"Instances", "Transition"}) EXPECT_NE(Call("layer_get_id", {layer}).Real(), -1) << layer;
  for (int32_t object : {arena::kObjGame, arena::kObjPlayer, arena::kObjHud}) EXPECT_EQ(Count(object), 1) << object;
  EXPECT_GT(Count(arena::kObjWall), 100);
  // View 0 shows the whole 640 x 360 room from its top left corner in a port of the same size, so
  // one room pixel is one port pixel. The frame tests rely on this when they turn room positions
  // into window pixels.
  const Value camera = Call("view_get_camera", {0});
  EXPECT_EQ(Call("camera_get_view_x", {camera}).Real(), 0);
  EXPECT_EQ(Call("camera_get_view_y", {camera}).Real(), 0);
  EXPECT_EQ(Call("camera_get_view_width", {camera}).Real(), 640);
  EXPECT_EQ(Call("camera_get_view_height", {camera}).Real(), 360);
  EXPECT_EQ(Call("view_get_wport", {0}).Real(), 640);
  EXPECT_EQ(Call("view_get_hport", {0}).Real(), 360);
  EXPECT_TRUE(Call("view_get_visible", {0}).Bool());
  // The HUD addresses the GUI with the room's size.
  EXPECT_EQ(Call("display_get_gui_width").Real(), Read(var_room_width).Real());
  EXPECT_EQ(Call("display_get_gui_height").Real(), Read(var_room_height).Real());
}

struct SpriteRow {
  // The rows are not in index order and leave gaps, so each one carries its sprite's index instead
  // of taking it from its position.
  int32_t index;
  const char* name;
  int32_t frames, width, height, xoffset, yoffset;
};
constexpr SpriteRow kSprites[] = {
    {0, "spr_player_walk", 2, 16, 16, 8, 8}, {7, "spr_player_dead", 1, 16, 16, 8, 8},
    {8, "spr_player_idle", 1, 16, 16, 8, 8}, {1, "spr_title", 4, 640, 360, 0, 0},
    {5, "spr_title_picture", 1, 640, 352, 0, 0}, {15, "spr_items", 3, 28, 28, 0, 0},
    {19, "spr_hud_icons", 4, 28, 28, 0, 0}, {25, "spr_mine", 2, 8, 8, 4, 4},
    {2, "spr_enemy", 1, 16, 16, 8, 8},       {4, "spr_wall", 1, 16, 16, 0, 0},
};

// The expected origins are the centre for the small moving sprites, such as (8, 8) in 16 x 16, and
// the top left corner for walls, pictures and HUD icons.
TEST_F(ArenaDataTest, SpritesSitAtTheirIndicesWithTheirFramesSizesAndOrigins) {
  for (const SpriteRow& row : kSprites) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(Call("sprite_get_name", {row.index}).Text(), row.name);
    EXPECT_EQ(Call("sprite_get_number", {row.index}).Real(), row.frames);
    EXPECT_EQ(Call("sprite_get_width", {row.index}).Real(), row.width);
    EXPECT_EQ(Call("sprite_get_height", {row.index}).Real(), row.height);
    EXPECT_EQ(Call("sprite_get_xoffset", {row.index}).Real(), row.xoffset);
    EXPECT_EQ(Call("sprite_get_yoffset", {row.index}).Real(), row.yoffset);
  }
}

// Fonts 0 to 3 and no more; each holds printable ASCII with the space and '?', and its nominal
// size is at most the space glyph's height (the text library then scales none of them).
TEST_F(ArenaDataTest, FontsAreContiguousFromZeroWithPrintableAsciiAndATallEnoughSpace) {
  const char* const kNames[] = {"fnt_game", "fnt_gameover", "fnt_newwave", "zavadizi_fallback_font"};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kNames[i]);
    ASSERT_TRUE(Call("font_exists", {i}).Bool());
    EXPECT_STREQ(Call("font_get_name", {i}).Text(), kNames[i]);
    const Value info = Call("font_get_info", {i});
    // The glyphs are a struct whose member names are the characters themselves, so one character
    // serves as the key for both the existence test and the lookup.
    const Value glyphs = Call("variable_struct_get", {info, "glyphs"});
    for (const char* c : {" ", "?", "A", "z", "~", "0"})
      EXPECT_TRUE(Call("variable_struct_exists", {glyphs, c}).Bool()) << c;
    // 0x7F is the code right after '~', the last printable one, so this pins the upper end of the
    // range.
    EXPECT_FALSE(Call("variable_struct_exists", {glyphs, "\x7f"}).Bool());
    const Value space = Call("variable_struct_get", {glyphs, " "});
    EXPECT_LE(Call("variable_struct_get", {info, "size"}).Real(), Call("variable_struct_get", {space, "h"}).Real());
  }
  EXPECT_FALSE(Call("font_exists", {4}).Bool());
}

TEST_F(ArenaDataTest, ShadersDeclareTheUniformsTheirUsersLookUp) {
  // Each pair is a shader index and a uniform looked up in it. The same name can appear under
  // several shaders, as u_vTexel does for 0 and 3.
  const std::pair<int32_t, const char*> kUniforms[] = {
      {4, "amount"},          {0, "u_vTexel"},      {0, "u_vOutlineColor"},       {1, "u_vShadowDelta"},
      {1, "u_vShadowColor"},  {3, "u_vTexel"},      {5, "u_fMSDFRange"},          {6, "u_vOutlineColor"}};
  for (const auto& [shader, uniform] : kUniforms)
    EXPECT_GE(Call("shader_get_uniform", {shader, uniform}).Real(), 0) << shader << " " << uniform;
  // An unknown name gives -1, which shows that the check for 0 or more above can tell a declared
  // uniform from a missing one.
  EXPECT_EQ(Call("shader_get_uniform", {4, "nothing"}).Real(), -1);
  // Covers shaders 0 to 6, including 2, which has no uniform in the table above.
  for (int32_t i = 0; i < 7; ++i) EXPECT_TRUE(Call("shader_is_compiled", {i}).Bool()) << i;
}

TEST_F(ArenaDataTest, SoundsZeroToThirteen) {
  // The position in the list is the sound's index, so the order matters as much as the names.
  const char* const kNames[] = {"snd_music", "snd_place", "snd_teleport", "snd_title", "snd_shockwave",
                                "snd_enemy_die", "snd_gameover", "snd_money", "snd_shockwave_ready", "snd_spawner",
                                "snd_refuse", "snd_explosion", "snd_arm", "snd_hurt"};
  for (int32_t i = 0; i < 14; ++i) {
    EXPECT_TRUE(Call("audio_exists", {i}).Bool()) << i;
    EXPECT_STREQ(Call("audio_get_name", {i}).Text(), kNames[i]);
  }
  // Index 14 must be free, so a sound added at the end fails here until the list and the loop's
  // bound grow with it.
  EXPECT_FALSE(Call("audio_exists", {14}).Bool());
}

}  // namespace game_data_test
}  // namespace
