// Skeleton collisions through the instance module's entries: points, lines, rectangles that cross,
// lie inside or contain a bounding polygon, ellipses, sprite masks, skeleton pairs both ways; the
// bounding box; the bounds queries; and the slot search under a point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/Skel_Bounds.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Instance_Lists.h"
#include "skeleton_fixture.h"

namespace {
namespace skeleton_collision_test {

using testing_skeleton::SkeletonTest;

// The rig at (100, 100): "hit" covers 90..110 x 95..105, "spot" 128..132 x 98..102.
class SkeletonCollisionTest : public SkeletonTest {
 protected:
  std::vector<std::string> Slots(CInstance* inst, float px, float py) {
    int32_t list;
    {
      DsLock lock;
      list = DsList_Create();
    }
    rig_->FindSlotsAtPoint(inst, nullptr, nullptr, 0, inst->i_x, inst->i_y, 1, 1, 0, px, py, list);
    std::vector<std::string> out;
    DsLock lock;
    CDS_List* l = DsList_Get(list);
    for (int32_t i = 0; i < l->Size(); ++i) out.push_back(RValue_GetStringText(l->GetItem(i)));
    return out;
  }
};

TEST_F(SkeletonCollisionTest, ShapesAgainstTheBoundingPolygons) {
  CInstance* rig = Rig(100, 100);
  struct Case {
    const char* what;
    int32_t kind;  // 0 point, 1 line, 2 rectangle, 3 ellipse
    float c[4];
    bool hit;
  } cases[] = {
      {"point inside", 0, {100, 100, 100, 100}, true},
      {"point between the boxes", 0, {120, 100, 120, 100}, false},
      {"point in the box wound the other way", 0, {130, 100, 130, 100}, true},
      {"line across an edge", 1, {80, 100, 95, 100}, true},
      {"line beside", 1, {80, 80, 140, 80}, false},
      {"rectangle across an edge", 2, {85, 97, 95, 103}, true},
      {"rectangle wholly inside", 2, {95, 98, 105, 102}, true},
      {"rectangle containing both", 2, {80, 80, 140, 120}, true},
      {"rectangle away", 2, {0, 0, 10, 10}, false},
      {"ellipse over the left edge", 3, {85, 95, 95, 105}, true},
      {"ellipse between the boxes", 3, {111, 90, 127, 110}, false},
      // Its box takes the polygon's corner (110, 105), the curve does not.
      {"ellipse whose box alone overlaps", 3, {108, 103, 128, 123}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g_InstanceNeighbours.skeletonCollideShape(rig, c.kind, c.c), c.hit) << c.what;
  // The same through the instance's own tests (its box from the bounds first).
  EXPECT_TRUE(rig->Collision_Rectangle(95, 98, 105, 102, true)) << "a rectangle wholly inside";
  EXPECT_TRUE(rig->Collision_Rectangle(80, 80, 140, 120, true)) << "a rectangle containing both";
  EXPECT_FALSE(rig->Collision_Rectangle(112, 96, 126, 104, true)) << "between the boxes, inside the bounds' box";
  EXPECT_TRUE(rig->Collision_Line(80, 100, 95, 100, true));
  EXPECT_FALSE(rig->Collision_Line(112, 100, 126, 100, true));
  EXPECT_TRUE(rig->Collision_Ellipse(85, 95, 95, 105, true));
  EXPECT_FALSE(rig->Collision_Ellipse(111, 90, 127, 110, true));
  // Turned a quarter counter-clockwise: "hit" covers 95..105 x 90..110.
  rig->i_imageangle = 90;
  const float below[4] = {100, 108, 100, 108};
  EXPECT_TRUE(g_InstanceNeighbours.skeletonCollideShape(rig, 0, below));
  const float ellipse[4] = {98, 106, 102, 110};
  EXPECT_TRUE(g_InstanceNeighbours.skeletonCollideShape(rig, 3, ellipse)) << "the turned box check";
}

TEST_F(SkeletonCollisionTest, SkeletonPairsAndMaskSprites) {
  CInstance* a = Rig(100, 100);
  CInstance* b = Rig(100, 100);
  // Half size: b's "hit" lies wholly inside a's, its "spot" (114..116) in neither.
  b->i_imagescalex = b->i_imagescaley = 0.5f;
  EXPECT_TRUE(g_InstanceNeighbours.skeletonCollideSkeleton(a, b)) << "b inside a";
  EXPECT_TRUE(g_InstanceNeighbours.skeletonCollideSkeleton(b, a)) << "a around b";
  b->i_imagescalex = b->i_imagescaley = 1;
  b->i_x = 115;
  EXPECT_TRUE(g_InstanceNeighbours.skeletonCollideSkeleton(a, b)) << "crossing";
  b->i_x = 300;
  EXPECT_FALSE(g_InstanceNeighbours.skeletonCollideSkeleton(a, b)) << "apart";
  EXPECT_FALSE(g_InstanceNeighbours.skeletonCollideSkeleton(b, a)) << "apart";

  // The mask's set pixels are (2..3, 2..3) of its 4 x 4 frame.
  CInstance* m = Create(0, 88, 98);
  m->SetSpriteIndex(1);
  m->i_maskindex = -1;
  m->ComputeBoundingBox(false);
  EXPECT_TRUE(g_InstanceNeighbours.skeletonCollideSprite(a, m)) << "set pixels at 90..91";
  m->i_x = 86;
  m->ComputeBoundingBox(false);
  EXPECT_FALSE(g_InstanceNeighbours.skeletonCollideSprite(a, m)) << "set pixels at 88..89, left of the box";
  m->i_x = 89;
  m->i_y = 91;
  m->ComputeBoundingBox(false);
  EXPECT_FALSE(g_InstanceNeighbours.skeletonCollideSprite(a, m)) << "set pixels at 93..94 above the box";
}

TEST_F(SkeletonCollisionTest, BoundingBoxBoundsQueriesAndTheSlotSearch) {
  CInstance* rig = Rig(100, 100);
  rig->ComputeBoundingBox(false);
  EXPECT_FLOAT_EQ(rig->i_bbox[0], 90);
  EXPECT_FLOAT_EQ(rig->i_bbox[1], 95);
  EXPECT_FLOAT_EQ(rig->i_bbox[2], 132);
  EXPECT_FLOAT_EQ(rig->i_bbox[3], 105);
  CSkeletonInstance* k = rig->GetSkeletonInstance();
  EXPECT_EQ(k->GetBoundsCount(), 2);
  const char* name = nullptr;
  int32_t n = 0;
  const float* values = nullptr;
  ASSERT_TRUE(k->GetBoundsPolygon(1, &name, &n, &values));
  EXPECT_STREQ(name, "spot");
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(k->GetBoundsPolygon(2, &name, &n, &values)) << "an index at the count";
  EXPECT_FALSE(k->GetBoundsPolygon(-1, &name, &n, &values));

  // Topmost first; the "spot" box is wound the other way round and still found.
  EXPECT_EQ(Slots(rig, 100, 100), (std::vector<std::string>{"hit", "body"}));
  EXPECT_EQ(Slots(rig, 120, 100), (std::vector<std::string>{"glow", "arm"}));
  EXPECT_EQ(Slots(rig, 130, 100), (std::vector<std::string>{"spot"}));
  EXPECT_EQ(Slots(rig, 100, 200), (std::vector<std::string>{}));
}

}  // namespace skeleton_collision_test
}  // namespace
