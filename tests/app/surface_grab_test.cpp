// Sprites grabbed from a surface by a packed game run as a user runs it: a region reaching past the
// surface keeps its cleared margin, but no side is more than twice the surface's (a region of a
// billion pixels a side clears no more beside the surface than the surface holds), and the sprite
// is made whatever the region.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "script/Script.h"

namespace {
namespace surface_grab_test {

using script::Value;
using testing_runner::CallBuiltin;
using testing_runner::Note;
using testing_runner::NoteNumber;

constexpr int32_t kSurfaceWidth = 64, kSurfaceHeight = 32;
constexpr double kNoSurface = 1000;

// The grabs, by the region asked for.
struct Grab {
  const char* key;
  double surfaceOrNone;  // kNoSurface: a surface that does not exist
  double x, y, w, h;
};
const Grab kGrabs[] = {
    {"0, 0, 1e9 x 1e9", 0, 0, 0, 1e9, 1e9},
    {"-10, 0, 1e9 x 5", 0, -10, 0, 1e9, 5},
    {"-2, 0, 10 x 10", 0, -2, 0, 10, 10},
    {"10, 10, 20 x 10", 0, 10, 10, 20, 10},
    {"no surface", kNoSurface, 0, 0, 8, 8},
};

// The sprite's existence, size and frame count.
std::string Shape(TdObjectBase* self, const Value& sprite) {
  return NoteNumber(CallBuiltin(self, "sprite_exists", {sprite}).Real()) + " " +
         NoteNumber(CallBuiltin(self, "sprite_get_width", {sprite}).Real()) + "x" +
         NoteNumber(CallBuiltin(self, "sprite_get_height", {sprite}).Real()) + " frames " +
         NoteNumber(CallBuiltin(self, "sprite_get_number", {sprite}).Real());
}

}  // namespace surface_grab_test
}  // namespace

QVL_EVENT(obj_grab, Step, 0) {
  using namespace surface_grab_test;
  const Value surface = CallBuiltin(self, "surface_create", {kSurfaceWidth, kSurfaceHeight});
  CallBuiltin(self, "surface_set_target", {surface});
  CallBuiltin(self, "draw_clear", {0x0000FF});
  CallBuiltin(self, "surface_reset_target", {});
  Value first;
  bool kept = false;
  for (const Grab& g : kGrabs) {
    const Value from = g.surfaceOrNone == kNoSurface ? Value(kNoSurface) : surface;
    const Value sprite =
        CallBuiltin(self, "sprite_create_from_surface", {from, g.x, g.y, g.w, g.h, false, false, 0, 0});
    if (!kept) first = sprite;
    kept = true;
    Note(g.key, Shape(self, sprite));
  }
  // A frame added from a region as large keeps the sprite's size.
  CallBuiltin(self, "sprite_add_from_surface", {first, surface, 0, 0, 1e9, 1e9, false, false});
  Note("added", Shape(self, first));
  CallBuiltin(self, "surface_free", {surface});
  CallBuiltin(self, "game_end", {});
}

namespace {
namespace surface_grab_test {

class SurfaceGrabTest : public testing_runner::RunnerFolderTest {
 protected:
  SurfaceGrabTest() : RunnerFolderTest("surface_grab_test_") {}
};
using SurfaceGrabDeathTest = SurfaceGrabTest;

TEST_F(SurfaceGrabDeathTest, GrabsBeyondTwiceTheSurfaceAreCutAndTheSpriteIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "grab.win", testing_runner::OneObjectGame("surface_grab", testing_runner::HandlerObject("obj_grab", {{kEventStep, 0}})));
  const std::map<std::string, std::string> seen =
      testing_runner::RunOffscreenSeen({"-game", game}, (dir_ / "seen.txt").string());
  const testing_runner::SeenRow rows[] = {
      {"a billion pixels a side: twice the surface's size", "0, 0, 1e9 x 1e9", "1 128x64 frames 1"},
      {"only the side beyond twice the surface's is cut", "-10, 0, 1e9 x 5", "1 128x5 frames 1"},
      {"a region reaching past the surface keeps its size and its cleared margin", "-2, 0, 10 x 10",
       "1 10x10 frames 1"},
      {"a region inside the surface", "10, 10, 20 x 10", "1 20x10 frames 1"},
      {"no surface: an empty sprite all the same", "no surface", "1 1x1 frames 0"},
      {"sprite_add_from_surface with the same region adds a frame", "added", "1 128x64 frames 2"},
  };
  testing_runner::ExpectSeen(seen, rows);
}

}  // namespace surface_grab_test
}  // namespace
