// Path following: starting a path (absolute, relative, backwards, refused), the per-step advance with
// each end action, orientation and scale, the motion fields after a step, and a zero scale.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "objects/Path_Class.h"
#include "objects/Path_Main.h"
#include "objects_fixture.h"

namespace {

class PathFollowingTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    Path_Init();
    ASSERT_TRUE(LoadObjects({Object("obj_walker")}));
    line_ = Path_Add();  // (0, 0) to (100, 0)
    Path_Find(line_)->SetClosed(false);
    Path_Find(line_)->AddPoint(0, 0, 100);
    Path_Find(line_)->AddPoint(100, 0, 100);
  }
  void TearDown() override {
    Path_FreeAll();
    ObjectsTest::TearDown();
  }

  // Positions and end reports of n steps: "x,y pos[!]" per step, '!' when the step reported an end.
  static std::string Steps(CInstance* i, int n) {
    std::string out;
    char buffer[64];
    for (int k = 0; k < n; ++k) {
      const bool end = i->AdvancePath();
      std::snprintf(buffer, sizeof buffer, "%s%g,%g %g%s", k ? " " : "", i->i_x, i->i_y, i->GetPathPosition(), end ? "!" : "");
      out += buffer;
    }
    return out;
  }

  int32_t line_ = -1;
};

TEST_F(PathFollowingTest, EndActions) {
  const struct {
    int32_t action;
    int steps;
    const char* seen;
    int32_t indexAfter;
  } cases[] = {
      {0, 5, "30,0 0.3 60,0 0.6 90,0 0.9 100,0 1! 100,0 1", -1},
      // Restart: 0.9 clamps to 1, is set to 0, and the instance is placed on the first point at once.
      {1, 5, "30,0 0.3 60,0 0.6 90,0 0.9 0,0 0! 30,0 0.3", 0},
      // Continue: the origin moves by the path's start-to-end offset, so the motion goes on.
      {2, 5, "30,0 0.3 60,0 0.6 90,0 0.9 100,0 0! 130,0 0.3", 0},
      // Reverse: the speed turns negative at the end and the instance comes back from 1.
      {3, 5, "30,0 0.3 60,0 0.6 90,0 0.9 100,0 1! 70,0 0.7", 0},
      {7, 4, "30,0 0.3 60,0 0.6 90,0 0.9 100,0 1!", -1},
  };
  for (const auto& c : cases) {
    CInstance* i = Create(0, 500, 500);
    i->StartPath(line_, 30, 1, 0, false, c.action);
    EXPECT_EQ(i->i_x, 0) << "absolute: placed on the first point";
    EXPECT_EQ(Steps(i, c.steps), c.seen) << "end action " << c.action;
    EXPECT_EQ(i->GetPathIndex(), c.indexAfter == -1 ? -1 : line_) << "end action " << c.action;
  }
}

TEST_F(PathFollowingTest, StartingAPath) {
  CInstance* i = Create(0, 40, 50);
  i->StartPath(line_, 25, 1, 0, true, 0);
  EXPECT_EQ(i->i_x, 40) << "relative: the instance stays and becomes the origin";
  EXPECT_EQ(Steps(i, 2), "65,50 0.25 90,50 0.5");

  CInstance* back = Create(0, 0, 0);
  back->StartPath(line_, -50, 1, 0, false, 0);
  EXPECT_EQ(back->GetPathPosition(), 1);
  EXPECT_EQ(back->i_x, 100) << "backwards and absolute: on the last point";
  EXPECT_EQ(Steps(back, 3), "50,0 0.5 0,0 0! 0,0 0");

  const int32_t dot = Path_Add();
  Path_Find(dot)->AddPoint(5, 5, 100);
  CInstance* refused = Create(0, 0, 0);
  refused->StartPath(dot, 10, 1, 0, false, 0);
  EXPECT_EQ(refused->GetPathIndex(), -1) << "a path of length 0";
  refused->StartPath(line_, 10, -1, 0, false, 0);
  EXPECT_EQ(refused->GetPathIndex(), -1) << "a negative scale";
  refused->StartPath(line_, 10, 1, 0, false, 0);
  refused->StartPath(-1, 0, 1, 0, false, 0);
  EXPECT_EQ(refused->GetPathIndex(), -1) << "path_end";
  EXPECT_FALSE(refused->AdvancePath());
}

TEST_F(PathFollowingTest, OrientationScaleSpeedFactorAndMotionFields) {
  CInstance* up = Create(0, 10, 10);
  up->StartPath(line_, 30, 2, 90, true, 0);
  up->SetSpeed(5);
  // Orientation 90 turns the path counter-clockwise on screen: it runs upwards, scaled by 2. The
  // scale also slows the walk along the path: 30 pixels a step are 15 path pixels.
  EXPECT_EQ(Steps(up, 1), "10,-20 0.15");
  EXPECT_EQ(up->i_speed, 0);
  EXPECT_EQ(up->i_hspeed, 0);
  EXPECT_EQ(up->i_vspeed, 0);
  EXPECT_EQ(up->i_direction, 90) << "direction follows the last move";

  // A point speed of 50 halves the pace where the path is.
  const int32_t slow = Path_Add();
  Path_Find(slow)->SetClosed(false);
  Path_Find(slow)->AddPoint(0, 0, 50);
  Path_Find(slow)->AddPoint(100, 0, 50);
  CInstance* walker = Create(0, 0, 0);
  walker->StartPath(slow, 20, 1, 0, false, 0);
  EXPECT_EQ(Steps(walker, 2), "10,0 0.1 20,0 0.2");

  // Speed 0 holds the instance at its position and never reports an end.
  CInstance* held = Create(0, 0, 0);
  held->StartPath(line_, 0, 1, 0, false, 0);
  held->SetPathPosition(1);
  EXPECT_EQ(Steps(held, 2), "100,0 1 100,0 1");
}

TEST_F(PathFollowingTest, AZeroScaleLeavesNoNaN) {
  CInstance* i = Create(0, 10, 10);
  i->StartPath(line_, 0, 1, 0, true, 1);
  i->SetPathScale(0);  // path_scale = 0 from a script
  EXPECT_EQ(Steps(i, 2), "10,10 0 10,10 0") << "no speed: nothing moves";
  i->SetPathSpeed(30);
  // With a speed, the whole (zero-sized) path is covered in one step: its end is reached at once.
  const bool end = i->AdvancePath();
  EXPECT_TRUE(end);
  EXPECT_FALSE(std::isnan(i->i_x) || std::isnan(i->i_y) || std::isnan(i->GetPathPosition()));
  EXPECT_EQ(i->i_x, 10);
  EXPECT_EQ(i->i_y, 10);

  // A record made by writing path_speed alone has scale 0 and no path: the step does nothing.
  CInstance* bare = Create(0, 3, 4);
  bare->SetPathSpeed(5);
  EXPECT_FALSE(bare->AdvancePath());
  EXPECT_EQ(bare->i_x, 3);
}

}  // namespace
