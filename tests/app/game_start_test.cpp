// What every game start gives a packed game run as a user runs it: game_restart starts the game
// again with the cursor and the render state a first start gives (whatever the game set before),
// and a key pressed by keyboard_key_press arrives wherever the game presses it, the first room's
// Create included.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "script/Script.h"

namespace {
namespace game_start_test {

using testing_runner::CallBuiltin;
using testing_runner::HandlerObject;
using testing_runner::Note;
using testing_runner::NoteNumber;
using testing_runner::OneObjectGame;

class GameStartTest : public testing_runner::RunnerFolderTest {
 protected:
  GameStartTest() : RunnerFolderTest("game_start_test_") {}
};
using GameStartDeathTest = GameStartTest;

// ---- game_restart ----

int g_starts = 0;

// The window's cursor and the render state the game reads, as one note each.
void NoteStartState(TdObjectBase* self, const std::string& when) {
  Note(when + " cursor", NoteNumber(CallBuiltin(self, "window_get_cursor", {}).Real()));
  Note(when + " blendenable", NoteNumber(CallBuiltin(self, "gpu_get_blendenable", {}).Real()));
  Note(when + " texfilter", NoteNumber(CallBuiltin(self, "gpu_get_texfilter", {}).Real()));
}

}  // namespace game_start_test
}  // namespace

// The first start notes what it got, changes it all and restarts; the restarted game notes what it
// got and ends.
QVL_EVENT(obj_gs_restart, Create, 0) {
  using namespace game_start_test;
  if (++g_starts == 1) {
    NoteStartState(self, "start");
    CallBuiltin(self, "window_set_cursor", {-3});  // cr_cross
    CallBuiltin(self, "gpu_set_blendenable", {false});
    CallBuiltin(self, "gpu_set_texfilter", {true});
    NoteStartState(self, "changed");
    CallBuiltin(self, "game_restart", {});
    return;
  }
  NoteStartState(self, "restarted");
  CallBuiltin(self, "game_end", {});
}

namespace {
namespace game_start_test {

TEST_F(GameStartDeathTest, GameRestartStartsWithTheCursorAndRenderStateOfAFirstStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("restart.win", OneObjectGame("game_start_restart", HandlerObject("obj_gs_restart", {{kEventCreate, 0}})));
  const std::map<std::string, std::string> seen =
      testing_runner::RunOffscreenSeen({"-game", game}, (dir_ / "seen.txt").string());
  // What the first start gave, and what the game made of it before restarting.
  ASSERT_EQ(seen.count("start cursor"), 1u);
  EXPECT_EQ(seen.at("changed cursor"), "-3");
  EXPECT_EQ(seen.at("changed blendenable"), "0");
  EXPECT_EQ(seen.at("changed texfilter"), "1");
  for (const char* what : {"cursor", "blendenable", "texfilter"}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(seen.at(std::string("restarted ") + what), seen.at(std::string("start ") + what));
  }
  EXPECT_EQ(seen.at("start blendenable"), "1");
  EXPECT_EQ(seen.at("start texfilter"), "0");
}

// ---- keyboard_key_press ----

constexpr int32_t kKeyA = 'A', kKeyB = 'B', kKeyC = 'C';
// The steps at which the game presses and releases each key.
struct KeyPlan {
  const char* where;
  int32_t key;
  int32_t releaseStep;
};
// The key pressed in the first room's Create, in a Step, and in the second room's Create.
constexpr KeyPlan kKeys[] = {{"the first room's Create", kKeyA, 4},
                             {"a Step", kKeyB, 10},
                             {"a later room's Create", kKeyC, 18}};
constexpr int32_t kPressStepB = 6, kRoomChangeStep = 12, kLastStep = 22;

int g_creates = 0;
int g_steps = 0;
std::map<int32_t, int> g_heldSteps, g_pressEvents, g_releaseEvents;

}  // namespace game_start_test
}  // namespace

QVL_EVENT(obj_gs_keys, Create, 0) {
  using namespace game_start_test;
  CallBuiltin(self, "keyboard_key_press", {++g_creates == 1 ? kKeyA : kKeyC});
}

QVL_EVENT(obj_gs_keys, Step, 0) {
  using namespace game_start_test;
  ++g_steps;
  for (const KeyPlan& k : kKeys) {
    if (CallBuiltin(self, "keyboard_check", {k.key}).Real() != 0) ++g_heldSteps[k.key];
    if (g_steps == k.releaseStep) CallBuiltin(self, "keyboard_key_release", {k.key});
  }
  if (g_steps == kPressStepB) CallBuiltin(self, "keyboard_key_press", {kKeyB});
  if (g_steps == kRoomChangeStep) CallBuiltin(self, "room_goto", {1});
  if (g_steps < kLastStep) return;
  for (const KeyPlan& k : kKeys)
    Note(k.where, "held " + std::string(g_heldSteps[k.key] > 0 ? "yes" : "no") + ", press events " +
                      std::to_string(g_pressEvents[k.key]) + ", release events " +
                      std::to_string(g_releaseEvents[k.key]));
  CallBuiltin(self, "game_end", {});
}

QVL_EVENT(obj_gs_keys, KeyPress, 65) { ++game_start_test::g_pressEvents[game_start_test::kKeyA]; }
QVL_EVENT(obj_gs_keys, KeyPress, 66) { ++game_start_test::g_pressEvents[game_start_test::kKeyB]; }
QVL_EVENT(obj_gs_keys, KeyPress, 67) { ++game_start_test::g_pressEvents[game_start_test::kKeyC]; }
QVL_EVENT(obj_gs_keys, KeyRelease, 65) { ++game_start_test::g_releaseEvents[game_start_test::kKeyA]; }
QVL_EVENT(obj_gs_keys, KeyRelease, 66) { ++game_start_test::g_releaseEvents[game_start_test::kKeyB]; }
QVL_EVENT(obj_gs_keys, KeyRelease, 67) { ++game_start_test::g_releaseEvents[game_start_test::kKeyC]; }

namespace {
namespace game_start_test {

TEST_F(GameStartDeathTest, KeyboardKeyPressArrivesWhereverTheGamePressesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::ObjectInfo object =
      HandlerObject("obj_gs_keys", {{kEventCreate, 0}, {kEventStep, 0}, {kEventKeyPress, kKeyA}, {kEventKeyPress, kKeyB},
                                    {kEventKeyPress, kKeyC}, {kEventKeyRelease, kKeyA}, {kEventKeyRelease, kKeyB},
                                    {kEventKeyRelease, kKeyC}});
  const std::string game = Write("keys.win", OneObjectGame("game_start_keys", object, [](datapack::GameDescription& g) {
                                   datapack::RoomInfo next = *(*g.rooms)[0];
                                   next.name = "rm_gs_next";
                                   next.instances[0].id = 100002;
                                   g.rooms->push_back(next);
                                   g.header.roomOrder = {0, 1};
                                 }));
  const std::map<std::string, std::string> seen =
      testing_runner::RunOffscreenSeen({"-game", game}, (dir_ / "seen.txt").string());
  for (const KeyPlan& k : kKeys) {
    const auto it = seen.find(k.where);
    EXPECT_EQ(it != seen.end() ? it->second : "nothing", "held yes, press events 1, release events 1") << k.where;
  }
}

}  // namespace game_start_test
}  // namespace
