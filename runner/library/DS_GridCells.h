// DS_GridCells: number reads and writes of single grid cells for code that walks records in grids a
// cell at a time. The common case (a valid handle, a position inside the grid, a number read from a
// number cell or written over a cell with nothing to give up) runs inline; everything else takes
// DsGrid_Get and DsGrid_Set with their checks and reports, so results and messages are theirs.
// DsGridView does the same for code that walks one grid many times: it keeps the grid's storage at
// hand instead of looking the handle up on every access.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/Builtin_Results.h"
#include "core/Value.h"
#include "core/Value_Compare.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Grid.h"

// Makes the cell the real number, as RValue_InitReal does, with the number written through a pointer
// to the cell's number field: a store through the cell's union counts as a store to every field type
// the union holds (64-bit integers and pointers among them), so a walk would read its sizes, its
// storage and the grid epoch again after every cell it writes.
[[gnu::always_inline]] inline void DsCell_StoreReal(RValue* cell, double number) {
  double* const val = &cell->val;
  *val = number;
  cell->flags = 0;
  cell->kind = kKindNumber;
}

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
      DsCell_StoreReal(cell, number);
      return;
    }
  }
  RValue r;
  RValue_InitReal(&r, number);
  DsGrid_Set(grid, x, y, &r);
}

// Counts every change that can move or free a grid's cells or change which grid a handle names:
// a new grid, a new size, a freed grid. A view whose count is current may use the storage it took.
extern uint64_t g_DsGridEpoch;

// One grid handle's cells, read and written as DsGrid_GetReal and DsGrid_SetReal do. The storage is
// taken from the handle once and again after any change g_DsGridEpoch counts, so calls of any kind
// between accesses (ones that resize, destroy or create grids included) are seen; an access the fast
// way cannot do (a dead handle, a position outside, another kind of cell) takes the handle's own
// routines, with their checks and reports.
class DsGridView {
 public:
  explicit DsGridView(int32_t handle = -1) : handle_(handle) { Take(); }
  int32_t Handle() const { return handle_; }

  // For a walk that reads and writes a few rows itself: the cells of row y (null for a dead handle or
  // a row outside), good until the next change g_DsGridEpoch counts; Width() cells long. The walk does
  // what GetReal and SetReal do in their quick way, and leaves every other cell to them.
  RValue* Row(int32_t y) {
    if (epoch_ != g_DsGridEpoch) Take();
    return cells_ != nullptr && size_t(uint32_t(y)) < height_ ? cells_ + int64_t(y) * width_ : nullptr;
  }
  size_t Width() const { return width_; }
  // Whether a real may be stored over any cell without looking at it (see SetReal).
  bool Plain() const { return grid_ != nullptr && grid_->Plain(); }

  [[gnu::always_inline]] double GetReal(int32_t x, int32_t y) {
    if (Current(x, y)) {
      const RValue* cell = cells_ + x + int64_t(y) * width_;
      // A plain real (its whole kind word the number kind) is one test; the kind's marks and a bool
      // are looked at after it.
      if (cell->kind == kKindNumber) [[likely]]
        return cell->val;
      const uint32_t kind = cell->kind & kRValueKindMask;
      if (kind == kKindNumber || kind == kKindBool) return cell->val;
    }
    return GetRealSlowly(x, y);
  }
  [[gnu::always_inline]] void SetReal(int32_t x, int32_t y, double number) {
    if (Current(x, y)) {
      RValue* cell = cells_ + x + int64_t(y) * width_;
      const uint32_t old = cell->kind & kRValueKindMask;
      if (grid_->Plain() || old - 1u > 2u) {
        DsCell_StoreReal(cell, number);
        return;
      }
    }
    SetRealSlowly(x, y, number);
  }
  // Stores a copy of the value, as DsGrid_Set does. A value with nothing to reference or release
  // (a number, undefined, a pointer it does not own), over a cell with nothing to give up, is the
  // cell's three fields.
  [[gnu::always_inline]] void Set(int32_t x, int32_t y, const RValue* value) {
    if (Current(x, y) && !DS_NeedsRelease(value) && !DS_IsCollectable(value)) {
      RValue* cell = cells_ + x + int64_t(y) * width_;
      if (grid_->Plain() || !DS_NeedsRelease(cell)) {
        DS_InitValue(cell, value);
        return;
      }
    }
    SetSlowly(x, y, value);
  }

 private:
  [[gnu::noinline]] void SetSlowly(int32_t x, int32_t y, const RValue* value) {
    Take();
    DsGrid_Set(handle_, x, y, value);
  }
  [[gnu::noinline]] double GetRealSlowly(int32_t x, int32_t y) {
    Take();
    return DsGrid_GetReal(handle_, x, y);
  }
  [[gnu::noinline]] void SetRealSlowly(int32_t x, int32_t y, double number) {
    Take();
    DsGrid_SetReal(handle_, x, y, number);
  }
  bool Current(int32_t x, int32_t y) const {
    return epoch_ == g_DsGridEpoch && size_t(uint32_t(x)) < width_ && size_t(uint32_t(y)) < height_;
  }
  void Take() {
    epoch_ = g_DsGridEpoch;
    grid_ = DsGrid_Find(handle_);
    const bool cells = grid_ != nullptr && grid_->m_cells != nullptr;
    cells_ = cells ? grid_->m_cells : nullptr;
    width_ = cells ? size_t(uint32_t(grid_->m_width)) : 0;
    height_ = cells ? size_t(uint32_t(grid_->m_height)) : 0;
  }

  int32_t handle_;
  uint64_t epoch_ = 0;
  CDS_Grid* grid_ = nullptr;
  RValue* cells_ = nullptr;
  // Held wider than the cells' 32-bit fields, so a store into a cell cannot be taken to change them
  // (they stay in registers across a walk's stores instead of being read again after each).
  size_t width_ = 0, height_ = 0;
};

// The work of the number entries of the region builtins (ds_grid_set_region, ds_grid_add_region,
// ds_grid_multiply_region, their grid-region forms, ds_grid_get_max, _min and _mean), inline: the entries
// are these, and a compiled call that has made sure it would reach an entry may do its work in place
// (no indirect call, no argument spills). Arguments are read as the entries read them.
namespace ds_grid_numbers {
// A real argument as Code_GetArgInt32 reads it.
[[gnu::always_inline]] inline int32_t Int32Of(double d) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(d))));
}
}  // namespace ds_grid_numbers

// Operation: a DsCellOp. The result is left as it is.
template <int32_t Operation>
[[gnu::always_inline]] inline void DsGrid_RegionNumbers(RValue*, double grid, double x1, double y1, double x2,
                                                        double y2, double value) {
  using ds_grid_numbers::Int32Of;
  if (CDS_Grid* g = DsGrid_Checked(Int32Of(grid))) {
    RValue v;
    RValue_InitReal(&v, value);
    if (g->NumberRegionFits(Operation))
      g->NumberRegionOp<Operation>(Int32Of(x1), Int32Of(y1), Int32Of(x2), Int32Of(y2), &v);
    else
      g->RegionOp(Operation, Int32Of(x1), Int32Of(y1), Int32Of(x2), Int32Of(y2), &v);
  }
}
template <int32_t Operation>
[[gnu::always_inline]] inline void DsGrid_GridRegionNumbers(RValue*, double grid, double source, double x1, double y1,
                                                            double x2, double y2, double xpos, double ypos) {
  using ds_grid_numbers::Int32Of;
  CDS_Grid* g = DsGrid_Checked(Int32Of(grid));
  if (g == nullptr) return;
  CDS_Grid* s = DsGrid_Checked(Int32Of(source));
  if (s == nullptr) return;
  g->GridRegionOp(Operation, s, Int32Of(x1), Int32Of(y1), Int32Of(x2), Int32Of(y2), Int32Of(xpos), Int32Of(ypos));
}
// Statistic: 0 maximum, 1 minimum, 2 mean; the result is the real 0 when the handle is dead.
template <int32_t Statistic>
[[gnu::always_inline]] inline void DsGrid_StatNumbers(RValue* result, double grid, double x1, double y1, double x2,
                                                      double y2) {
  using ds_grid_numbers::Int32Of;
  using RegionStat = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
  constexpr RegionStat kStats[] = {&CDS_Grid::GetMax, &CDS_Grid::GetMin, &CDS_Grid::GetMean};
  builtins::SetReal(result, 0.0);
  CDS_Grid* g = DsGrid_Checked(Int32Of(grid));
  if (g == nullptr) return;
  const int32_t ix1 = Int32Of(x1), iy1 = Int32Of(y1), ix2 = Int32Of(x2), iy2 = Int32Of(y2);
  if constexpr (Statistic < 2) {
    // The maximum or minimum along one row of number cells (a field of a run of records), picked
    // here as the region scan picks it: the first cell, replaced only by one strictly beyond it.
    // Any other kind of cell, or any other region, leaves it all to the grid's routine.
    if (iy1 == iy2 && iy1 >= 0 && iy1 < g->m_height && g->m_cells != nullptr) {
      const int32_t xa = std::max(0, std::min(ix1, ix2)), xb = std::min(g->m_width - 1, std::max(ix1, ix2));
      const RValue* row = g->m_cells + int64_t(iy1) * g->m_width;
      if (xa <= xb && row[xa].kind == kKindNumber) {
        // The pick is carried as its value and its place: the next comparison waits on the value
        // alone, not on a load through the place just chosen.
        int32_t best = xa;
        double bestValue = row[xa].val;
        int32_t x = xa + 1;
        // The comparison's "before" for the maximum: the difference below zero and beyond the
        // precision, which is one test against this bound (a NaN difference is never below it).
        const double below = g_DsPrecision >= 0 ? -g_DsPrecision : 0.0;
        for (; x <= xb && row[x].kind == kKindNumber; ++x) {
          const double value = row[x].val;
          bool beyond;
          if constexpr (Statistic == 0)
            beyond = bestValue - value < below;
          else
            beyond = Value_CompareReals(bestValue, value, g_DsPrecision) > 0;
          if (beyond) {
            bestValue = value;
            best = x;
          }
        }
        if (x > xb) {
          // As DS_CopyOut copies a number over the real just stored: the cell's value, flags and kind
          // (the number kind, tested above), written as one 16-byte block, which the caller's copy of
          // the result then reads back without waiting on three narrower stores.
          std::memcpy(static_cast<void*>(result), row + best, sizeof(RValue));
          return;
        }
      }
    }
  }
  (g->*kStats[Statistic])(result, ix1, iy1, ix2, iy2);
}
