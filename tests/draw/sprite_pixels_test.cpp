// Sprites drawn on llvmpipe (SDL's offscreen driver) into a surface and read back: a run-time
// sprite's frame, scaled and turned about its origin, lands where the Parts place it, the right
// way round, and shapes and clears reach the same target.
#include <gtest/gtest.h>

#include <memory>

#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "surface_pixels_fixture.h"

namespace {
namespace sprite_pixels_test {

// Pixels as read back: 0xAABBGGRR.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u, kBlue = 0xFFFF0000u;

class SpritePixelsGl : public testing_draw::SurfacePixelsTest {
 protected:
  void SetUp() override {
    OffscreenWorldTest::SetUp();
    if (IsSkipped()) return;
    StartDrawing();
    Sprite_Init();
    PushSurface();
  }
  void TearDown() override {
    PopSurface();
    Sprite_Init();
    EndDrawing();
  }
};

TEST_F(SpritePixelsGl, ARotatedScaledSpriteLandsAroundItsOrigin) {
  // An 8 x 4 frame, red on its left half and green on its right, origin (4, 2).
  const int32_t index = Sprite_CreateNew();
  CSprite* s = Sprite_Data(index);
  auto* bitmap = new CBitmap32(8, 4, 0);
  int32_t bytes = 0;
  uint32_t* px = bitmap->GetData(&bytes);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) px[y * 8 + x] = x < 4 ? kRed : kGreen;  // the source's byte order: R, G, B, A
  s->bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*), __FILE__, __LINE__, true));
  s->bitmaps[0] = bitmap;
  s->bitmapCount = s->frameCount = 1;
  s->width = 8;
  s->height = 4;
  s->xOrigin = 4;
  s->yOrigin = 2;
  s->ComputeCullRadius();
  Sprite_InitTextures();

  Draw_Clear(kBlack);
  // Scaled to 16 x 12 and turned a quarter counter-clockwise about (16, 16): the frame covers
  // x 10..22 and y 8..24, its left (red) half below the origin and its right (green) half above.
  s->DrawExt(0, 16, 16, 2, 3, 90, 0xFFFFFF, 1);
  const std::vector<uint32_t> p = Pixels();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  auto at = [&](int32_t x, int32_t y) { return p[size_t(y * kSide + x)]; };
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {{11, 9, kGreen},  {21, 9, kGreen},  {16, 12, kGreen}, {11, 22, kRed},  {21, 23, kRed},
                {16, 20, kRed},   {9, 16, kBlack},  {22, 16, kBlack}, {16, 7, kBlack}, {16, 24, kBlack},
                {2, 2, kBlack},   {30, 30, kBlack}};
  for (const Probe& q : probes) EXPECT_EQ(at(q.x, q.y), q.colour) << q.x << "," << q.y;

  // Shapes share the target: a filled rectangle from (2, 2) to (5, 5) covers pixels 2..5.
  Draw_Clear(kBlack);
  Draw_SetColour(0xFF0000);
  Draw_Rectangle(2, 2, 5, 5, false);
  const std::vector<uint32_t> r = Pixels();
  EXPECT_EQ(r[size_t(2 * kSide + 2)], kBlue);
  EXPECT_EQ(r[size_t(5 * kSide + 5)], kBlue);
  EXPECT_EQ(r[size_t(6 * kSide + 6)], kBlack);
  EXPECT_EQ(r[size_t(1 * kSide + 2)], kBlack);
}

}  // namespace sprite_pixels_test
}  // namespace
