// The runner on a packed game, its window messages fed through the null window layer's queue: a
// click of the left button, or a touch, that goes down and up between two frames reaches every
// consumer of that button as a click held over frames does: the mouse tables, touch 0 (the left
// button) and the further touches, the tap gesture and a virtual key under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace short_click_test {

using plat::WindowMessage;
using plat::WindowMessageKind;

constexpr double kVirtualKey = 'V';
constexpr int32_t kFrames = 24;  // the game ends after this many steps
constexpr int32_t kPressFrame = 3;

// One message the user sends after a given step.
struct Input {
  int32_t afterStep;
  WindowMessage message;
};

std::vector<Input> g_inputs;
int32_t g_steps = 0;
// What the game saw, counted over the run.
int32_t g_mousePressed = 0, g_mouseReleased = 0, g_touchPressed = 0, g_touchReleased = 0, g_taps = 0;
int32_t g_keyPressed = 0, g_keyReleased = 0;
std::string g_tapTouches;

WindowMessage Mouse(WindowMessageKind kind, int32_t x, int32_t y) {
  WindowMessage m;
  m.kind = kind;
  m.button = 1;
  m.x = x;
  m.y = y;
  return m;
}
WindowMessage Touch(WindowMessageKind kind, int32_t pointer, int32_t x, int32_t y) {
  WindowMessage m;
  m.kind = kind;
  m.pointer = pointer;
  m.x = x;
  m.y = y;
  return m;
}

double Number(TdObjectBase* self, const char* name, std::initializer_list<script::Value> args) {
  return testing_runner::CallBuiltin(self, name, args).Real();
}
void Do(TdObjectBase* self, const char* name, std::initializer_list<script::Value> args) {
  testing_runner::CallBuiltin(self, name, args);
}

QVL_EVENT(obj_sc, Create, 0) {
  QVL_FRAME;
  // A key over the top left of the window; touches held still never turn into drags here.
  Number(self, "virtual_key_add", {0, 0, 100, 100, kVirtualKey});
  Do(self, "gesture_drag_time", {100});
}
QVL_EVENT(obj_sc, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  g_mousePressed += int32_t(Number(self, "mouse_check_button_pressed", {1}));
  g_mouseReleased += int32_t(Number(self, "mouse_check_button_released", {1}));
  g_touchPressed += int32_t(Number(self, "device_mouse_check_button_pressed", {1, 1}));
  g_touchReleased += int32_t(Number(self, "device_mouse_check_button_released", {1, 1}));
  g_keyPressed += int32_t(Number(self, "keyboard_check_pressed", {kVirtualKey}));
  g_keyReleased += int32_t(Number(self, "keyboard_check_released", {kVirtualKey}));
  if (g_steps < kFrames) return;
  std::fprintf(stderr, "mouse=%d/%d touch1=%d/%d key=%d/%d taps=%d on touch %s\n", g_mousePressed, g_mouseReleased,
               g_touchPressed, g_touchReleased, g_keyPressed, g_keyReleased, g_taps, g_tapTouches.c_str());
  std::fflush(stderr);
  Do(self, "game_end", {});
}
// The global tap event: the instance has no sprite to be tapped on.
QVL_EVENT(obj_sc, Gesture, 64) {
  QVL_FRAME;
  ++g_taps;
  const double map = script::Builtin(self, NameIdRecord{"event_data", BuiltinVar_Find("event_data")}).Get().Real();
  g_tapTouches += std::to_string(int32_t(Number(self, "ds_map_find_value", {map, "touch"})));
}

// Touch record 0 is the left button's too: every frame gives it the mouse's place, so the first
// touch is held where the mouse is, away from the key.
// The null window layer, whose pump first posts the messages due after the steps run so far.
const plat::WindowOps* g_base = nullptr;
void UserPump() {
  for (auto it = g_inputs.begin(); it != g_inputs.end();) {
    if (it->afterStep > g_steps || g_MainWindow == nullptr) {
      ++it;
      continue;
    }
    g_base->postMessage(g_MainWindow, it->message);
    it = g_inputs.erase(it);
  }
  g_base->pumpMessages();
}

class ShortClickTest : public testing_runner::RunnerFolderTest {
 protected:
  ShortClickTest() : RunnerFolderTest("short_click_") {}
};

TEST_F(ShortClickTest, AClickOrTouchBetweenTwoFramesReachesEveryConsumerOfTheButton) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::ObjectInfo object = testing_runner::HandlerObject("obj_sc", {{kEventCreate, 0}, {kEventStep, 0}});
  object.events.push_back(datapack::ObjectEventInfo{
      kEventGesture, 64, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_sc_Gesture_64")), true});
  const std::string game =
      Write("short_click.win", testing_runner::OneObjectGame("short_click", object, [](datapack::GameDescription& g) {
              g.header.secondGeneration = 2;
              g.header.windowWidth = 320;
              g.header.windowHeight = 240;
            }));
  using K = WindowMessageKind;
  const int32_t at = kPressFrame;
  const struct {
    const char* what;
    std::vector<Input> inputs;
    const char* seen;
  } rows[] = {
      {"a left click down and up between two frames",
       {{at, Mouse(K::kMouseMove, 20, 20)}, {at, Mouse(K::kMouseDown, 20, 20)}, {at, Mouse(K::kMouseUp, 20, 20)}},
       "mouse=1/1 touch1=0/0 key=1/1 taps=1 on touch 0"},
      {"a left click held over frames",
       {{at, Mouse(K::kMouseMove, 20, 20)}, {at, Mouse(K::kMouseDown, 20, 20)}, {at + 3, Mouse(K::kMouseUp, 20, 20)}},
       "mouse=1/1 touch1=0/0 key=1/1 taps=1 on touch 0"},
      {"a second touch down and up between two frames, the first held away from the key",
       {{1, Mouse(K::kMouseMove, 200, 200)},
        {1, Touch(K::kTouchDown, 1, 200, 200)},
        {at, Touch(K::kTouchDown, 2, 30, 30)},
        {at, Touch(K::kTouchUp, 2, 30, 30)}},
       "mouse=0/0 touch1=1/1 key=1/1 taps=1 on touch 1"},
      {"a second touch held over frames, the first held away from the key",
       {{1, Mouse(K::kMouseMove, 200, 200)},
        {1, Touch(K::kTouchDown, 1, 200, 200)},
        {at, Touch(K::kTouchDown, 2, 30, 30)},
        {at + 3, Touch(K::kTouchUp, 2, 30, 30)}},
       "mouse=0/0 touch1=1/1 key=1/1 taps=1 on touch 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto play = [&] {
      g_inputs = row.inputs;
      g_base = &plat::Window_NullOps();
      static plat::WindowOps user = *g_base;
      user.pumpMessages = UserPump;
      Runner_SetWindowLayer(&user);
      std::exit(testing_runner::RunRunner({"-game", game}));
    };
    EXPECT_EXIT(play(), ::testing::ExitedWithCode(0), row.seen);
  }
}

}  // namespace short_click_test
}  // namespace
