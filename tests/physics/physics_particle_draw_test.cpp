// The world's particles drawn with a sprite frame, recorded from the vertex builder: which particles a
// type mask and a category draw, batches of at most 16,380 vertices with every particle once, the
// corners, colours and texture coordinates of both forms, the sprite's own page entry left alone, and
// the debug renderer's particle outlines; then the same drawing read back from llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "core/Memory_Manager.h"
#include "draw/draw_fixture.h"
#include "draw/sprite_fixture.h"
#include "draw/surface_pixels_fixture.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "physics/Physics_DebugDraw.h"
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"

namespace {
namespace physics_particle_draw_test {

using testing_draw::DrawnShape;

constexpr int32_t kPage = 64;

class PhysicsParticleDrawTest : public testing_draw::SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    render_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    draw_.Start();
    GR_Texture_ClearTable();
    std::vector<uint8_t> pixels(size_t(kPage) * kPage * 4, 0xFF);
    texture_ = GR_Texture_CreateFromData(kPage, kPage, pixels.data(), pixels.size(), kSurfaceRGBA8);
    // A 16 x 8 sprite of two frames, origin (8, 4); frame 1 is the region 16 x 8 at (16, 8), drawn
    // with a target offset of (2, 1) and a target size of 12 x 6; frame 0 has an empty target width.
    datapack::SpriteInfo s = Sprite("spr_particle", 16, 8, 1, 2);
    s.xOrigin = 8;
    s.yOrigin = 4;
    s.extended = true;
    s.layoutVersion = 2;
    std::vector<datapack::TPageEntryInfo> entries(2);
    entries[0].width = 16;
    entries[0].height = 8;
    entries[0].targetWidth = 0;
    entries[0].targetHeight = 8;
    entries[1].x = 16;
    entries[1].y = 8;
    entries[1].width = 16;
    entries[1].height = 8;
    entries[1].targetX = 2;
    entries[1].targetY = 1;
    entries[1].targetWidth = 12;
    entries[1].targetHeight = 6;
    for (datapack::TPageEntryInfo& e : entries) {
      e.frameWidth = 16;
      e.frameHeight = 8;
      e.page = int16_t(texture_);
    }
    s.frameEntries = {0, 1};
    ASSERT_TRUE(Load({s}, 2, entries)) << GameData_LastLoadError();
    world_ = std::make_unique<CPhysicsWorld>(0.1f, 60);
  }
  void TearDown() override {
    world_.reset();
    SpriteTest::TearDown();
    GR_Texture_FreeAll();
    draw_.Stop();
    g_Display.deviceGeneration = 0;
    render_.reset();
  }

  std::vector<DrawnShape> Drawn() { return draw_.Drawn(); }
  static size_t Vertices(const std::vector<DrawnShape>& shapes) {
    size_t n = 0;
    for (const DrawnShape& s : shapes) n += s.vertices.size();
    return n;
  }

  testing_draw::DrawRecording draw_;
  std::unique_ptr<gfx_test::RenderStateWorld> render_;
  std::unique_ptr<CPhysicsWorld> world_;
  int32_t texture_ = -1;
};

TEST_F(PhysicsParticleDrawTest, TheTypeMaskAndTheCategoryChooseTheParticles) {
  world_->CreateParticle(0, 10, 10, 0, 0, 0xFFFFFF, 1, 0);  // water: always drawn
  world_->CreateParticle(4, 20, 10, 0, 0, 0xFFFFFF, 1, 3);  // a wall particle of category 3
  struct Row {
    uint32_t mask;
    int32_t category;
    size_t particles;
  } rows[] = {{0, 0, 1}, {1, 0, 1}, {4, 0, 2}, {5, 0, 2}, {4, 3, 1}, {0, 3, 0}, {4, 2, 0}};
  for (const Row& r : rows) {
    world_->DrawParticles(r.mask, r.category, 0, 1);
    EXPECT_EQ(Vertices(Drawn()), 6 * r.particles) << "mask " << r.mask << " category " << r.category;
  }
  // A missing sprite, or a sprite without the frame's texture, draws nothing and reports nothing.
  world_->DrawParticles(4, 0, 5, 0);
  world_->DrawParticles(4, 0, -1, 0);
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(PhysicsParticleDrawTest, ThreeThousandParticlesAreTwoBatchesWithEachParticleOnce) {
  for (int32_t k = 0; k < 3000; ++k) world_->CreateParticle(0, float(k % 100), float(k / 100), 0, 0, 0, 1, 0);
  world_->DrawParticles(1, 0, 0, 1);
  const std::vector<DrawnShape> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].vertices.size(), 16380u);
  EXPECT_EQ(drawn[1].vertices.size(), 1620u);
  // The top-left corner of each quad sits at its particle (offset (2 - 8, 1 - 4)): all 3,000 once.
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const DrawnShape& s : drawn) {
    EXPECT_EQ(s.primitive, kPrTriangleList);
    EXPECT_EQ(s.format, kVertexFormatTextured);
    for (size_t v = 0; v < s.vertices.size(); v += 6)
      seen.emplace(int32_t(std::lround(s.vertices[v].x + 6)), int32_t(std::lround(s.vertices[v].y + 3)));
  }
  EXPECT_EQ(seen.size(), 3000u);
}

TEST_F(PhysicsParticleDrawTest, CornersColoursAndTextureCoordinatesOfBothForms) {
  world_->CreateParticle(0, 100, 50, 0, 0, 0x112233, 0.5f, 0);
  // Plain form, frame 1 (subimage 3 wraps to it): corners from the target offset and size.
  world_->DrawParticles(0, 0, 0, 3);
  std::vector<DrawnShape> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].vertices.size(), 6u);
  const float left = 100 + 2 - 8, top = 50 + 1 - 4;
  const float expected[6][4] = {{left, top, 16, 8},           {left + 12, top, 32, 8},     {left + 12, top + 6, 32, 16},
                                {left + 12, top + 6, 32, 16}, {left, top + 6, 16, 16},     {left, top, 16, 8}};
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(d[0].vertices[k].x, expected[k][0], 1e-3) << k;
    EXPECT_NEAR(d[0].vertices[k].y, expected[k][1], 1e-3) << k;
    EXPECT_NEAR(d[0].vertices[k].u * kPage, expected[k][2], 1e-3) << k;
    EXPECT_NEAR(d[0].vertices[k].v * kPage, expected[k][3], 1e-3) << k;
    EXPECT_EQ(d[0].vertices[k].colour, 0x7F112233u) << k;  // the particle's own: alpha, blue, green, red
  }
  // Extended form: scaled, turned a quarter, one colour and alpha for all.
  world_->DrawParticlesExt(0, 0, 0, 1, 2, 3, 3.1415927f / 2, 0x00FF00, 0.25f);
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  // (dx, dy) lands at (x + dy, y - dx) for a quarter turn.
  const float dx = (2 - 8) * 2.0f, dy = (1 - 4) * 3.0f;
  EXPECT_NEAR(d[0].vertices[0].x, 100 + dy, 1e-3);
  EXPECT_NEAR(d[0].vertices[0].y, 50 - dx, 1e-3);
  EXPECT_EQ(d[0].vertices[0].colour, 0x3F00FF00u);
  // A frame with an empty target width draws 1 pixel wide, and the sprite's own entry keeps its 0.
  world_->DrawParticles(0, 0, 0, 0);
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NEAR(d[0].vertices[1].x - d[0].vertices[0].x, 1, 1e-4);
  EXPECT_EQ(Sprite_Data(0)->FrameEntry(0)->cropWidth, 0);
  // A particle never given a colour is white.
  world_ = std::make_unique<CPhysicsWorld>(0.1f, 60);
  world_->CreateParticle(0, 10, 10, 0, 0, 0, 0, 0);
  world_->DrawParticles(0, 0, 0, 1);
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].vertices[0].colour, 0xFFFFFFFFu);
}

TEST_F(PhysicsParticleDrawTest, TheDebugRendererOutlinesParticlesWithTheShapes) {
  world_->m_particles->SetRadius(0.5f);  // 5 pixels
  world_->CreateParticle(0, 100, 50, 0, 0, 0x0000FF, 1, 0);
  world_->CreateParticle(0, 200, 50, 0, 0, 0x00FF00, 1, 0);
  Physics_DrawWorldDebug(world_.get(), 2);  // joints only: no particles
  EXPECT_TRUE(Drawn().empty());
  Physics_DrawWorldDebug(world_.get(), 1);
  const std::vector<DrawnShape> d = Drawn();
  ASSERT_FALSE(d.empty());
  float minX = 1e9f, maxX = -1e9f;
  std::set<uint32_t> colours;
  for (const DrawnShape& s : d)
    for (const testing_draw::DrawnVertex& v : s.vertices) {
      minX = std::min(minX, v.x);
      maxX = std::max(maxX, v.x);
      colours.insert(v.colour & 0xFFFFFF);
    }
  EXPECT_NEAR(minX, 95, 1.01);  // the outline may sit a pixel off its box
  EXPECT_NEAR(maxX, 205, 1.01);
  EXPECT_EQ(colours, (std::set<uint32_t>{0x0000FF, 0x00FF00}));
}

// ---- on llvmpipe ----

constexpr uint32_t kRed = 0xFF0000FFu, kBlack = 0xFF000000u;

class PhysicsParticlePixelsGl : public testing_draw::SurfacePixelsTest {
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

TEST_F(PhysicsParticlePixelsGl, ParticlesDrawnWithASpriteReadBack) {
  // A 4 x 4 white frame, origin (2, 2): each particle covers the 4 x 4 pixels around it.
  const int32_t index = Sprite_CreateNew();
  CSprite* s = Sprite_Data(index);
  auto* bitmap = new CBitmap32(4, 4, 0);
  int32_t bytes = 0;
  uint32_t* px = bitmap->GetData(&bytes);
  for (int32_t k = 0; k < 16; ++k) px[k] = 0xFFFFFFFFu;
  s->bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*), __FILE__, __LINE__, true));
  s->bitmaps[0] = bitmap;
  s->bitmapCount = s->frameCount = 1;
  s->width = s->height = 4;
  s->xOrigin = s->yOrigin = 2;
  s->ComputeCullRadius();
  Sprite_InitTextures();

  CPhysicsWorld world(0.1f, 60);
  world.CreateParticle(0, 8, 8, 0, 0, 0x0000FF, 1, 0);   // red
  world.CreateParticle(0, 24, 20, 0, 0, 0x0000FF, 1, 0);
  Draw_Clear(kBlack);
  world.DrawParticles(0, 0, index, 0);
  const std::vector<uint32_t> p = Pixels();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  auto at = [&](int32_t x, int32_t y) { return p[size_t(y * kSide + x)]; };
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {{6, 6, kRed},   {9, 9, kRed},     {5, 8, kBlack},  {10, 8, kBlack}, {22, 18, kRed},
                {25, 21, kRed}, {26, 20, kBlack}, {16, 16, kBlack}, {0, 0, kBlack}};
  for (const Probe& q : probes) EXPECT_EQ(at(q.x, q.y), q.colour) << q.x << "," << q.y;
}

}  // namespace physics_particle_draw_test
}  // namespace
