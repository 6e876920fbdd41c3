// Outline rectangles in a packed game the runner draws (on llvmpipe): every outline lights exactly the
// border pixels of the rectangle the same call fills, read back pixel by pixel from a surface: plain,
// with corner colours, with its corners given the other way round, as a health bar's border, and a
// border along a surface's or the application surface's edges, which stays wholly visible.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/runner_games.h"
#include "core/Code_Args.h"
#include "core/Variable_BuiltIn.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Event_Class.h"
#include "script/Script.h"

namespace {
namespace draw_outline_game_test {

using script::Value;
using testing_runner::CallBuiltin;
using testing_runner::Note;

constexpr int32_t kSide = 40;     // the test surface
constexpr int32_t kRoomW = 64, kRoomH = 48;  // the room, the window and the application surface
constexpr double kWhite = 0xFFFFFF, kBlack = 0;

using Pixels = std::set<std::pair<int32_t, int32_t>>;

// The lit (not black) pixels of a w x h surface, read back whole.
Pixels Lit(const Value& surface, int32_t w, int32_t h) {
  VertexBuilder_Flush();
  uint8_t* p = GR_Texture_ReadPixels(GR_Texture_GetObject(GR_Surface_GetTexture(int32_t(RValue_ToReal(surface.Raw())))),
                                     0, 0, w, h);
  Pixels lit;
  if (p == nullptr) return lit;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* rgba = p + 4 * (y * w + x);
      if ((rgba[0] | rgba[1] | rgba[2]) != 0) lit.insert({x, y});
    }
  Code_Free(p);
  return lit;
}

// The pixels of a filled area that touch a pixel outside it (the surface's edge counts as outside).
Pixels Border(const Pixels& fill) {
  Pixels border;
  for (const auto& [x, y] : fill)
    if (!fill.count({x - 1, y}) || !fill.count({x + 1, y}) || !fill.count({x, y - 1}) || !fill.count({x, y + 1}))
      border.insert({x, y});
  return border;
}

std::string Text(const Pixels& pixels) {
  std::string text;
  for (const auto& [x, y] : pixels) text += std::to_string(x) + "," + std::to_string(y) + " ";
  return text;
}

// The shape drawn in white on black, outlined or filled. A health bar's border is black over its
// white back: what it covers is the back's pixels it leaves dark.
struct Shape {
  const char* name;
  std::function<void(TdObjectBase*, bool outline)> draw;
  bool darkOutline = false;
};

void Rect(TdObjectBase* self, double x1, double y1, double x2, double y2, bool outline) {
  CallBuiltin(self, "draw_rectangle", {x1, y1, x2, y2, outline});
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"draw_rectangle", [](TdObjectBase* s, bool o) { Rect(s, 5, 5, 20, 30, o); }},
      {"draw_rectangle with its corners the other way round", [](TdObjectBase* s, bool o) { Rect(s, 20, 30, 5, 5, o); }},
      {"draw_rectangle between pixel centres", [](TdObjectBase* s, bool o) { Rect(s, 3.5, 4.25, 17.5, 9.75, o); }},
      {"draw_rectangle one pixel wide", [](TdObjectBase* s, bool o) { Rect(s, 7, 2, 7, 12, o); }},
      {"draw_rectangle along the surface's edges", [](TdObjectBase* s, bool o) { Rect(s, 0, 0, kSide - 1, kSide - 1, o); }},
      {"draw_rectangle_colour",
       [](TdObjectBase* s, bool o) {
         CallBuiltin(s, "draw_rectangle_colour", {2, 3, 33, 21, kWhite, kWhite, kWhite, kWhite, o});
       }},
      {"draw_healthbar's border",
       [](TdObjectBase* s, bool o) {
         CallBuiltin(s, "draw_healthbar", {4, 6, 30, 16, 0, kWhite, kWhite, kWhite, 0, true, o});
       },
       true},
  };
  return shapes;
}

// Draw: each shape filled and outlined on a black surface of its own, their pixels compared; then a
// border along the application surface's edges, read at the next step.
QVL_EVENT(obj_outline, Draw, 0) {
  QVL_FRAME;
  static bool drawn = false;
  CallBuiltin(self, "draw_set_colour", {kWhite});
  CallBuiltin(self, "draw_rectangle", {0, 0, kRoomW - 1, kRoomH - 1, true});
  if (drawn) return;
  drawn = true;
  const Value surface = CallBuiltin(self, "surface_create", {kSide, kSide});
  for (const Shape& shape : Shapes()) {
    Pixels seen[2];
    for (const bool outline : {false, true}) {
      CallBuiltin(self, "surface_set_target", {surface});
      CallBuiltin(self, "draw_clear_alpha", {kBlack, 1});
      shape.draw(self, outline);
      CallBuiltin(self, "surface_reset_target", {});
      seen[outline] = Lit(surface, kSide, kSide);
    }
    Note(std::string(shape.name) + " filled", seen[0].empty() ? "nothing" : "something");
    Pixels covered = seen[1];
    if (shape.darkOutline) {
      covered.clear();
      for (const auto& p : seen[0])
        if (!seen[1].count(p)) covered.insert(p);
    }
    const Pixels expected = Border(seen[0]);
    Note(shape.name, covered == expected ? "its filled rectangle's border"
                                         : "covers " + Text(covered) + "where the border is " + Text(expected));
  }
  CallBuiltin(self, "surface_free", {surface});
}

// Step 3: the border the last Draw event drew along the application surface's edges; the game ends.
QVL_EVENT(obj_outline, Step, 0) {
  QVL_FRAME;
  static int steps = 0;
  if (++steps < 3) return;
  const Value app = script::Builtin(self, NameIdRecord{"application_surface", BuiltinVar_Find("application_surface")}).Get();
  Pixels whole;
  for (int32_t y = 0; y < kRoomH; ++y)
    for (int32_t x = 0; x < kRoomW; ++x) whole.insert({x, y});
  const Pixels lit = Lit(app, kRoomW, kRoomH), expected = Border(whole);
  Note("a border along the application surface's edges",
       lit == expected ? "wholly visible" : "covers " + Text(lit) + "where the border is " + Text(expected));
  CallBuiltin(self, "game_end", {});
}

void Adjust(datapack::GameDescription& game) {
  game.header.windowWidth = kRoomW;
  game.header.windowHeight = kRoomH;
  (*game.rooms)[0]->width = kRoomW;
  (*game.rooms)[0]->height = kRoomH;
  (*game.rooms)[0]->colour = 0;  // cleared black
}

class DrawOutlineGameTest : public testing_runner::RunnerFolderTest {
 protected:
  DrawOutlineGameTest() : RunnerFolderTest("draw_outline_game_") {}
};
using DrawOutlineGameDeathTest = DrawOutlineGameTest;

TEST_F(DrawOutlineGameDeathTest, AnOutlineCoversTheBorderOfItsFilledRectangle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "outline.win", testing_runner::OneObjectGame(
                         "draw_outline", testing_runner::HandlerObject("obj_outline", {{kEventDraw, 0}, {kEventStep, 0}}),
                         Adjust));
  const std::map<std::string, std::string> seen =
      testing_runner::RunOffscreenSeen({"-game", game, "-outputdebugstring"}, (dir_ / "seen.txt").string());
  std::vector<testing_runner::SeenRow> rows;
  std::vector<std::string> keys;
  keys.reserve(2 * Shapes().size());
  for (const Shape& shape : Shapes()) {
    keys.push_back(std::string(shape.name) + " filled");
    rows.push_back({shape.name, keys.back().c_str(), "something"});
    rows.push_back({shape.name, shape.name, "its filled rectangle's border"});
  }
  rows.push_back({"the application surface", "a border along the application surface's edges", "wholly visible"});
  testing_runner::ExpectSeen(seen, rows);
}

}  // namespace draw_outline_game_test
}  // namespace
