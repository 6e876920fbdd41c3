// A frame of the arena on the offscreen llvmpipe device, saved with screen_save and read back: the
// walls and the floor at known pixels, and sprite 5 (the title picture) drawn by the test's probe
// object matching its PNG. Runs when the process's first arena start is this test's (ctest runs
// each test in a process of its own).
#include "arena/arena_harness.h"
#include "datapack/TexturePacker.h"

// The probe draws the title picture over the room while the test asks for it (it is made last, so it
// draws after the walls of its layer).
bool g_arenaProbeDraws = false;
QVL_FUNCTION(draw_sprite);
QVL_EVENT(obj_arena_probe, Draw, 0) {
  QVL_FRAME;
  if (g_arenaProbeDraws) script::Call(self, other, fn_draw_sprite, 5, 0, 0, 0);
}

namespace {
namespace frame_gl_test {

using testing_arena::ArenaTest;
using testing_arena::Call;
using script::Builtin;
using script::Value;
namespace fs = std::filesystem;

QVL_VARIABLE(game_save_id);

class ArenaFrameTest : public ArenaTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_arena::StartArena(true));
    if (!testing_arena::Drawn()) GTEST_SKIP() << "the arena already runs on the null device in this process";
    ArenaTest::SetUp();
  }
  // The window after the next frame, as screen_save writes it.
  static datapack::PackImage Screen(const char* name) {
    testing_arena::ArenaTest::Frames(1);
    Call("screen_save", {name});
    datapack::PackImage image;
    std::string error;
    const std::string path = Builtin(GC_GetGlobalObject(), var_game_save_id).Get().Text() + std::string(name);
    EXPECT_TRUE(datapack::ReadPngFile(path, &image, &error)) << error;
    return image;
  }
  // The pixel of the window that shows room pixel (x, y): the 640 x 360 port fills the window.
  static uint32_t RoomPixel(const datapack::PackImage& screen, int32_t x, int32_t y) {
    const int32_t sx = (2 * x + 1) * screen.width / 1280, sy = (2 * y + 1) * screen.height / 720;
    const uint8_t* p = &screen.rgba[(size_t(sy) * size_t(screen.width) + size_t(sx)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

TEST_F(ArenaFrameTest, WallsFloorAndTheTitlePictureAtKnownPixels) {
  EnterRoom(2);
  Frames(15);  // the arena's fade-in from black is over
  const datapack::PackImage screen = Screen("arena_frame.png");
  ASSERT_GT(screen.width, 0);
  EXPECT_EQ(RoomPixel(screen, 8, 8), 0x808080u) << "a border wall's face";
  EXPECT_EQ(RoomPixel(screen, 600, 350), 0x808080u);
  EXPECT_EQ(RoomPixel(screen, 0, 100), 0xB0B0B0u) << "its lit left edge";
  EXPECT_EQ(RoomPixel(screen, 170, 110), 0x808080u) << "a pillar";
  EXPECT_EQ(RoomPixel(screen, 40, 40), 0x202020u) << "floor: the room's colour";
  EXPECT_EQ(RoomPixel(screen, 400, 300), 0x202020u);

  Call("instance_create_layer", {0, 0, arena::kLayerInstances, testing_arena::kObjProbe});
  g_arenaProbeDraws = true;
  const datapack::PackImage picture = Screen("arena_picture.png");
  g_arenaProbeDraws = false;
  datapack::PackImage png;
  std::string error;
  ASSERT_TRUE(datapack::ReadPngFile(std::string(QVL_SOURCE_DIR) + "/assets/arena/sprites/title_picture.png", &png, &error))
      << error;
  for (const auto& [x, y] : {std::pair{40, 40}, {120, 150}, {200, 160}, {320, 301}, {500, 200}, {600, 20}}) {
    const uint8_t* p = &png.rgba[(size_t(y) * size_t(png.width) + size_t(x)) * 4];
    EXPECT_EQ(RoomPixel(picture, x, y), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) << x << "," << y;
  }
}

// The HUD's item slots at arena start: sprite 15's frames at GUI (4, 318), (36, 318) and (68, 318)
// (the GUI is the room's size), the first in its own colours, the other two greyed by 0x808080.
TEST_F(ArenaFrameTest, TheHudShowsTheFirstSlotLitAndTheOthersGrey) {
  EnterRoom(2);
  Frames(15);
  const datapack::PackImage screen = Screen("arena_hud.png");
  ASSERT_GT(screen.width, 0);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    datapack::PackImage icon;
    std::string error;
    ASSERT_TRUE(datapack::ReadPngFile(
        std::string(QVL_SOURCE_DIR) + "/assets/arena/sprites/icon_" + std::to_string(k) + ".png", &icon, &error))
        << error;
    // The first opaque pixel of the icon's middle row.
    int32_t x = 0;
    const int32_t y = icon.height / 2;
    while (x < icon.width && icon.rgba[(size_t(y) * size_t(icon.width) + size_t(x)) * 4 + 3] != 255) ++x;
    ASSERT_LT(x, icon.width);
    const uint8_t* p = &icon.rgba[(size_t(y) * size_t(icon.width) + size_t(x)) * 4];
    const uint32_t shown = RoomPixel(screen, 4 + 32 * k + x, 318 + y);
    for (int c = 0; c < 3; ++c) {
      const int expected = k == 0 ? p[c] : p[c] * 128 / 255;
      EXPECT_NEAR(int(shown >> (16 - 8 * c) & 0xFF), expected, 2) << "channel " << c;
    }
  }
}

}  // namespace frame_gl_test
}  // namespace
