// surface_resize of the application surface in a packed game the runner draws (on llvmpipe): asked in
// a Create event of the first room, before the first frame makes the surface, the size holds from the
// first frame on, and the room is drawn into it scaled to that size; asked in a Step event, the
// frame's drawing applies it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "app/runner_games.h"
#include "core/Code_Args.h"
#include "core/Variable_BuiltIn.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Event_Class.h"
#include "script/Script.h"

namespace {
namespace room_app_surface_resize_test {

using script::Value;
using testing_runner::CallBuiltin;
using testing_runner::Note;
using testing_runner::NoteNumber;

constexpr double kRed = 0x0000FF;  // 0xBBGGRR
int g_steps = 0;

Value ApplicationSurface(TdObjectBase* self) {
  return script::Builtin(self, NameIdRecord{"application_surface", BuiltinVar_Find("application_surface")}).Get();
}

// The application surface's pixel as a letter: r red, k black, ? anything else.
char Letter(int32_t x, int32_t y) {
  VertexBuilder_Flush();
  uint8_t* p = GR_Texture_ReadPixels(GR_Texture_GetObject(GR_Surface_GetTexture(g_ApplicationSurface)), x, y, 1, 1);
  if (p == nullptr) return '-';
  const char c = p[0] > 200 && p[1] < 50 && p[2] < 50 ? 'r' : (p[0] | p[1] | p[2]) == 0 ? 'k' : '?';
  Code_Free(p);
  return c;
}

QVL_EVENT(obj_asr, Create, 0) {
  QVL_FRAME;
  Note("resize in Create", NoteNumber(RValue_ToReal(CallBuiltin(self, "surface_resize", {ApplicationSurface(self), 320, 240}).Raw())));
}

// The room's top-left quarter in red: a quarter of whatever surface the room is drawn into.
QVL_EVENT(obj_asr, Draw, 0) {
  QVL_FRAME;
  CallBuiltin(self, "draw_set_colour", {kRed});
  CallBuiltin(self, "draw_rectangle", {0, 0, 319, 239, false});
}

// Each step: the surface's size, and at step 2 what the first frame drew into it; at step 3 a resize
// to 160 x 120, which the next frame applies.
QVL_EVENT(obj_asr, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  const Surface* s = GR_Surface_Get(g_ApplicationSurface);
  const std::string step = "step " + std::to_string(g_steps);
  Note(step + " size", s == nullptr ? "none"
                                    : std::to_string(s->width) + "x" + std::to_string(s->height) + ", surface_get_width " +
                                          NoteNumber(RValue_ToReal(CallBuiltin(self, "surface_get_width", {ApplicationSurface(self)}).Raw())));
  if (s != nullptr && g_steps == 2) Note(step + " drawn", {Letter(100, 50), Letter(200, 50), Letter(60, 130), Letter(150, 110)});
  if (g_steps == 3) CallBuiltin(self, "surface_resize", {ApplicationSurface(self), 160, 120});
  if (g_steps == 5) CallBuiltin(self, "game_end", {});
}

void Adjust(datapack::GameDescription& game) {
  game.header.windowWidth = 640;
  game.header.windowHeight = 480;
  (*game.rooms)[0]->colour = 0;  // cleared black
}

class RoomAppSurfaceResizeTest : public testing_runner::RunnerFolderTest {
 protected:
  RoomAppSurfaceResizeTest() : RunnerFolderTest("room_app_surface_resize_") {}
};
using RoomAppSurfaceResizeDeathTest = RoomAppSurfaceResizeTest;

TEST_F(RoomAppSurfaceResizeDeathTest, AResizeBeforeTheFirstFrameHoldsFromTheFirstFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "asr.win", testing_runner::OneObjectGame(
                     "app_surface_resize",
                     testing_runner::HandlerObject("obj_asr", {{kEventCreate, 0}, {kEventDraw, 0}, {kEventStep, 0}}), Adjust));
  const std::map<std::string, std::string> seen =
      testing_runner::RunOffscreenSeen({"-game", game, "-outputdebugstring"}, (dir_ / "seen.txt").string());
  const testing_runner::SeenRow rows[] = {
      {"surface_resize answers 1", "resize in Create", "1"},
      {"the first frame makes the surface at the size asked", "step 2 size", "320x240, surface_get_width 320"},
      // The room's 640 x 480 drawn into 320 x 240: its red quarter covers 160 x 120 of the surface
      // (at 640 x 480 it would cover all four points).
      {"the room is drawn scaled into it", "step 2 drawn", "rkkr"},
      {"and stays so", "step 3 size", "320x240, surface_get_width 320"},
      {"a resize in a Step event holds from the next frame", "step 4 size", "160x120, surface_get_width 160"},
  };
  testing_runner::ExpectSeen(seen, rows);
}

}  // namespace room_app_surface_resize_test
}  // namespace
