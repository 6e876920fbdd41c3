// Motion-planning grids and ds_grids: ds_grid_to_mp_grid with and without a function (and a function
// that destroys the grids it copies between), MPGrid_ToDsGrid, and the errors of both directions,
// called as compiled code calls them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/Motion_GridDs.h"
#include "objects/Motion_Grid.h"
#include "struct_builtins_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace motion_grid_ds_test {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

script::Function f_toMp("ds_grid_to_mp_grid");
script::Function f_dsCreate("ds_grid_create");
script::Function f_dsSet("ds_grid_set");
script::Function f_dsGet("ds_grid_get");
script::Function f_dsDestroy("ds_grid_destroy");

// The script functions below are free functions without captured state, so they report their calls
// through this log. TearDown empties it, because the tests compare the whole text.
std::string g_seen;

// function (value, x, y) { log; return value == "wall"; }
QVL_SCRIPT(mgd_is_wall) {
  QVL_FRAME;
  // The position is logged before the value is judged, so cells that stay free show up in the log
  // too.
  g_seen += "(" + std::to_string(int(Arg(argc, argv, 1).Real())) + "," + std::to_string(int(Arg(argc, argv, 2).Real())) + ")";
  const Value v = Arg(argc, argv, 0);
  // The kind is tested first, so the text of a number is never compared. A cell holding 5
  // therefore stays free here, although a copy without a function blocks it.
  return script::Return(result, RValue_GetKind(v.Raw()) == kKindString && std::string(v.Text()) == "wall");
}

// Destroys the motion grid 0 on its first call.
QVL_SCRIPT(mgd_destroyer) {
  QVL_FRAME;
  g_seen += "d";
  // The handle is fixed at 0, so the test using this must own motion grid 0. The true returned
  // afterwards would block a cell if the copy went on.
  MPGrid_Destroy(0);
  return script::Return(result, true);
}

// Draws the grid row by row with '|' between rows: '.' for 0, '#' for -1, '?' for any other value.
// The handle must be live, since the result of MPGrid_Find is used unchecked.
std::string Cells(int32_t id) {
  CGrid* g = MPGrid_Find(id);
  std::string out;
  for (int32_t r = 0; r < g->m_rows; ++r) {
    if (r) out += "|";
    for (int32_t c = 0; c < g->m_columns; ++c) out += g->Cell(c, r) == 0 ? '.' : g->Cell(c, r) == -1 ? '#' : '?';
  }
  return out;
}

class MotionGridDsTest : public testing_library::StructBuiltinsTest {
 protected:
  void TearDown() override {
    // Both kinds of grid are freed after each test, so none is left over for the next one.
    MPGrid_FreeAll();
    DS_DestroyAll();
    g_seen.clear();
    StructBuiltinsTest::TearDown();
  }
};

TEST_F(MotionGridDsTest, DsGridToMpGridBlocksFromValuesOrAFunction) {
  const int32_t mp = MPGrid_Create(0, 0, 3, 2, 16, 16);
  const double ds = Call(f_dsCreate, {3, 2}).Real();
  Call(f_dsSet, {ds, 1, 0, 5});
  Call(f_dsSet, {ds, 2, 1, "wall"});
  Call(f_dsSet, {ds, 0, 1, -0.5});
  MPGrid_AddCell(mp, 0, 0);  // freed again: the copy writes every cell
  Call(f_toMp, {ds, mp});
  EXPECT_EQ(Cells(mp), ".#.|#..") << "numbers other than 0 block; a string does not";

  // Only (2,1) holds "wall", so the cells blocked by the first copy, (1,0) and (0,1), must become
  // free again.
  Call(f_toMp, {ds, mp, script::Method(qvl_Script_mgd_is_wall)});
  EXPECT_EQ(Cells(mp), "...|..#");
  EXPECT_EQ(g_seen, "(0,0)(0,1)(1,0)(1,1)(2,0)(2,1)") << "column after column, with (value, x, y)";

  // Handles are read as reals and truncated.
  Call(f_dsSet, {ds, 0, 0, 1});
  // The ds_grid now has numbers other than 0 at (0,0), (1,0) and (0,1), which gives "##.|#..".
  Call(f_toMp, {ds + 0.7, mp + 0.9});
  EXPECT_EQ(Cells(mp), "##.|#..");
}

TEST_F(MotionGridDsTest, AFunctionThatDestroysTheGridStopsTheCopy) {
  const int32_t mp = MPGrid_Create(0, 0, 2, 2, 16, 16);
  // mgd_destroyer frees handle 0 whatever is passed to the copy, so the test means nothing with
  // another handle.
  ASSERT_EQ(mp, 0);
  const double ds = Call(f_dsCreate, {2, 2}).Real();
  Call(f_toMp, {ds, mp, script::Method(qvl_Script_mgd_destroyer)});
  EXPECT_EQ(g_seen, "d") << "one call, then nothing is written into the freed grid";
  EXPECT_EQ(MPGrid_Find(mp), nullptr);
}

TEST_F(MotionGridDsTest, MpGridToDsGridCopiesTheCells) {
  const int32_t mp = MPGrid_Create(0, 0, 2, 3, 16, 16);
  MPGrid_AddCell(mp, 1, 2);
  const double ds = Call(f_dsCreate, {2, 3}).Real();
  // The old string proves that the copy replaces a cell's content whatever its kind.
  Call(f_dsSet, {ds, 1, 2, "old"});
  // The native routine takes the motion grid first, while ds_grid_to_mp_grid takes the ds_grid
  // first.
  MPGrid_ToDsGrid(mp, int32_t(ds));
  EXPECT_EQ(Call(f_dsGet, {ds, 1, 2}).Real(), -1);
  EXPECT_EQ(Call(f_dsGet, {ds, 0, 2}).Real(), 0);
}

TEST_F(MotionGridDsTest, Errors) {
  const int32_t mp = MPGrid_Create(0, 0, 3, 2, 16, 16);
  const double ds = Call(f_dsCreate, {2, 2}).Real();
  const double good = Call(f_dsCreate, {3, 2}).Real();
  // This grid matches the motion grid in size, and its 1 would show as '#' if a failing call still
  // copied something.
  Call(f_dsSet, {good, 0, 0, 1});
  // The ds_grid of 2 by 2 fails on size against 3 by 2, while 7 and 99 are handles this test never
  // created.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"sizes", [&] { Call(f_toMp, {ds, mp}); }, "ds_grid_to_mp_grid :: Error, grid sizes do not match"},
      {"no mp grid", [&] { Call(f_toMp, {good, 7}); }, "ds_grid_to_mp_grid :: Invalid source or destination grid"},
      {"no ds grid", [&] { Call(f_toMp, {99, mp}); }, "ds_grid_to_mp_grid :: Invalid source or destination grid"},
      {"to ds: sizes", [&] { MPGrid_ToDsGrid(mp, int32_t(ds)); }, "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
      {"to ds: handles", [&] { MPGrid_ToDsGrid(mp, 99); }, "Invalid source or destination grid"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.what;
  EXPECT_EQ(Cells(mp), "...|...") << "nothing changed";
}

}  // namespace motion_grid_ds_test
}  // namespace
