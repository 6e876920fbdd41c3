// Text drawn on llvmpipe (SDL's offscreen driver) into a surface and read back: glyphs of a
// FreeType font rendered into its cache texture on first use and of the built-in font land
// upright where the text was placed, white on black.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/Code_Args.h"
#include "draw/Draw_Primitives.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "surface_pixels_fixture.h"

namespace {
namespace text_pixels_test {

namespace fs = std::filesystem;
constexpr uint32_t kBlack = 0xFF000000u;

class TextPixelsGl : public testing_draw::SurfacePixelsTest {
 protected:
  void SetUp() override {
    OffscreenWorldTest::SetUp();
    if (IsSkipped()) return;
    StartDrawing();
    home_ = fs::temp_directory_path() / ("text_pixels_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(home_ / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", home_ / "fonts" / "DejaVuSans.ttf");
    const char* saved = std::getenv("XDG_DATA_HOME");
    hadHome_ = saved != nullptr;
    savedHome_ = hadHome_ ? saved : "";
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    Font_InitFreeType();
    PushSurface();
  }
  void TearDown() override {
    PopSurface();
    GR_Text_Shutdown();
    Font_Reset();
    if (!home_.empty()) {
      if (hadHome_) setenv("XDG_DATA_HOME", savedHome_.c_str(), 1);
      else unsetenv("XDG_DATA_HOME");
      fs::remove_all(home_);
    }
    EndDrawing();
  }
  // Bright pixels (red above 128) in rows [y0, y1) and columns [x0, x1).
  static int Lit(const std::vector<uint32_t>& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (p[size_t(y * kSide + x)] & 0xFF) > 128;
    return n;
  }
  fs::path home_;
  std::string savedHome_;
  bool hadHome_ = false;
};

TEST_F(TextPixelsGl, AFreeTypeGlyphLandsUpright) {
  const int32_t font = Font_Add("DejaVuSans", 16, false, false, 32, 127);
  ASSERT_GE(font, 0);
  GR_Text_SetFont(font);
  Draw_SetColour(0xFFFFFF);
  Draw_Clear(kBlack);
  // "L" from the top-left corner (8, 4): its stem on the left, its foot at the bottom.
  GR_Text_Draw(8, 4, "L", -1, -1);
  const std::vector<uint32_t> p = Pixels();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  const int stem = Lit(p, 8, 8, 13, 20), right = Lit(p, 14, 8, 22, 20);
  const int foot = Lit(p, 8, 20, 22, 23), top = Lit(p, 14, 6, 22, 10);
  EXPECT_GT(stem, 10) << "the stem";
  EXPECT_EQ(right, 0) << "nothing right of the stem above the foot";
  EXPECT_GT(foot, 10) << "the foot";
  EXPECT_EQ(top, 0);
  EXPECT_EQ(Lit(p, 0, 0, kSide, 3), 0) << "nothing above the line";
  EXPECT_EQ(Lit(p, 0, 0, 7, kSide), 0) << "nothing left of the pen";
}

TEST_F(TextPixelsGl, TheBuiltinFontDraws) {
  GR_Text_SetFont(-1);
  Draw_SetColour(0xFFFFFF);
  Draw_Clear(kBlack);
  GR_Text_Draw(2, 2, "II", -1, -1);
  const std::vector<uint32_t> p = Pixels();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  // Two bars 9 pixels apart inside the first line (about 13 pixels tall).
  EXPECT_GT(Lit(p, 2, 2, 11, 16), 8);
  EXPECT_GT(Lit(p, 11, 2, 20, 16), 8);
  EXPECT_EQ(Lit(p, 20, 0, kSide, kSide), 0);
  EXPECT_EQ(Lit(p, 0, 18, kSide, kSide), 0);
}

}  // namespace text_pixels_test
}  // namespace
