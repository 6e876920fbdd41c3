// Shared set-up of the tests that draw on llvmpipe (SDL's offscreen driver) into a small surface
// and read its pixels back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/Code_Args.h"
#include "draw/Draw_Primitives.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"

namespace testing_draw {

class SurfacePixelsTest : public gfx_test::OffscreenWorldTest {
 protected:
  static constexpr int32_t kSide = 32;

  // The state the drawing code has once the device started: shaders, the white texture shapes
  // draw with, the draw state.
  static void StartDrawing() {
    VertexBuilder_CreateDefaultShaders();
    GR_CreateWhiteTexture();
    Draw_InitState();
  }
  // A kSide x kSide surface, made the draw target.
  void PushSurface() {
    surface_ = GR_Surface_Create(kSide, kSide, -1, kSurfaceRGBA8);
    ASSERT_GE(surface_, 0);
    ASSERT_TRUE(GR_Surface_PushTarget(0, surface_));
  }
  void PopSurface() {
    if (surface_ >= 0) {
      GR_Surface_PopTarget();
      GR_Surface_Free(surface_, true);
    }
  }
  // Frees the textures, puts the drawing neighbours back and ends the offscreen world.
  void EndDrawing() {
    GR_Texture_FreeAll();
    GR_FreeDefaultTextures();
    g_TextureDrawNeighbours = TextureDrawNeighbours_Defaults();
    g_RenderNeighbours = GR_RenderNeighbours_Defaults();
    OffscreenWorldTest::TearDown();
  }
  // The surface's pixels, rows top first.
  std::vector<uint32_t> Pixels() {
    VertexBuilder_Flush();
    auto* p = reinterpret_cast<uint32_t*>(
        GR_Texture_ReadPixels(GR_Texture_GetObject(GR_Surface_GetTexture(surface_)), 0, 0, kSide, kSide));
    EXPECT_NE(p, nullptr);
    std::vector<uint32_t> out(p, p + (p != nullptr ? kSide * kSide : 0));
    Code_Free(p);
    return out;
  }
  int32_t surface_ = -1;
};

}  // namespace testing_draw
