// Nine-slice drawing as the vertex builder receives it: a 48 x 48 frame with 16-pixel borders drawn
// at 96 x 48, 24 x 48 and 8 x 8 in every tile mode and at a negative width, the frame without a
// centre, modes outside the range, holes, the cache's rebuilds, and the refusals of the drawers that
// cannot slice.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Code_Error.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Graphics_Surface.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_NineSlice.h"
#include "draw/Sprite_Runtime.h"
#include "draw_fixture.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Texture.h"

namespace {
namespace nineslice_draw_test {

// One drawn quad (two triangles): its extent, the texture columns at its left and right edges (in
// frame pixels of the 48-pixel texture) and its winding.
struct Quad {
  float x0, x1, y0, y1;
  float uLeft, uRight, vTop, vBottom;
  bool clockwise;
};

class NineSliceDraw : public testing_draw::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    Sprite_Init();
    g_CullingDisabled = 1;
    index_ = Sprite_CreateNew();
    std::vector<uint8_t> px(48 * 48 * 4, 0xFF);
    CBitmap32* b = Sprite_BitmapOfPixels(px.data(), 48, 48);
    sprite()->CreateFromBitmap(b, false, false, false, false, 0, 0, true);
    delete b;
    slices_ = new CNineSliceData();
    slices_->left = slices_->top = slices_->right = slices_->bottom = 16;
    slices_->enabled = true;
    sprite()->SetNineSlice(slices_);
  }
  void TearDown() override {
    g_CullingDisabled = 0;
    Sprite_Init();
    GR_Texture_FreeAll();
    g_Display.deviceGeneration = 0;
    DrawTest::TearDown();
  }
  CSprite* sprite() { return Sprite_Data(index_); }
  void Modes(int32_t edges, int32_t centre) {
    for (int32_t i = 0; i < 4; ++i) slices_->tileModes[i] = edges;
    slices_->tileModes[4] = centre;
    slices_->changed = true;
  }
  // Draws with the top-left corner at (0, 0) and returns the quads in drawing order.
  std::vector<Quad> Draw(float w, float h) {
    sprite()->DrawExt(0, 0, 0, w / 48, h / 48, 0, 0xFFFFFF, 1);
    std::vector<Quad> quads;
    for (const testing_draw::DrawnShape& s : Drawn())
      for (size_t i = 0; i + 6 <= s.vertices.size(); i += 6) {
        const auto* v = &s.vertices[i];
        Quad q{};
        q.x0 = q.x1 = v[0].x, q.y0 = q.y1 = v[0].y;
        for (int k = 0; k < 6; ++k) {
          q.x0 = std::min(q.x0, v[k].x), q.x1 = std::max(q.x1, v[k].x);
          q.y0 = std::min(q.y0, v[k].y), q.y1 = std::max(q.y1, v[k].y);
        }
        for (int k = 0; k < 6; ++k) {
          if (v[k].x == q.x0) q.uLeft = v[k].u * 48;
          if (v[k].x == q.x1) q.uRight = v[k].u * 48;
          if (v[k].y == q.y0) q.vTop = v[k].v * 48;
          if (v[k].y == q.y1) q.vBottom = v[k].v * 48;
        }
        const float cross = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
        q.clockwise = cross > 0;
        quads.push_back(q);
      }
    return quads;
  }
  static std::vector<float> Lefts(const std::vector<Quad>& quads) {
    std::vector<float> out;
    for (const Quad& q : quads) out.push_back(q.x0);
    return out;
  }
  // The quads of the top row between the corners (y from 0 to 16, x inside (16, 80)).
  static std::vector<Quad> TopEdge(const std::vector<Quad>& quads, float right) {
    std::vector<Quad> out;
    for (const Quad& q : quads)
      if (q.y0 == 0 && q.y1 == 16 && q.x0 >= 16 && q.x1 <= right && q.x1 > q.x0) out.push_back(q);
    return out;
  }

  int32_t index_ = -1;
  CNineSliceData* slices_ = nullptr;
};

TEST_F(NineSliceDraw, StretchModeEmits54VerticesWithFixedCorners) {
  const std::vector<Quad> q = Draw(96, 48);
  ASSERT_EQ(q.size(), 9u);
  const float cols[4] = {0, 16, 80, 96}, rows[4] = {0, 16, 32, 48}, src[4] = {0, 16, 32, 48};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const Quad& k = q[size_t(r * 3 + c)];
      EXPECT_EQ(k.x0, cols[c]);
      EXPECT_EQ(k.x1, cols[c + 1]);
      EXPECT_EQ(k.y0, rows[r]);
      EXPECT_EQ(k.y1, rows[r + 1]);
      EXPECT_FLOAT_EQ(k.uLeft, src[c]);
      EXPECT_FLOAT_EQ(k.uRight, src[c + 1]);
      EXPECT_TRUE(k.clockwise);
    }
  // 24 wide: the right column is the leftmost 8 pixels of the right border, the centre has no width.
  const std::vector<Quad> narrow = Draw(24, 48);
  ASSERT_EQ(narrow.size(), 9u);
  EXPECT_EQ(narrow[0].x1, 16);
  EXPECT_EQ(narrow[1].x1 - narrow[1].x0, 0);
  EXPECT_EQ(narrow[2].x0, 16);
  EXPECT_EQ(narrow[2].x1, 24);
  EXPECT_FLOAT_EQ(narrow[2].uLeft, 32);
  EXPECT_FLOAT_EQ(narrow[2].uRight, 40);
  // 8 x 8: only the top-left 8 x 8 pixels of the top-left corner.
  const std::vector<Quad> tiny = Draw(8, 8);
  ASSERT_EQ(tiny.size(), 9u);
  EXPECT_EQ(tiny[0].x1, 8);
  EXPECT_EQ(tiny[0].y1, 8);
  EXPECT_FLOAT_EQ(tiny[0].uRight, 8);
  for (size_t i = 1; i < 9; ++i) EXPECT_TRUE(tiny[i].x1 == tiny[i].x0 || tiny[i].y1 == tiny[i].y0) << i;
}

TEST_F(NineSliceDraw, TileModesFillTheTopEdge) {
  struct Case {
    int32_t mode;
    std::vector<float> lefts;
    std::vector<bool> mirrored;
  };
  const Case cases[] = {
      {kNineSliceRepeat, {16, 32, 48, 64}, {false, false, false, false}},
      {kNineSliceMirror, {16, 32, 48, 64}, {false, true, false, true}},
      {kNineSliceBlank, {16}, {false}},
  };
  for (const Case& c : cases) {
    Modes(c.mode, kNineSliceStretch);
    const std::vector<Quad> top = TopEdge(Draw(96, 48), 80);
    ASSERT_EQ(Lefts(top), c.lefts) << c.mode;
    for (size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i].x1 - top[i].x0, 16);
      EXPECT_FLOAT_EQ(top[i].uLeft, c.mirrored[i] ? 32 : 16) << c.mode << " tile " << i;
      EXPECT_FLOAT_EQ(top[i].uRight, c.mirrored[i] ? 16 : 32);
    }
  }
  // Repeat cuts the last tile at the region's edge, its texture in proportion.
  Modes(kNineSliceRepeat, kNineSliceStretch);
  const std::vector<Quad> cut = TopEdge(Draw(88, 48), 72);
  ASSERT_EQ(Lefts(cut), (std::vector<float>{16, 32, 48, 64}));
  EXPECT_EQ(cut[3].x1, 72);
  EXPECT_FLOAT_EQ(cut[3].uRight, 24);
}

TEST_F(NineSliceDraw, HiddenRegionsLeaveHoles) {
  Modes(kNineSliceStretch, kNineSliceHide);
  std::vector<Quad> q = Draw(96, 48);
  EXPECT_EQ(q.size(), 8u);
  for (const Quad& k : q) EXPECT_FALSE(k.x0 == 16 && k.y0 == 16) << "no centre";
  Modes(kNineSliceHide, kNineSliceHide);
  q = Draw(96, 48);
  ASSERT_EQ(q.size(), 4u) << "only the corners";
  for (const Quad& k : q) EXPECT_EQ(k.x1 - k.x0, 16);
}

TEST_F(NineSliceDraw, NegativeWidthsMirrorAboutTheOriginAndKeepTheWinding) {
  for (int32_t mode : {kNineSliceStretch, kNineSliceRepeat}) {
    Modes(mode, mode);
    const std::vector<Quad> q = Draw(-96, 48);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0].x1, 0);
    EXPECT_EQ(q[0].x0, -16);
    EXPECT_FLOAT_EQ(q[0].uRight, 0) << "the left border is drawn at the right, mirrored";
    for (const Quad& k : q)
      if (k.x1 > k.x0 && k.y1 > k.y0) {
        EXPECT_TRUE(k.clockwise) << mode;
      }
  }
}

TEST_F(NineSliceDraw, AFrameWithoutACentreEndsItsRightBorderAtTheTargetsEdge) {
  slices_->left = slices_->right = 24;
  slices_->changed = true;
  for (int32_t mode : {kNineSliceStretch, kNineSliceRepeat}) {
    Modes(mode, mode);
    const std::vector<Quad> q = Draw(96, 48);
    float right = 0;
    for (const Quad& k : q) right = std::max(right, k.x1);
    EXPECT_EQ(right, 96) << mode;
    for (const Quad& k : q) {
      EXPECT_TRUE(std::isfinite(k.x0) && std::isfinite(k.uLeft)) << mode;
      if (k.x1 > k.x0) {
        EXPECT_TRUE(k.x1 <= 24 || k.x0 >= 72) << "the gap stays empty: " << k.x0;
      }
    }
  }
}

TEST_F(NineSliceDraw, ModesOutsideTheRangeDrawAsStretch) {
  slices_->tileModes[1] = 7;  // as tilemode[1] = 7 stores it
  slices_->changed = true;
  EXPECT_EQ(Draw(96, 48).size(), 9u);
  EXPECT_EQ(slices_->vertexCount, 0) << "the direct path builds no cache";
}

TEST_F(NineSliceDraw, TheCacheIsRebuiltWhenTheSlicesChangeNotWhenTheSwitchFlips) {
  Modes(kNineSliceRepeat, kNineSliceStretch);
  Draw(96, 48);
  const int32_t built = slices_->vertexCount;
  EXPECT_FALSE(slices_->changed);
  slices_->vertexPositions[0] = 1234;  // a rebuild would overwrite it
  slices_->enabled = false;
  slices_->enabled = true;
  Draw(96, 48);
  EXPECT_EQ(slices_->vertexPositions[0], 1234);
  slices_->left = 8;
  slices_->changed = true;
  Draw(96, 48);
  EXPECT_NE(slices_->vertexPositions[0], 1234);
  EXPECT_NE(slices_->vertexCount, built);
  // Drawers that cannot slice refuse nine-slice sprites with a runtime error and draw nothing.
  const bool wasSuppressed = g_bErrorsSuppressed;
  g_bErrorsSuppressed = true;
  g_bErrorHappened = false;
  sprite()->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1);
  sprite()->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
  g_bErrorsSuppressed = wasSuppressed;
  EXPECT_TRUE(g_bErrorHappened);
  g_bErrorHappened = false;
  EXPECT_TRUE(Drawn().empty());
}

}  // namespace nineslice_draw_test
}  // namespace
