// The runner on packed games whose room has a physics world: the world made from the game data
// steps at the game speed when the game runs at the game-speed setting (second-generation mode),
// at the room's speed otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/runner_games.h"
#include "physics/Physics_World.h"
#include "platform/window.h"
#include "room/Room_Class.h"
#include "objects/Instance_Lists.h"
#include "script/Script.h"

namespace {
namespace room_physics_speed_test {

// Runs in the game's own process and reports through stderr, which the parent test matches. It
// prints -1 when the room has no physics world, so a missing world fails the match instead of
// crashing. Ending the game lets the process exit with code 0.
QVL_EVENT(obj_ps, Create, 0) {
  QVL_FRAME;
  std::fprintf(stderr, "update speed %d\n",
               Run_Room != nullptr && Run_Room->m_pPhysicsWorld != nullptr ? Run_Room->m_pPhysicsWorld->m_updateSpeed : -1);
  std::fflush(stderr);
  testing_runner::CallBuiltin(self, "game_end", {});
}

class RoomPhysicsSpeedTest : public testing_runner::RunnerFolderTest {
 protected:
  RoomPhysicsSpeedTest() : RunnerFolderTest("room_physics_speed_") {}
};

TEST_F(RoomPhysicsSpeedTest, ARoomsWorldStepsAtTheGameSpeedInSecondGenerationGames) {
  // In this style the child process starts the test binary anew and runs the test up to the
  // EXPECT_EXIT, so the steps before it must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  // Room speeds 30 and 120 both have to give 60 in the second-generation rows, so the value cannot
  // come from the room. Settings 0 and 1 follow the room's speed.
  const struct {
    const char* what;
    int secondGeneration;
    int roomSpeed;
    int updateSpeed;
  } rows[] = {
      {"a second-generation game, room speed 30: the game speed", 2, 30, 60},
      {"a second-generation game, room speed 120", 3, 120, 60},
      {"a first-generation game, room speed 30: the room's", 1, 30, 30},
      {"a first-generation game, room speed 45", 0, 45, 45},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string manifest = (dir_ / "speed.json").string(), game = (dir_ / "speed.win").string();
    std::ofstream(manifest) << R"({"header": {"version": 17, "name": "speed", "secondGeneration": )"
                            << row.secondGeneration << R"(},
      "objects": [{"name": "obj_ps", "events": [{"type": "Create", "code": "qvl_Object_obj_ps_Create_0"}]}],
      "rooms": [{"name": "rm_ps", "speed": )"
                            << row.roomSpeed << R"(, "physics": {"world": true, "pixelsToMetres": 0.1},
                 "instances": [{"object": "obj_ps"}]}]})";
    const auto [code, errors] = testing_runner::PackWithCodeList(manifest, game, list);
    ASSERT_EQ(code, 0) << errors;
    // EXPECT_EXIT needs a statement that ends the process, so the runner's result is handed to
    // std::exit.
    const auto play = [&] {
      Runner_SetWindowLayer(&plat::Window_NullOps());
      std::exit(testing_runner::RunRunner({"-game", game}));
    };
    // The closing newline is part of the pattern, so 60 does not match the start of a longer
    // number such as 600.
    EXPECT_EXIT(play(), ::testing::ExitedWithCode(0), "update speed " + std::to_string(row.updateSpeed) + "\n");
  }
}

}  // namespace room_physics_speed_test
}  // namespace
