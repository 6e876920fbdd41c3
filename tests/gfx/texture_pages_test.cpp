// Texture pages from the game data: TXTR records become table entries, TPAG regions get their
// pages' texture ids, regions off their page are refused, a page image comes back from the
// device pixel for pixel (llvmpipe), the embedded images of EMBI lend the fallback texture, and
// sprite frames packed by the datapack command draw as quads exactly as their PNG files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Image.h"
#include "datapack/Chunks.h"
#include "datapack/Command.h"
#include "datapack/TexturePacker.h"
#include "draw/Sprite_Class.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "image_encoders.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

using namespace plat;
using gfx_test::Bytes;
using gfx_test::EncodePng;

namespace {

// Global because the load error handler is a plain function with no place for context. The
// fixture's constructor clears it, as does any test that loads more than once and checks the
// message, so a stale text cannot satisfy a later check.
std::string g_error;
void KeepError(const char* message) { g_error = message; }

// An 8 x 8 page whose pixel (x, y) is (x * 30, y * 30, 7, 255).
Bytes PageRows() {
  // Rows run top to bottom with four bytes a pixel, 256 bytes in all. The largest channel value is
  // 7 * 30 = 210, so no coordinate wraps and every pixel of the page is distinct; a region read
  // one pixel off cannot compare equal.
  Bytes rows;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) rows.insert(rows.end(), {uint8_t(x * 30), uint8_t(y * 30), 7, 255});
  return rows;
}

// Builds a small game file in memory and runs it through the real loading passes. Each load gives
// two pages: page 0 carries an 8 x 8 PNG, page 1 only a size, as an external page does. Tests
// choose the regions and the embedded images, then look at the texture table or back into the
// file's bytes.
class TexturePagesTest : public ::testing::Test {
 protected:
  TexturePagesTest() {
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    Texture_InstallLoader();
    GameData_SetLoadErrorHandler(KeepError);
    g_error.clear();
  }
  // Clears what the loads left in global state, so the next test starts without textures, embedded
  // images or load state. image_ is destroyed only after this body has run, so the file's bytes
  // still exist while the tables are emptied.
  ~TexturePagesTest() override {
    GR_Texture_FreeAll();
    EmbeddedImage_Free();
    Sprite_Init();
    GameData_FreeLoadState();
    GameData_SetLoadErrorHandler(nullptr);
    g_Display.deviceGeneration = 0;
  }
  // Embedded images name TPAG entries; embiVersion 0 writes no EMBI chunk.
  bool Load(const std::vector<datapack::TPageEntryInfo>& entries,
            const std::vector<datapack::EmbeddedImageInfo>& embedded = {}, uint32_t embiVersion = 0) {
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), datapack::HeaderInfo{});
    // The chunk is added here so that it comes before TPAG in the file, but it is filled only
    // after TPAG is written, because its records need the labels of the regions. The pointer must
    // therefore stay good across the later Add calls.
    datapack::Chunk* embi = embiVersion != 0 ? &form.Add("EMBI") : nullptr;
    const std::vector<datapack::Label> labels = datapack::WriteTPageEntries(form.Add("TPAG"), entries);
    if (embi != nullptr) datapack::WriteEmbeddedImages(*embi, embedded, labels, embiVersion);
    datapack::TexturePageInfo page;
    page.image = EncodePng(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, PageRows());
    // No image is given, so the page reaches the table with its 64 x 32 size and no texture
    // object. Tests use it as the page that is not there yet.
    datapack::TexturePageInfo external;
    external.width = 64;
    external.height = 32;
    external.indexWithinGroup = 3;
    datapack::WriteTexturePages(form.Add("TXTR"), {page, external});
    form.AddStrings();
    // Kept in a member because Entry() hands out pointers into these bytes. A second Load replaces
    // them, so entries taken earlier must not be used after it.
    image_ = form.Build();
    // The second pass runs only if the first succeeds; a false result leaves the reason in g_error
    // when the loader reported one.
    return GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size());
  }
  const TPageEntry* Entry(uint32_t i) {
    uint8_t* tpag = GameData_TexturePages();
    // The first word of the chunk is skipped and the words after it are offsets from the start of
    // the file, not of the chunk: entry 1 is found through the word at tpag + 8. The index is not
    // checked, so it must be below the number of entries passed to Load.
    return reinterpret_cast<const TPageEntry*>(image_.data() + GameData_ReadU32(tpag + 4 + i * 4));
  }
  std::vector<uint8_t> image_;
};

TEST_F(TexturePagesTest, PagesGetIdsAndRegionsPointAtThem) {
  gfx_test::RenderStateWorld world;
  // The last field of a region is its page index. The first two name the pages that exist, 0 and
  // 1; the third names page 5 of a file that has two.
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
  // Loading has overwritten the page index in the file's own bytes with the texture id, which is
  // why the entries are read back from image_.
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
    // On the 8 x 8 page these fail in turn because 6 + 4 = 10 passes both far edges, x is
    // negative, the width 9 is one too many, and the height is negative although 2 - 3 stays below
    // 8.
    int16_t x, y, w, h;
  } cases[] = {{6, 6, 4, 4}, {-1, 0, 2, 2}, {0, 0, 9, 1}, {0, 2, 1, -3}};
  for (const Case& c : cases) {
    // The case before has already put pages and load state into the globals; they go first so that
    // each load is judged by itself.
    GR_Texture_FreeAll();
    GameData_FreeLoadState();
    g_error.clear();
    EXPECT_FALSE(Load({{c.x, c.y, c.w, c.h, 0, 0, 1, 1, 1, 1, 0}})) << c.x << "," << c.y;
    EXPECT_NE(g_error.find("lies outside its 8 x 8 page"), std::string::npos) << g_error;
  }
}

TEST_F(TexturePagesTest, PageImageReadsBackPixelExactOnTheDevice) {
  auto window = std::make_unique<gpu_test::OffscreenWindow>(8, 8);
  // Machines without an offscreen window or an OpenGL context skip the test instead of failing it.
  if (window->window == nullptr) GTEST_SKIP() << "no offscreen window";
  GpuDevice* device = nullptr;
  int32_t level = 0;
  if (Gpu_RealOps().createDevice(window->window, kGpuDriverHardware, 0, nullptr, 0, &device, &level) != kGpuOk)
    GTEST_SKIP() << "no OpenGL context on the offscreen driver";
  {
    // The inner scope ends the render state's use of the device before the device is released
    // below.
    gfx_test::RenderStateWorld world(device);
    ASSERT_TRUE(Load({{2, 2, 4, 4, 0, 0, 4, 4, 4, 4, 0}})) << g_error;
    GRTexture* page = GR_Texture_GetObject(GR_Texture_PageTextureIds()[0]);
    ASSERT_NE(page, nullptr);
    const TPageEntry* e = Entry(0);
    auto* px = GR_Texture_ReadPixels(page, e->x, e->y, e->w, e->h);
    ASSERT_NE(px, nullptr);
    const Bytes rows = PageRows();
    // A row of the region is 4 pixels, so 16 bytes in px, while the page's rows are 32 bytes. For
    // y = 0 the expected bytes start at (2 * 8 + 2) * 4 = 72, which is pixel (2, 2) of the page.
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(std::memcmp(px + y * 16, rows.data() + ((y + 2) * 8 + 2) * 4, 16), 0) << "row " << y;
    // The pixels belong to the caller and are freed with the matching Code_Free.
    Code_Free(px);
    GR_Texture_FreeAll();
  }
  device->Release();
}

TEST_F(TexturePagesTest, EmbeddedFallbackIsLentWhileAPageIsNotThere) {
  gfx_test::RenderStateWorld world;
  const std::vector<datapack::TPageEntryInfo> entries = {{2, 2, 4, 4, 0, 0, 4, 4, 4, 4, 0}};
  // Both names refer to region 0, which lies on page 0, so the fallback's texture must turn out to
  // be ids[0].
  ASSERT_TRUE(Load(entries, {{"pt_shape_disk_big", 0}, {"game_fallbacktexture_1", 0}}, 1)) << g_error;
  ASSERT_EQ(EmbeddedImage_Count(), 2);
  // With true, part of a name is enough, and "shape_disk" lies inside "pt_shape_disk_big"; with
  // false the whole name must match.
  EXPECT_NE(EmbeddedImage_Find("shape_disk", true), nullptr);
  EXPECT_EQ(EmbeddedImage_Find("shape_disk", false), nullptr);
  EXPECT_STREQ(EmbeddedImage_Find("game_fallbacktexture_1", false)->name, "game_fallbacktexture_1");
  EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);
  const std::vector<int32_t>& ids = GR_Texture_PageTextureIds();
  EXPECT_EQ(EmbeddedImage_FallbackTexture(), ids[0]);
  // The external page is not loaded: the fallback's page object is lent to it.
  TextureEntry* external = GR_Texture_Get(ids[1]);
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->borrowed, 1);
  // The very same object is shared, not a copy, and the borrowed flag tells the entry apart from
  // one that owns its object.
  EXPECT_EQ(external->object, GR_Texture_GetEntry(ids[0])->object);

  // Another version of the chunk is ignored: no images, nothing to lend.
  GR_Texture_FreeAll();
  GameData_FreeLoadState();
  ASSERT_TRUE(Load(entries, {{"game_fallbacktexture_1", 0}}, 2)) << g_error;
  EXPECT_EQ(EmbeddedImage_Count(), 0);
  EXPECT_EQ(EmbeddedImage_FallbackTexture(), -1);
  EXPECT_EQ(GR_Texture_Get(GR_Texture_PageTextureIds()[1]), nullptr);
}

// A named region that TPAG does not list still holds a page index, not a texture id: it lends nothing.
TEST_F(TexturePagesTest, EmbeddedRegionsNotListedByTheirPagesLendNothing) {
  gfx_test::RenderStateWorld world;
  datapack::FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), datapack::HeaderInfo{});
  datapack::Chunk& embi = form.Add("EMBI");
  // The returned labels are dropped on purpose: the embedded image must point at the loose region
  // below, not at this listed one.
  datapack::WriteTPageEntries(form.Add("TPAG"), {{2, 2, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
  datapack::Chunk& other = form.Add("TGIN");  // kept unread: a place for a region TPAG does not list
  // Taken before the values are written, so the label marks the region's first field.
  const datapack::Label loose = other.Here();
  for (int16_t v : {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0}) other.U16(uint16_t(v));  // page 0, unconverted
  datapack::WriteEmbeddedImages(embi, {{"fallbacktexture", 0}}, {loose});
  datapack::TexturePageInfo page;
  page.image = EncodePng(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, PageRows());
  datapack::TexturePageInfo external;
  external.width = external.height = 8;
  datapack::WriteTexturePages(form.Add("TXTR"), {page, external});
  form.AddStrings();
  image_ = form.Build();
  ASSERT_TRUE(GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size()))
      << g_error;
  // The image itself is still accepted and counted; only its texture is withheld. Its raw page
  // index 0 would otherwise pass for a texture id.
  ASSERT_EQ(EmbeddedImage_Count(), 1);
  EXPECT_EQ(EmbeddedImage_FallbackTexture(), -1);
  EXPECT_EQ(GR_Texture_Get(GR_Texture_PageTextureIds()[1]), nullptr);
}

TEST_F(TexturePagesTest, EmbeddedRegionsOutsideTheFileAreRefused) {
  gfx_test::RenderStateWorld world;
  datapack::FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), datapack::HeaderInfo{});
  datapack::Chunk& embi = form.Add("EMBI");
  // The chunk is written by hand because the writer takes labels and could not express a bad
  // offset: a version of 1, a count of 1, then one record of name and region.
  embi.U32(1);
  embi.U32(1);
  embi.U32(0);           // no name
  embi.U32(0x7FFFFFF0);  // a region far past the file's end
  form.AddStrings();
  image_ = form.Build();
  // The two passes are taken together, so either may be the one that refuses the file.
  EXPECT_FALSE(GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size()));
  EXPECT_NE(g_error.find("embedded image page entry"), std::string::npos) << g_error;
  EXPECT_EQ(EmbeddedImage_Count(), 0);
}

TEST(EmbeddedImageTable, ImagesOfTheRunnersTable) {
  gfx_test::RenderStateWorld world;
  const uint8_t* table = EmbeddedImage_RunnerTable();
  EmbeddedImage_InitTable(table);
  EXPECT_EQ(GameData_ReadU32(table), uint32_t(kEmbeddedImageCount));
  // Valid indices end one below the count, so the count itself must give no texture.
  EXPECT_EQ(EmbeddedImage_CreateTexture(kEmbeddedImageCount), nullptr);
  struct Case {
    int32_t index, w, h;
  } cases[] = {{kEmbeddedImageWhite, 64, 64}, {kEmbeddedImageFirstShape + 13, 64, 64}, {kEmbeddedImageDebugFont, 256, 128},
               {kEmbeddedImageParticle, 64, 64}};
  for (const Case& c : cases) {
    GRTexture* t = EmbeddedImage_CreateTexture(c.index);
    ASSERT_NE(t, nullptr) << c.index;
    EXPECT_EQ(t->width, c.w) << c.index;
    EXPECT_EQ(t->height, c.h) << c.index;
    // The texture's blob points straight into the static table, without a copy. Freeing must
    // recognise that, which is what the Contains checks and the last check of this test cover.
    EXPECT_TRUE(EmbeddedImage_Contains(t->blob));
    EXPECT_TRUE(EmbeddedImage_Contains(t->blob + t->blobSize - 1));  // the last image's last byte too
    Graphics::FreeTexture(t);  // leaves the table's blob alone
  }
  EXPECT_FALSE(EmbeddedImage_Contains(table - 1));
  // The word at byte 8 is an offset from the table's start; reading through it shows that the
  // bytes outlived the textures made from them.
  EXPECT_EQ(table[GameData_ReadU32(table + 8)], 'R');  // still there after the frees
}

// Sprites whose frames are PNG files, packed by the datapack command onto two pages, loaded as
// the runner loads its game file and drawn with the page-region drawer: every frame reads back
// from the render target exactly as its file.
TEST_F(TexturePagesTest, PackedFramesDrawPixelExactOnTheDevice) {
  namespace fs = std::filesystem;
  auto window = std::make_unique<gpu_test::OffscreenWindow>(32, 32);
  if (window->window == nullptr) GTEST_SKIP() << "no offscreen window";
  GpuDevice* device = nullptr;
  int32_t level = 0;
  if (Gpu_RealOps().createDevice(window->window, kGpuDriverHardware, 0, nullptr, 0, &device, &level) != kGpuOk)
    GTEST_SKIP() << "no OpenGL context on the offscreen driver";

  // The random suffix keeps test runs that go on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("texture_pages_pack_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  struct Frame {
    const char* file;
    int32_t w, h;
    Bytes rgba;
  };
  // Frame 0 has a transparent border (it is cropped); frame 1 is drawn to the edge with
  // half-transparent pixels; the 14 x 14 frame fills a page of its own.
  auto pattern = [](int32_t w, int32_t h, int32_t border, uint8_t tag) {
    // Zero filled, so whatever the border leaves out is fully transparent black, the same as the
    // cleared target later on.
    Bytes p(size_t(w) * size_t(h) * 4, 0);
    for (int32_t y = border; y < h - border; ++y)
      for (int32_t x = border; x < w - border; ++x) {
        uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
        // The cast wraps on purpose: for x = 13 and tag 200 the sum 421 is stored as 165. The tag
        // keeps the frames distinct, so one drawn in another's place is noticed.
        q[0] = uint8_t(x * 17 + tag);
        q[1] = uint8_t(y * 13);
        q[2] = tag;
        // Even columns are opaque; odd ones get 100 to 113 depending on the row, so lost or
        // blended alpha would show.
        q[3] = uint8_t(x % 2 == 0 ? 255 : 100 + y);
      }
    return p;
  };
  std::vector<Frame> frames = {{"a0.png", 10, 8, pattern(10, 8, 2, 40)},
                               {"a1.png", 10, 8, pattern(10, 8, 0, 90)},
                               {"b.png", 14, 14, pattern(14, 14, 0, 200)}};
  for (const Frame& f : frames) {
    const Bytes png = datapack::EncodePngRGBA(f.w, f.h, f.rgba);
    std::ofstream(dir / f.file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  std::ofstream(dir / "game.json") << R"({"header": {}, "texturePages": {"size": 16},
      "sprites": [{"name": "spr_a", "frames": ["a0.png", "a1.png"]}, {"name": "spr_b", "frames": ["b.png"]}]})";
  // The paths are kept in named strings because argv holds pointers into them until the command
  // has run.
  const std::string out = (dir / "data.win").string(), manifest = (dir / "game.json").string();
  const char* argv[] = {"datapack", "-o", out.c_str(), manifest.c_str()};
  testing::internal::CaptureStdout();
  const int code = datapack::RunCommand(4, argv);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  {
    std::ifstream in(out, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove_all(dir);

  {
    gfx_test::RenderStateWorld world(device);
    // The sprite table is reset before its loader is installed, so the sprites of this file take
    // indices 0 and 1 in the manifest's order.
    Sprite_Init();
    Sprite_InstallLoader();
    ASSERT_TRUE(GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size()))
        << g_error;
    EXPECT_EQ(GR_Texture_PageTextureIds().size(), 2u);
    ASSERT_NE(Sprite_Data(1), nullptr);
    TPageEntry* tpes[3] = {Sprite_Data(0)->frameTpes[0],
                           Sprite_Data(0)->frameTpes[1],
                           Sprite_Data(1)->frameTpes[0]};
    // Equal to the 2 pixel border of frame 0: of its 10 x 8 pixels only the inner 6 x 4 are on the
    // page.
    EXPECT_EQ(tpes[0]->xOffset, 2);  // cropped
    EXPECT_NE(tpes[2]->tp, tpes[0]->tp);

    VertexBuilder_CreateDefaultShaders();
    const int32_t targetId = GR_Texture_CreateTarget(32, 32, true, 0, kSurfaceRGBA8);
    GRTexture* target = GR_Texture_GetObject(targetId);
    // Saves the current target; the matching pop below restores it before the target texture is
    // freed.
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, target));
    ASSERT_NE(target->resources, nullptr);
    const float clear[4] = {0, 0, 0, 0};
    // The cropped border of frame 0 is never drawn, yet it is compared too. It matches its file
    // only because the target starts as all zeros.
    device->ClearRenderTargetView(target->resources->targetView, clear);
    device->ClearDepthStencilView(target->resources->depthView, kGpuClearDepth | kGpuClearStencil, 1.0f, 0);
    // Pixels are copied, not blended, so half-transparent ones come back as they are.
    g_RenderStateManager.SetRenderState(kRsBlendEnable, 0);
    g_RenderStateManager.SetRenderState(kRsZEnable, 0);
    g_RenderStateManager.SetRenderState(kRsCullMode, 0);
    GR_SetViewport(0, 0, 32, 32);
    GR_SetView(0, 0, 32, 32, 0);
    // The frames cover x 0-9, y 0-7, then x 12-21, y 0-7, then x 0-13, y 10-23. They do not
    // overlap and all fit the 32 x 32 target, so each can be compared alone.
    const int32_t at[3][2] = {{0, 0}, {12, 0}, {0, 10}};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(GR_TPE_DrawSimple(tpes[i], float(at[i][0]), float(at[i][1])));
    // The quads are only batched until now; without the flush the read below would miss them.
    VertexBuilder_Flush();
    auto* px = GR_Texture_ReadPixels(target, 0, 0, 32, 32);
    ASSERT_NE(px, nullptr);
    for (int i = 0; i < 3; ++i) {
      const Frame& f = frames[size_t(i)];
      int mismatches = 0;
      for (int32_t y = 0; y < f.h; ++y)
        for (int32_t x = 0; x < f.w; ++x) {
          // The target's rows are 32 pixels wide, the file's f.w. Pixel (0, 0) of frame 1 is read
          // at (0 * 32 + 12) * 4 = 48.
          const uint8_t* got = px + (size_t(at[i][1] + y) * 32 + size_t(at[i][0] + x)) * 4;
          const uint8_t* want = f.rgba.data() + (size_t(y) * size_t(f.w) + size_t(x)) * 4;
          // The counter moves only for a pixel that differs, so all mismatches are counted but
          // just the first three of a frame are printed.
          if (std::memcmp(got, want, 4) != 0 && mismatches++ < 3)
            ADD_FAILURE() << f.file << " at " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1])
                          << " " << int(got[2]) << " " << int(got[3]) << ", want " << int(want[0]) << " "
                          << int(want[1]) << " " << int(want[2]) << " " << int(want[3]);
        }
      EXPECT_EQ(mismatches, 0) << f.file;
    }
    Code_Free(px);
    ASSERT_TRUE(Graphics::PopRenderTarget());
    // Textures and sprites go while the device and the render state still exist; the device is
    // released only after this scope.
    GR_Texture_FreeAll();
    Sprite_Init();
  }
  device->Release();
}

}  // namespace
