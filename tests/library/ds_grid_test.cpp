// ds_grid: cell layout, regions and disks with their scan order, the three cell operations,
// grid-region copies (overlapping and clipped), statistics and searches, row sort, resize,
// the single-cell builtins with their console messages, release mode and the direct
// accessors of compiled scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "ds_fixture.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Grid.h"
#include "library/DS_GridCells.h"
#include "library/Function_Data_Structures.h"
#include "script/Script.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

// Checks grids by what they hold, report and reference. Grids are built through the builtin
// routines and read back as text with Rows, as single cells, or from the captured console. Where a
// quicker way exists (number entries, direct entries, grid views, block copies), a test does the
// same work on twin grids, one by each way, and compares kinds, flags, payloads, string reference
// counts and messages. The fixture redirects the global OutputConsole to its own capture and puts
// back the console and the checked routines afterwards.
class GridTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    saved_ = OutputConsole;
    OutputConsole = &console;
  }
  void TearDown() override {
    OutputConsole = saved_;
    // Undoes a switch to release mode, which changes the shared function table; done here, it also
    // happens when a test stops early at a failed ASSERT.
    InitDSFastFunctions(true);
    DsTest::TearDown();
  }
  static int32_t NewGrid(int w, int h) { return static_cast<int32_t>(Call(F_DsGridCreate, {w, h}).Real()); }
  static Val Get(int32_t g, int x, int y) { return Call(F_DsGridGet, {g, x, y}); }
  // The grid's cells as text, row by row: numbers as %g, strings quoted.
  static std::string Rows(int32_t g) {
    // The handle must be of a live grid, since the result is used without a check. Rows are parted
    // by a bar and cells by a comma, so a 3 x 2 grid with 7 in its last cell reads "0,0,0|0,0,7".
    CDS_Grid* grid = DsGrid_Find(g);
    std::string out;
    for (int32_t y = 0; y < grid->m_height; ++y) {
      if (y > 0) out += "|";
      for (int32_t x = 0; x < grid->m_width; ++x) {
        const RValue* c = grid->Cell(x, y);
        if (x > 0) out += ",";
        char buffer[32];
        // Just strings and reals are spelled out. A cell of another kind shows as a question mark,
        // so tests of such cells compare kind and payload themselves.
        if (RValue_GetKind(c) == kKindString)
          out += std::string("'") + RValue_GetStringText(c) + "'";
        else if (RValue_GetKind(c) == kKindNumber)
          out += (std::snprintf(buffer, sizeof buffer, "%g", c->val), buffer);
        else
          out += "?";
      }
    }
    return out;
  }
  // The cells holding 1 after a set over an all-zero grid.
  static std::set<std::pair<int, int>> Ones(int32_t g) {
    std::set<std::pair<int, int>> out;
    CDS_Grid* grid = DsGrid_Find(g);
    for (int32_t y = 0; y < grid->m_height; ++y)
      for (int32_t x = 0; x < grid->m_width; ++x)
        if (grid->Cell(x, y)->val == 1.0) out.insert({x, y});
    return out;
  }
  // One cell value of every kind: a real, a string (second), an int64, an int32, undefined, a bool
  // and a pointer to *owner.
  static std::vector<Val> EveryCellKind(int* owner) {
    // The order is relied on: callers take the shared string from kinds[1] to watch its reference
    // count, and failure messages name a kind by its position.
    std::vector<Val> kinds;
    kinds.push_back(Val(1.5));
    kinds.push_back(Val("text"));
    kinds.push_back(Val::Int64(-7));
    kinds.push_back(Val::Int32(9));
    kinds.push_back(Val());
    Val b;
    RValue_InitBool(&b.v, true);
    kinds.push_back(b);
    Val p;
    RValue_InitPointer(&p.v, owner);
    kinds.push_back(p);
    return kinds;
  }
  CaptureConsole console;
  tagIConsole* saved_ = nullptr;
};

// A cell's place is y times the width plus x, here 1 * 3 + 2 = 5. The second half makes a grid
// with a width of -2: it has no cell block, though the width is still read back as given, so
// whatever walks the cells must cope with a null block.
TEST_F(GridTest, CellsLieRowAfterRowAndStartAsZero) {
  const int32_t g = NewGrid(3, 2);
  Call(F_DsGridSet, {g, 2, 1, 7});
  CDS_Grid* grid = DsGrid_Find(g);
  EXPECT_EQ(grid->m_cells[5].val, 7.0) << "(2, 1) is element 5 of a 3 x 2 grid";
  EXPECT_EQ(Rows(g), "0,0,0|0,0,7");
  EXPECT_EQ(Call(F_DsGridWidth, {g}).Real(), 3);
  EXPECT_EQ(Call(F_DsGridHeight, {g}).Real(), 2);
  const int32_t empty = NewGrid(-2, 3);
  EXPECT_EQ(DsGrid_Find(empty)->m_cells, nullptr);
  EXPECT_EQ(Call(F_DsGridWidth, {empty}).Real(), -2) << "a size of 0 or less is kept as given";
  Call(F_DsGridSetRegion, {empty, 0, 0, 5, 5, 1});  // no cells: nothing to do
}

TEST_F(GridTest, RegionsTakeCornersInAnyOrderAndClip) {
  const int32_t g = NewGrid(4, 4);
  // The corners are put in order and then clipped: 1 to 5 on both axes becomes 1 to 3, which
  // leaves row 0 and column 0 at zero.
  Call(F_DsGridSetRegion, {g, 5, 5, 1, 1, 1});
  EXPECT_EQ(Rows(g), "0,0,0,0|0,1,1,1|0,1,1,1|0,1,1,1");
  // Columns -3 to 0 and rows 0 to 9 clip to the whole of column 0, which gains 2. The
  // multiplication below covers the single cell (1, 1) and turns its 1 into 5.
  Call(F_DsGridAddRegion, {g, -3, 0, 0, 9, 2});
  Call(F_DsGridMultiplyRegion, {g, 1, 1, 1, 1, 5});
  EXPECT_EQ(Rows(g), "2,0,0,0|2,5,1,1|2,1,1,1|2,1,1,1");
  Call(F_DsGridClear, {g, "x"});
  EXPECT_EQ(Get(g, 3, 3).Text(), "x");
}

TEST_F(GridTest, DisksCoverWhatTheDistanceTestCovers) {
  // A cell is covered when its distance from the centre is at most r. Round (2, 2) with r 1 the
  // diagonal neighbours are about 1.41 away and stay out. Round (2.5, 2.5) the nearest cells are
  // about 0.71 away, so r 0.5 covers none. Round the corner (0, 0), r 1.5 takes in (1, 1) but not
  // (2, 0). No distance compares as within a NaN radius.
  struct Case {
    double cx, cy, r;
    std::set<std::pair<int, int>> cells;
  } cases[] = {
      {2, 2, 1, {{2, 1}, {1, 2}, {2, 2}, {3, 2}, {2, 3}}},
      {2, 2, 0, {{2, 2}}},
      {2.5, 2.5, 0.5, {}},
      {0, 0, 1.5, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},  // clipped at the corner
      {1e300, -1e300, 5, {}},                          // far outside: nothing, no overflow
      {2, 2, std::nan(""), {}},
  };
  for (const Case& c : cases) {
    const int32_t g = NewGrid(5, 5);
    Call(F_DsGridSetDisk, {g, c.cx, c.cy, c.r, 1});
    EXPECT_EQ(Ones(g), c.cells) << c.cx << "," << c.cy << " r " << c.r;
  }
}

TEST_F(GridTest, CellOperationsByKind) {
  // Each case applies op to cell with the operand v and names the kind and text that must result.
  // Addition joins two strings, adds two numbers into a real, and for a mixed pair puts the
  // operand in the cell's place. Multiplication leaves the cell alone as soon as either side is a
  // string, even the string "3". An operation number that is not known leaves it alone too.
  struct Case {
    const char* what;
    Val cell;
    int op;
    Val v;
    uint32_t kind;
    std::string expected;
  } cases[] = {
      {"string + string", "a", kDsCellAdd, "b", kKindString, "ab"},
      {"string + number replaces", "a", kDsCellAdd, 1, kKindNumber, "1"},
      {"number + string replaces", 4, kDsCellAdd, "s", kKindString, "s"},
      {"int32 + number is a real", Val::Int32(3), kDsCellAdd, 2, kKindNumber, "5"},
      {"string * number unchanged", "a", kDsCellMultiply, 3, kKindString, "a"},
      {"number * string unchanged", 2, kDsCellMultiply, "3", kKindNumber, "2"},
      {"int64 * number", Val::Int64(4), kDsCellMultiply, 2.5, kKindNumber, "10"},
      {"unknown operation", 2, 9, 7, kKindNumber, "2"},
  };
  for (const Case& c : cases) {
    // The operation changes its cell in place, so it works on a copy of its own, released by hand
    // at the end of the loop because a bare RValue does not release itself.
    RValue cell;
    RValue_InitCopy(&cell, &c.cell.v);
    DS_CellOperate(c.op, &cell, &c.v.v);
    EXPECT_EQ(RValue_GetKind(&cell), c.kind) << c.what;
    // Numbers are cut to whole ones before they are compared as text, so the kind checked above is
    // what tells a real from an integer. int64 4 times 2.5 gives 10.
    const std::string text =
        RValue_GetKind(&cell) == kKindString ? RValue_GetStringText(&cell) : std::to_string(int(cell.val));
    EXPECT_EQ(text, c.expected) << c.what;
    RValue_Free(&cell);
  }
}

// Region sums and products take numbers in place: every kind of cell still ends as the cell
// operation leaves it, a number beside texts and integers included.
TEST_F(GridTest, RegionOperationsGiveEachCellWhatTheCellOperationGives) {
  // The negative zero is there for the bitwise comparison below: times 2 it must stay -0.0, which
  // compares equal to 0.0 as a double but has another payload.
  const Val cells[] = {1.5, "a", Val::Int32(3), Val::Int64(4), -0.0, 7};
  const Val operands[] = {2, 0.5, "s", Val::Int32(2)};
  constexpr int kCells = static_cast<int>(std::size(cells));
  for (int op : {kDsCellAdd, kDsCellMultiply}) {
    for (const Val& v : operands) {
      // Two rows, with the operation confined to row 1, so that row 0 shows whether anything
      // outside the region was written.
      const int32_t g = NewGrid(kCells, 2);
      for (int x = 0; x < kCells; ++x) Call(F_DsGridSet, {g, x, 1, cells[x]});
      Call(op == kDsCellAdd ? F_DsGridAddRegion : F_DsGridMultiplyRegion, {g, 0, 1, kCells - 1, 1, v});
      for (int x = 0; x < kCells; ++x) {
        // The expected cell is made by the single-cell operation on a copy of the same start
        // value, so the region routines are held to that operation for each pair of cell and
        // operand.
        RValue expected;
        RValue_InitCopy(&expected, &cells[x].v);
        DS_CellOperate(op, &expected, &v.v);
        const RValue* cell = DsGrid_Find(g)->Cell(x, 1);
        EXPECT_EQ(cell->kind, expected.kind) << "op " << op << ", cell " << x;
        EXPECT_EQ(cell->flags, expected.flags) << "op " << op << ", cell " << x;
        // Two sums of strings may be two separate strings with the same text, so strings are
        // compared by text and the other kinds by their raw payload.
        if (RValue_GetKind(cell) == kKindString)
          EXPECT_STREQ(RValue_GetStringText(cell), RValue_GetStringText(&expected)) << "op " << op << ", cell " << x;
        else
          EXPECT_EQ(cell->v64, expected.v64) << "op " << op << ", cell " << x;
        RValue_Free(&expected);
      }
      // Row 0 is six zeros and five commas, which makes 11 characters.
      EXPECT_EQ(Rows(g).substr(0, 11), "0,0,0,0,0,0") << "the row outside the region is untouched";
    }
  }
}

TEST_F(GridTest, StringSumsStayInsideTheirBufferAndWholeCharacters) {
  const int32_t g = NewGrid(1, 1);
  // A sum holds at most 1,023 bytes. 1,020 letters and "bc" make 1,022; the next character takes
  // two bytes and would end at 1,024, so it is left out whole, and the z's after it are dropped as
  // well.
  const std::string left(1020, 'a');
  Call(F_DsGridSet, {g, 0, 0, left.c_str()});
  Call(F_DsGridAdd, {g, 0, 0, "bc\xC3\xA9zzz"});  // 'é' would straddle byte 1,023
  const std::string sum = Get(g, 0, 0).Text();
  EXPECT_EQ(sum, left + "bc");
  // The left side alone is longer than a sum can be: it is cut to 1,023 bytes and nothing of the
  // right side gets in.
  Call(F_DsGridSet, {g, 0, 0, std::string(5000, 'q').c_str()});
  Call(F_DsGridAdd, {g, 0, 0, "r"});
  EXPECT_EQ(Get(g, 0, 0).Text(), std::string(1023, 'q'));
}

TEST_F(GridTest, ScanOrderDecidesExtremesAndSearches) {
  // Row 0 holds 1, 3 and row 1 holds 3, 2: the scan runs column after column.
  const int32_t g = NewGrid(2, 2);
  Call(F_DsGridSet, {g, 0, 0, 1});
  Call(F_DsGridSet, {g, 1, 0, 3});
  Call(F_DsGridSet, {g, 0, 1, 3});
  Call(F_DsGridSet, {g, 1, 1, 2});
  // The value 3 lies at (1, 0) and at (0, 1). Column 0 is scanned from top to bottom before column
  // 1, so (0, 1) is met first; a scan row by row would answer (1, 0).
  EXPECT_EQ(Call(F_DsGridValueX, {g, 0, 0, 1, 1, 3}).Real(), 0);
  EXPECT_EQ(Call(F_DsGridValueY, {g, 0, 0, 1, 1, 3}).Real(), 1);
  EXPECT_EQ(Call(F_DsGridValueExists, {g, 1, 1, 0, 0, 2}).Real(), 1);
  // A search without a match gives -1 as the position, which cannot be mistaken for column 0.
  EXPECT_EQ(Call(F_DsGridValueX, {g, 0, 0, 1, 1, 9}).Real(), -1);
  EXPECT_EQ(Call(F_DsGridValueExists, {g, 0, 0, 1, 1, 9}).Real(), 0);
  EXPECT_EQ(Call(F_DsGridGetMax, {g, 0, 0, 1, 1}).Real(), 3);
  EXPECT_EQ(Call(F_DsGridGetMin, {g, 1, 1, 0, 0}).Real(), 1);
  // The sum is 1 + 3 + 3 + 2 = 9. The mean on the next line takes row 0 alone: (1 + 3) / 2 = 2.
  EXPECT_EQ(Call(F_DsGridGetSum, {g, 0, 0, 1, 1}).Real(), 9);
  EXPECT_EQ(Call(F_DsGridGetMean, {g, 0, 0, 1, 0}).Real(), 2);
  EXPECT_EQ(Call(F_DsGridGetMax, {g, 5, 5, 6, 6}).Real(), 0) << "nothing covered";
  // Disks over the same grid.
  EXPECT_EQ(Call(F_DsGridValueDiskX, {g, 0, 0, 1, 3}).Real(), 0);
  EXPECT_EQ(Call(F_DsGridValueDiskY, {g, 0, 0, 1, 3}).Real(), 1);
  EXPECT_EQ(Call(F_DsGridValueDiskExists, {g, 0, 0, 0.5, 3}).Real(), 0);
  EXPECT_EQ(Call(F_DsGridGetDiskMax, {g, 0, 0, 1}).Real(), 3);
  // Round (1, 1) the disk leaves out (0, 0) and its 1. It covers 3, 3 and 2: the minimum is 2, the
  // sum 8 and the mean 8 / 3.
  EXPECT_EQ(Call(F_DsGridGetDiskMin, {g, 1, 1, 1}).Real(), 2);
  EXPECT_EQ(Call(F_DsGridGetDiskSum, {g, 1, 1, 1}).Real(), 8);
  EXPECT_EQ(Call(F_DsGridGetDiskMean, {g, 1, 1, 1}).Real(), 8.0 / 3);
}

// The statistics differ in how they treat a string. Over 2, "x" and 4 the region mean skips it and
// divides by two, (2 + 4) / 2 = 3, the disk sum passes over it and gives 6, and the region sum
// reports it as an argument of the wrong type. The extremes accept a mix but warn about it on the
// console.
TEST_F(GridTest, StringsInStatistics) {
  const int32_t g = NewGrid(3, 1);
  Call(F_DsGridSet, {g, 0, 0, 2});
  Call(F_DsGridSet, {g, 1, 0, "x"});
  Call(F_DsGridSet, {g, 2, 0, 4});
  EXPECT_EQ(Call(F_DsGridGetMean, {g, 0, 0, 2, 0}).Real(), 3) << "the string is not counted";
  EXPECT_EQ(Call(F_DsGridGetDiskSum, {g, 1, 0, 1}).Real(), 6) << "the disk sum adds plain reals only";
  EXPECT_EQ(ErrorOf([&] { Call(F_DsGridGetSum, {g, 0, 0, 2, 0}); }),
            "<unknown> argument 1 incorrect type (string) expecting a Number");

  // The mixed-values warning, until release mode turns the checks off.
  Call(F_DsGridSet, {g, 0, 0, 1});
  Call(F_DsGridSet, {g, 1, 0, "a"});
  Call(F_DsGridGetMax, {g, 0, 0, 1, 0});
  Call(F_DsGridGetDiskMin, {g, 0, 0, 1});
  EXPECT_EQ(console.text,
            "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"
            "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n");
  console.text.clear();
  // The warning belongs to the checks that release mode turns off, so the same call over the same
  // mixed cells now writes nothing. TearDown turns the checks on again.
  InitDSFastFunctions(false);
  Call(F_DsGridGetMax, {g, 0, 0, 1, 0});
  EXPECT_EQ(console.text, "");
}

TEST_F(GridTest, GridRegionsCopyOverlapsAndClippedCorners) {
  const int32_t g = NewGrid(4, 1);
  Call(F_DsGridSet, {g, 0, 0, "a"});
  Call(F_DsGridSet, {g, 1, 0, "b"});
  Call(F_DsGridSet, {g, 2, 0, "c"});
  Call(F_DsGridSet, {g, 3, 0, "d"});
  // Columns 0 to 2 go one column to the right within the same grid. Read from the left, the first
  // store would overwrite 'b' before it was read and 'a' would spread along the row; so the copy
  // has to start at the far end.
  Call(F_DsGridSetGridRegion, {g, g, 0, 0, 2, 0, 1, 0});
  EXPECT_EQ(Rows(g), "'a','a','b','c'");
  Call(F_DsGridSetGridRegion, {g, g, 1, 0, 3, 0, 0, 0});
  EXPECT_EQ(Rows(g), "'a','b','c','c'") << "copying left reads upwards";

  // x1 = -2 clips to column 0, which still lands on column xpos.
  const int32_t wide = NewGrid(8, 1);
  // The source region is clipped before it is placed. Columns -2 to 1 become 0 and 1, and they
  // land on 5 and 6; if the cut columns still counted, they would land on 7 and beyond.
  Call(F_DsGridSetGridRegion, {wide, g, -2, 0, 1, 0, 5, 0});
  EXPECT_EQ(Rows(wide), "0,0,0,0,0,'a','b',0");
  // A negative position drops the columns that would fall before the grid; a region
  // running past the destination is cut; extreme positions copy nothing.
  const int32_t small = NewGrid(2, 1);
  // At position -1 source column 0 would land on -1 and is dropped, columns 1 and 2 land on 0 and
  // 1, and column 3 would land on 2, past the width of 2.
  Call(F_DsGridSetGridRegion, {small, g, 0, 0, 3, 0, -1, 0});
  EXPECT_EQ(Rows(small), "'b','c'");
  // Positions at the ends of the int32 range: adding an offset to them must not wrap round into
  // the grid, so neither call changes a cell.
  Call(F_DsGridAddGridRegion, {small, g, 0, 0, 3, 0, INT32_MIN, INT32_MAX});
  Call(F_DsGridMultiplyGridRegion, {small, g, 0, 0, 3, 0, INT32_MAX, 0});
  EXPECT_EQ(Rows(small), "'b','c'");
  // Adding puts the old cell's text in front: 'b' and 'a' give 'ba', 'c' and 'b' give 'cb'.
  Call(F_DsGridAddGridRegion, {small, g, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(Rows(small), "'ba','cb'");
}

// Regions of several rows: overlapping copies within one grid in either direction, a copy into a
// grid of another width with a negative row position, and an added region.
TEST_F(GridTest, GridRegionsOfSeveralRowsCopyOverlapsAndClippedRows) {
  // One copy within a 3 x 3 grid: the corners of the source region, the place of its first cell,
  // and the rows that must result. In the first case cell (1, 1) is both read and written. Its 11
  // has to reach (2, 2) before 0 is stored over it, otherwise (2, 2) would end as 0.
  struct Case {
    int x1, y1, x2, y2, xpos, ypos;
    const char* rows;
  } const cases[] = {
      {0, 0, 1, 1, 1, 1, "0,1,2|10,0,1|20,10,11"},      // down and right: read from the far corner
      {1, 1, 2, 2, 0, 0, "11,12,2|21,22,12|20,21,22"},  // up and left
      {0, 0, 2, 1, 0, 1, "0,1,2|0,1,2|10,11,12"},       // down by a row, same columns
  };
  for (const Case& c : cases) {
    const int32_t g = NewGrid(3, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) Call(F_DsGridSet, {g, x, y, 10 * y + x});
    Call(F_DsGridSetGridRegion, {g, g, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos});
    EXPECT_EQ(Rows(g), c.rows) << c.x1 << "," << c.y1 << " to " << c.xpos << "," << c.ypos;
  }
  const int32_t source = NewGrid(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) Call(F_DsGridSet, {source, x, y, 10 * y + x});
  // Row position -1 drops the region's first row; columns past the destination are cut.
  const int32_t other = NewGrid(4, 2);
  // Source rows 1 and 2 go to rows -1 and 0, so just row 2 arrives. Its columns 0 to 2 go to 2, 3
  // and 4, and the last is cut by the width of 4: 20 and 21 remain.
  Call(F_DsGridSetGridRegion, {other, source, 0, 1, 2, 2, 2, -1});
  EXPECT_EQ(Rows(other), "0,0,20,21|0,0,0,0");
  Call(F_DsGridAddGridRegion, {other, source, 0, 0, 1, 1, 0, 0});
  EXPECT_EQ(Rows(other), "0,1,20,21|10,11,0,0");
}

// A grid that holds no string skips reading the old cell on a store; every way a string can enter a
// cell must end that, so that overwriting the string still gives up its reference, whichever store
// does it (builtin, direct entry point, region, grid region).
TEST_F(GridTest, AStringThatEntersAGridAnyWayIsReleasedWhenOverwritten) {
  Val text("held");
  // The record behind the text counts its references. Whether a cell took or gave up the string is
  // read from changes in that count, so each step is compared with a count taken just before.
  RefString* record = text.v.pRefString;
  // A way of getting the string into cell (0, 0). Each must leave exactly one reference in g,
  // whatever it does in between. The adding ways meet this because a cell of 0 plus a string
  // becomes that string.
  struct Entry {
    const char* way;
    void (*enter)(int32_t g, const Val& s);
  } const entries[] = {
      {"ds_grid_set", [](int32_t g, const Val& s) { Call(F_DsGridSet, {g, 0, 0, s}); }},
      {"direct set", [](int32_t g, const Val& s) { DsGrid_Set(g, 0, 0, R(s)); }},
      {"set region", [](int32_t g, const Val& s) { Call(F_DsGridSetRegion, {g, 0, 0, 0, 0, s}); }},
      {"add region", [](int32_t g, const Val& s) { Call(F_DsGridAddRegion, {g, 0, 0, 0, 0, s}); }},
      {"add", [](int32_t g, const Val& s) { Call(F_DsGridAdd, {g, 0, 0, s}); }},
      {"set disk", [](int32_t g, const Val& s) { Call(F_DsGridSetDisk, {g, 0, 0, 0.5, s}); }},
      {"clear", [](int32_t g, const Val& s) {
         Call(F_DsGridClear, {g, s});
         // The clear put the string in all four cells. These two stores overwrite column 1 and the
         // cell (0, 1), which leaves the one reference at (0, 0).
         Call(F_DsGridSetRegion, {g, 1, 0, 1, 1, 0});
         Call(F_DsGridSetRegion, {g, 0, 1, 0, 1, 0});
       }},
      {"grid region from a grid with a string elsewhere",
       [](int32_t g, const Val& s) {
         const int32_t source = NewGrid(3, 1);
         Call(F_DsGridSet, {source, 2, 0, s});
         Call(F_DsGridSetGridRegion, {g, source, 0, 0, 0, 0, 1, 1});  // a number: g stays plain
         // Column 2 holds the source's string. It enters g here, after a copy from the same source
         // that brought in just a number, so the first copy must not have settled the question for
         // the second.
         Call(F_DsGridSetGridRegion, {g, source, 2, 0, 2, 0, 0, 0});
         // The source gives up its own reference, so the count shows what g holds and nothing
         // else.
         Call(F_DsGridDestroy, {source});
       }},
      {"copy", [](int32_t g, const Val& s) {
         const int32_t source = NewGrid(2, 2);
         Call(F_DsGridSet, {source, 0, 0, s});
         Call(F_DsGridCopy, {g, source});
         Call(F_DsGridDestroy, {source});
       }},
      {"resize", [](int32_t g, const Val& s) {
         Call(F_DsGridSet, {g, 0, 0, s});
         // The cells move to the grid's new size. The string must come along with one reference,
         // neither lost with the old cells nor counted twice.
         Call(F_DsGridResize, {g, 3, 3});
       }},
      {"in place through the cell", [](int32_t g, const Val& s) { DS_StoreValue(DsGrid_Find(g)->Cell(0, 0), R(s)); }},
  };
  // A way of putting a number over the string at (0, 0). The last one copies from a grid of
  // numbers, which goes through the region copy instead of a cell store.
  struct Overwrite {
    const char* way;
    void (*write)(int32_t g);
  } const overwrites[] = {
      {"ds_grid_set", [](int32_t g) { Call(F_DsGridSet, {g, 0, 0, 5}); }},
      {"direct set", [](int32_t g) { DsGrid_Set(g, 0, 0, R(Val(5))); }},
      {"set region", [](int32_t g) { Call(F_DsGridSetRegion, {g, 0, 0, 0, 0, 5}); }},
      {"grid region", [](int32_t g) {
         const int32_t numbers = NewGrid(1, 1);
         Call(F_DsGridSetGridRegion, {g, numbers, 0, 0, 0, 0, 0, 0});
         Call(F_DsGridDestroy, {numbers});
       }},
  };
  // Each entry meets each overwrite, on a fresh grid, because the entry has to mark the grid and
  // the overwrite has to heed the mark.
  for (const Entry& e : entries)
    for (const Overwrite& o : overwrites) {
      const int32_t g = NewGrid(2, 2);
      const int32_t before = record->m_refCount;
      e.enter(g, text);
      EXPECT_EQ(record->m_refCount, before + 1) << e.way;
      o.write(g);
      // If a grid still passed for one without strings, the store would skip the old cell, and the
      // count would stay at before + 1 instead of coming back.
      EXPECT_EQ(record->m_refCount, before) << e.way << ", then " << o.way;
      EXPECT_FALSE(DsGrid_Find(g)->Plain() && RValue_GetKind(DsGrid_Find(g)->At(0, 0)) == kKindString) << e.way;
      Call(F_DsGridDestroy, {g});
    }
}

// A grid-region copy moves plain cells as whole blocks, and over a plain grid without looking at the
// old cells: for every kind of source cell over every kind of old cell, in a plain grid and in one
// that is not, along a row and down a column (where a run of plain cells goes as blocks until the
// first with a reference), the copied cell is the one ds_grid_set stores, and a string is referenced
// once more.
TEST_F(GridTest, GridRegionCopiesStoreWhatCellStoresStoreForEveryKind) {
  int owner = 0;
  const std::vector<Val> kinds = EveryCellKind(&owner);
  const int32_t n = static_cast<int32_t>(kinds.size());
  for (const bool column : {false, true}) {
    // Cell i of the line the copy covers, and the cell beside that line.
    const auto at = [column](int32_t i, int32_t side) { return column ? std::pair{side, i} : std::pair{i, side}; };
    const int32_t source = column ? NewGrid(1, n) : NewGrid(n, 1);
    for (int32_t i = 0; i < n; ++i) Call(F_DsGridSet, {source, at(i, 0).first, at(i, 0).second, kinds[size_t(i)]});
    RefString* text = kinds[1].v.pRefString;
    for (const bool plainTarget : {true, false})
      for (int32_t old = 0; old < n; ++old) {
        const int32_t byCopy = column ? NewGrid(2, n) : NewGrid(n, 2), byStore = column ? NewGrid(2, n) : NewGrid(n, 2);
        for (int32_t g : {byCopy, byStore}) {
          // The whole line starts with one kind, so each source kind lands on that old kind. The
          // outer loops go through the old kinds in both sorts of grid.
          for (int32_t i = 0; i < n; ++i) Call(F_DsGridSet, {g, at(i, 0).first, at(i, 0).second, kinds[size_t(old)]});
          // A string beside the line the copy covers keeps the grid from being plain.
          if (!plainTarget) Call(F_DsGridSet, {g, at(0, 1).first, at(0, 1).second, "elsewhere"});
        }
        const int32_t refsBefore = text->m_refCount;
        Call(F_DsGridSetGridRegion, {byCopy, source, 0, 0, at(n - 1, 0).first, at(n - 1, 0).second, 0, 0});
        const int32_t refsAfterCopy = text->m_refCount;
        for (int32_t i = 0; i < n; ++i) Call(F_DsGridSet, {byStore, at(i, 0).first, at(i, 0).second, kinds[size_t(i)]});
        const std::string where = std::string(column ? "column" : "row") + (plainTarget ? ", plain" : "") +
                                  ", over kind " + std::to_string(old);
        // The two ways must change the string's count by the same amount. Over numbers that is +1.
        // Over a line of seven strings, seven references go and one comes, which is -6.
        EXPECT_EQ(text->m_refCount - refsAfterCopy, refsAfterCopy - refsBefore) << where;
        for (int32_t i = 0; i < n; ++i) {
          const RValue* a = DsGrid_Find(byCopy)->At(at(i, 0).first, at(i, 0).second);
          const RValue* b = DsGrid_Find(byStore)->At(at(i, 0).first, at(i, 0).second);
          EXPECT_EQ(a->kind, b->kind) << i << ", " << where;
          EXPECT_EQ(a->flags, b->flags) << i << ", " << where;
          EXPECT_EQ(a->v64, b->v64) << i << ", " << where;
        }
        EXPECT_EQ(DsGrid_Find(byCopy)->Plain(), DsGrid_Find(byStore)->Plain()) << where;
        Call(F_DsGridDestroy, {byCopy});
        Call(F_DsGridDestroy, {byStore});
      }
    Call(F_DsGridDestroy, {source});
  }
}

// The number entries (what compiled calls passing only reals reach) do what the routines do with
// the same reals: sizes, coordinates cut toward zero, corners in either order, clipping, a grid
// copying onto itself, and a dead handle reported in the same words.
TEST_F(GridTest, NumberEntriesDoWhatTheRoutinesDo) {
  using Entry = std::function<void(RValue*, int32_t, int32_t, const std::vector<double>&)>;
  struct Case {
    const char* name;
    BuiltinRoutine routine;
    Entry entry;
    std::vector<double> coordinates;  // after the handles (one grid, or a grid and a source)
    bool twoGrids;
  };
  // These adapters spread the vector into the entry's separate parameters, so the number of
  // coordinates in a case must suit its adapter: five for a region with its value, six for a grid
  // region, four for a statistic, none for a size.
  const auto region = [](auto f) {
    return Entry([f](RValue* r, int32_t g, int32_t, const std::vector<double>& c) {
      f(r, nullptr, nullptr, g, c[0], c[1], c[2], c[3], c[4]);
    });
  };
  const auto gridRegion = [](auto f) {
    return Entry([f](RValue* r, int32_t g, int32_t s, const std::vector<double>& c) {
      f(r, nullptr, nullptr, g, s, c[0], c[1], c[2], c[3], c[4], c[5]);
    });
  };
  const auto stat = [](auto f) {
    return Entry([f](RValue* r, int32_t g, int32_t, const std::vector<double>& c) {
      f(r, nullptr, nullptr, g, c[0], c[1], c[2], c[3]);
    });
  };
  const auto size = [](auto f) {
    return Entry([f](RValue* r, int32_t g, int32_t, const std::vector<double>&) { f(r, nullptr, nullptr, g); });
  };
  // The first region, {2.9, -1.5, 0.2, 1.7}, is cut toward zero to columns 2 and 0 and rows -1 and
  // 1. Put in order and clipped, it covers columns 0 to 2 of rows 0 and 1, six cells that become
  // 6.5. Rounding down would turn a coordinate of -0.5 into -1 instead of 0.
  const Case cases[] = {
      {"width", F_DsGridWidth, size(F_DsGridSizeNumbers<0>), {}, false},
      {"height", F_DsGridHeight, size(F_DsGridSizeNumbers<1>), {}, false},
      {"set region", F_DsGridSetRegion, region(F_DsGridRegionNumbers<kDsCellSet>), {2.9, -1.5, 0.2, 1.7, 6.5}, false},
      {"add region", F_DsGridAddRegion, region(F_DsGridRegionNumbers<kDsCellAdd>), {0, 0, 9, 9, 0.25}, false},
      {"multiply region", F_DsGridMultiplyRegion, region(F_DsGridRegionNumbers<kDsCellMultiply>), {3, 2, 1, 0, -2},
       false},
      {"set grid region", F_DsGridSetGridRegion, gridRegion(F_DsGridGridRegionNumbers<kDsCellSet>),
       {0, 0, 0, 2.5, 3.9, -0.5}, true},
      {"set grid region onto itself", F_DsGridSetGridRegion, gridRegion(F_DsGridGridRegionNumbers<kDsCellSet>),
       {0, 0, 2, 1, 1, 1}, false},
      {"add grid region", F_DsGridAddGridRegion, gridRegion(F_DsGridGridRegionNumbers<kDsCellAdd>),
       {1, 0, 3, 2, -1, 0}, true},
      {"multiply grid region", F_DsGridMultiplyGridRegion, gridRegion(F_DsGridGridRegionNumbers<kDsCellMultiply>),
       {0, 1, 1, 2, 2, 0}, true},
      {"maximum", F_DsGridGetMax, stat(F_DsGridStatNumbers<0>), {3, 2, 1.2, 0}, false},
      {"minimum", F_DsGridGetMin, stat(F_DsGridStatNumbers<1>), {-4, -4, 1, 1}, false},
      {"mean", F_DsGridGetMean, stat(F_DsGridStatNumbers<2>), {0, 0, 3.5, 2}, false},
  };
  // A 4 x 3 grid of distinct numbers, and a source of others.
  const auto filled = [](double base) {
    const int32_t g = NewGrid(4, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) Call(F_DsGridSet, {g, x, y, base + x + 10 * y});
    return g;
  };
  for (const Case& c : cases) {
    // Routine and entry each change a grid of their own with the same start values. The source
    // starts at 100, so its numbers, 100 to 123, cannot be taken for the target's 1 to 24.
    const int32_t byRoutine = filled(1), byEntry = filled(1), source = filled(100);
    std::vector<Val> args = {byRoutine};
    if (c.twoGrids) args.push_back(source);
    // Six coordinates without a second grid mark the copy of a grid onto itself, so the same
    // handle is passed again as the source. It must come before the coordinates.
    if (!c.twoGrids && c.coordinates.size() == 6) args.push_back(byRoutine);
    for (double d : c.coordinates) args.push_back(d);
    const Val viaRoutine = Call(c.routine, args);
    Val viaEntry;
    c.entry(&viaEntry.v, byEntry, c.twoGrids ? source : byEntry, c.coordinates);
    EXPECT_EQ(Rows(byEntry), Rows(byRoutine)) << c.name;
    EXPECT_EQ(viaEntry.Kind(), viaRoutine.Kind()) << c.name;
    EXPECT_EQ(viaEntry.Real(), viaRoutine.Real()) << c.name;
    // A dead handle: the same report, and nothing else changes.
    const std::string before = Rows(byEntry);
    EXPECT_EQ(ErrorOf([&] {
                Val r;
                // For the grid-region entries the source given here is alive, so the report has to
                // come from the first handle.
                c.entry(&r.v, 999, byEntry, c.coordinates);
              }),
              kBadHandle)
        << c.name;
    EXPECT_EQ(Rows(byEntry), before) << c.name;
    for (int32_t g : {byRoutine, byEntry, source}) Call(F_DsGridDestroy, {g});
  }
}

// The maximum and minimum entries pick along one row themselves: whatever the row holds (equal
// values within the precision, NaN, infinities, a string, another kind of number) and however the
// region lies (corners reversed, clipped, one cell, outside), they give what the routines give, with
// the same warning; and so at any precision (none, a wide one, a negative one).
TEST_F(GridTest, OneRowExtremesOfTheNumberEntriesPickWhatTheRoutinesPick) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  // Row 0 of each grid holds 100, which is more than the finite numbers of row 1, so a pick from
  // the wrong row would stand out in the maximum. Values such as 5 and 5 + 1e-12 are nearly equal
  // but have different payloads, which reveals the cell that was picked.
  struct Row {
    const char* name;
    std::vector<Val> cells;  // row 1 of a grid as wide; row 0 holds 100 in every cell
  };
  const Row rows[] = {
      {"numbers", {1, 5, -2, 5 + 1e-12, 3, 5 - 1e-12}},
      {"NaN", {nan, 2, nan, 7, -1, nan}},
      {"infinities", {-inf, 4, inf, 2, inf, -inf}},
      {"a string", {3, "s", 9, 1, 2, 0}},
      {"an int64", {3, 4, Val::Int64(12), 1, 2, 0}},
  };
  // Among these are reversed corners, a region wider than the six columns, a single cell, rows 4
  // and -2 outside the two rows, and columns 7 to 9 past the right edge.
  const double regions[][4] = {{0, 1, 5, 1}, {5, 1, 0, 1},  {-3, 1, 20, 1}, {2, 1, 2, 1},
                               {1, 1, 3, 1}, {0, 4, 5, 4},  {0, -2, 5, -2}, {7, 1, 9, 1}};
  // The precision is a global that decides when two numbers count as equal; it is put back at the
  // end, so that it stays changed no longer than this test.
  const double savedPrecision = g_DsPrecision;
  for (const double precision : {savedPrecision, 0.0, 2.5, -1.0}) {
    for (const Row& row : rows) {
      g_DsPrecision = precision;
      const int32_t g = NewGrid(static_cast<int>(row.cells.size()), 2);
      for (int32_t x = 0; x < static_cast<int32_t>(row.cells.size()); ++x) {
        Call(F_DsGridSet, {g, x, 0, 100});
        Call(F_DsGridSet, {g, x, 1, row.cells[x]});
      }
      for (const auto& r : regions) {
        for (int32_t statistic = 0; statistic < 2; ++statistic) {
          const std::string where = std::string(row.name) + " precision " + std::to_string(precision) +
                                    (statistic == 0 ? " max " : " min ") +
                                    std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]);
          // Emptied before each of the two calls, so that the warnings of one are compared with
          // those of the other and not added to them.
          console.text.clear();
          const Val viaRoutine = Call(statistic == 0 ? F_DsGridGetMax : F_DsGridGetMin, {g, r[0], r[1], r[2], r[3]});
          const std::string routineText = console.text;
          console.text.clear();
          Val viaEntry;
          (statistic == 0 ? F_DsGridStatNumbers<0> : F_DsGridStatNumbers<1>)(&viaEntry.v, nullptr, nullptr, g, r[0],
                                                                              r[1], r[2], r[3]);
          EXPECT_EQ(console.text, routineText) << where;
          EXPECT_EQ(viaEntry.Kind(), viaRoutine.Kind()) << where;
          EXPECT_EQ(viaEntry.v.flags, viaRoutine.v.flags) << where;
          // Compared as raw bits, because a NaN is unequal to itself as a double and because picks
          // that are nearly equal must still come from the same cell.
          EXPECT_EQ(viaEntry.v.v64, viaRoutine.v.v64) << where << " (the same cell's payload)";
        }
      }
      Call(F_DsGridDestroy, {g});
    }
  }
  g_DsPrecision = savedPrecision;
}

// A compiled ds_grid_set passing only reals reaches the number entry, which leaves a grid, the
// console and the errors as the routine leaves them: coordinates truncated, cells outside refused
// with the routine's message, dead and unknown handles reported.
TEST_F(GridTest, SetNumberEntryFromACompiledCallDoesWhatTheRoutineDoes) {
  // The table is filled just when the name is not there yet; another test in the same process may
  // have done it already.
  if (int32_t id; !Function_Find("ds_grid_set", &id)) InitDSFunctions();
  int32_t setId = -1;
  ASSERT_TRUE(Function_Find("ds_grid_set", &setId));
  // Checks that the number entry is the one on record, since the comparison below is meant for the
  // path through it. The record keeps a pointer of a general function type, hence the cast.
  ASSERT_EQ(Function_Record(setId)->numberRoutine, reinterpret_cast<void (*)()>(&F_DsGridSetNumbers));
  static script::Function gridSet("ds_grid_set");
  gridSet.id = setId;  // bound as loading binds a compiled script's names
  const int32_t byRoutine = NewGrid(4, 3), byEntry = NewGrid(4, 3);
  // Cut toward zero, (3.9, 0.5) is cell (3, 0) and (-0.7, 1.2) is cell (0, 1), both inside. 4 is
  // one past the last column, and 1e10 does not fit an int32 at all. Cell (1, 2) is stored twice,
  // so the last value, 6, must stay.
  const double sets[][3] = {{1, 2, 5},    {3.9, 0.5, -2}, {-0.7, 1.2, 0.25}, {4, 0, 9},      {0, -1, 9},
                            {0, 3, 9},    {-1, -1, 9},    {1e10, 0, 9},      {2, 2, 1e300}, {1, 2, 6}};
  const auto messages = [&](int32_t g, auto apply) {
    console.text.clear();
    for (const auto& c : sets) apply(g, c[0], c[1], c[2]);
    std::string text = console.text;
    // The two grids have different handles and each message names its own, so the number is
    // replaced by a sign before the texts are compared.
    const std::string handle = "Grid " + std::to_string(g) + ",";
    for (size_t at = text.find(handle); at != std::string::npos; at = text.find(handle, at + 1))
      text.replace(at, handle.size(), "Grid #,");
    return text;
  };
  const std::string viaRoutine =
      messages(byRoutine, [](int32_t g, double x, double y, double v) { Call(F_DsGridSet, {g, x, y, v}); });
  const std::string viaEntry = messages(byEntry, [](int32_t g, double x, double y, double v) {
    const auto r = script::Call(nullptr, nullptr, gridSet, double(g), x, y, v);
    EXPECT_EQ(RValue_GetKind(r.Raw()), kKindUndefined) << "no result, as the routine gives none";
  });
  EXPECT_EQ(Rows(byEntry), Rows(byRoutine));
  EXPECT_EQ(viaEntry, viaRoutine);
  // Two empty texts would also be equal; this makes sure that the refused cells really were
  // reported.
  EXPECT_NE(viaRoutine.find("index out of bounds writing [4,0] - size is [4,3]"), std::string::npos) << viaRoutine;
  const int32_t dead = NewGrid(1, 1);
  Call(F_DsGridDestroy, {dead});
  // A handle that was in use once, a negative one, and one far above any given out here. The grids
  // must be unchanged afterwards.
  for (const double handle : {double(dead), -1.0, 999.0}) {
    EXPECT_EQ(ErrorOf([&] { Call(F_DsGridSet, {handle, 0, 0, 1}); }), kBadHandle) << handle;
    EXPECT_EQ(ErrorOf([&] { script::Call(nullptr, nullptr, gridSet, handle, 0.0, 0.0, 1.0); }), kBadHandle) << handle;
  }
  EXPECT_EQ(Rows(byEntry), Rows(byRoutine));
}

TEST_F(GridTest, SortMovesWholeRowsAndResizeKeepsTheOverlap) {
  const int32_t g = NewGrid(2, 3);
  // The letters in column 1 are not part of the sort key; they show that a whole row moves with
  // its key. Keys 3, 1, 2 with a, b, c sort to 1 b, 2 c, 3 a.
  const int keys[] = {3, 1, 2};
  for (int y = 0; y < 3; ++y) {
    Call(F_DsGridSet, {g, 0, y, keys[y]});
    Call(F_DsGridSet, {g, 1, y, std::string(1, char('a' + y)).c_str()});
  }
  Call(F_DsGridSort, {g, 0, true});
  EXPECT_EQ(Rows(g), "1,'b'|2,'c'|3,'a'");
  Call(F_DsGridSort, {g, 0, false});
  EXPECT_EQ(Rows(g), "3,'a'|2,'c'|1,'b'");
  Call(F_DsGridSort, {g, 7, true});  // no such column: unchanged
  EXPECT_EQ(Rows(g), "3,'a'|2,'c'|1,'b'");

  const int32_t r = NewGrid(2, 2);
  Call(F_DsGridSet, {r, 0, 0, 1});
  Call(F_DsGridSet, {r, 1, 0, 2});
  Call(F_DsGridSet, {r, 0, 1, "gone"});
  // From 2 x 2 to 3 x 1: row 0 keeps 1 and 2, the new column starts at 0, and row 1 goes together
  // with its string.
  Call(F_DsGridResize, {r, 3, 1});
  EXPECT_EQ(Rows(r), "1,2,0");

  Call(F_DsGridShuffle, {g});
  // A shuffle may leave any order, so just the collection of cells is compared: nothing may be
  // lost, doubled or changed.
  std::multiset<std::string> cells;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      const Val v = Get(g, x, y);
      cells.insert(v.Kind() == kKindString ? v.Text() : std::to_string(int(v.Real())));
    }
  EXPECT_EQ(cells, (std::multiset<std::string>{"1", "2", "3", "a", "b", "c"}));
}

TEST_F(GridTest, SingleCellBuiltinsAndTheirMessages) {
  const int32_t g = NewGrid(2, 2);
  Call(F_DsGridSet, {g, 1, 1, 3});
  // The post form stores 7 and gives back the 3 that was there; the pre form gives back the 8 it
  // has just stored. The two lines after it then make (8 + 2) * 2 = 20.
  EXPECT_EQ(Call(F_DsGridSetPost, {g, 1, 1, 7}).Real(), 3);
  EXPECT_EQ(Call(F_DsGridSetPre, {g, 1, 1, 8}).Real(), 8);
  Call(F_DsGridAdd, {g, 1, 1, 2});
  Call(F_DsGridMultiply, {g, 1, 1, 2});
  EXPECT_EQ(Get(g, 1, 1).Real(), 20);
  Call(F_DsGridSet, {g, 0, 0, "ab"});
  Call(F_DsGridAdd, {g, 0, 0, "cd"});
  EXPECT_EQ(Get(g, 0, 0).Text(), "abcd");

  // A read outside the grid gives undefined and a message, not an error, so the script goes on.
  // The stores below touch nothing, and the post form has no old value to give back.
  EXPECT_EQ(Get(g, 2, 0).Kind(), kKindUndefined);
  EXPECT_EQ(Get(g, -1, 0).Kind(), kKindUndefined);
  Call(F_DsGridSet, {g, 0, 2, 9});
  EXPECT_EQ(Call(F_DsGridSetPost, {g, 5, 5, 9}).Kind(), kKindUndefined);
  Call(F_DsGridAdd, {g, -1, -1, 1});
  Call(F_DsGridMultiply, {g, 2, 2, 1});
  const std::string h = std::to_string(g);
  // One line for each refused access, in the order of the calls. Adding and multiplying count as
  // writing, and the text ends with the size of the grid.
  EXPECT_EQ(console.text, "Grid " + h + ", index out of bounds reading [2,0] - size is [2,2]\n" +
                              "Grid " + h + ", index out of bounds reading [-1,0] - size is [2,2]\n" +
                              "Grid " + h + ", index out of bounds writing [0,2] - size is [2,2]\n" +
                              "Grid " + h + ", index out of bounds writing [5,5] - size is [2,2]\n" +
                              "Grid " + h + ", index out of bounds writing [-1,-1] - size is [2,2]\n" +
                              "Grid " + h + ", index out of bounds writing [2,2] - size is [2,2]\n");
  EXPECT_EQ(Rows(g), "'abcd',0|0,20");
}

TEST_F(GridTest, HandlesAreCheckedEverywhere) {
  const int32_t g = NewGrid(2, 2);
  const int32_t dead = NewGrid(1, 1);
  Call(F_DsGridDestroy, {dead});
  EXPECT_EQ(ErrorOf([&] { Call(F_DsGridDestroy, {dead}); }), kBadHandle) << "a free slot reports";
  const BuiltinRoutine oneHandle[] = {
      F_DsGridResize,       F_DsGridWidth,      F_DsGridHeight,       F_DsGridClear,        F_DsGridShuffle,
      F_DsGridSort,         F_DsGridWrite,      F_DsGridRead,         F_DsGridGet,          F_DsGridSet,
      F_DsGridSetPre,       F_DsGridSetPost,    F_DsGridAdd,          F_DsGridMultiply,     F_DsGridSetRegion,
      F_DsGridAddRegion,    F_DsGridMultiplyRegion, F_DsGridSetDisk,  F_DsGridAddDisk,      F_DsGridMultiplyDisk,
      F_DsGridGetSum,       F_DsGridGetMax,     F_DsGridGetMin,       F_DsGridGetMean,      F_DsGridGetDiskSum,
      F_DsGridGetDiskMax,   F_DsGridGetDiskMin, F_DsGridGetDiskMean,  F_DsGridValueExists,  F_DsGridValueX,
      F_DsGridValueY,       F_DsGridValueDiskExists, F_DsGridValueDiskX, F_DsGridValueDiskY,
  };
  // The same six arguments go to routines that take fewer or different ones. That works because
  // the dead handle has to be refused before the rest can matter.
  for (BuiltinRoutine r : oneHandle) EXPECT_EQ(ErrorOf([&] { Call(r, {dead, 0, 0, 0, 0, 0}); }), kBadHandle);
  const BuiltinRoutine twoHandles[] = {F_DsGridCopy, F_DsGridSetGridRegion, F_DsGridAddGridRegion,
                                       F_DsGridMultiplyGridRegion};
  // The dead handle stands once as the source and once as the target, so a routine that checked
  // just one of them would fail here.
  for (BuiltinRoutine r : twoHandles) {
    EXPECT_EQ(ErrorOf([&] { Call(r, {g, dead, 0, 0, 1, 1, 0, 0}); }), kBadHandle);
    EXPECT_EQ(ErrorOf([&] { Call(r, {dead, g, 0, 0, 1, 1, 0, 0}); }), kBadHandle);
  }
  // With errors suppressed the routine returns to its caller, which must then find a real 0 in the
  // result and not the undefined it started with. TearDown clears the flag.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Call(F_DsGridWidth, {dead}).Real(), 0);
  EXPECT_EQ(Call(F_DsGridWidth, {dead}).Kind(), kKindNumber);
}

TEST_F(GridTest, CopyTakesSizeCellsAndProxy) {
  const int32_t a = NewGrid(2, 1), b = NewGrid(5, 5);
  Val array;
  RValue_MakeArray(&array.v);
  Call(F_DsGridSet, {a, 0, 0, array});
  Call(F_DsGridSet, {a, 1, 0, "s"});
  // The target was 5 x 5 and takes the source's size of 2 x 1. The array is shared, not
  // duplicated, so the target needs a proxy of its own to keep it in the collector's sight.
  Call(F_DsGridCopy, {b, a});
  EXPECT_EQ(DsGrid_Find(b)->m_width, 2);
  EXPECT_EQ(DsGrid_Find(b)->m_height, 1);
  EXPECT_NE(DsGrid_Find(b)->m_proxy, nullptr);
  EXPECT_EQ(Get(b, 0, 0).v.pRefArray, array.v.pRefArray);
  EXPECT_EQ(Get(b, 1, 0).Text(), "s");
  EXPECT_EQ(Call(F_DsExists, {b, kDsGrid}).Real(), 1);
  Call(F_DsGridDestroy, {b});
  EXPECT_EQ(Call(F_DsExists, {b, kDsGrid}).Real(), 0);
}

// ---- release mode and direct access ----

TEST_F(GridTest, ReleaseModeSwapsTheTableRoutinesAndStaysInsideTheGrid) {
  if (int32_t id; !Function_Find("ds_grid_get", &id)) InitDSFunctions();
  int32_t getId = -1, setId = -1;
  ASSERT_TRUE(Function_Find("ds_grid_get", &getId));
  ASSERT_TRUE(Function_Find("ds_grid_set", &setId));
  const int32_t g = NewGrid(2, 2);
  // The switch changes the records in the function table, so calls by name reach other routines
  // from here on. The direct entries DsGrid_Get and DsGrid_Set change their behaviour with it too.
  InitDSFastFunctions(false);
  EXPECT_EQ(Function_Record(getId)->routine, F_DsGridGetFast);
  EXPECT_EQ(Function_Record(setId)->routine, F_DsGridSetFast);
  Call(F_DsGridSetFast, {g, 1, 1, 5});
  EXPECT_EQ(Call(F_DsGridGetFast, {g, 1, 1}).Real(), 5);
  // Positions and handles outside still touch nothing and say nothing.
  Call(F_DsGridSetFast, {g, 2, 0, 5});
  Call(F_DsGridSetFast, {g + 7, 0, 0, 5});
  EXPECT_EQ(Call(F_DsGridGetFast, {g, 0, 2}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsGridGetFast, {-1, 0, 0}).Kind(), kKindUndefined);
  RValue result;
  // Starts as 9, so that the undefined found afterwards shows that the read outside did write its
  // result.
  RValue_InitReal(&result, 9);
  DsGrid_Get(&result, g, 2, 0);
  EXPECT_EQ(RValue_GetKind(&result), kKindUndefined);
  DsGrid_Set(g, -1, 0, &result);
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(Rows(g), "0,0|0,5");

  EXPECT_EQ(Function_Record(setId)->numberRoutine, nullptr) << "compiled calls of reals reach the release routine";

  InitDSFastFunctions(true);
  EXPECT_EQ(Function_Record(getId)->routine, F_DsGridGet);
  EXPECT_EQ(Function_Record(setId)->routine, F_DsGridSet);
  EXPECT_EQ(Function_Record(setId)->numberRoutine, reinterpret_cast<void (*)()>(&F_DsGridSetNumbers));
  // The handle, the two coordinates and the value: the number of reals a compiled call must pass
  // to reach the number entry.
  EXPECT_EQ(Function_Record(setId)->numberCount, 4);
  // With the checks on again, the same kind of access that was silent above gives a message for a
  // cell outside and an error for a handle without a grid.
  DsGrid_Get(&result, g, -1, 0);
  EXPECT_EQ(RValue_GetKind(&result), kKindUndefined);
  EXPECT_EQ(ErrorOf([&] { DsGrid_Get(&result, g + 7, 0, 0); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { DsGrid_Set(g + 7, 0, 0, &result); }), kBadHandle);
  const Val seven(7);
  DsGrid_Set(g, 0, 0, &seven.v);
  EXPECT_EQ(DsGrid_Get(&result, g, 0, 0)->val, 7);
  DsGrid_Set(g, 0, 2, &seven.v);
  const std::string h = std::to_string(g);
  EXPECT_EQ(console.text, "Grid " + h + ", index out of bounds reading [-1,0] - size is [2,2]\n" + "Grid " + h +
                              ", index out of bounds writing [0,2] - size is [2,2]\n");
  // The next free handle is g + 1, so none of the calls on g + 7 made a grid along the way.
  EXPECT_EQ(DsGrid_Create(1, 1), g + 1);
}

// The inline number accessors read and store what the direct entry points read and store, over every
// kind of cell in a plain grid and in one that is not, and report what they report outside.
TEST_F(GridTest, NumberCellAccessorsDoWhatTheDirectEntriesDo) {
  // The cell as a number the long way: a copy from the direct entry point, converted.
  const auto ReadAsNumber = [](int32_t g, int32_t x, int32_t y) {
    Val read;
    DsGrid_Get(&read.v, g, x, y);
    return RValue_AsReal(&read.v);
  };
  int owner = 0;
  const std::vector<Val> kinds = EveryCellKind(&owner);
  RefString* text = kinds[1].v.pRefString;
  for (const bool plain : {true, false})
    for (size_t k = 0; k < kinds.size(); ++k) {
      const std::string where = std::string(plain ? "plain" : "not plain") + ", kind " + std::to_string(k);
      const int32_t byAccessor = NewGrid(2, 2), byEntry = NewGrid(2, 2);
      // Twin grids with the kind under test at (1, 0). The string at (0, 1) is never read; it is
      // there to keep the grid from being plain.
      for (int32_t g : {byAccessor, byEntry}) {
        Call(F_DsGridSet, {g, 1, 0, kinds[k]});
        if (!plain) Call(F_DsGridSet, {g, 0, 1, "elsewhere"});
      }
      // Both start at the same value, so they still compare equal when a read ends in an error
      // before it can assign.
      double byAccessorRead = -1, byEntryRead = -1;
      EXPECT_EQ(ErrorOf([&] { byAccessorRead = DsGrid_GetReal(byAccessor, 1, 0); }),
                ErrorOf([&] { byEntryRead = ReadAsNumber(byEntry, 1, 0); }))
          << where;
      EXPECT_EQ(byAccessorRead, byEntryRead) << where;
      const int32_t refsBefore = text->m_refCount;
      DsGrid_SetReal(byAccessor, 1, 0, 2.25);
      const int32_t refsAfterAccessor = text->m_refCount;
      const Val number(2.25);
      DsGrid_Set(byEntry, 1, 0, &number.v);
      // Over the string each way must give up one reference, a change of -1, and over the other
      // kinds none; a store that skipped the old cell in a grid with strings would show here.
      EXPECT_EQ(text->m_refCount - refsAfterAccessor, refsAfterAccessor - refsBefore) << where;
      const RValue* a = DsGrid_Find(byAccessor)->At(1, 0);
      const RValue* b = DsGrid_Find(byEntry)->At(1, 0);
      EXPECT_EQ(a->kind, b->kind) << where;
      EXPECT_EQ(a->flags, b->flags) << where;
      EXPECT_EQ(a->v64, b->v64) << where;
      EXPECT_EQ(DsGrid_Find(byAccessor)->Plain(), DsGrid_Find(byEntry)->Plain()) << where;
      Call(F_DsGridDestroy, {byAccessor});
      Call(F_DsGridDestroy, {byEntry});
    }
  const int32_t g = NewGrid(2, 2);
  const std::string h = std::to_string(g);
  EXPECT_EQ(ErrorOf([&] { DsGrid_GetReal(g, 2, 0); }), ErrorOf([&] { ReadAsNumber(g, 2, 0); }))
      << "outside reads undefined, whose conversion reports";
  console.text.clear();
  // Two things come of one read outside: the console message about the position, compared below,
  // and the error from converting undefined to a real.
  EXPECT_EQ(ErrorOf([&] { DsGrid_GetReal(g, 2, 0); }), "REAL argument incorrect type undefined");
  DsGrid_SetReal(g, 0, -1, 4);
  EXPECT_EQ(console.text, "Grid " + h + ", index out of bounds reading [2,0] - size is [2,2]\n" + "Grid " + h +
                              ", index out of bounds writing [0,-1] - size is [2,2]\n");
  EXPECT_EQ(Rows(g), "0,0|0,0");
  EXPECT_EQ(ErrorOf([&] { DsGrid_GetReal(g + 7, 0, 0); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { DsGrid_SetReal(g + 7, 0, 0, 1); }), kBadHandle);
}

// A view of a handle keeps up with whatever happens to the grid between its accesses: a new size,
// the grid destroyed and another made at the same handle, no grid at all; and what it cannot do
// itself (outside, a cell that is not a number) it leaves to the direct entries, reports included.
TEST_F(GridTest, GridViewsFollowTheirHandleThroughResizesAndNewGrids) {
  const int32_t g = NewGrid(2, 2);
  const std::string h = std::to_string(g);
  // Made once and kept to the end. Whatever it remembers about the grid must be checked again at
  // each access, because the grid changes between accesses without the view being told.
  DsGridView view(g);
  view.SetReal(1, 1, 5);
  EXPECT_EQ(Get(g, 1, 1).Real(), 5);
  Call(F_DsGridResize, {g, 4, 3});
  // The same coordinates are now another place in the block: with a width of 2, (1, 1) was element
  // 3, and with a width of 4 it is element 5. A remembered width would write to the wrong cell.
  view.SetReal(1, 1, 6);
  EXPECT_EQ(Get(g, 1, 1).Real(), 6);
  Call(F_DsGridSet, {g, 1, 0, 2});
  EXPECT_EQ(view.GetReal(1, 0), 2);
  view.SetReal(3, 2, 7);
  EXPECT_EQ(Get(g, 3, 2).Real(), 7);
  Call(F_DsGridResize, {g, 1, 1});
  console.text.clear();
  // The last store through the view was at (3, 2); the grid has since shrunk to one cell, so a
  // remembered size would let this read go past the end of the block.
  EXPECT_EQ(ErrorOf([&] { view.GetReal(1, 1); }), "REAL argument incorrect type undefined");
  view.SetReal(0, 1, 4);
  EXPECT_EQ(console.text, "Grid " + h + ", index out of bounds reading [1,1] - size is [1,1]\n" + "Grid " + h +
                              ", index out of bounds writing [0,1] - size is [1,1]\n");

  Call(F_DsGridSet, {g, 0, 0, "text"});
  // A string is not a number the view can read by itself, so it must end in the same report as the
  // direct entry.
  EXPECT_EQ(ErrorOf([&] { view.GetReal(0, 0); }), ErrorOf([&] { DsGrid_GetReal(g, 0, 0); }));
  view.SetReal(0, 0, 1.5);
  EXPECT_EQ(Rows(g), "1.5");

  // Used right before the destroy, so that the view has last seen the grid that is about to go.
  EXPECT_EQ(view.GetReal(0, 0), 1.5);
  Call(F_DsGridDestroy, {g});
  const int32_t other = NewGrid(1, 1);
  ASSERT_EQ(other, g) << "the lowest free handle is taken again";
  // The handle is the same but the grid is another one, so comparing handles alone would not tell
  // the view that its cells have gone.
  view.SetReal(0, 0, 3.5);
  EXPECT_EQ(Get(other, 0, 0).Real(), 3.5);
  Call(F_DsGridSet, {other, 0, 0, 2.5});
  EXPECT_EQ(view.GetReal(0, 0), 2.5);
  Call(F_DsGridDestroy, {other});
  EXPECT_EQ(ErrorOf([&] { view.GetReal(0, 0); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { view.SetReal(0, 0, 1); }), kBadHandle);
  const int32_t again = NewGrid(3, 1);
  ASSERT_EQ(again, g) << "the lowest free handle is taken again";
  Call(F_DsGridSet, {again, 2, 0, 9});
  // After a spell without a grid the view must pick up the new one, which also has another shape:
  // column 2 did not exist in the last two.
  EXPECT_EQ(view.GetReal(2, 0), 9);
  view.SetReal(1, 0, 8);
  EXPECT_EQ(Rows(again), "0,8,9");
}

// A view's store of any value (the numbers' fast way, the rest through ds_grid_set) leaves what
// ds_grid_set leaves: for every kind of value over every kind of old cell (an array and a struct too), in a plain
// grid and in one that is not, the same cell, plainness, string references and collector proxy.
TEST_F(GridTest, AGridViewStoresEveryKindAsTheCellStoreDoes) {
  int owner = 0;
  std::vector<Val> kinds = EveryCellKind(&owner);
  // An array and a struct are added because they are collectable: storing them also has to give
  // the grid a proxy, which the kinds before them do not need.
  Val array;
  RValue_MakeArray(&array.v);
  kinds.push_back(array);
  Val object;
  object.v.pObj = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  object.v.kind = kKindStruct;
  kinds.push_back(object);
  const int32_t n = static_cast<int32_t>(kinds.size());
  RefString* text = kinds[1].v.pRefString;
  for (const bool plain : {true, false})
    for (int32_t old = 0; old < n; ++old)
      for (int32_t value = 0; value < n; ++value) {
        // Cell 0 takes the store; cell 1 is for the string that keeps the grid from being plain.
        const int32_t byView = NewGrid(2, 1), byStore = NewGrid(2, 1);
        for (int32_t g : {byView, byStore}) {
          Call(F_DsGridSet, {g, 0, 0, kinds[size_t(old)]});
          if (!plain) Call(F_DsGridSet, {g, 1, 0, "elsewhere"});
        }
        const int32_t refsBefore = text->m_refCount;
        // A view made for a single store, so it has seen nothing of the grid before. The test
        // above covers views that are kept.
        DsGridView(byView).Set(0, 0, &kinds[size_t(value)].v);
        const int32_t refsAfterView = text->m_refCount;
        Call(F_DsGridSet, {byStore, 0, 0, kinds[size_t(value)]});
        const std::string where = (plain ? "plain, " : "") + std::to_string(value) + " over " + std::to_string(old);
        EXPECT_EQ(text->m_refCount - refsAfterView, refsAfterView - refsBefore) << where;
        const RValue* a = DsGrid_Find(byView)->At(0, 0);
        const RValue* b = DsGrid_Find(byStore)->At(0, 0);
        EXPECT_EQ(a->kind, b->kind) << where;
        EXPECT_EQ(a->flags, b->flags) << where;
        EXPECT_EQ(a->v64, b->v64) << where;
        EXPECT_EQ(DsGrid_Find(byView)->Plain(), DsGrid_Find(byStore)->Plain()) << where;
        // Just whether there is a proxy is compared, since each grid has its own. An old array or
        // struct has already brought one in before the store under test.
        EXPECT_EQ(DsGrid_Find(byView)->m_proxy != nullptr, DsGrid_Find(byStore)->m_proxy != nullptr) << where;
        Call(F_DsGridDestroy, {byView});
        Call(F_DsGridDestroy, {byStore});
      }
  const int32_t g = NewGrid(1, 1);
  DsGridView view(g);
  // Column 1 of a grid one cell wide: the view leaves this to the checked store, which writes the
  // usual message.
  view.Set(1, 0, &kinds[0].v);
  EXPECT_EQ(console.text, "Grid " + std::to_string(g) + ", index out of bounds writing [1,0] - size is [1,1]\n");
  Call(F_DsGridDestroy, {g});
  EXPECT_EQ(ErrorOf([&] { view.Set(0, 0, &kinds[0].v); }), kBadHandle);
}

TEST_F(GridTest, DirectMapAndListEntries) {
  const int32_t map = DsMap_Create(CDS_Map::kDefaultBuckets);
  const Val key("k"), one(1), two(2);
  EXPECT_TRUE(DsMap_Add(map, &key.v, &one.v));
  // The key is taken, so the map keeps the first value and the call says so by returning false.
  // The second add of "r" below is refused in the same way, which leaves four entries: k, s, r and
  // i.
  EXPECT_FALSE(DsMap_Add(map, &key.v, &two.v));
  EXPECT_TRUE(DsMap_AddString(map, "s", "text"));
  EXPECT_TRUE(DsMap_AddReal(map, "r", 2.5));
  // 2 to the power 40 does not fit in 32 bits; the value is checked below to be stored as an int64
  // and not as a real.
  EXPECT_TRUE(DsMap_AddInt64(map, "i", int64_t(1) << 40));
  EXPECT_FALSE(DsMap_AddReal(map, "r", 3));
  EXPECT_EQ(Map(map)->Size(), 4);
  const Val iKey("i");
  const Val i64 = Val::Of(Map(map)->Find(&iKey.v)->value);
  EXPECT_EQ(i64.Kind(), kKindInt64);

  const int32_t dead = DsMap_Create(CDS_Map::kDefaultBuckets);
  DsMap_DestroyHandle(dead);
  // This entry names the index in its report, in other words than those of the list entries and
  // the other map entries checked here.
  EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(DsMap_Add(dead, &key.v, &one.v)); }),
            "Data structure with index " + std::to_string(dead) + ", does not exist");
  EXPECT_FALSE(DsMap_AddString(dead, "k", "v"));

  const int32_t list = DsList_Create();
  DsList_AddInt64(list, 5);
  const int32_t owned = DsMap_Create(CDS_Map::kDefaultBuckets);
  // From here on the list owns the map: destroying the list destroys the map with it, so the
  // handle must not be used after that.
  DsList_AddMap(list, owned);
  EXPECT_EQ(List(list)->Size(), 2);
  EXPECT_EQ(RValue_GetKind(List(list)->GetItem(0)), kKindInt64);
  EXPECT_EQ(ErrorOf([&] { DsList_AddInt64(list + 9, 1); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { DsList_AddMap(list + 9, owned); }), kBadHandle);
  DsList_DestroyHandle(list);
  EXPECT_FALSE(MapExists(owned)) << "the list owned the map it was given";

  const int32_t list2 = DsList_Create();
  DsMap_AddList(map, "l", list2);
  // The map is alive and the list is not, so the report speaks of the value. With a dead map and a
  // live list, on the next line, it is the usual one about the handle.
  EXPECT_EQ(ErrorOf([&] { DsMap_AddList(map, "x", list2 + 9); }), "Invalid list index for value");
  EXPECT_EQ(ErrorOf([&] { DsMap_AddList(dead, "x", list2); }), kBadHandle);
  // A clear lets go of owned structures just as a destroy does, while the map itself stays usable
  // with a size of 0.
  DsMap_Clear(map);
  EXPECT_EQ(Map(map)->Size(), 0);
  EXPECT_FALSE(ListExists(list2)) << "clearing the map destroyed the list it owned";
  EXPECT_EQ(ErrorOf([&] { DsMap_Clear(dead); }), kBadHandle);
  const int32_t list3 = DsList_Create();
  DsList_AddInt64(list3, 1);
  DsList_Clear(list3);
  EXPECT_EQ(List(list3)->Size(), 0);
  EXPECT_EQ(ErrorOf([&] { DsList_Clear(list3 + 9); }), kBadHandle);
}

}  // namespace
