// DS_GridCells: number reads and writes of single grid cells for code that walks records in grids a
// cell at a time. The common case (a valid handle, a position inside the grid, a number read from a
// number cell or written over a cell with nothing to give up) runs inline; everything else takes
// DsGrid_Get and DsGrid_Set with their checks and reports, so results and messages are theirs.
#pragma once
#include <cstdint>

#include "core/Value.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Grid.h"

// The cell as a number, as RValue_AsReal reads a copy of it from DsGrid_Get.
[[gnu::always_inline]] inline double DsGrid_GetReal(int32_t grid, int32_t x, int32_t y) {
  const CDS_Grid* g = DsGrid_Find(grid);
  if (g != nullptr && g->Contains(x, y)) {
    const RValue* cell = g->At(x, y);
    const uint32_t kind = cell->kind & kRValueKindMask;
    if (kind == kKindNumber || kind == kKindBool) return cell->val;
  }
  // The copy is released even when its conversion reports an error.
  struct Copy {
    RValue v;
    Copy() { RValue_InitUndefined(&v); }
    ~Copy() { RValue_FreeIfManaged(&v); }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
  } copy;
  DsGrid_Get(&copy.v, grid, x, y);
  return RValue_AsReal(&copy.v);
}

// Stores the number into the cell, as DsGrid_Set stores a real. Over a cell that holds no text,
// array or pointer the old content has nothing to give up and a real brings the collector nothing:
// the store is the cell's three fields.
[[gnu::always_inline]] inline void DsGrid_SetReal(int32_t grid, int32_t x, int32_t y, double number) {
  CDS_Grid* g = DsGrid_Find(grid);
  if (g != nullptr && g->Contains(x, y)) {
    RValue* cell = g->m_cells + x + int64_t(y) * g->m_width;
    static_assert(kKindString == 1 && kKindArray == 2 && kKindPtr == 3);
    const uint32_t old = cell->kind & kRValueKindMask;
    if (g->Plain() || old - 1u > 2u) {
      RValue_InitReal(cell, number);
      return;
    }
  }
  RValue r;
  RValue_InitReal(&r, number);
  DsGrid_Set(grid, x, y, &r);
}
