// The GUI layer of a runner in a real window (an Xvfb server of the test's own) after the game
// resizes its window: the GUI space fills the application surface's place in the window (twice
// and half the game's size, and letterboxed), whichever way the GUI's view was last set (the
// frame's start of the GUI events, a surface target giving the window back, display_set_gui_size
// during the events), and the mouse maps into the GUI the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "core/Code_Args.h"
#include "data/GameData_Header.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "objects/Event_Class.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"
#include "script/Script.h"

namespace {
namespace room_app_surface_window_test {

using script::Value;
using testing_runner::CallBuiltin;
using testing_runner::ScreenLetter;

// The game's window and room: 64 x 32.
constexpr int32_t kGameWidth = 64, kGameHeight = 32;
constexpr double kRed = 0x0000FF, kBlue = 0xFF0000;  // 0xBBGGRR

// The window size the game asks for, and where the application surface is then shown in it.
struct Case {
  const char* name;
  int32_t width, height;
  bool keepAspect;
  int32_t x0, y0, x1, y1;
};
Case g_case{};
int32_t g_frame = 0;
std::string g_seen;  // what the game saw, in the words the test expects

// The frame after which the window has its new size and the device its reset (the window's ten
// frames of size changes), and the frame the mouse is read in.
constexpr int32_t kMouseFrame = 16, kCheckFrame = 20;

}  // namespace room_app_surface_window_test
}  // namespace

// Asks for the window size, then puts the mouse at three quarters across and one quarter down the
// surface's place in the window.
QVL_EVENT(obj_guiwindow, Step, 0) {
  using namespace room_app_surface_window_test;
  ++g_frame;
  const Case& c = g_case;
  if (g_frame == 1) CallBuiltin(self, "window_set_size", {c.width, c.height});
  if (g_frame == kMouseFrame)
    CallBuiltin(self, "window_mouse_set", {c.x0 + (c.x1 - c.x0) * 3 / 4, c.y0 + (c.y1 - c.y0) / 4});
}

// The GUI's top-left quarter red, its bottom-right quarter blue: the first after a surface target
// gave the window back, the second after the GUI size was set again during the event, so that every
// way of setting the GUI's view is seen.
QVL_EVENT(obj_guiwindow, Draw, 64) {
  using namespace room_app_surface_window_test;
  const double gw = CallBuiltin(self, "display_get_gui_width", {}).Real();
  const double gh = CallBuiltin(self, "display_get_gui_height", {}).Real();
  const Value surface = CallBuiltin(self, "surface_create", {8, 8});
  CallBuiltin(self, "surface_set_target", {surface});
  CallBuiltin(self, "draw_clear", {kBlue});
  CallBuiltin(self, "surface_reset_target", {});
  CallBuiltin(self, "surface_free", {surface});
  CallBuiltin(self, "draw_set_colour", {kRed});
  CallBuiltin(self, "draw_rectangle", {0, 0, gw / 2, gh / 2, false});
  CallBuiltin(self, "display_set_gui_size", {gw, gh});
  CallBuiltin(self, "draw_set_colour", {kBlue});
  CallBuiltin(self, "draw_rectangle", {gw / 2, gh / 2, gw, gh, false});
}

// Once the window has its size: the pixels just inside the corners of the surface's place and on
// either side of its middle, the pixel left of its place when that is not the window's edge, and
// the mouse in the GUI.
QVL_EVENT(obj_guiwindow, Draw, 75) {
  using namespace room_app_surface_window_test;
  if (g_frame < kCheckFrame) return;
  const Case& c = g_case;
  const int32_t mx = (c.x0 + c.x1) / 2, my = (c.y0 + c.y1) / 2;
  const std::string corners = {ScreenLetter(c.x0, c.y0), ScreenLetter(mx - 3, my - 3), ScreenLetter(mx + 2, my + 2),
                               ScreenLetter(c.x1 - 1, c.y1 - 1), ScreenLetter(c.x1 - 1, c.y0)};
  char seen[160];
  std::snprintf(seen, sizeof seen, "window %dx%d gui %gx%g pixels %s outside %c mouse %g,%g", g_Display.clientWidth,
               g_Display.clientHeight, CallBuiltin(self, "display_get_gui_width", {}).Real(),
               CallBuiltin(self, "display_get_gui_height", {}).Real(), corners.c_str(),
               c.x0 > 0 ? ScreenLetter(c.x0 - 1, c.y0) : '-',
               CallBuiltin(self, "device_mouse_x_to_gui", {0}).Real(),
               CallBuiltin(self, "device_mouse_y_to_gui", {0}).Real());
  g_seen = seen;
  std::fprintf(stderr, "%s\n", seen);
  CallBuiltin(self, "game_end", {});
}

namespace {
namespace room_app_surface_window_test {

using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;

void Shape(datapack::GameDescription& game) {
  game.header.windowWidth = kGameWidth;
  game.header.windowHeight = kGameHeight;
  game.header.windowFlags |= g_case.keepAspect ? kWindowFlagKeepAspect : 0;
  datapack::RoomInfo& room = *(*game.rooms)[0];
  room.width = kGameWidth;
  room.height = kGameHeight;
  room.colour = 0;
}

constexpr const char kChildMarker[] = "QVL_GUI_WINDOW_XVFB_CHILD";
constexpr int kChildNoDisplay = 3, kChildWrong = 5;

const Case kCases[] = {
    {"Twice", 128, 64, false, 0, 0, 128, 64},
    {"Half", 32, 16, false, 0, 0, 32, 16},
    // Wider than the game with the aspect kept: the surface is shown in the middle half.
    {"Letterboxed", 256, 64, true, 64, 0, 192, 64},
};

// Each size in a runner of its own, on an Xvfb server of its own: a real window takes its new size.
TEST(GuiWindowXvfb, TheGuiFillsTheSurfacesPlaceInAResizedWindow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
        490, "640x480x24", kChildMarker, {std::string("--gtest_filter=GuiWindowXvfbChild.") + c.name});
    if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the resized-window test is skipped";
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    EXPECT_TRUE(run.ended);
    EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
    EXPECT_EQ(run.code, 0) << "see the child's lines above";
  }
}

// The runner on the case's game; the child's exit code says whether the screen and the mouse were
// as expected: the GUI keeps the game's size, its quarters land on the surface's place, and the
// mouse at three quarters across and one down that place is at GUI (48, 8).
void RunChild(const Case& c) {
  std::string flag;
  if (!plat::Env_Get(kChildMarker, &flag)) GTEST_SKIP() << "runs only inside the resized-window test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  g_case = c;
  const std::vector<uint8_t> image = OneObjectGame(
      "room_app_surface_window_test",
      HandlerObject("obj_guiwindow", {{kEventStep, 0}, {kEventDraw, 64}, {kEventDraw, 75}}), Shape);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("room_app_surface_window_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const int code = testing_runner::RunRunner({"-game", file.string(), "-outputdebugstring"});
  std::filesystem::remove(file);
  const std::string expect = "window " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " gui 64x32 pixels rrbbk outside " + (c.x0 > 0 ? "k" : "-") + " mouse 48,8";
  if (g_seen != expect) std::fprintf(stderr, "%s: wanted \"%s\"\n", c.name, expect.c_str());
  std::_Exit(code == 0 && g_seen == expect ? 0 : kChildWrong);
}

TEST(GuiWindowXvfbChild, Twice) { RunChild(kCases[0]); }
TEST(GuiWindowXvfbChild, Half) { RunChild(kCases[1]); }
TEST(GuiWindowXvfbChild, Letterboxed) { RunChild(kCases[2]); }

}  // namespace room_app_surface_window_test
}  // namespace
