// Motion-planning grids: cells and rectangles, the breadth-first path with its order of moves, walls,
// diagonals that never cut a blocked corner, the labels reset after a search, and points outside the
// grid (a row past the last one never wraps into the next column), and cells blocked by instances.
#include <gtest/gtest.h>

#include <string>

#include "objects/Motion_Grid.h"
#include "objects/Path_Class.h"
#include "objects_fixture.h"

namespace {

std::string Points(const CPath& p) {
  std::string out;
  char buffer[48];
  for (int32_t i = 0; i < p.GetNumberOfPoints(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%s(%g,%g)", i ? " " : "", p.GetPoint(i).x, p.GetPoint(i).y);
    out += buffer;
  }
  return out;
}

// Cells as text, row by row: '.' free, '#' blocked, '?' anything else.
std::string Cells(int32_t id) {
  CGrid* g = MPGrid_Find(id);
  std::string out;
  for (int32_t r = 0; r < g->m_rows; ++r) {
    if (r) out += "|";
    for (int32_t c = 0; c < g->m_columns; ++c) out += g->Cell(c, r) == 0 ? '.' : g->Cell(c, r) == -1 ? '#' : '?';
  }
  return out;
}

class MotionGridTest : public ::testing::Test {
 protected:
  void TearDown() override { MPGrid_FreeAll(); }
  CPath path;
};

TEST_F(MotionGridTest, CellsRectanglesAndTheTable) {
  const int32_t a = MPGrid_Create(100, 50, 4, 3, 10, 20);
  const int32_t b = MPGrid_Create(0, 0, 2, 2, 8, 8);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  MPGrid_AddCell(a, 3, 2);
  MPGrid_AddCell(a, 4, 0);   // outside: nothing
  MPGrid_AddCell(a, 0, -1);  // outside: nothing
  EXPECT_EQ(Cells(a), "....|....|...#");
  EXPECT_EQ(MPGrid_GetCell(a, 3, 2), -1);
  EXPECT_EQ(MPGrid_GetCell(a, 9, 9), -1) << "an invalid cell reads -1";
  EXPECT_EQ(MPGrid_GetCell(7, 0, 0), -1) << "an invalid id reads -1";
  // Corners in either order, divided toward zero from the grid's corner and clamped to the grid.
  MPGrid_AddRectangle(a, 125, 75, 111, 60);
  EXPECT_EQ(Cells(a), ".##.|.##.|...#");
  MPGrid_AddRectangle(a, -1000, 95, 1000, 1000);
  EXPECT_EQ(Cells(a), ".##.|.##.|####");
  MPGrid_ClearRectangle(a, 130, 0, 130, 1000);
  EXPECT_EQ(Cells(a), ".##.|.##.|###.");
  MPGrid_ClearCell(a, 1, 0);
  EXPECT_EQ(Cells(a), "..#.|.##.|###.");
  MPGrid_ClearAll(a);
  EXPECT_EQ(Cells(a), "....|....|....");
  MPGrid_Destroy(a);
  EXPECT_EQ(MPGrid_Find(a), nullptr);
  EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 0) << "the lowest free slot";
  int32_t highest = 0, slots = 0;
  EXPECT_EQ(MPGrid_CountLive(&highest, &slots), 2);
  EXPECT_EQ(highest, 1);
  // Sizes with no cells, and cell sizes of 0, are kept harmless.
  const int32_t odd = MPGrid_Create(0, 0, -3, -4, 0, 0);
  EXPECT_EQ(MPGrid_Find(odd)->m_cellCount, 0) << "two negative sides do not make cells";
  MPGrid_AddRectangle(odd, 0, 0, 10, 10);
  EXPECT_FALSE(MPGrid_Path(odd, &path, 0, 0, 0, 0, false));
  const int32_t flat = MPGrid_Create(0, 0, 3, 3, 0, 10);
  MPGrid_AddRectangle(flat, 0, 0, 10, 10);
  EXPECT_FALSE(MPGrid_Path(flat, &path, 0, 0, 5, 5, false)) << "cell width 0: no point lies in a cell";
}

TEST_F(MotionGridTest, ShortestPathsAndTheirShape) {
  const int32_t g = MPGrid_Create(0, 0, 5, 5, 10, 10);
  // The walk back from the goal prefers left moves, then up moves: down column 0, then along row 2.
  ASSERT_TRUE(MPGrid_Path(g, &path, 2, 3, 27, 24, false));
  EXPECT_EQ(Points(path), "(2,3) (5,15) (5,25) (15,25) (27,24)");
  EXPECT_EQ(path.GetKind(), 0);
  EXPECT_FALSE(path.GetClosed());
  EXPECT_EQ(Cells(g), ".....|.....|.....|.....|.....") << "the search's labels are reset";

  ASSERT_TRUE(MPGrid_Path(g, &path, 1, 1, 8, 9, false));
  EXPECT_EQ(Points(path), "(1,1) (8,9)") << "start and goal in one cell";

  ASSERT_TRUE(MPGrid_Path(g, &path, 5, 5, 45, 45, true));
  EXPECT_EQ(Points(path), "(5,5) (15,15) (25,25) (35,35) (45,45)") << "diagonals";
}

TEST_F(MotionGridTest, PathsGoAroundWalls) {
  // A wall down column 2 with a gap in the last row.
  const int32_t g = MPGrid_Create(0, 0, 5, 5, 10, 10);
  MPGrid_AddRectangle(g, 20, 0, 29, 39);
  ASSERT_TRUE(MPGrid_Path(g, &path, 5, 5, 45, 5, false));
  // The walk back from the goal takes the left neighbour first, so the path climbs column 3.
  EXPECT_EQ(Points(path), "(5,5) (5,15) (5,25) (5,35) (5,45) (15,45) (25,45) (35,45) (35,35) (35,25) (35,15) (35,5) (45,5)");
  for (int32_t i = 0; i < path.GetNumberOfPoints(); ++i)
    EXPECT_NE(MPGrid_GetCell(g, int32_t(path.GetPoint(i).x) / 10, int32_t(path.GetPoint(i).y) / 10), -1) << i;
  ASSERT_TRUE(MPGrid_Path(g, &path, 5, 5, 45, 5, true));
  // Ten moves: no diagonal passes the wall's corner cells (2, 3) on either side of the gap.
  EXPECT_EQ(Points(path), "(5,5) (15,15) (15,25) (15,35) (15,45) (25,45) (35,45) (45,35) (45,25) (45,15) (45,5)");
  EXPECT_EQ(Cells(g), "..#..|..#..|..#..|..#..|.....");

  // Closing the gap leaves no way through, with or without diagonals.
  MPGrid_AddCell(g, 2, 4);
  path.AddPoint(1, 2, 3);
  const std::string before = Points(path);
  EXPECT_FALSE(MPGrid_Path(g, &path, 5, 5, 45, 5, false));
  EXPECT_FALSE(MPGrid_Path(g, &path, 5, 5, 45, 5, true));
  EXPECT_EQ(Cells(g), "..#..|..#..|..#..|..#..|..#..");

  // A 3 x 1 grid with the middle blocked: no corner is cut, even diagonally.
  const int32_t row = MPGrid_Create(0, 0, 3, 1, 10, 10);
  MPGrid_AddCell(row, 1, 0);
  EXPECT_FALSE(MPGrid_Path(row, &path, 5, 5, 25, 5, true));
  // Two blocked cells that touch only at a corner do not let a diagonal pass between them.
  const int32_t corner = MPGrid_Create(0, 0, 2, 2, 10, 10);
  MPGrid_AddCell(corner, 1, 0);
  MPGrid_AddCell(corner, 0, 1);
  EXPECT_FALSE(MPGrid_Path(corner, &path, 5, 5, 15, 15, true));
  EXPECT_EQ(Points(path), before) << "a failed search leaves the path as it was";
}

TEST_F(MotionGridTest, PointsOutsideTheGridFindNoCell) {
  // 2 columns of 3 rows: row 3 of column 0 would be cell index 3, the first cell of column 1.
  const int32_t g = MPGrid_Create(0, 0, 2, 3, 10, 10);
  const struct {
    const char* what;
    int32_t xs, ys, xg, yg;
  } cases[] = {
      {"a goal below the last row", 5, 5, 5, 35},
      {"a start below the last row", 5, 35, 15, 5},
      {"a goal right of the last column", 5, 5, 25, 5},
      {"a goal above the grid", 5, 5, 15, -15},
      {"a goal inside a blocked cell", 5, 5, 15, 25},
  };
  MPGrid_AddCell(g, 1, 2);
  for (const auto& c : cases) EXPECT_FALSE(MPGrid_Path(g, &path, c.xs, c.ys, c.xg, c.yg, false)) << c.what;
  EXPECT_FALSE(MPGrid_Path(g, nullptr, 5, 5, 15, 5, false)) << "no path record";
  EXPECT_FALSE(MPGrid_Path(9, &path, 5, 5, 15, 5, false)) << "no grid";
  EXPECT_EQ(Cells(g), "..|..|.#");
}

}  // namespace

namespace {

// Instances block the cells their boxes cover; a rotated box, or precise, tests each cell's rectangle.
class MotionGridInstancesTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    ASSERT_TRUE(LoadObjects({Object("obj_wall")}));
    // 0: a 16 x 16 box at its corner; 1: a 16 x 16 rotated box about its centre.
    ASSERT_TRUE(LoadSprites({Sprite("spr_box", 16, 16), Sprite("spr_turn", 16, 16, 8, 8, 2)}));
  }
  void TearDown() override {
    MPGrid_FreeAll();
    ObjectsTest::TearDown();
  }
  CInstance* Wall(int32_t sprite, float x, float y) {
    CInstance* i = Create(0, x, y);
    i->SetSpriteIndex(sprite);
    return i;
  }
};

TEST_F(MotionGridInstancesTest, BoxesBlockTheCellsTheyCover) {
  const int32_t g = MPGrid_Create(0, 0, 4, 2, 16, 16);
  MPGrid_AddInstances(g, Wall(0, 16, 0), false);
  EXPECT_EQ(Cells(g), ".#..|....") << "edges lying on cell borders block nothing beyond the box";
  MPGrid_AddInstances(g, Wall(0, 40, 8), false);
  EXPECT_EQ(Cells(g), ".###|..##");
  MPGrid_AddInstances(g, Wall(0, -100, -100), false);
  MPGrid_AddInstances(g, Wall(0, 60, 30), false);  // hangs over the last column and row
  EXPECT_EQ(Cells(g), ".###|..##");
  MPGrid_AddInstances(g, Wall(-1, 0, 20), false);   // no sprite: a point box still marks its cell
  EXPECT_EQ(MPGrid_GetCell(g, 0, 1), -1);
  MPGrid_AddInstances(9, Wall(0, 0, 0), false);     // no grid: nothing
}

TEST_F(MotionGridInstancesTest, RotatedBoxesArePreciseCellByCell) {
  const int32_t g = MPGrid_Create(0, 0, 8, 8, 8, 8);
  CInstance* diamond = Wall(1, 32, 32);
  diamond->SetImageAngle(45);
  MPGrid_AddInstances(g, diamond, false);  // a rotated-box sprite is tested even without precise
  EXPECT_EQ(Cells(g), "........|........|...##...|..####..|..####..|...##...|........|........");
  MPGrid_ClearAll(g);
  CInstance* box = Wall(0, 16, 16);
  MPGrid_AddInstances(g, box, true);
  EXPECT_EQ(Cells(g), "........|........|..##....|..##....|........|........|........|........");
}

}  // namespace
