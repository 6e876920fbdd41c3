// Texture table and texture objects over the null device: id reuse, fallback lending and its
// release, mip chains, and script texture values.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/Graphics_Texture.h"
#include "render_fixture.h"

namespace {

using gfx_test::RenderStateWorld;

std::vector<uint8_t> Solid(int32_t w, int32_t h, uint32_t rgba) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = rgba & 0xFF;
    p[i + 1] = (rgba >> 8) & 0xFF;
    p[i + 2] = (rgba >> 16) & 0xFF;
    p[i + 3] = rgba >> 24;
  }
  return p;
}

int32_t g_fallback = -1;
int32_t Fallback() { return g_fallback; }

class TextureTest : public ::testing::Test {
 protected:
  TextureTest() {
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    g_TextureNeighbours = TextureNeighbours_Defaults();
    g_fallback = -1;
  }
  ~TextureTest() override {
    GR_Texture_FreeAll();
    GR_FreeDefaultTextures();
    g_TextureNeighbours = TextureNeighbours_Defaults();
    g_Display.deviceGeneration = 0;
  }
  int32_t Make(int32_t w, int32_t h, uint32_t colour = 0xFFFFFFFFu) {
    const std::vector<uint8_t> p = Solid(w, h, colour);
    return GR_Texture_CreateFromData(w, h, p.data(), p.size(), kSurfaceRGBA8);
  }
  RenderStateWorld world;
};

TEST_F(TextureTest, FreedRunTimeIdsAreReusedLowestFirstAndPageIdsStay) {
  const int32_t page = GR_Texture_LoadPage(nullptr, 0, false);
  GR_Texture_GetEntry(page)->pageIndex = 0;
  const int32_t a = Make(4, 4), b = Make(4, 4), c = Make(4, 4);
  EXPECT_EQ(GR_Texture_Count(), 4);
  GR_Texture_Free(c);
  GR_Texture_Free(a);
  EXPECT_FALSE(GR_Texture_Exists(a));
  EXPECT_EQ(GR_Texture_GetEntry(a), nullptr);
  EXPECT_EQ(Make(2, 2), a);
  EXPECT_EQ(Make(2, 2), c);
  EXPECT_EQ(GR_Texture_Count(), 4);
  GR_Texture_Free(page);
  EXPECT_TRUE(GR_Texture_Exists(page));  // a page stays in use, loaded again on demand
  EXPECT_TRUE(GR_Texture_Exists(b));
  EXPECT_EQ(GR_Texture_GetEntry(b)->object->textureId, b);
}

TEST_F(TextureTest, FallbackIsLentAndTakenBackWhenTheLenderIsFreed) {
  const int32_t page = GR_Texture_LoadPage(nullptr, 0, false);  // no blob: nothing loaded yet
  GR_Texture_GetEntry(page)->pageIndex = 0;
  EXPECT_EQ(GR_Texture_Get(page), nullptr);

  const int32_t lender = Make(8, 8);
  g_fallback = lender;
  g_TextureNeighbours.fallbackSpriteTexture = Fallback;
  TextureEntry* e = GR_Texture_Get(page);
  ASSERT_NE(e, nullptr);
  GRTexture* lent = GR_Texture_GetEntry(lender)->object;
  EXPECT_EQ(e->object, lent);
  EXPECT_EQ(e->borrowed, 1);
  EXPECT_EQ(lent->borrowers, 1);
  EXPECT_EQ(GR_Texture_GetObject(page), nullptr);  // borrowed objects are not handed out as owned
  GRTexture* drawn = nullptr;
  EXPECT_TRUE(g_VertexBuilderNeighbours.readyTexture(page, &drawn));
  EXPECT_EQ(drawn, lent);

  // Freeing the lender leaves no borrower pointing at the freed object.
  GR_Texture_Free(lender);
  EXPECT_EQ(e->object, nullptr);
  EXPECT_EQ(e->borrowed, 0);
  g_fallback = -1;
  EXPECT_EQ(GR_Texture_Get(page), nullptr);
  EXPECT_FALSE(g_VertexBuilderNeighbours.readyTexture(page, &drawn));

  // Freeing a borrower leaves the lender alone.
  const int32_t lender2 = Make(8, 8);
  g_fallback = lender2;
  ASSERT_NE(GR_Texture_Get(page), nullptr);
  GR_Texture_Free(page);
  EXPECT_NE(GR_Texture_GetEntry(lender2)->object, nullptr);
  EXPECT_EQ(GR_Texture_GetEntry(lender2)->object->borrowers, 0);
}

TEST_F(TextureTest, MipChainLengthFollowsModeAndWantedLevels) {
  struct Case {
    int32_t w, h, wanted, mode;
    uint32_t mipmapped;
    uint32_t levels;
  } cases[] = {
      {100, 37, 0, 1, 0, 7}, {100, 37, 2, 1, 0, 3}, {100, 37, 0, 0, 0, 1}, {100, 37, 0, 2, 0, 1},
      {100, 37, 0, 2, kTexMipmapped, 7}, {1, 8, 0, 1, 0, 4}, {8, 1, 10, 1, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " wanted " << c.wanted << " mode " << c.mode);
    GRTexture* t = Graphics::CreateTexture(c.w, c.h, c.wanted, 0, kSurfaceRGBA8);
    t->flags |= c.mipmapped;
    const std::vector<uint8_t> p = Solid(c.w, c.h, 0x80402010u);
    ASSERT_TRUE(Graphics::CopySurface(t, c.w, c.h, p.data(), p.size(), kSurfaceRGBA8));
    Graphics::RealiseTexture(t, true, c.mode, nullptr, 0, 0);
    ASSERT_NE(t->resources, nullptr);
    EXPECT_EQ(t->resources->desc.mipLevels, c.levels);
    EXPECT_EQ((t->resources->state & kResMipBuilt) != 0, c.levels > 1);
    Graphics::FreeTexture(t);
  }
}

TEST_F(TextureTest, MipLevelsAreTruncatedMeansOfBlocksOrPairs) {
  // 2 x 2 block: (1 + 2 + 2 + 2) / 4 = 1 (truncated), 255s stay 255.
  const uint8_t block[16] = {1, 255, 0, 3, 2, 255, 0, 0, 2, 255, 1, 0, 2, 255, 1, 0};
  uint8_t out[4];
  GR_Texture_BuildMipLevel(block, 2, 2, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  // 1 x 4 column: vertically adjacent pairs; 4 x 1 row: horizontal pairs, every pixel filled.
  const uint8_t col[16] = {10, 0, 0, 0, 21, 0, 0, 0, 100, 0, 0, 0, 201, 0, 0, 0};
  uint8_t half[8] = {};
  GR_Texture_BuildMipLevel(col, 1, 4, half);
  EXPECT_EQ(half[0], 15);
  EXPECT_EQ(half[4], 150);
  uint8_t rowHalf[8] = {};
  GR_Texture_BuildMipLevel(col, 4, 1, rowHalf);
  EXPECT_EQ(rowHalf[0], 15);
  EXPECT_EQ(rowHalf[4], 150);
}

TEST_F(TextureTest, ResourcesAreRebuiltAfterTheDeviceGenerationChanges) {
  const int32_t id = Make(4, 4);
  GRTexture* t = GR_Texture_GetObject(id);
  Graphics::RealiseTexture(t, true, 0, nullptr, 0, 0);
  GRTextureResources* first = t->resources;
  ASSERT_NE(first, nullptr);
  Graphics::RealiseTexture(t, true, 0, nullptr, 0, 0);
  EXPECT_EQ(t->resources, first);  // current: kept
  ++g_Display.deviceGeneration;
  Graphics::RealiseTexture(t, true, 0, nullptr, 0, 0);
  ASSERT_NE(t->resources, nullptr);
  EXPECT_EQ(t->resources->generation, g_Display.deviceGeneration);
  Graphics::FlushAllTextures(false);
  EXPECT_EQ(t->resources, nullptr);
  EXPECT_NE(t->pixels, nullptr);  // the CPU copy remains to realise it again
}

TEST_F(TextureTest, ScriptTextureValuesAreCheckedAgainstKnownEntries) {
  const int32_t id = Make(10, 20);
  TextureEntry* e = GR_Texture_GetEntry(id);
  e->width = 5;  // a region of the texture
  EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(id), 0.5f);
  EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(-1), 1.0f);
  EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(id + 7), 1.0f);
  // A number that is no page entry the game data listed is not followed as an address.
  TPageEntry page{0, 0, 5, 5, 0, 0, 5, 5, 5, 5, static_cast<int16_t>(id)};
  const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(&page));
  EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(address), 1.0f);
  EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(0x7FFF12345678), 1.0f);
  GRTexture* out = nullptr;
  EXPECT_FALSE(g_VertexBuilderNeighbours.readyTexture(0x7FFF12345678, &out));
  GR_Texture_RegisterPageEntry(&page);
  EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(address), 0.5f);
  EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(address), 1.0f);
  EXPECT_TRUE(g_VertexBuilderNeighbours.readyTexture(address, &out));
  EXPECT_EQ(out, e->object);
}

TEST_F(TextureTest, DataOfTheWrongSizeIsReadAsAnImageFile) {
  const uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(GR_Texture_CreateFromData(4, 4, junk, sizeof junk, kSurfaceRGBA8), -1);
  EXPECT_EQ(GR_Texture_CreateFromBitmap(nullptr), -1);
  const uint8_t coverage[4] = {0, 64, 128, 255};
  const int32_t id = GR_Texture_CreateFromAlpha(2, 2, coverage);
  ASSERT_GE(id, 0);
  const uint8_t* px = GR_Texture_GetObject(id)->pixels;
  EXPECT_EQ(px[4 * 1 + 3], 64);
  EXPECT_EQ(px[4 * 3 + 0], 255);
}

TEST_F(TextureTest, RenderTargetsStackAndRefuseFreeingWhileBound) {
  GR_CreateDefaultTextures();
  const int32_t id = GR_Texture_CreateTarget(16, 16, true, 0, kSurfaceRGBA8);
  GRTexture* t = GR_Texture_GetEntry(id)->object;
  EXPECT_NE(t->flags & kTexHasDepth, 0u);
  const int32_t level = Graphics::RenderTargetLevel();
  ASSERT_TRUE(Graphics::PushRenderTarget());
  ASSERT_TRUE(Graphics::SetRenderTarget(0, t));
  ASSERT_NE(t->resources, nullptr);
  EXPECT_NE(t->resources->targetView, nullptr);
  EXPECT_NE(t->resources->depthView, nullptr);
  world.console.text.clear();
  Graphics::SetTexture(0, t);
  EXPECT_NE(world.console.text.find("also bound as"), std::string::npos);
  GR_Texture_Free(id);
  EXPECT_TRUE(GR_Texture_Exists(id));  // refused: still the target
  EXPECT_EQ(GR_Texture_GetEntry(id)->object, t);
  ASSERT_TRUE(Graphics::PopRenderTarget());
  EXPECT_EQ(Graphics::RenderTargetLevel(), level);
  GR_Texture_Free(id);
  EXPECT_FALSE(GR_Texture_Exists(id));
  int pushes = 0;
  while (Graphics::PushRenderTarget()) ++pushes;
  EXPECT_EQ(pushes, 8 - level);
  while (Graphics::RenderTargetLevel() > 0) Graphics::PopRenderTarget();
}

}  // namespace
