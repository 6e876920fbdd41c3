// Texture pages from the game data: TXTR records become table entries, TPAG regions get their
// pages' texture ids, regions off their page are refused, and a page image comes back from the
// device pixel for pixel (llvmpipe).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Image.h"
#include "datapack/Chunks.h"
#include "gfx/Graphics_Texture.h"
#include "image_encoders.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

using namespace plat;
using gfx_test::Bytes;
using gfx_test::EncodePng;

namespace {

std::string g_error;
void KeepError(const char* message) { g_error = message; }

// An 8 x 8 page whose pixel (x, y) is (x * 30, y * 30, 7, 255).
Bytes PageRows() {
  Bytes rows;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) rows.insert(rows.end(), {uint8_t(x * 30), uint8_t(y * 30), 7, 255});
  return rows;
}

class TexturePagesTest : public ::testing::Test {
 protected:
  TexturePagesTest() {
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    Texture_InstallLoader();
    GameData_SetLoadErrorHandler(KeepError);
    g_error.clear();
  }
  ~TexturePagesTest() override {
    GR_Texture_FreeAll();
    GameData_FreeLoadState();
    GameData_SetLoadErrorHandler(nullptr);
    g_Display.deviceGeneration = 0;
  }
  bool Load(const std::vector<datapack::TPageEntryInfo>& entries) {
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), datapack::HeaderInfo{});
    datapack::WriteTPageEntries(form.Add("TPAG"), entries);
    datapack::TexturePageInfo page;
    page.image = EncodePng(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, PageRows());
    datapack::TexturePageInfo external;
    external.width = 64;
    external.height = 32;
    external.indexWithinGroup = 3;
    datapack::WriteTexturePages(form.Add("TXTR"), {page, external});
    form.AddStrings();
    image_ = form.Build();
    return GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size());
  }
  const TPageEntry* Entry(uint32_t i) {
    uint8_t* tpag = GameData_TexturePages();
    return reinterpret_cast<const TPageEntry*>(image_.data() + GameData_ReadU32(tpag + 4 + i * 4));
  }
  std::vector<uint8_t> image_;
};

TEST_F(TexturePagesTest, PagesGetIdsAndRegionsPointAtThem) {
  gfx_test::RenderStateWorld world;
  ASSERT_TRUE(Load({{2, 2, 4, 4, 0, 0, 4, 4, 4, 4, 0}, {0, 0, 64, 32, 0, 0, 64, 32, 64, 32, 1},
                    {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 5}}))
      << g_error;
  const std::vector<int32_t>& ids = GR_Texture_PageTextureIds();
  ASSERT_EQ(ids.size(), 2u);
  const TextureEntry* page = GR_Texture_GetEntry(ids[0]);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->pageIndex, 0);
  ASSERT_NE(page->object, nullptr);
  EXPECT_EQ(page->width, 8);
  const TextureEntry* external = GR_Texture_GetEntry(ids[1]);
  EXPECT_EQ(external->object, nullptr);
  EXPECT_EQ(external->width, 64);
  EXPECT_EQ(external->height, 32);
  EXPECT_EQ(external->indexWithinGroup, 3);
  EXPECT_FLOAT_EQ(external->texelWidth, 1.0f / 64);
  EXPECT_EQ(Entry(0)->tp, ids[0]);
  EXPECT_EQ(Entry(1)->tp, ids[1]);
  EXPECT_EQ(Entry(2)->tp, 5);  // no such page: reported and left alone
  EXPECT_NE(world.console.text.find("what!!!!\n"), std::string::npos);
  // A region's address is a script texture value; an unlisted one is not.
  EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(int64_t(reinterpret_cast<uintptr_t>(Entry(0)))), 1.0f);
  EXPECT_EQ(GR_Texture_IdOfValue(int64_t(reinterpret_cast<uintptr_t>(Entry(2)))), -1);
  EXPECT_EQ(GR_Texture_FindPageEntry(int64_t(reinterpret_cast<uintptr_t>(Entry(2)))), nullptr);
}

TEST_F(TexturePagesTest, RegionsOffTheirPageAreRefused) {
  gfx_test::RenderStateWorld world;
  struct Case {
    int16_t x, y, w, h;
  } cases[] = {{6, 6, 4, 4}, {-1, 0, 2, 2}, {0, 0, 9, 1}, {0, 2, 1, -3}};
  for (const Case& c : cases) {
    GR_Texture_FreeAll();
    GameData_FreeLoadState();
    g_error.clear();
    EXPECT_FALSE(Load({{c.x, c.y, c.w, c.h, 0, 0, 1, 1, 1, 1, 0}})) << c.x << "," << c.y;
    EXPECT_NE(g_error.find("lies outside its 8 x 8 page"), std::string::npos) << g_error;
  }
}

TEST_F(TexturePagesTest, PageImageReadsBackPixelExactOnTheDevice) {
  auto window = std::make_unique<gpu_test::OffscreenWindow>(8, 8);
  if (window->window == nullptr) GTEST_SKIP() << "no offscreen window";
  GpuDevice* device = nullptr;
  int32_t level = 0;
  if (Gpu_RealOps().createDevice(window->window, kGpuDriverHardware, 0, nullptr, 0, &device, &level) != kGpuOk)
    GTEST_SKIP() << "no OpenGL context on the offscreen driver";
  {
    gfx_test::RenderStateWorld world(device);
    ASSERT_TRUE(Load({{2, 2, 4, 4, 0, 0, 4, 4, 4, 4, 0}})) << g_error;
    GRTexture* page = GR_Texture_GetObject(GR_Texture_PageTextureIds()[0]);
    ASSERT_NE(page, nullptr);
    const TPageEntry* e = Entry(0);
    auto* px = GR_Texture_ReadPixels(page, e->x, e->y, e->w, e->h);
    ASSERT_NE(px, nullptr);
    const Bytes rows = PageRows();
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(std::memcmp(px + y * 16, rows.data() + ((y + 2) * 8 + 2) * 4, 16), 0) << "row " << y;
    Code_Free(px);
    GR_Texture_FreeAll();
  }
  device->Release();
}

}  // namespace
