// The world's debug drawing on llvmpipe (SDL's offscreen driver) into a surface, read back: at scale
// 0.1 a body's centre of mass is drawn as a red x axis and a blue y axis, each 4 pixels long.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "draw/surface_pixels_fixture.h"
#include "physics/Physics_DebugDraw.h"
#include "physics/Physics_World.h"

namespace {
namespace physics_debug_pixels_test {

// Pixels as read back: 0xAABBGGRR.
constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u, kBlack = 0xFF000000u;

class PhysicsDebugPixelsGl : public testing_draw::SurfacePixelsTest {
 protected:
  void SetUp() override {
    OffscreenWorldTest::SetUp();
    if (IsSkipped()) return;
    StartDrawing();
    PushSurface();
  }
  void TearDown() override {
    PopSurface();
    EndDrawing();
  }
};

TEST_F(PhysicsDebugPixelsGl, CentresOfMassAreTwoFourPixelAxes) {
  CPhysicsWorld world(0.1f, 60);
  b2BodyDef def;
  def.position.Set(1.2f, 1.2f);  // (12, 12) in the room
  b2Body* body = world.m_world->CreateBody(&def);
  b2CircleShape circle;
  circle.m_radius = 0.05f;
  body->CreateFixture(&circle, 0);
  Draw_Clear(kBlack);
  Physics_DrawWorldDebug(&world, 4);
  const std::vector<uint32_t> p = Pixels();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  struct Extent {
    int32_t left = kSide, right = -1, top = kSide, bottom = -1, count = 0;
  } red, blue;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      const uint32_t c = p[size_t(y * kSide + x)];
      Extent* e = c == kRed ? &red : c == kBlue ? &blue : nullptr;
      if (e == nullptr) {
        EXPECT_EQ(c, kBlack) << x << "," << y;
        continue;
      }
      e->left = std::min(e->left, x);
      e->right = std::max(e->right, x);
      e->top = std::min(e->top, y);
      e->bottom = std::max(e->bottom, y);
      ++e->count;
    }
  // The x axis: a row of about 4 pixels from the centre to the right; the y axis: a column downwards.
  EXPECT_NEAR(red.right - red.left + 1, 4, 1);
  EXPECT_EQ(red.top, red.bottom);
  EXPECT_NEAR(red.left, 12, 1);
  EXPECT_NEAR(red.top, 12, 1);
  EXPECT_NEAR(blue.bottom - blue.top + 1, 4, 1);
  EXPECT_EQ(blue.left, blue.right);
  EXPECT_NEAR(blue.top, 12, 1);
  EXPECT_NEAR(blue.left, 12, 1);
}

}  // namespace physics_debug_pixels_test
}  // namespace
