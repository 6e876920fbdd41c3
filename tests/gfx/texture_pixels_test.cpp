// Pixel transfer: the CPU copy with edge extension, and writes and clipped read-backs of device
// textures on llvmpipe (SDL's offscreen driver).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/Code_Args.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

using namespace plat;

namespace {

std::vector<uint32_t> Numbered(int32_t w, int32_t h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.size(); ++i) p[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
  return p;
}

TEST(TexturePixels, CopySurfaceRepeatsTheLastColumnAndRowAndRejectsBadInput) {
  gfx_test::RenderStateWorld world;
  GRTexture* t = Graphics::CreateTexture(4, 4, 0, 0, kSurfaceRGBA8);
  const std::vector<uint32_t> src = Numbered(3, 3);
  ASSERT_TRUE(Graphics::CopySurface(t, 3, 3, src.data(), src.size() * 4, kSurfaceRGBA8));
  const auto* px = reinterpret_cast<const uint32_t*>(t->pixels);
  EXPECT_EQ(px[3], src[2]);            // row 0, column 3 = column 2
  EXPECT_EQ(px[4 * 2 + 3], src[8]);    // row 2, column 3
  EXPECT_EQ(px[4 * 3 + 1], src[7]);    // row 3 = row 2
  EXPECT_EQ(px[4 * 3 + 3], src[8]);    // the corner = the last source pixel
  EXPECT_FALSE(Graphics::CopySurface(t, 3, 3, src.data(), src.size() * 4 - 1, kSurfaceRGBA8));
  EXPECT_NE(world.console.text.find("does not have enough data"), std::string::npos);
  EXPECT_FALSE(Graphics::CopySurface(t, 3, 3, src.data(), src.size() * 4, 12));
  EXPECT_NE(world.console.text.find("does not match format"), std::string::npos);
  EXPECT_EQ(px[0], src[0]);  // unchanged by the refused copies
  Graphics::FreeTexture(t);
}

class TexturePixelsGl : public gfx_test::OffscreenWorldTest {};

TEST_F(TexturePixelsGl, ReadBackIsClippedAndWritesSkipClippedSourceColumns) {
  GRTexture* t = Graphics::CreateTexture(2, 2, 0, 0, kSurfaceRGBA8);
  const std::vector<uint32_t> src = Numbered(2, 2);
  ASSERT_TRUE(Graphics::CopySurface(t, 2, 2, src.data(), src.size() * 4, kSurfaceRGBA8));
  auto* out = reinterpret_cast<uint32_t*>(GR_Texture_ReadPixels(t, -2, -2, 4, 4));
  ASSERT_NE(out, nullptr);
  const uint32_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, src[0], src[1], 0, 0, src[2], src[3]};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << i;
  Code_Free(out);
  EXPECT_EQ(GR_Texture_ReadPixels(t, 5, 0, 1, 1), nullptr);
  Graphics::FreeTexture(t);

  GRTexture* wide = Graphics::CreateTexture(4, 1, 0, 0, kSurfaceRGBA8);
  const std::vector<uint32_t> zero(4, 0);
  ASSERT_TRUE(Graphics::CopySurface(wide, 4, 1, zero.data(), 16, kSurfaceRGBA8));
  const std::vector<uint32_t> three = {0xFF0000AAu, 0xFF0000BBu, 0xFF0000CCu};
  GR_Texture_WriteRect(reinterpret_cast<const uint8_t*>(three.data()), wide, -1, 0, 3, 1);
  out = reinterpret_cast<uint32_t*>(GR_Texture_ReadRect(wide, 0, 0, 4, 1));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], three[1]);
  EXPECT_EQ(out[1], three[2]);
  EXPECT_EQ(out[2], 0u);
  Code_Free(out);
  // An upload of a changed rectangle of the CPU copy.
  reinterpret_cast<uint32_t*>(wide->pixels)[3] = 0xFF123456u;
  EXPECT_TRUE(Graphics::UpdateTextureRect(wide, 3, 0, 1, 1));
  out = reinterpret_cast<uint32_t*>(GR_Texture_ReadRect(wide, 3, 0, 1, 1));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 0xFF123456u);
  Code_Free(out);
  Graphics::FreeTexture(wide);
}

TEST_F(TexturePixelsGl, CopyToTargetDrawsTheSourceRectangleOneToOne) {
  VertexBuilder_CreateDefaultShaders();
  GRTexture* src = Graphics::CreateTexture(4, 4, 0, 0, kSurfaceRGBA8);
  const std::vector<uint32_t> numbered = Numbered(4, 4);
  ASSERT_TRUE(Graphics::CopySurface(src, 4, 4, numbered.data(), numbered.size() * 4, kSurfaceRGBA8));
  GRTexture* dst = Graphics::CreateTexture(8, 8, 0, kTexCreateRenderTarget, kSurfaceRGBA8);
  ASSERT_TRUE(Graphics::PushRenderTarget());
  ASSERT_TRUE(Graphics::SetRenderTarget(0, dst));
  const float clear[4] = {0, 0, 0, 0};
  device_->ClearRenderTargetView(dst->resources->targetView, clear);
  g_RenderStateManager.SetRenderState(kRsBlendEnable, 0);
  g_RenderStateManager.SetRenderState(kRsZEnable, 0);
  GR_D3D_SetViewportRect(0, 0, 8, 8);
  GR_SetView(10, 20, 30, 40, 0);  // whatever the caller had: restored afterwards
  float before[3][16];
  for (int m = 0; m < 3; ++m) std::copy(g_Matrices[m], g_Matrices[m] + 16, before[m]);

  GR_Texture_CopyToTarget(dst, 3, 2, src, 1, 1, 2, 3);
  for (int m = 0; m < 3; ++m)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(g_Matrices[m][k], before[m][k]) << m;
  auto* out = reinterpret_cast<uint32_t*>(GR_Texture_ReadPixels(dst, 0, 0, 8, 8));
  ASSERT_NE(out, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x < 5 && y >= 2 && y < 5;
      EXPECT_EQ(out[y * 8 + x], inside ? numbered[size_t((y - 1) * 4 + (x - 2))] : 0u) << x << "," << y;
    }
  Code_Free(out);
  ASSERT_TRUE(Graphics::PopRenderTarget());
  Graphics::FreeTexture(dst);
  Graphics::FreeTexture(src);
}

}  // namespace
