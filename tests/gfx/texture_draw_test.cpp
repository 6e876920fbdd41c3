// Textured quad emitters: vertices written into the builder's batch, alpha bytes, rotation
// thresholds, page-region cropping and tiling columns.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "render_fixture.h"

namespace {

using gfx_test::RenderStateWorld;

struct V {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

class TextureDrawTest : public ::testing::Test {
 protected:
  TextureDrawTest() {
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    VertexBuilder_SetSink(&recorder);
  }
  ~TextureDrawTest() override {
    g_TextureDrawNeighbours = TextureDrawNeighbours_Defaults();
    g_CullRect = GR_CullRect{0, 0, 0, 0};
    VertexBuilder_SetSink(nullptr);
    GR_Texture_FreeAll();
    g_Display.deviceGeneration = 0;
  }
  int32_t Make(int32_t w, int32_t h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4, 0xFF);
    return GR_Texture_CreateFromData(w, h, p.data(), p.size(), kSurfaceRGBA8);
  }
  std::vector<V> Drawn() {
    VertexBuilder_Flush();
    std::vector<V> out;
    for (const auto& r : recorder.records) {
      EXPECT_EQ(r.stride, 24u);
      const size_t n = r.bytes.size() / sizeof(V);
      const size_t at = out.size();
      out.resize(at + n);
      std::memcpy(out.data() + at, r.bytes.data(), n * sizeof(V));
    }
    recorder.records.clear();
    return out;
  }
  RenderStateWorld world;
  VertexRecorder recorder;
};

TEST_F(TextureDrawTest, AlphaBytesTruncatedAndRounded) {
  struct Case {
    float alpha;
    uint32_t truncated, rounded;
  } cases[] = {{1.0f, 255, 255}, {1.5f, 255, 255}, {-0.2f, 0, 0}, {0.5f, 127, 128}, {0.0f, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GR_AlphaTruncated(c.alpha), c.truncated) << c.alpha;
    EXPECT_EQ(GR_AlphaRounded(c.alpha), c.rounded) << c.alpha;
  }
  const int32_t id = Make(4, 4);
  ASSERT_TRUE(GR_Texture_DrawExt(id, 0, 0, 0, 0, 1, 1, 0, 0x0000FF, 0.5f));
  std::vector<V> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].colour, 0x7F0000FFu);
  ASSERT_TRUE(GR_Texture_DrawTiled(id, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 100, 100, 0x0000FF, 0.5f));
  v = Drawn();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0].colour, 0x800000FFu);  // red, rounded alpha
}

TEST_F(TextureDrawTest, ExtQuadOrderCoordinatesAndRotationThresholds) {
  const int32_t id = Make(10, 20);
  ASSERT_TRUE(GR_Texture_DrawExt(id, 5, 10, 100, 200, 2, 1, 0.0005f, 0xFFFFFF, 1));
  std::vector<V> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // TL, TR, BR, BR, BL, TL; below the 0.001 threshold: not rotated.
  EXPECT_FLOAT_EQ(v[0].x, 90);
  EXPECT_FLOAT_EQ(v[0].y, 190);
  EXPECT_FLOAT_EQ(v[1].x, 110);
  EXPECT_FLOAT_EQ(v[2].y, 210);
  EXPECT_FLOAT_EQ(v[2].u, 1.0f);
  EXPECT_FLOAT_EQ(v[2].v, 1.0f);
  EXPECT_EQ(std::memcmp(&v[2], &v[3], sizeof(V)), 0);
  EXPECT_EQ(std::memcmp(&v[0], &v[5], sizeof(V)), 0);
  // The general drawer's threshold is 0.0001: the same angle rotates it.
  ASSERT_TRUE(GR_Texture_DrawGeneral(id, 0, 0, 10, 20, 0, 0, 1, 1, 0.0005f, 1, 2, 3, 4, 1));
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_NE(v[1].y, 0.0f);
  EXPECT_EQ(v[1].colour, 0xFF000002u);
  // Not ready: nothing drawn.
  EXPECT_FALSE(GR_Texture_DrawExt(-1, 0, 0, 0, 0, 1, 1, 0, 0, 1));
  EXPECT_FALSE(GR_Texture_DrawSimple(id + 5, 0, 0));
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureDrawTest, PagePartCroppedOnTheLeftStartsFurtherRight) {
  const int32_t id = Make(64, 64);
  // A 16 x 16 frame cropped by 3 on the left: 13 x 16 region at (20, 30) of the page.
  TPageEntry tpe{20, 30, 13, 16, 3, 0, 13, 16, 16, 16, static_cast<int16_t>(id)};
  ASSERT_TRUE(GR_TPE_DrawPart(&tpe, 0, 0, 16, 16, 100, 100, 2, 2, 0, 0xFFFFFF, 1));
  std::vector<V> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 106);  // 3 pixels x scale 2
  EXPECT_FLOAT_EQ(v[1].x, 106 + 13 * 2);
  EXPECT_FLOAT_EQ(v[0].u, 20.0f / 64);
  EXPECT_FLOAT_EQ(v[1].u, 33.0f / 64);
  // The general drawer takes the region's pixels 1:1, rounded alpha, the four colours.
  ASSERT_TRUE(GR_TPE_DrawGeneral(&tpe, 0, 0, 16, 16, 100, 100, 1, 1, 0, 1, 2, 3, 4, 0.5f));
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 103);
  EXPECT_FLOAT_EQ(v[1].x, 103 + 13);
  EXPECT_FLOAT_EQ(v[1].u, 33.0f / 64);
  EXPECT_EQ(v[2].colour, 0x80000003u);
  // A part wholly outside the region draws nothing and succeeds.
  EXPECT_TRUE(GR_TPE_DrawPart(&tpe, 0, 0, 2, 16, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_TRUE(Drawn().empty());
  EXPECT_FALSE(GR_TPE_DrawPart(nullptr, 0, 0, 2, 2, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  // Zero target sizes are stored back as 1.
  TPageEntry empty{0, 0, 1, 1, 0, 0, 0, 0, 1, 1, static_cast<int16_t>(id)};
  ASSERT_TRUE(GR_TPE_DrawExt(&empty, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_EQ(empty.cropWidth, 1);
  EXPECT_EQ(empty.cropHeight, 1);
}

TEST_F(TextureDrawTest, TiledColumnsStartLeftOfTheView) {
  const int32_t id = Make(32, 16);
  struct Case {
    float viewLeft;
    std::vector<float> columns;
  } cases[] = {{0, {-24, 8, 40, 72}}, {10, {8, 40, 72, 104}}};
  for (const Case& c : cases) {
    ASSERT_TRUE(GR_Texture_DrawTiled(id, 0, 0, 40, 0, 1, 1, true, false, c.viewLeft, 0, 100, 10, 0xFFFFFF, 1));
    std::set<float> lefts;
    for (const V& v : Drawn())
      if (v.u == 0 && v.v == 0) lefts.insert(v.x);
    EXPECT_EQ(std::vector<float>(lefts.begin(), lefts.end()), c.columns) << "view left " << c.viewLeft;
  }
  EXPECT_FALSE(GR_Texture_DrawTiled(id, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 10, 10, 0, 1));
}

bool g_perspective = false;

TEST_F(TextureDrawTest, TiledRegionsCoverTheCullingRectangle) {
  const int32_t id = Make(32, 16);
  // Cropped by 2 on the left: tiles step by the frame width, quads start 2 pixels in.
  TPageEntry tpe{0, 0, 28, 16, 2, 0, 28, 16, 32, 16, static_cast<int16_t>(id)};
  g_CullRect = GR_CullRect{0, 0, 100, 10};
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe, 5, 5, 40, 0, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  std::vector<V> v = Drawn();
  ASSERT_EQ(v.size(), 6u * 6);  // (100 + 31) / 32 + 2 columns, one row, origin not applied
  const float lefts[] = {-22, 10, 42, 74, 106, 138};
  for (size_t t = 0; t < 6; ++t) {
    const V* q = &v[t * 6];
    EXPECT_EQ(q[1].x, lefts[t]) << t;  // TL
    EXPECT_EQ(q[1].y, 0);
    EXPECT_EQ(q[2].x, lefts[t] + 28);  // TR
    EXPECT_EQ(q[0].y, 16);             // BL first
    EXPECT_EQ(q[0].x, q[5].x);
    EXPECT_FLOAT_EQ(q[2].u, 28.0f / 32);
  }
  // A negative x scale mirrors each tile in place; the tiles still step by the frame width.
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe, 0, 0, 40, 0, -1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  v = Drawn();
  ASSERT_EQ(v.size(), 36u);
  for (size_t t = 0; t < 6; ++t) {
    EXPECT_EQ(v[t * 6 + 1].x, lefts[t]);
    EXPECT_EQ(v[t * 6 + 2].x, lefts[t] - 28);
  }
  // Many tiles are asked for in blocks; none is lost between them.
  TPageEntry small{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(id)};
  g_CullRect = GR_CullRect{0, 0, 200, 200};
  ASSERT_TRUE(GR_TPE_DrawTiled(&small, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  EXPECT_EQ(Drawn().size(), 102u * 102 * 6);
  // Untiled, or under a perspective camera, the region is drawn once as an extended drawing.
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe, 0, 0, 40, 0, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  EXPECT_EQ(Drawn().size(), 6u);
  g_TextureDrawNeighbours.perspectiveCamera = [] { return g_perspective; };
  g_perspective = true;
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe, 0, 0, 40, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].x, 42);  // TL first, as the extended drawer writes
  // Scales too small to tile, and frames of no size, draw nothing.
  EXPECT_FALSE(GR_TPE_DrawTiled(&tpe, 0, 0, 0, 0, 0.00005f, 1, true, true, 0, 0, 0, 0, 0, 1));
  g_perspective = false;
  TPageEntry flat{0, 0, 2, 2, 0, 0, 2, 2, 0, 2, static_cast<int16_t>(id)};
  EXPECT_FALSE(GR_TPE_DrawTiled(&flat, 0, 0, 0, 0, 1, 1, true, false, 0, 0, 0, 0, 0, 1));
  EXPECT_TRUE(Drawn().empty());
}

}  // namespace
