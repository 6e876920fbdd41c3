// The linear and potential-field planners on instances wearing sprites: steps that stop at or walk
// around an obstacle, the recorded path forms that put the instance back, the free test's three forms,
// turning on the spot, and the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "objects/Collision_Tree.h"
#include "objects/Motion_Planning.h"
#include "objects/Path_Class.h"
#include "objects_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace motion_planning_test {

std::string Points(const CPath& p) {
  std::string out;
  char buffer[48];
  for (int32_t i = 0; i < p.GetNumberOfPoints(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%s(%g,%g)", i ? " " : "", p.GetPoint(i).x, p.GetPoint(i).y);
    out += buffer;
  }
  return out;
}

class MotionPlanningTest : public testing_objects::ObjectsTest {
 protected:
  static constexpr int32_t kMover = 0, kWall = 1, kGhost = 2;
  void SetUp() override {
    ObjectsTest::SetUp();
    Motion_ResetPotentialSettings();
    ASSERT_TRUE(LoadObjects({Object("obj_mover"), Object("obj_wall"), Object("obj_ghost")}));
    // 0: a 4 x 4 dot about its centre; 1: a 16 x 16 block at its corner; 2: a 16 x 64 column.
    ASSERT_TRUE(LoadSprites({Sprite("spr_dot", 4, 4, 2, 2), Sprite("spr_block", 16, 16), Sprite("spr_column", 16, 64)}));
  }
  void TearDown() override {
    Motion_ResetPotentialSettings();
    ObjectsTest::TearDown();
  }
  CInstance* Make(int32_t object, int32_t sprite, float x, float y, bool solid = true) {
    CInstance* i = Create(object, x, y);
    i->SetSpriteIndex(sprite);
    if (solid) i->m_Instflags |= kInstSolid;
    CollisionTree_AddInstance(i);  // as the room does: solid instances live in the collision tree
    return i;
  }
  bool Overlaps(CInstance* a) {
    for (CInstance* other : created_)
      if (other != a && a->Collision_Instance(other, true)) return true;
    return false;
  }
  CPath path;
};

TEST_F(MotionPlanningTest, LinearStepsStopAtAnObstacle) {
  CInstance* mover = Make(kMover, 0, 0, 32);
  Make(kWall, 2, 40, 0);  // the column spans x 40..56, y 0..64
  for (int k = 0; k < 20; ++k) EXPECT_FALSE(mover->MotionLinearStep(100, 32, 4, kMotionAvoidAll, false));
  EXPECT_EQ(mover->i_x, 36) << "the last free step before the column";
  EXPECT_FALSE(Overlaps(mover));

  // A goal one step away that is occupied: reached, without moving.
  CInstance* near = Make(kMover, 0, 30, 80);
  Make(kWall, 1, 34, 72);
  EXPECT_TRUE(near->MotionLinearStep(36, 80, 8, kMotionAvoidAll, true));
  EXPECT_EQ(near->i_x, 30);

  // The path form records up to the last free step, fails, and puts the instance back.
  mover->SetPosition(500, 500);
  CInstance* walker = Make(kMover, 0, 0, 32);
  walker->SetDirection(45);
  EXPECT_FALSE(Motion_LinearPath(walker, &path, 100, 32, 4, kMotionAvoidAll, false));
  EXPECT_EQ(Points(path), "(0,32) (4,32) (8,32) (12,32) (16,32) (20,32) (24,32) (28,32) (32,32) (36,32)");
  EXPECT_EQ(walker->i_x, 0);
  EXPECT_EQ(walker->i_direction, 45);
  EXPECT_FALSE(Motion_LinearPath(walker, &path, 100, 32, 0, kMotionAvoidAll, false)) << "step size 0";
}

TEST_F(MotionPlanningTest, TheFreeTestHonoursSolidAllAndObject) {
  CInstance* mover = Make(kMover, 0, 0, 8);
  Make(kGhost, 1, 10, 0, false);  // not solid
  // Solid only: the ghost does not block.
  for (int k = 0; k < 3; ++k) mover->MotionLinearStep(40, 8, 4, kMotionAvoidAll, false);
  EXPECT_EQ(mover->i_x, 12);
  // Every instance: it does.
  CInstance* careful = Make(kMover, 0, 0, 8);
  for (int k = 0; k < 3; ++k) careful->MotionLinearStep(40, 8, 4, kMotionAvoidAll, true);
  EXPECT_EQ(careful->i_x, 8) << "the ghost's edge at x 10 is touched, not met";
  // One object: only its instances block (the other movers here do not).
  CInstance* picky = Make(kMover, 0, 0, 8);
  for (int k = 0; k < 3; ++k) picky->MotionLinearStep(40, 8, 4, kWall, true);
  EXPECT_EQ(picky->i_x, 12);
  for (int k = 0; k < 3; ++k) picky->MotionLinearStep(40, 8, 4, kGhost, true);
  EXPECT_EQ(picky->i_x, 12) << "already touching the ghost: every step is blocked";
  EXPECT_EQ(mover->i_y, 8) << "the trial places leave no trace";
}

TEST_F(MotionPlanningTest, PotentialStepsWalkAroundAnObstacle) {
  CInstance* mover = Make(kMover, 0, 0, 32);
  Make(kWall, 1, 40, 24);  // the block spans x 40..56, y 24..40, across the straight line
  bool reached = false;
  int steps = 0;
  for (; steps < 200 && !reached; ++steps) {
    reached = mover->MotionPotentialStep(100, 32, 4, kMotionAvoidAll, false);
    ASSERT_FALSE(Overlaps(mover)) << "step " << steps << " at " << mover->i_x << "," << mover->i_y;
  }
  EXPECT_TRUE(reached);
  EXPECT_EQ(mover->i_x, 100);
  EXPECT_EQ(mover->i_y, 32);
  EXPECT_GT(steps, 25) << "longer than the straight line";

  // The path form finds the same way and puts the instance back.
  mover->SetPosition(500, 500);
  CInstance* planner = Make(kMover, 0, 0, 32);
  ASSERT_TRUE(planner->MotionPotentialPath(&path, 100, 32, 4, 4, kMotionAvoidAll, false));
  EXPECT_EQ(planner->i_x, 0);
  EXPECT_EQ(planner->i_y, 32);
  const PathPoint last = path.GetPoint(path.GetNumberOfPoints() - 1);
  EXPECT_EQ(last.x, 100);
  EXPECT_EQ(last.y, 32);
  bool detoured = false;
  for (int32_t i = 0; i < path.GetNumberOfPoints(); ++i) detoured |= std::fabs(path.GetPoint(i).y - 32) > 8;
  EXPECT_TRUE(detoured);
  // With factor 1 the detour is longer than allowed.
  EXPECT_FALSE(planner->MotionPotentialPath(&path, 100, 32, 4, 1, kMotionAvoidAll, false));
}

TEST_F(MotionPlanningTest, BlockedOnEverySideItTurnsOnTheSpot) {
  // A column just behind the mover, which faces it: every direction within 30 degrees is blocked.
  CInstance* mover = Make(kMover, 0, 0, 32);
  Make(kWall, 2, -20, 0);  // spans x -20..-4
  mover->SetDirection(180);
  EXPECT_FALSE(mover->MotionPotentialStep(100, 32, 4, kMotionAvoidAll, true));
  EXPECT_FLOAT_EQ(mover->i_direction, 210);
  EXPECT_EQ(mover->i_x, 0);
  EXPECT_FALSE(mover->MotionPotentialStep(100, 32, 4, kMotionAvoidAll, true));
  EXPECT_FLOAT_EQ(mover->i_direction, 240);
  EXPECT_EQ(mover->i_x, 0);
  EXPECT_FALSE(mover->MotionPotentialStep(100, 32, 4, kMotionAvoidAll, true));
  EXPECT_NE(mover->i_y, 32) << "now a direction within reach is free";

  Motion_PotentialSettings(0, 0, 0, false);
  EXPECT_EQ(Motion_GetPotentialSettings().maxrot, 1);
  EXPECT_EQ(Motion_GetPotentialSettings().rotstep, 1);
  EXPECT_EQ(Motion_GetPotentialSettings().ahead, 1);
  CInstance* still = Make(kMover, 0, 0, 200);
  Make(kWall, 2, -20, 170);
  still->SetDirection(180);
  EXPECT_FALSE(still->MotionPotentialStep(100, 200, 4, kMotionAvoidAll, true));
  EXPECT_EQ(still->i_direction, 180) << "without onspot it stays as it was";
}

}  // namespace motion_planning_test
}  // namespace
