// The kit's bounds and clipper on the arm: bounding polygons, contains-point and segment cases,
// and triangles clipped by a convex polygon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "anim/Skel_Bounds.h"
#include "anim/Skel_Clipper.h"
#include "skel_fixture.h"

namespace {
namespace skel_geometry_test {

using skel_test::ArmTest;

constexpr float kTol = 1e-4f;

TEST_F(ArmTest, BoundsHoldTheBoxPolygonInWorldSpace) {
  Skel_UpdateWorldTransform(skeleton);
  SkelBounds* bounds = Skel_NewBounds();
  Skel_UpdateBounds(bounds, skeleton, true);
  ASSERT_EQ(bounds->count, 1);
  EXPECT_EQ(bounds->boxes[0]->name, "hit");
  const SkelVector<float>& v = bounds->polygons[0].vertices;
  ASSERT_EQ(v.size(), 8u);
  // The box's corners (0, -5), (30, -5), (30, 5), (0, 5) on the fore bone.
  const float world[8] = {49.470645f, 23.705905f, 64.999788f, 81.661454f, 55.340530f, 84.249645f, 39.811387f, 26.294095f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(v[size_t(k)], world[k], 2e-3f) << k;
  EXPECT_NEAR(bounds->minX, 39.811387f, 2e-3f);
  EXPECT_NEAR(bounds->minY, 23.705905f, 2e-3f);
  EXPECT_NEAR(bounds->maxX, 64.999788f, 2e-3f);
  EXPECT_NEAR(bounds->maxY, 84.249645f, 2e-3f);

  struct PointCase {
    float x, y;
    bool inside;
  } points[] = {
      {52.405588f, 53.977775f, true},   // the box's centre, (15, 0) on the bone
      {65.346540f, 102.274066f, false},  // (40, 0): past its end
      {46, 24, false},                  // inside the box around it, outside the polygon
  };
  for (const PointCase& p : points) {
    EXPECT_EQ(Skel_BoundsContainsPoint(bounds, p.x, p.y) != nullptr, p.inside) << p.x << ", " << p.y;
  }
  EXPECT_TRUE(Skel_BoundsBoxContainsPoint(bounds, 46, 24));

  struct SegmentCase {
    float x1, y1, x2, y2;
    bool crosses;
  } segments[] = {
      {52.405588f, 53.977775f, 33.087071f, 59.154156f, true},   // from the centre out through a long side
      {0, 0, 100, 100, true},                                    // straight across
      {51, 52, 53, 55, false},                                   // wholly inside: crosses no edge
      {0, 0, 10, 0, false},                                      // far away
      {60, 20, 80, 20, false},                                   // below the polygon
  };
  for (const SegmentCase& s : segments)
    EXPECT_EQ(Skel_BoundsIntersectsSegment(bounds, s.x1, s.y1, s.x2, s.y2) != nullptr, s.crosses)
        << s.x1 << ", " << s.y1 << " - " << s.x2 << ", " << s.y2;

  // Hosts may move the polygons and recompute the box.
  for (float& f : bounds->polygons[0].vertices) f += 1000;
  Skel_UpdateBoundsBox(bounds);
  EXPECT_NEAR(bounds->minX, 1039.811387f, 2e-3f);
  // Without the box attachment shown there are no polygons, and the box stays.
  Slot("hit").attachment = nullptr;
  Skel_UpdateBounds(bounds, skeleton, true);
  EXPECT_EQ(bounds->count, 0);
  EXPECT_EQ(Skel_BoundsContainsPoint(bounds, 52.4f, 53.9f), nullptr);
  Skel_DisposeBounds(bounds);
}

// Area of a triangle list over x, y pairs.
float Area(const SkelVector<float>& v, const SkelVector<uint32_t>& t) {
  double area = 0;
  for (size_t k = 0; k + 2 < t.size(); k += 3) {
    const float* a = &v[t[k] * 2];
    const float* b = &v[t[k + 1] * 2];
    const float* c = &v[t[k + 2] * 2];
    area += ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
  }
  return float(area);
}

class ClipTest : public ArmTest {
 protected:
  void SetUp() override {
    ArmTest::SetUp();
    // The mask's bone at the origin, unturned: its polygon is 0..60 x -20..20 in the world.
    SkelBoneData* upper = Skel_FindBoneData(data, "upper");
    upper->x = upper->y = upper->rotation = 0;
    Skel_SetBonesToSetupPose(skeleton);
    Skel_UpdateWorldTransform(skeleton);
    clipper = Skel_NewClipper();
  }
  void TearDown() override {
    Skel_DisposeClipper(clipper);
    ArmTest::TearDown();
  }
  SkelClippingAttachment* Mask() { return static_cast<SkelClippingAttachment*>(Slot("mask").attachment); }
  SkelClipper* clipper = nullptr;
};

TEST_F(ClipTest, ATriangleIsClippedToTheConvexPolygon) {
  ASSERT_EQ(Skel_ClipStart(clipper, Slot("mask"), Mask()), 4);
  ASSERT_TRUE(Skel_IsClipping(clipper));
  // A triangle sticking out of the polygon's right edge (x = 60) and top edge (y = 20), with
  // texture coordinates that follow its positions: u = x / 100, v = y / 100.
  const float vertices[6] = {40, 0, 80, 0, 40, 40};
  const float uvs[6] = {0.4f, 0, 0.8f, 0, 0.4f, 0.4f};
  const uint32_t triangles[3] = {0, 1, 2};
  Skel_ClipTriangles(clipper, vertices, 6, triangles, 3, uvs, 2);
  // What is left: (40, 0), (60, 0), (60, 20), (40, 20): the hypotenuse x + y = 80 passes the corner.
  ASSERT_EQ(clipper->clippedVertices.size() / 2, 4u);
  std::vector<std::pair<float, float>> got;
  for (size_t k = 0; k < clipper->clippedVertices.size(); k += 2)
    got.emplace_back(clipper->clippedVertices[k], clipper->clippedVertices[k + 1]);
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<float, float>> want = {{40, 0}, {40, 20}, {60, 0}, {60, 20}};
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(got[k].first, want[k].first, kTol);
    EXPECT_NEAR(got[k].second, want[k].second, kTol);
  }
  for (size_t k = 0; k < clipper->clippedVertices.size(); k += 2) {
    EXPECT_NEAR(clipper->clippedUVs[k], clipper->clippedVertices[k] / 100, kTol);
    EXPECT_NEAR(clipper->clippedUVs[k + 1], clipper->clippedVertices[k + 1] / 100, kTol);
  }
  EXPECT_EQ(clipper->clippedTriangles.size(), 6u);
  EXPECT_NEAR(Area(clipper->clippedVertices, clipper->clippedTriangles), 400, 1e-2f) << "wound as the source";

  // Triangle (50, 10), (66, 10), (50, 26) inside x <= 60, y <= 20: the 10 x 10 square from (50, 10)
  // less the corner beyond x + y = 76, five points.
  const float corner[6] = {50, 10, 66, 10, 50, 26};
  Skel_ClipTriangles(clipper, corner, 6, triangles, 3, corner, 2);
  EXPECT_EQ(clipper->clippedVertices.size() / 2, 5u);
  EXPECT_NEAR(Area(clipper->clippedVertices, clipper->clippedTriangles), 100 - 8, 1e-2f);
}

TEST_F(ClipTest, ClippingRunsFromItsSlotToItsEndSlot) {
  Skel_ClipStart(clipper, Slot("mask"), Mask());
  EXPECT_EQ(Skel_ClipStart(clipper, Slot("mask"), Mask()), 0) << "already clipping";
  Skel_ClipEndSlot(clipper, Slot("upper"));
  EXPECT_TRUE(Skel_IsClipping(clipper));
  Skel_ClipEndSlot(clipper, Slot("fore"));
  EXPECT_FALSE(Skel_IsClipping(clipper)) << "fore is the mask's end slot";
  // Outside a range, and for triangles naming vertices that are not there, nothing comes out.
  const float vertices[6] = {0, 0, 10, 0, 0, 10};
  const uint32_t bad[3] = {0, 1, 7};
  Skel_ClipTriangles(clipper, vertices, 6, bad, 3, vertices, 2);
  EXPECT_TRUE(clipper->clippedTriangles.empty());
  Skel_ClipStart(clipper, Slot("mask"), Mask());
  Skel_ClipTriangles(clipper, vertices, 6, bad, 3, vertices, 2);
  EXPECT_TRUE(clipper->clippedTriangles.empty());
  Skel_ClipEnd(clipper);
  EXPECT_FALSE(Skel_IsClipping(clipper));
}

TEST_F(ClipTest, AMirroredBoneStillClipsToTheInside) {
  Skel_FindBoneData(data, "upper")->scaleX = -1;
  Skel_SetBonesToSetupPose(skeleton);
  Skel_UpdateWorldTransform(skeleton);
  Skel_ClipStart(clipper, Slot("mask"), Mask());
  const float vertices[6] = {-50, -10, -10, -10, -10, 10};
  const uint32_t triangles[3] = {0, 1, 2};
  Skel_ClipTriangles(clipper, vertices, 6, triangles, 3, vertices, 2);
  EXPECT_NEAR(std::fabs(Area(clipper->clippedVertices, clipper->clippedTriangles)), 400, 1e-2f);
}

}  // namespace skel_geometry_test
}  // namespace
