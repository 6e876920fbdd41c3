// The world's debug drawing recorded from the vertex builder: the script flags mapped to the
// library's, transforms drawn as two 0.4-metre axes in room pixels, shapes as lines and triangles, and
// the library's colours turned into draw colours.
#include <gtest/gtest.h>

#include <cmath>

#include "draw/draw_fixture.h"
#include "physics/Physics_DebugDraw.h"
#include "physics/Physics_Joint.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"

namespace {
namespace physics_debug_draw_test {

using testing_draw::DrawnShape;
using testing_draw::DrawTest;

class PhysicsDebugDrawTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    world_ = std::make_unique<CPhysicsWorld>(0.1f, 60);
    b2BodyDef def;
    def.position.Set(10, 5);  // (100, 50) in the room
    b2Body* body = world_->m_world->CreateBody(&def);
    b2PolygonShape box;
    box.SetAsBox(1, 1);
    body->CreateFixture(&box, 0);
  }
  void TearDown() override {
    world_.reset();
    DrawTest::TearDown();
  }
  static float Length(const DrawnShape& s) {
    const auto& a = s.vertices.front();
    const auto& b = s.vertices.back();
    return std::hypot(b.x - a.x, b.y - a.y);
  }
  std::unique_ptr<CPhysicsWorld> world_;
};

TEST_F(PhysicsDebugDrawTest, CentresOfMassDrawTwoFourPixelAxesAtScaleOneTenth) {
  Physics_DrawWorldDebug(world_.get(), 4);
  const std::vector<DrawnShape> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NEAR(Length(drawn[0]), 4, 1e-4);
  EXPECT_NEAR(Length(drawn[1]), 4, 1e-4);
  EXPECT_EQ(drawn[0].vertices[0].colour & 0xFFFFFF, 0xFFu);  // the x axis red (as the colour word reads)
  EXPECT_EQ(drawn[1].vertices[0].colour & 0xFFFFFF, 0xFF0000u);
  EXPECT_NEAR(drawn[0].vertices.back().x - drawn[0].vertices.front().x, 4, 1e-4);  // along x
  EXPECT_NEAR(drawn[1].vertices.back().y - drawn[1].vertices.front().y, 4, 1e-4);  // along y
}

TEST_F(PhysicsDebugDrawTest, UnmappedFlagsDrawNothingAndShapesDrawFilled) {
  for (uint32_t flags : {16u, 32u, 0u}) {
    Physics_DrawWorldDebug(world_.get(), flags);
    EXPECT_TRUE(Drawn().empty()) << flags;
  }
  // A static box: its outline as a filled polygon of two triangles, 20 pixels wide.
  Physics_DrawWorldDebug(world_.get(), 1);
  const std::vector<DrawnShape> drawn = Drawn();
  ASSERT_FALSE(drawn.empty());
  float left = 1e9, right = -1e9;
  for (const DrawnShape& s : drawn)
    for (const auto& v : s.vertices) {
      left = std::min(left, v.x);
      right = std::max(right, v.x);
    }
  EXPECT_NEAR(right - left, 20, 1.01);
  EXPECT_NEAR(left, 90, 1.01);
  // The flags are cleared after the drawing.
  EXPECT_EQ(world_->m_debugRender->GetFlags(), 0u);
}

// One body's drawing: its box as four lines, a revolute joint as a 4-pixel cross at its anchor and a
// distance joint as a line between its anchors.
TEST_F(PhysicsDebugDrawTest, AnInstancesFixturesAndJoints) {
  b2BodyDef def;
  def.type = b2_dynamicBody;
  def.position.Set(20, 5);
  b2Body* other = world_->m_world->CreateBody(&def);
  b2CircleShape circle;
  circle.m_radius = 0.5f;
  other->CreateFixture(&circle, 1);
  b2Body* body = world_->m_world->GetBodyList()->GetNext();  // the box of the fixture (the list is newest first)
  CPhysicsObject object(world_.get(), body, 0, 0, -1);
  ASSERT_GT(PhysicsJoint_CreateRevolute(world_.get(), body, other, b2Vec2(15, 5), 0, 0, false, 0, 0, false, false), 0);
  ASSERT_GT(PhysicsJoint_CreateDistance(world_.get(), body, other, b2Vec2(10, 5), b2Vec2(20, 5), false), 0);
  Physics_DrawObjectDebug(world_.get(), &object);
  // Every line as its two ends, in drawing order.
  struct Segment {
    float x0, y0, x1, y1;
    float Length() const { return std::hypot(x1 - x0, y1 - y0); }
  };
  std::vector<Segment> lines;
  for (const DrawnShape& s : Drawn())
    for (size_t i = 0; i + 1 < s.vertices.size(); i += 2)
      lines.push_back({s.vertices[i].x, s.vertices[i].y, s.vertices[i + 1].x, s.vertices[i + 1].y});
  ASSERT_EQ(lines.size(), 7u);  // 4 box edges, then the distance joint (newest first), then the cross
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(lines[i].Length(), 20, 1e-3);
  EXPECT_NEAR(lines[4].Length(), 100, 1e-3);
  for (size_t i : {5u, 6u}) {
    EXPECT_NEAR(lines[i].Length(), 4 * std::sqrt(2.0f), 1e-3);
    EXPECT_NEAR((lines[i].x0 + lines[i].x1) / 2, 150, 1.01);  // lines land on pixel centres
    EXPECT_NEAR((lines[i].y0 + lines[i].y1) / 2, 50, 1.01);
  }
}

TEST(PhysicsDebugColourTest, ComponentsAreTheLowByteOfTimes256) {
  EXPECT_EQ(Physics_DebugColour(b2Color(0.9f, 0.5f, 1.0f)), Colour_MakeRGB(230, 128, 0));
}

}  // namespace physics_debug_draw_test
}  // namespace
