// A frame of the arena on the offscreen llvmpipe device, saved with screen_save and read back: the
// walls and the floor at known pixels, sprite 5 (the title picture) drawn by the test's probe
// object matching its PNG, and the HUD's slots and texts. Runs when the process's first arena start is this test's (ctest runs
// each test in a process of its own).
#include "arena/arena_screen.h"
#include "input/IO_Main.h"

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

using testing_arena::ArenaScreenTest;
using testing_arena::Call;
using script::Builtin;
using script::Value;
namespace fs = std::filesystem;

QVL_VARIABLE(alarm);
QVL_VARIABLE(lives);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

class ArenaFrameTest : public ArenaScreenTest {
 protected:
  // The pixel of the window that shows room pixel (x, y): the 640 x 360 port fills the window.
  static uint32_t RoomPixel(const datapack::PackImage& screen, int32_t x, int32_t y) {
    return testing_arena::Rgb(screen, (2 * x + 1) * screen.width / 1280, (2 * y + 1) * screen.height / 720);
  }
  // Slot k (0 to 2) of the HUD's item slots on the screen: the first opaque pixel of its icon's middle
  // row, in the icon's own colours when lit, else greyed by 0x808080.
  static void ExpectSlot(const datapack::PackImage& screen, int k, bool lit) {
    SCOPED_TRACE(k);
    datapack::PackImage icon;
    std::string error;
    ASSERT_TRUE(datapack::ReadPngFile(
        std::string(QVL_SOURCE_DIR) + "/assets/arena/sprites/icon_" + std::to_string(k) + ".png", &icon, &error))
        << error;
    int32_t x = 0;
    const int32_t y = icon.height / 2;
    while (x < icon.width && testing_arena::PixelAt(icon, x, y)[3] != 255) ++x;
    ASSERT_LT(x, icon.width);
    const uint8_t* p = testing_arena::PixelAt(icon, x, y);
    const uint32_t shown = RoomPixel(screen, 4 + 32 * k + x, 318 + y);
    for (int c = 0; c < 3; ++c) {
      const int expected = lit ? p[c] : p[c] * 128 / 255;
      EXPECT_NEAR(int(shown >> (16 - 8 * c) & 0xFF), expected, 2) << "channel " << c;
    }
  }
  // The room pixels in [x0, x1) x [y0, y1) that pass the test, outside the 32 x 32 box around
  // (skipX, skipY): how many, and their bounds.
  struct Ink {
    int count = 0, left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  };
  template <class Test>
  static Ink Scan(const datapack::PackImage& screen, int x0, int y0, int x1, int y1, Test test, double skipX = -100,
                  double skipY = -100) {
    Ink ink;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        if (std::abs(x - skipX) < 16 && std::abs(y - skipY) < 16) continue;
        if (!test(RoomPixel(screen, x, y))) continue;
        ++ink.count;
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
      }
    return ink;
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
  for (const auto& [x, y] : {std::pair{40, 40}, {120, 150}, {200, 160}, {320, 301}, {500, 200}, {600, 20}})
    EXPECT_EQ(RoomPixel(picture, x, y), testing_arena::Rgb(png, x, y)) << x << "," << y;
}

// The HUD's item slots at arena start: sprite 15's frames at GUI (4, 318), (36, 318) and (68, 318)
// (the GUI is the room's size), the first in its own colours, the other two greyed by 0x808080;
// '3' lights the third in the frame it is pressed.
TEST_F(ArenaFrameTest, TheHudShowsTheFirstSlotLitAndTheOthersGrey) {
  EnterRoom(2);
  Frames(15);
  const datapack::PackImage screen = Screen("arena_hud.png");
  ASSERT_GT(screen.width, 0);
  for (int k = 0; k < 3; ++k) ExpectSlot(screen, k, k == 0);

  IO_OnKeyDown(51, false);  // '3'
  const datapack::PackImage third = Screen("arena_hud_third.png");
  IO_OnKeyUp(51);
  for (int k = 0; k < 3; ++k) ExpectSlot(third, k, k == 2);
  IO_OnKeyDown(49, false);  // '1' again
  Frames(1);
  IO_OnKeyUp(49);
}

// The HUD's texts at arena start, drawn by the text library: "$100" in green at (0, 290), the
// counter "WAVE 1" centred at the top, and the pending wave's banner, its left end at
// lerp(-w, room_width, 1 - alarm / 120) for w the text's width in font 2, centred on the middle of the
// room's height; no banner while the wave runs, no counter without lives.
TEST_F(ArenaFrameTest, TheHudTextsMoneyBannerAndCounter) {
  EnterRoom(2);
  Frames(15);
  CInstance* game = Find(arena::kObjGame);
  CInstance* player = Find(arena::kObjPlayer);
  ASSERT_NE(game, nullptr);
  ASSERT_NE(player, nullptr);
  const double px = Builtin(player, var_x).Get().Real(), py = Builtin(player, var_y).Get().Real();
  // The banner's width as the HUD measures it.
  Call("draw_set_font", {arena::kFntNewWave});
  const double w = Call("string_width", {"WAVE 1"}).Real();
  Call("draw_set_font", {-1});
  ASSERT_GT(w, 40);

  const auto green = [](uint32_t c) { return (c >> 8 & 0xFF) >= 0x60 && (c >> 16) < 0x30 && (c & 0xFF) < 0x30; };
  const auto white = [](uint32_t c) { return (c >> 16) > 0xD0 && (c >> 8 & 0xFF) > 0xD0 && (c & 0xFF) > 0xD0; };

  const datapack::PackImage start = Screen("arena_hud_texts.png");
  ASSERT_GT(start.width, 0);
  const double alarm = Builtin(game, var_alarm)[0].Get().Real();  // as the frame's Draw GUI read it
  ASSERT_GT(alarm, 90);
  const Ink money = Scan(start, 0, 280, 120, 318, green);
  EXPECT_GT(money.count, 30) << "$100 in green";
  EXPECT_LE(money.left, 3);
  EXPECT_GE(money.top, 290);
  EXPECT_LT(money.right, 60);
  const Ink counter = Scan(start, 200, 0, 440, 20, white);
  EXPECT_GT(counter.count, 20) << "the counter";
  EXPECT_NEAR((counter.left + counter.right) / 2.0, 320, 3) << counter.left << ".." << counter.right;
  const auto banner = [&](const datapack::PackImage& screen) {
    return Scan(screen, 0, 120, 640, 240, [&](uint32_t c) { return white(c); }, px, py);
  };
  // The banner's left end is at bx (its right end is not checked: the text library measures the
  // game data's space glyph by its image width, which is 0).
  const auto bx = [&](double a) { return -w + (640 + w) * (1 - a / 120); };
  const Ink entering = banner(start);
  EXPECT_GT(entering.count, 30) << "the banner";
  EXPECT_LT(bx(alarm), 0) << "entering from the left";
  EXPECT_EQ(entering.left, 0) << "cut by the window's left edge";
  EXPECT_LT(entering.right, bx(alarm) + w) << "alarm " << alarm << ", width " << w;
  EXPECT_NEAR((entering.top + entering.bottom) / 2.0, 180, 6) << entering.top << ".." << entering.bottom;

  for (const double a : {60.0, 30.0}) {
    SCOPED_TRACE(a);
    Builtin(game, var_alarm)[0] = a + 1;
    const Ink shown = banner(Screen("arena_hud_banner.png"));
    EXPECT_EQ(Builtin(game, var_alarm)[0].Get().Real(), a);
    EXPECT_NEAR(shown.left, bx(a), 3);
    EXPECT_GT(shown.right, shown.left + w / 2);
    EXPECT_NEAR((shown.top + shown.bottom) / 2.0, 180, 6) << shown.top << ".." << shown.bottom;
  }

  Builtin(game, var_alarm)[0] = -1;
  const datapack::PackImage running = Screen("arena_hud_running.png");
  EXPECT_EQ(banner(running).count, 0) << "no banner while the wave runs";
  EXPECT_GT(Scan(running, 200, 0, 440, 20, white).count, 20) << "the counter stays";
  EXPECT_GT(Scan(running, 0, 280, 120, 318, green).count, 30) << "the money stays";

  // After the last life the counter is gone.
  const double lives = Builtin(GC_GetGlobalObject(), var_lives).Get().Real();
  Builtin(GC_GetGlobalObject(), var_lives) = 0;
  const datapack::PackImage over = Screen("arena_hud_over.png");
  Builtin(GC_GetGlobalObject(), var_lives) = lives;
  EXPECT_EQ(Scan(over, 200, 0, 440, 20, white).count, 0) << "no counter without lives";
  EXPECT_GT(Scan(over, 0, 280, 120, 318, green).count, 30) << "the money stays";
  Builtin(game, var_alarm)[0] = 120;
}

}  // namespace frame_gl_test
}  // namespace
