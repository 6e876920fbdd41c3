// The start-up splash in a runner started in a window on the offscreen llvmpipe device: the game
// folder's "splash.png" fills the back buffer with its aspect kept, black bars beside or above and
// below it, and the screen still shows the last splash frame when the game's first instance is
// created; an image that cannot be decoded shows nothing and the game starts all the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "core/Code_Args.h"
#include "datapack/TexturePacker.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "script/Script.h"

namespace {
namespace window_splash_test {

constexpr int32_t kGameEnds = -100;  // the room-change word that game_end sets

// The screen's pixel as "r,g,b".
std::string ScreenPixel(int32_t x, int32_t y) {
  uint8_t* p = GR_Screen_ReadPixels(x, y, 1, 1, nullptr);
  if (p == nullptr) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d,%d", p[0], p[1], p[2]);
  Code_Free(p);
  return text;
}

}  // namespace window_splash_test
}  // namespace

// Says what the screen shows at the game's start: the back buffer's size and five pixels along the
// middle row and column.
QVL_EVENT(obj_splash, Create, 0) {
  using window_splash_test::ScreenPixel;
  const int32_t w = g_Display.backBufferWidth, h = g_Display.backBufferHeight;
  std::fprintf(stderr, "screen %dx%d row %s %s %s column %s %s\n", w, h, ScreenPixel(w / 16, h / 2).c_str(),
               ScreenPixel(w / 2, h / 2).c_str(), ScreenPixel(w - 1 - w / 16, h / 2).c_str(),
               ScreenPixel(w / 2, h / 16).c_str(), ScreenPixel(w / 2, h - 1 - h / 16).c_str());
  g_RoomChange = window_splash_test::kGameEnds;
}

namespace {
namespace window_splash_test {

using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;

void Wide(datapack::GameDescription& game) {
  game.header.windowWidth = 128;
  game.header.windowHeight = 64;
}
void Tall(datapack::GameDescription& game) {
  game.header.windowWidth = 64;
  game.header.windowHeight = 128;
}

class SplashTest : public testing_runner::RunnerFolderTest {
 protected:
  SplashTest() : RunnerFolderTest("window_splash_test_") {}

  // The runner in a window of the offscreen driver, with the game and its splash in the folder.
  [[noreturn]] void Run(const std::string& game) {
    testing_runner::RunOffscreen({"runner", "-game", game, "-outputdebugstring"});
  }
};

using SplashDeathTest = SplashTest;

TEST_F(SplashDeathTest, TheSplashKeepsItsAspectBetweenBlackBars) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A square red image.
  std::vector<uint8_t> red;
  for (int i = 0; i < 16 * 16; ++i) red.insert(red.end(), {255, 0, 0, 255});
  Write("splash.png", datapack::EncodePngRGBA(16, 16, red));
  const struct {
    const char* name;
    void (*shape)(datapack::GameDescription&);
    const char* expect;
  } cases[] = {
      // 128 x 64: the image spans x 32 to 96, bars left and right.
      {"wide", Wide, "screen 128x64 row 0,0,0 255,0,0 0,0,0 column 255,0,0 255,0,0\n"},
      // 64 x 128: the image spans y 32 to 96, bars above and below.
      {"tall", Tall, "screen 64x128 row 255,0,0 255,0,0 255,0,0 column 0,0,0 0,0,0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string game = Write((std::string(c.name) + ".win").c_str(),
                                   OneObjectGame("window_splash_test", HandlerObject("obj_splash", {{kEventCreate, 0}}), c.shape));
    EXPECT_EXIT(Run(game), ::testing::ExitedWithCode(0), c.expect);
  }
}

TEST_F(SplashDeathTest, AnUndecodableSplashShowsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Write("splash.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  const std::string game = Write("wide.win", OneObjectGame("window_splash_test", HandlerObject("obj_splash", {{kEventCreate, 0}}), Wide));
  EXPECT_EXIT(Run(game), ::testing::ExitedWithCode(0), "screen 128x64 row 0,0,0 0,0,0 0,0,0 column 0,0,0 0,0,0\n");
}

}  // namespace window_splash_test
}  // namespace
