// The arena's window read back: pixels of a saved PNG, and the fixture of the tests that draw the
// arena on the offscreen OpenGL device and save its window with screen_save.
#pragma once
#include <string>

#include "arena/arena_harness.h"
#include "datapack/TexturePacker.h"

namespace testing_arena {

// The RGBA bytes of pixel (x, y) of an image.
inline const uint8_t* PixelAt(const datapack::PackImage& image, int32_t x, int32_t y) {
  return &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
}

// Pixel (x, y) of an image as 0xRRGGBB.
inline uint32_t Rgb(const datapack::PackImage& image, int32_t x, int32_t y) {
  const uint8_t* p = PixelAt(image, x, y);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The save area's folder, where screen_save writes.
inline script::Variable var_game_save_id("game_save_id");

// Whether the pixel is near white (text); walls and floor are darker.
inline bool NearWhite(const uint8_t* p) { return p[0] > 0xC0 && p[1] > 0xC0 && p[2] > 0xC0; }

// The test variant started on the offscreen OpenGL device; a test skips when the process's first
// arena start was on the null device.
class ArenaScreenTest : public ArenaTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartArena(true));
    if (!Drawn()) GTEST_SKIP() << "the arena already runs on the null device in this process";
    ArenaTest::SetUp();
  }
  // The window after the next frame, as screen_save writes it into the save area.
  static datapack::PackImage Screen(const char* name) {
    Frames(1);
    Call("screen_save", {name});
    datapack::PackImage image;
    std::string error;
    const std::string path = script::Builtin(GC_GetGlobalObject(), var_game_save_id).Get().Text() + std::string(name);
    EXPECT_TRUE(datapack::ReadPngFile(path, &image, &error)) << error;
    return image;
  }
};

}  // namespace testing_arena
