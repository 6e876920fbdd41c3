// Rooms through the entry points a user runs: the datapack command packs a manifest's rooms (and
// refuses rooms that name what the manifest does not have), and the runner loads the packed file,
// starts the first room of the order with its instances, or refuses a damaged room record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Image.h"
#include "datapack/Command.h"
#include "datapack/TexturePacker.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace rooms_load_test {

namespace fs = std::filesystem;

constexpr const char* kGame = R"({
  "header": { "version": 17, "name": "rooms_load", "lastInstanceId": 100000, "roomOrder": ["rm_title", "rm_arena"] },
  "objects": [ { "name": "obj_player" }, { "name": "obj_wall", "solid": true } ],
  "rooms": [
    { "name": "rm_arena", "caption": "Arena", "width": 1280, "height": 720, "speed": 60,
      "instances": [ { "object": "obj_player", "x": 64, "y": 32 }, { "object": "obj_wall", "x": 0, "y": 0 } ] },
    { "name": "rm_title", "caption": "Title", "format": 2,
      "views": [ { "visible": true, "wview": 320, "hview": 240, "object": "obj_player" } ],
      "instances": [ { "object": "obj_wall", "id": 100500 } ] }
  ]
})";

class RoomsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rooms_load_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // "datapack -o game.win manifest.json"; the exit code, standard error kept.
  int Pack(const std::string& manifest) {
    std::ofstream(dir_ / "manifest.json", std::ios::binary) << manifest;
    const std::string out = Game(), in = (dir_ / "manifest.json").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    testing::internal::CaptureStderr();
    const int code = datapack::RunCommand(4, argv);
    errors_ = testing::internal::GetCapturedStderr();
    return code;
  }
  std::string Game() const { return (dir_ / "game.win").string(); }

  std::string errors_;
  fs::path dir_;
};

// The child runs the whole start-up and the first room, and reports on stderr.
void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool loaded = Runner_LoadAndStart();
  const bool started = loaded;  // the start-up ends with Run_Start and the first room
  std::string ids;
  if (Run_Room != nullptr)
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      ids += " " + std::to_string(i->m_id);
  // The rooms' rows stand in their places of the global variables' order.
  auto after = [](const char* a, const char* b) { return BuiltinVar_Find(b) - BuiltinVar_Find(a); };
  std::fprintf(stderr, "order=%d,%d,%d,%d,%d\n", after("infinity", "room"), after("room_last", "transition_kind"),
               after("program_directory", "instance_count"), after("room_caption", "room_speed"),
               after("room_speed", "room_persistent"));
  std::fprintf(stderr, "started=%d room=%d (%s) caption=%s ids=[%s ] rooms=%d load error=[%s]\n", int(started),
               Run_RoomIndex, Room_GetName(Run_RoomIndex),
               Run_Room != nullptr && Run_Room->m_caption != nullptr ? Run_Room->m_caption : "",
               ids.c_str(), Room_GetCount(), GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST_F(RoomsLoadTest, ThePackedRoomsLoadAndTheFirstRoomOfTheOrderStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(Pack(kGame), 0) << errors_;
  // Instances without ids take the ids after lastInstanceId and the ids given, in manifest order.
  EXPECT_EXIT(StartAndReport(Game()), ::testing::ExitedWithCode(0),
              "order=1,1,1,1,1\nstarted=1 room=1 \\(rm_title\\) caption=Title ids=\\[ 100500 \\] rooms=2 load error=\\[\\]");
}

TEST_F(RoomsLoadTest, ADamagedRoomRecordStopsTheLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(Pack(kGame), 0) << errors_;
  std::vector<uint8_t> image;
  {
    std::ifstream in(Game(), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first room's tile list offset points past the file.
  size_t room = 0;
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4))
    if (std::memcmp(image.data() + pos, "ROOM", 4) == 0) room = pos + 8;
  ASSERT_NE(room, 0u);
  const uint32_t record = GameData_ReadU32(image.data() + room + 4);
  GameData_WriteU32(image.data() + record + 0x34, uint32_t(image.size() + 16));
  std::ofstream(Game(), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  EXPECT_EXIT(StartAndReport(Game()), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nROOM chunk: room tile list lies outside the file");
}

// A room of layers: the layer list packed from the manifest's "layers", then its instance count
// made larger than the file.
constexpr const char* kLayered = R"({
  "header": { "version": 17, "name": "layers_load", "lastInstanceId": 100000 },
  "objects": [ { "name": "obj_player" } ],
  "tilesets": [ { "name": "ts_ground", "image": "tiles.png", "tileWidth": 2, "tileHeight": 2, "columns": 2, "count": 4 } ],
  "rooms": [
    { "name": "rm_layers", "caption": "Layers",
      "instances": [ { "object": "obj_player", "x": 64, "y": 32, "id": 100001 } ],
      "layers": [
        { "name": "Instances", "id": 1, "type": "instances", "depth": 0, "instances": [100001] },
        { "name": "Tiles", "id": 2, "type": "tilemap", "depth": 100, "offsets": [4, 8],
          "tilemap": { "tileset": "ts_ground", "width": 2, "height": 1, "cells": [1, 2] } },
        { "name": "Fx", "id": 3, "type": "effect", "effect": { "type": "_blur",
          "properties": [ { "type": 1, "name": "tint", "value": "#FF0000FF" } ] } } ] } ]
})";

TEST_F(RoomsLoadTest, ALayeredRoomStartsAndADamagedLayerRecordStopsTheLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(4, 4, std::vector<uint8_t>(4 * 4 * 4, 0xFF));
  std::ofstream(dir_ / "tiles.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  ASSERT_EQ(Pack(kLayered), 0) << errors_;
  EXPECT_EXIT(StartAndReport(Game()), ::testing::ExitedWithCode(0),
              "started=1 room=0 \\(rm_layers\\) caption=Layers ids=\\[ 100001 \\] rooms=1 load error=\\[\\]");
  std::vector<uint8_t> image;
  {
    std::ifstream in(Game(), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t room = 0;
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4))
    if (std::memcmp(image.data() + pos, "ROOM", 4) == 0) room = pos + 8;
  ASSERT_NE(room, 0u);
  // The first layer (no properties) has its instance count at word 12.
  const uint32_t record = GameData_ReadU32(image.data() + room + 4);
  const uint32_t list = GameData_ReadU32(image.data() + record + 22 * 4);
  const uint32_t layer = GameData_ReadU32(image.data() + list + 4);
  GameData_WriteU32(image.data() + layer + 12 * 4, 0x10000000u);
  std::ofstream(Game(), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  EXPECT_EXIT(StartAndReport(Game()), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nROOM chunk: room layer record at [0-9]+ runs past the file");
}

TEST_F(RoomsLoadTest, TheCommandRefusesRoomsThatNameWhatTheManifestLacks) {
  // The image of the tileset a case names.
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(4, 4, std::vector<uint8_t>(4 * 4 * 4, 0xFF));
  std::ofstream(dir_ / "tiles.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const struct {
    const char* manifest;
    const char* error;
  } cases[] = {
      {R"({"header": {"roomOrder": ["rm_missing"]}, "rooms": [{"name": "rm_a"}]})",
       "header.roomOrder[0]: no room named \"rm_missing\""},
      {R"({"header": {"roomOrder": [3]}, "rooms": [{"name": "rm_a"}]})", "header.roomOrder[0]: names no room"},
      {R"({"header": {}, "objects": [{"name": "o"}], "rooms": [{"name": "rm_a", "instances": [{"object": "p"}]}]})",
       "rooms[0].instances[0].object: no object named \"p\""},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "instances": [{"x": 1}]}]})", "rooms[0].instances[0]: needs an \"object\""},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "creationCode": "nope"}]})",
       "rooms[0].creationCode: \"nope\" is not in \"code\""},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "format": 4}]})", "rooms[0].format: must be 1, 2 or 3"},
      // A tilemap's tileset by a name or index that names nothing, or none at all, would draw nothing.
      {R"({"header": {}, "rooms": [{"name": "rm_a", "layers": [{"type": "tilemap",
          "tilemap": {"tileset": "ts_nope", "width": 1, "height": 1, "cells": [0]}}]}]})",
       "rooms[0].layers[0].tilemap.tileset: no tileset named \"ts_nope\""},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "layers": [{"type": "tilemap",
          "tilemap": {"tileset": 0, "width": 1, "height": 1, "cells": [0]}}]}]})",
       "rooms[0].layers[0].tilemap.tileset: names no tileset of \"tilesets\" (0 listed)"},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "layers": [{"type": "tilemap", "tilemap": {"width": 0, "height": 0}}]}]})",
       "rooms[0].layers[0].tilemap: needs a \"tileset\""},
      // A cell naming a tile past its tileset's count (its flag bits aside) would draw nothing.
      {R"({"header": {}, "tilesets": [{"name": "ts_four", "image": "tiles.png", "count": 4}],
          "rooms": [{"name": "rm_a", "layers": [{"type": "tilemap",
          "tilemap": {"tileset": "ts_four", "width": 3, "height": 1, "cells": [3, 536870915, 9]}}]}]})",
       "rooms[0].layers[0].tilemap.cells[2]: names tile 9 of tileset \"ts_four\", which has 4 tiles (0 to 3)"},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "views": [{},{},{},{},{},{},{},{},{}]}]})",
       "rooms[0].views: at most 8 entries"},
      {R"({"header": {}, "rooms": [{"caption": "x"}]})", "rooms[0]: needs a name"},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "tiles": [{"depht": 1}]}]})", "unknown key \"depht\""},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "layers": [{"type": "walls"}]}]})",
       "rooms[0].layers[0].type: must be background, instances, assets, tilemap or effect"},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "layers": [{"tilemap": {"width": 2, "height": 2, "cells": [1]}}]}]})",
       "rooms[0].layers[0].tilemap.cells: needs width x height cells"},
      {R"({"header": {}, "rooms": [{"name": "rm_a", "layers": [{"offsets": [1]}]}]})",
       "rooms[0].layers[0].offsets: needs two numbers"},
      // Two placed instances of one id, in one room or in two: the runner would make one of them
      // twice and lose the other.
      {R"({"header": {}, "objects": [{"name": "o"}], "rooms": [{"name": "rm_a", "instances": [
          {"object": "o", "id": 100001}, {"object": "o"}, {"object": "o", "id": 100001}]}]})",
       "rooms[0].instances[2].id: instance id 100001 is given twice: to rooms[0].instances[0] in room \"rm_a\" "
       "and to rooms[0].instances[2] in room \"rm_a\""},
      {R"({"header": {"lastInstanceId": 100000}, "objects": [{"name": "o"}], "rooms": [
          {"name": "rm_a", "instances": [{"object": "o"}, {"object": "o", "id": 100003}]}, null,
          {"name": "rm_b", "instances": [{"object": "o", "id": 100002}, {"object": "o", "id": 100003}]}]})",
       "rooms[2].instances[1].id: instance id 100003 is given twice: to rooms[0].instances[1] in room \"rm_a\" "
       "and to rooms[2].instances[1] in room \"rm_b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pack(c.manifest), 1) << c.manifest;
    EXPECT_NE(errors_.find(c.error), std::string::npos) << errors_;
    EXPECT_FALSE(fs::exists(Game()));
  }
}


// Explicit ids beside instances without one: the packer numbers those past every id the manifest
// gives (in later rooms too), so that no two placed instances share an id; read back by the runner.
void ReportPlacedIds(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool loaded = Runner_LoadAndStart();
  std::string ids;
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    ids += " [";
    if (const CRoom* room = Room_Get(r))
      for (const RoomInstanceEntry& e : room->m_instanceEntries) ids += " " + std::to_string(e.id);
    ids += " ]";
  }
  std::fprintf(stderr, "loaded=%d ids=%s\n", int(loaded), ids.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(RoomsLoadTest, InstancesWithoutIdsAreNumberedPastEveryIdTheManifestGives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(Pack(R"({
    "header": { "version": 17, "name": "mixed_ids", "lastInstanceId": 100000 },
    "objects": [ { "name": "obj_player" } ],
    "rooms": [
      { "name": "rm_mixed", "instances": [ { "object": "obj_player" }, { "object": "obj_player", "id": 100001 },
          { "object": "obj_player" }, { "object": "obj_player", "id": 100003 }, { "object": "obj_player", "id": 100002 } ] },
      { "name": "rm_later", "instances": [ { "object": "obj_player", "id": 100010 }, { "object": "obj_player" } ] } ]
  })"), 0) << errors_;
  EXPECT_EXIT(ReportPlacedIds(Game()), ::testing::ExitedWithCode(0),
              "loaded=1 ids= \\[ 100011 100001 100012 100003 100002 \\] \\[ 100010 100013 \\]\n");
}

// The instance-id game: each of the two placed instances of obj_idplaced (given no ids) makes an
// instance of obj_idmade in its Create event. Every instance notes its id when it is drawn; the
// second step prints what the first frame drew and ends the game.
constexpr double kObjIdMade = 1;
std::vector<int32_t> g_drawnIds;
int g_idSteps = 0;
QVL_FUNCTION(instance_create_depth);
QVL_FUNCTION(game_end);

QVL_EVENT(obj_idplaced, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_instance_create_depth, 0, 0, 0, kObjIdMade);
}
QVL_EVENT(obj_idplaced, Draw, 0) { g_drawnIds.push_back(static_cast<CInstance*>(self)->m_id); }
QVL_EVENT(obj_idmade, Draw, 0) { g_drawnIds.push_back(static_cast<CInstance*>(self)->m_id); }
QVL_EVENT(obj_idplaced, Step, 0) {
  QVL_FRAME;
  if (++g_idSteps != 4) return;  // two instances, two steps each
  std::string drawn;
  for (const int32_t id : g_drawnIds) drawn += " " + std::to_string(id);
  int32_t instances = 0;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) ++instances;
  std::fprintf(stderr, "instances=%d distinct drawn=%zu drawn=[%s ]\n", instances,
               std::set<int32_t>(g_drawnIds.begin(), g_drawnIds.end()).size(), drawn.c_str());
  script::Call(self, other, fn_game_end);
}

constexpr const char* kIdGame = R"({
  "header": { "version": 17, "name": "instance_ids" },
  "objects": [ { "name": "obj_idplaced", "events": [ { "type": "Create", "code": "qvl_Object_obj_idplaced_Create_0" },
                 { "type": "Step", "code": "qvl_Object_obj_idplaced_Step_0" },
                 { "type": "Draw", "code": "qvl_Object_obj_idplaced_Draw_0" } ] },
               { "name": "obj_idmade", "events": [ { "type": "Draw", "code": "qvl_Object_obj_idmade_Draw_0" } ] } ],
  "rooms": [ { "name": "rm_ids", "instances": [ { "object": "obj_idplaced", "x": 8 }, { "object": "obj_idplaced", "x": 24 } ] } ]
})";

// Instances placed without ids take the ids after the header's last instance id, which the packer
// raises past them: the instances the Create events make get ids of their own, and the first frame
// draws all four. A game whose header still says 100000 (packed before) is raised by the runner,
// which says so.
TEST_F(RoomsLoadTest, InstancesMadeBesideUnnumberedPlacedOnesGetIdsOfTheirOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  std::ofstream(dir_ / "manifest.json", std::ios::binary) << kIdGame;
  {
    const std::string out = Game(), in = (dir_ / "manifest.json").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), "--code-list", list.c_str(), in.c_str()};
    testing::internal::CaptureStderr();
    ASSERT_EQ(datapack::RunCommand(6, argv), 0) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
  }
  std::vector<uint8_t> image;
  {
    std::ifstream in(Game(), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t header = 0;
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4))
    if (std::memcmp(image.data() + pos, "GEN8", 4) == 0) header = pos + 8;
  ASSERT_NE(header, 0u);
  EXPECT_EQ(GameData_ReadU32(image.data() + header + 12), 100002u);  // the placed ones' largest id
  const auto play = [](const std::string& game) {
    Runner_SetWindowLayer(&plat::Window_NullOps());
    return testing_runner::RunRunner({"-game", game, "-outputdebugstring"});
  };
  const char* const drawn = "instances=4 distinct drawn=4 drawn=\\[( 10000[1-4]){4} \\]";
  EXPECT_EXIT(std::exit(play(Game())), ::testing::ExitedWithCode(0), drawn);

  GameData_WriteU32(image.data() + header + 12, 100000u);
  const std::string stale = (dir_ / "stale.win").string();
  std::ofstream(stale, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  EXPECT_EXIT(std::exit(play(stale)), ::testing::ExitedWithCode(0),
              std::string("Rooms place instance ids up to 100002, past the game data's last instance id 100000: new "
                          "instances are numbered from 100003\n(.|\n)*") + drawn);
}

}  // namespace rooms_load_test
}  // namespace
