// The path and motion-planning builtins of the game group, called as compiled scripts call them:
// path_start and path_end on the caller, the planners' path checks and results, the mp_grid builtins
// with their integer arguments, and the reports for a missing path, a non-instance caller and
// mismatched grids; mp_grid_draw's cells read back from a surface on llvmpipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/Function_Motion.h"
#include "app/runner_games.h"
#include "draw/Draw_Primitives.h"
#include "draw/surface_pixels_fixture.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "objects/Function_Path.h"
#include "objects/Motion_Grid.h"
#include "objects/Motion_Planning.h"
#include "objects/Path_Class.h"
#include "objects/Path_Main.h"
#include "objects/objects_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

void RegisterMotionBuiltins() {
  static const bool registered = (InitMotionFunctions(), InitPathFunctions(), true);
  (void)registered;
}

class MotionBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    RegisterMotionBuiltins();
    Path_Init();
    Motion_ResetPotentialSettings();
    ASSERT_TRUE(LoadObjects({Object("obj_mover")}));
  }
  void TearDown() override {
    MPGrid_FreeAll();
    Path_FreeAll();
    DS_DestroyAll();
    ObjectsTest::TearDown();
  }
  // A builtin called by name through the compiled scripts' call, with self as the caller.
  static Value Call(TdObjectBase* self, const char* name, std::initializer_list<Value> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    return testing_runner::CallBuiltin(self, name, args);
  }
  static std::string Points(int32_t path) {
    const CPath* p = Path_Find(path);
    std::string out;
    char buffer[48];
    for (int32_t i = 0; i < p->GetNumberOfPoints(); ++i) {
      std::snprintf(buffer, sizeof buffer, "%s(%g,%g)", i ? " " : "", p->GetPoint(i).x, p->GetPoint(i).y);
      out += buffer;
    }
    return out;
  }
  int32_t Line(float x0, float y0, float x1, float y1) {
    const int32_t p = Path_Add();
    Path_Find(p)->SetClosed(false);
    Path_Find(p)->AddPoint(x0, y0, 100);
    Path_Find(p)->AddPoint(x1, y1, 100);
    return p;
  }
};

TEST_F(MotionBuiltinsTest, PathStartAndPathEnd) {
  CInstance* i = Create(0, 7, 8);
  const int32_t p = Line(0, 0, 100, 0);
  Call(i, "path_start", {p, 40, 0, true});
  EXPECT_EQ(i->i_x, 0) << "absolute: on the first point";
  EXPECT_EQ(i->GetPathIndex(), p);
  EXPECT_EQ(i->GetPathScale(), 1);
  i->AdvancePath();
  EXPECT_EQ(i->i_x, 40);
  Call(i, "path_start", {p, 40, 0, false});
  EXPECT_EQ(i->i_x, 40) << "relative: the instance stays";
  i->AdvancePath();
  EXPECT_EQ(i->i_x, 80);
  Call(i, "path_end");
  EXPECT_EQ(i->GetPathIndex(), -1);
  EXPECT_FALSE(i->AdvancePath());
}

TEST_F(MotionBuiltinsTest, PlannersStepTowardAGoalInTheOpen) {
  CInstance* i = Create(0, 0, 0);
  EXPECT_EQ(Call(i, "mp_linear_step", {10, 0, 4, true}).Real(), 0);
  EXPECT_EQ(i->i_x, 4);
  EXPECT_EQ(i->i_direction, 0);
  EXPECT_EQ(Call(i, "mp_linear_step", {10, 0, 4, true}).Real(), 0);
  EXPECT_EQ(Call(i, "mp_linear_step", {10, 0, 4, true}).Real(), 1) << "the goal is within one step";
  EXPECT_EQ(i->i_x, 10);
  EXPECT_EQ(Call(i, "mp_linear_step", {10, 0, 4, true}).Real(), 1) << "already there";

  // The potential planner turns at most maxrot (30) a step from the current direction (0).
  CInstance* j = Create(0, 0, 0);
  EXPECT_EQ(Call(j, "mp_potential_step", {0, -100, 10, false}).Real(), 0);
  EXPECT_FLOAT_EQ(j->i_direction, 30);
  EXPECT_EQ(Call(j, "mp_potential_step", {0, -100, 10, false}).Real(), 0);
  // From (8.66, -5) the goal lies at 95.2 degrees: the fan g - k first reaches 60 at k = 40.
  EXPECT_NEAR(j->i_direction, 55.2087, 1e-3);

  const int32_t p = Path_Add();
  CInstance* k = Create(0, 0, 0);
  EXPECT_EQ(Call(k, "mp_linear_path", {p, 10, 0, 4, false}).Real(), 1);
  EXPECT_EQ(Points(p), "(0,0) (4,0) (8,0) (10,0)");
  EXPECT_EQ(k->i_x, 0) << "the instance is put back";
  EXPECT_EQ(Call(k, "mp_potential_path", {p, 35, 0, 10, 2, false}).Real(), 1);
  EXPECT_EQ(Points(p), "(0,0) (10,0) (20,0) (30,0) (35,0)");
  EXPECT_EQ(k->i_x, 0);
  EXPECT_EQ(k->i_y, 0);
  EXPECT_EQ(k->i_direction, 0);
  // A factor below 1 fails at once and leaves the path as it was.
  const std::string before = Points(p);
  EXPECT_EQ(Call(k, "mp_potential_path", {p, 0, 25, 10, 0.5, false}).Real(), 0);
  EXPECT_EQ(Points(p), before);
  // With factor 1 the path may not grow longer than the straight distance: turning costs length.
  EXPECT_EQ(Call(k, "mp_potential_path", {p, -100, 0, 10, 1, false}).Real(), 0) << Points(p);

  Call(k, "mp_potential_settings", {0, 0, 0, false});
  const MotionPotentialSettings& s = Motion_GetPotentialSettings();
  EXPECT_EQ(s.maxrot, 1);
  EXPECT_EQ(s.rotstep, 1);
  EXPECT_EQ(s.ahead, 1);
  EXPECT_FALSE(s.onspot);
}

TEST_F(MotionBuiltinsTest, GridBuiltinsFindPathsAroundWalls) {
  CInstance* i = Create(0, 0, 0);
  const double g = Call(i, "mp_grid_create", {0, 0, 4, 3, 10.9, 10}).Real();
  EXPECT_EQ(MPGrid_Find(int32_t(g))->m_cellWidth, 10) << "integer arguments";
  Call(i, "mp_grid_add_rectangle", {g, 10, 0, 19, 19});
  Call(i, "mp_grid_add_cell", {g, 3, 0});
  Call(i, "mp_grid_clear_cell", {g, 3, 0});
  EXPECT_EQ(Call(i, "mp_grid_get_cell", {g, 1, 1}).Real(), -1);
  EXPECT_EQ(Call(i, "mp_grid_get_cell", {g, 3, 0}).Real(), 0);
  const int32_t p = Path_Add();
  EXPECT_EQ(Call(i, "mp_grid_path", {g, p, 5, 5, 35, 5, false}).Real(), 1);
  EXPECT_EQ(Points(p), "(5,5) (5,15) (5,25) (15,25) (25,25) (25,15) (25,5) (35,5)");
  Call(i, "mp_grid_clear_rectangle", {g, 0, 0, 100, 100});
  EXPECT_EQ(Call(i, "mp_grid_path", {g, p, 5, 5, 35, 5, false}).Real(), 1);
  EXPECT_EQ(Points(p), "(5,5) (15,5) (25,5) (35,5)");
  EXPECT_EQ(Call(i, "mp_grid_path", {g, p, 5, 5, 35, 45, false}).Real(), 0) << "a goal below the grid";

  const double ds = DsGrid_Create(4, 3);
  Call(i, "mp_grid_add_cell", {g, 2, 1});
  Call(i, "mp_grid_to_ds_grid", {g, ds});
  EXPECT_EQ(DsGrid_Find(int32_t(ds))->Cell(2, 1)->val, -1);
  Call(i, "mp_grid_destroy", {g});
  EXPECT_EQ(Call(i, "mp_grid_get_cell", {g, 0, 0}).Real(), -1);
}

// A cell or a path's end off the grid is said on the console, naming the builtin, the cell or point
// and the grid's size, so that it is not taken for a blocked cell; a blocked cell says nothing.
TEST_F(MotionBuiltinsTest, CellsAndPathEndsOffTheGridAreSaid) {
  CInstance* i = Create(0, 0, 0);
  const double g = Call(i, "mp_grid_create", {0, 0, 12, 10, 32, 32}).Real();
  const int32_t p = Path_Add();
  output.text.clear();
  Call(i, "mp_grid_add_cell", {g, 2, 2});
  EXPECT_EQ(Call(i, "mp_grid_get_cell", {g, 2, 2}).Real(), -1);
  EXPECT_EQ(Call(i, "mp_grid_path", {g, p, 16, 16, 80, 80, false}).Real(), 0) << "a blocked goal";
  EXPECT_EQ(output.text, "") << "blocked is not off the grid";
  const struct {
    std::function<void()> call;
    std::string said;
  } cases[] = {
      {[&] { Call(i, "mp_grid_add_cell", {g, 40, 40}); },
       "mp_grid_add_cell: cell [40,40] is outside grid 0 - size is [12,10]; nothing is changed\n"},
      {[&] { Call(i, "mp_grid_clear_cell", {g, -1, 3}); },
       "mp_grid_clear_cell: cell [-1,3] is outside grid 0 - size is [12,10]; nothing is changed\n"},
      {[&] { EXPECT_EQ(Call(i, "mp_grid_get_cell", {g, 12, 0}).Real(), -1); },
       "mp_grid_get_cell: cell [12,0] is outside grid 0 - size is [12,10]; the answer is -1\n"},
      {[&] { EXPECT_EQ(Call(i, "mp_grid_path", {g, p, 500, 16, 16, 16, true}).Real(), 0); },
       "mp_grid_path: the start (500,16) is outside grid 0, which covers (0,0) to (384,320); no path\n"},
      {[&] { EXPECT_EQ(Call(i, "mp_grid_path", {g, p, 16, 16, 16, -40, true}).Real(), 0); },
       "mp_grid_path: the goal (16,-40) is outside grid 0, which covers (0,0) to (384,320); no path\n"},
  };
  for (const auto& c : cases) {
    output.text.clear();
    c.call();
    EXPECT_EQ(output.text, c.said);
  }
}

TEST_F(MotionBuiltinsTest, GridAddInstancesTakesEveryLiveInstanceOfTheObject) {
  ASSERT_TRUE(LoadSprites({Sprite("spr_block", 10, 10)}));
  CInstance* self = Create(0, 35, 5);  // no sprite: its point box marks cell (3, 0)
  for (float x : {10.0f, 30.0f}) Create(0, x, 10)->SetSpriteIndex(0);
  CInstance* gone = Create(0, 20, 0);
  gone->SetSpriteIndex(0);
  gone->m_Instflags |= kInstMarkedForDestroy;
  const double g = Call(self, "mp_grid_create", {0, 0, 4, 2, 10, 10}).Real();
  Call(self, "mp_grid_add_instances", {g, 0, false});
  EXPECT_EQ(Call(self, "mp_grid_get_cell", {g, 2, 0}).Real(), 0) << "an instance marked for destruction is left out";
  std::string cells;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) cells += Call(self, "mp_grid_get_cell", {g, c, r}).Real() < 0 ? '#' : '.';
  EXPECT_EQ(cells, "...#" ".#.#");
  const int32_t p = Path_Add();
  EXPECT_EQ(Call(self, "mp_grid_path", {g, p, 5, 15, 25, 15, false}).Real(), 1);
  EXPECT_EQ(Points(p), "(5,15) (5,5) (15,5) (25,5) (25,15)") << "around the block in cell (1, 1)";
}

TEST_F(MotionBuiltinsTest, Errors) {
  CInstance* i = Create(0, 0, 0);
  const double g = Call(i, "mp_grid_create", {0, 0, 4, 3, 10, 10}).Real();
  const double small = DsGrid_Create(2, 2);
  TdObjectBase* plain = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Value result;
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"mp_linear_path", [&] { result = Call(i, "mp_linear_path", {9, 10, 0, 4, false}); },
       "Trying to assign to a non-existing path."},
      {"mp_linear_path_object", [&] { result = Call(i, "mp_linear_path_object", {9, 10, 0, 4, 0}); },
       "Trying to assign to a non-existing path."},
      {"mp_potential_path", [&] { result = Call(i, "mp_potential_path", {9, 10, 0, 4, 2, false}); },
       "Trying to assign to a non-existing path."},
      {"mp_potential_path_object", [&] { result = Call(i, "mp_potential_path_object", {9, 10, 0, 4, 2, 0}); },
       "Trying to assign to a non-existing path."},
      {"mp_grid_path", [&] { result = Call(i, "mp_grid_path", {g, 9, 5, 5, 15, 5, false}); },
       "Trying to assign to a non-existing path."},
      {"mp_grid_to_ds_grid sizes", [&] { Call(i, "mp_grid_to_ds_grid", {g, small}); },
       "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
      {"mp_grid_to_ds_grid handles", [&] { Call(i, "mp_grid_to_ds_grid", {g, 42}); }, "Invalid source or destination grid"},
      {"path_start on a struct", [&] { Call(plain, "path_start", {0, 1, 0, true}); }, "current self is not an instance"},
      {"mp_linear_step on a struct", [&] { Call(plain, "mp_linear_step", {1, 1, 1, true}); },
       "current self is not an instance"},
  };
  for (const auto& c : cases) {
    result = Value(-7);
    EXPECT_EQ(ErrorOf(c.call), c.message) << c.what;
  }
  // With exceptions off a missing path leaves the result as the caller preset it.
  g_bExceptionsEnabled = false;
  EXPECT_EQ(RValue_GetKind(Call(i, "mp_grid_path", {g, 9, 5, 5, 15, 5, false}).Raw()), uint32_t(kKindUndefined));
}

// mp_grid_draw on an opaque black surface: one rectangle per cell, the blocked cell red and the
// free ones green, both at the draw alpha; nothing outside the grid.
class GridDrawTest : public testing_draw::SurfacePixelsTest {
 protected:
  void SetUp() override {
    SurfacePixelsTest::SetUp();
    if (IsSkipped()) return;
    RegisterMotionBuiltins();
    StartDrawing();
    PushSurface();
  }
  void TearDown() override {
    if (world_ != nullptr) {
      Draw_SetAlpha(1);
      MPGrid_FreeAll();
      PopSurface();
      EndDrawing();
    }
  }
};

TEST_F(GridDrawTest, BlockedCellsAreRedAndFreeOnesGreenAtTheDrawAlpha) {
  // 3 x 2 cells of 8 x 8 from (4, 2): x 4 to 28, y 2 to 18; cell (1, 0) blocked.
  const double g = testing_runner::CallBuiltin(nullptr, "mp_grid_create", {4, 2, 3, 2, 8, 8}).Real();
  testing_runner::CallBuiltin(nullptr, "mp_grid_add_cell", {g, 1, 0});
  const struct {
    float alpha;
    uint32_t red, green;  // the channels' values where the colour is drawn
  } cases[] = {{1.0f, 255, 128}, {0.5f, 128, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    Draw_Clear(0xFF000000u);
    Draw_SetAlpha(c.alpha);
    testing_runner::CallBuiltin(nullptr, "mp_grid_draw", {g});
    testing_runner::CallBuiltin(nullptr, "mp_grid_draw", {g + 1});  // no such grid: nothing
    const std::vector<uint32_t> pixels = Pixels();
    ASSERT_EQ(pixels.size(), size_t(kSide * kSide));
    const auto rgb = [&](int x, int y) {
      const uint32_t p = pixels[size_t(y * kSide + x)];
      return std::vector<int>{int(p & 0xFF), int(p >> 8 & 0xFF), int(p >> 16 & 0xFF)};
    };
    const auto near = [](const std::vector<int>& got, std::vector<int> want) {
      for (size_t k = 0; k < 3; ++k)
        if (std::abs(got[k] - want[k]) > 2) return false;
      return true;
    };
    const std::vector<int> red = {int(c.red), 0, 0}, green = {0, int(c.green), 0}, black = {0, 0, 0};
    EXPECT_TRUE(near(rgb(16, 6), red)) << "the blocked cell";
    for (const auto& [x, y] : {std::pair{8, 6}, {24, 6}, {8, 14}, {16, 14}, {24, 14}, {5, 3}, {26, 16}})
      EXPECT_TRUE(near(rgb(x, y), green)) << x << "," << y;
    for (const auto& [x, y] : {std::pair{2, 6}, {16, 0}, {30, 10}, {16, 24}})
      EXPECT_TRUE(near(rgb(x, y), black)) << "outside the grid at " << x << "," << y;
  }
}

}  // namespace
