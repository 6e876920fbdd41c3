// Motion_GridDs: MPGrid_ToDsGrid and MPGrid_FromDsGrid over the two grid tables.
#include "library/Motion_GridDs.h"

#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Value.h"
#include "library/DS_Grid.h"
#include "objects/Motion_Grid.h"

namespace {

// Keeps strings, undefined and containers away from RValue_ToReal; cells of those kinds count as
// free.
bool IsNumber(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool;
}

}  // namespace

void MPGrid_ToDsGrid(int32_t id, int32_t dsGrid) {
  CGrid* grid = MPGrid_Find(id);
  CDS_Grid* ds = DsGrid_Find(dsGrid);
  if (grid == nullptr || ds == nullptr) {
    Code_ReportError("Invalid source or destination grid");
    return;
  }
  // Both checks come before the first write, so a refused call leaves the ds_grid as it was.
  if (ds->Width() != grid->m_columns || ds->Height() != grid->m_rows) {
    Code_ReportError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    return;
  }
  for (int32_t x = 0; x < grid->m_columns; ++x)
    for (int32_t y = 0; y < grid->m_rows; ++y) {
      // Holds a plain real, which owns no memory, so nothing is released after the store.
      RValue v;
      RValue_InitReal(&v, grid->Cell(x, y));
      ds->Store(x, y, &v);
    }
}

void MPGrid_FromDsGrid(int32_t id, int32_t dsGrid, const RValue* function, TdObjectBase* self, TdObjectBase* other) {
  CGrid* grid = MPGrid_Find(id);
  CDS_Grid* ds = DsGrid_Find(dsGrid);
  if (grid == nullptr || ds == nullptr) {
    Code_ReportError("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  if (ds->Width() != grid->m_columns || ds->Height() != grid->m_rows) {
    Code_ReportError("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return;
  }
  // Kept as locals so that the sizes after each function call can be compared with those at the
  // start.
  const int32_t columns = grid->m_columns, rows = grid->m_rows;
  for (int32_t x = 0; x < columns; ++x)
    for (int32_t y = 0; y < rows; ++y) {
      bool blocked;
      if (function != nullptr) {
        // Released on every exit, a script exception from the function included.
        struct Call {
          RValue args[3];
          RValue answer;
          ~Call() {
            RValue_FreeIfManaged(&answer);
            RValue_FreeIfManaged(&args[0]);
          }
        } call;
        // A copy, so the argument stays valid even if the function overwrites this cell. The two
        // coordinates are plain reals, so the destructor need not release them.
        RValue_InitCopy(&call.args[0], ds->At(x, y));
        RValue_InitReal(&call.args[1], x);
        RValue_InitReal(&call.args[2], y);
        RValue_InitUndefined(&call.answer);
        RValue* argPointers[3] = {&call.args[0], &call.args[1], &call.args[2]};
        Code_CallValue(self, other, &call.answer, 3, function, argPointers);
        // Read before the grids are checked again, since it depends only on the answer. If the
        // check then stops the copy, cells already written keep their new state.
        blocked = RValue_ToBool(&call.answer);
        // The function may destroy or resize either grid: the copy stops rather than touch freed cells.
        if (MPGrid_Find(id) != grid || DsGrid_Find(dsGrid) != ds || ds->Width() != columns || ds->Height() != rows ||
            grid->m_columns != columns || grid->m_rows != rows)
          return;
      } else {
        const RValue* cell = ds->At(x, y);
        // Without a function, -1 and 0.5 block, while 0 and the string "1" leave the cell free.
        blocked = IsNumber(cell) && RValue_ToReal(cell) != 0;
      }
      grid->Cell(x, y) = blocked ? CGrid::kBlocked : CGrid::kFree;
    }
}
