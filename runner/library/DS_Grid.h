// CDS_Grid: the ds_grid container — a width × height block of values at a handle, with
// region, disk and grid-region operations, statistics, searches, row sort and shuffle.
//
// Invariants between calls:
// - cell (x, y) lies at x + y × width; cells is null exactly when width or height is 0 or
//   less (the two numbers are kept as given), and then no cell exists;
// - when Plain() holds, no cell holds a string, an array or an owned pointer;
// - regions are inclusive with their corners in either order and clipped to the grid;
//   regions and disks are scanned column after column (x outer, y inner), which decides
//   which cell a search finds first and which of equal extremes is kept.
#pragma once
#include <algorithm>
#include <cstdint>

#include "core/Value.h"
#include "library/DS_Handles.h"

class DS_GCProxy;

// Operation codes of DS_CellOperate and the region, disk and grid-region operations.
enum DsCellOp : int32_t {
  kDsCellSet = 1,
  kDsCellAdd = 2,
  kDsCellMultiply = 3,
};

// Combines v into the cell: set copies, add concatenates two strings or adds numbers,
// multiply multiplies numbers; see the module notes for the mixed cases.
void DS_CellOperate(int32_t operation, RValue* cell, const RValue* v);

class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  // Releases every cell; a positive size gets fresh storage with every cell the real 0.
  // A size whose storage cannot be had leaves the grid 0 × 0.
  void SetSize(int32_t width, int32_t height);
  // Destruction: cells, storage and proxy released; the size becomes 0 × 0.
  void Free();
  // ds_grid_resize: cells inside both sizes keep their place, the rest are the real 0. A size that
  // does not fit reports "ds_grid size %d x %d is too large" and changes nothing.
  void Resize(int32_t width, int32_t height);
  // ds_grid_copy.
  void Assign(const CDS_Grid* source);
  void Clear(const RValue* v);

  bool Contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
  // A cell inside the grid to read.
  const RValue* At(int32_t x, int32_t y) const { return &m_cells[x + int64_t(y) * m_width]; }
  // A cell inside the grid to read or to write in place: whatever the caller may store there, the
  // grid no longer counts on holding only plain cells.
  RValue* Cell(int32_t x, int32_t y) {
    m_plain = false;
    return Slot(x, y);
  }
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // No cell holds a value that an overwrite must give up (see DS_NeedsRelease).
  bool Plain() const { return m_plain; }

  // Stores a copy of value into a cell inside the grid, with the proxy rules of a store. A value the
  // collector does not own, over a cell with nothing to release, is copied here: the proxy and the
  // holder bracket only matter to the collector. In a plain grid the old cell is not even read: in a
  // wide grid it sits a cache line of its own, and a store waits less for its line than a load does.
  void Store(int32_t x, int32_t y, const RValue* value) {
    RValue* cell = Slot(x, y);
    if (m_plain && !DS_NeedsRelease(value) && !DS_IsCollectable(value)) {
      DS_InitValue(cell, value);
      return;
    }
    StoreOver(cell, value);
  }
  // RegionOp of a real where no cell can need the collector: a grid without a proxy and with storage,
  // the operation an addition or a multiplication, or a set over a plain grid (NumberRegionFits).
  // Number cells are done in place (the real sum or product, flags cleared; a set stores the plain
  // real); any other cell goes to DS_CellOperate. One loop per operation, without its switch.
  bool NumberRegionFits(int32_t operation) const {
    return m_proxy == nullptr && m_cells != nullptr &&
           (operation == kDsCellAdd || operation == kDsCellMultiply || (operation == kDsCellSet && m_plain));
  }
  template <int32_t Operation>
  void NumberRegionOp(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v) {
    const int32_t xa = std::max(0, std::min(x1, x2)), xb = std::min(m_width - 1, std::max(x1, x2));
    const int32_t ya = std::max(0, std::min(y1, y2)), yb = std::min(m_height - 1, std::max(y1, y2));
    const double n = v->val;
    for (int32_t y = ya; y <= yb; ++y) {
      RValue* const row = m_cells + int64_t(y) * m_width;
      RValue* const end = row + xb + 1;
      for (RValue* cell = row + xa; cell < end; ++cell) {
        if constexpr (Operation == kDsCellSet) {
          DS_InitValue(cell, v);
        } else if (cell->kind == kKindNumber) [[likely]] {
          cell->val = Operation == kDsCellAdd ? cell->val + n : cell->val * n;
          cell->flags = 0;
        } else {
          // The row's loop holds nothing across this call: its counters stay in registers.
          NumberRowRest<Operation>(cell, end, v);
          break;
        }
      }
    }
  }
  // The rest of a row of NumberRegionOp from its first cell that is not a number, each cell as the
  // loop does it.
  template <int32_t Operation>
  [[gnu::noinline]] static void NumberRowRest(RValue* cell, RValue* end, const RValue* v) {
    const double n = v->val;
    for (; cell < end; ++cell) {
      if (cell->kind == kKindNumber) {
        cell->val = Operation == kDsCellAdd ? cell->val + n : cell->val * n;
        cell->flags = 0;
      } else {
        DS_CellOperate(Operation, cell, v);
      }
    }
  }
  // ds_grid_add / ds_grid_multiply on one cell; outside the grid a console message.
  void CellOp(int32_t operation, int32_t handle, int32_t x, int32_t y, const RValue* v);
  void RegionOp(int32_t operation, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
  void DiskOp(int32_t operation, double cx, double cy, double r, const RValue* v);
  // Combines source's region (source may be this grid) into this grid at (xpos, ypos).
  void GridRegionOp(int32_t operation, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    int32_t xpos, int32_t ypos);

  // Statistics; results are written into result. The maximum and minimum forms name
  // their builtin in the mixed-values warning.
  void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetDiskSum(RValue* result, double cx, double cy, double r);
  void GetDiskMean(RValue* result, double cx, double cy, double r);
  void GetDiskMax(RValue* result, double cx, double cy, double r);
  void GetDiskMin(RValue* result, double cx, double cy, double r);

  // Searches: Exists gives 1 or 0, X and Y the found cell's coordinate or -1.
  void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
  void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
  void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
  void ValueDiskExists(RValue* result, double cx, double cy, double r, const RValue* v);
  void ValueDiskX(RValue* result, double cx, double cy, double r, const RValue* v);
  void ValueDiskY(RValue* result, double cx, double cy, double r, const RValue* v);

  // Rows reordered by one column; direction +1 ascending, -1 descending.
  void Sort(int32_t column, int32_t direction);
  void Shuffle();

  // The text form; the text comes from the memory manager and the caller frees it.
  char* WriteToString();
  // False, leaving the grid as it was, when the record's tag is not a grid tag.
  bool ReadFromString(const char* text, bool legacy);

  RValue* m_cells = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  DS_GCProxy* m_proxy = nullptr;

 private:
  RValue* Slot(int32_t x, int32_t y) { return &m_cells[x + int64_t(y) * m_width]; }
  // Set while no cell can hold a string, an array or an owned pointer: fresh cells are the real 0,
  // every store of such a value clears it, and so does every cell handed out for writing (Cell).
  // Only a new size or a clear to a plain value sets it again.
  bool m_plain = true;

  void ReleaseCells();
  void EnsureProxyFor(const RValue* value);
  // Store's way for a grid that is not plain or a value that ends it: the old cell is looked at.
  void StoreOver(RValue* cell, const RValue* value);
  void StoreTracked(RValue* cell, const RValue* value);
};

// ---- handles ----
// Whether width x height cells fit in one block (negative sides count as 0).
bool DsGrid_SizeFits(int32_t width, int32_t height);
// A new grid at the lowest free grid handle; a size that does not fit reports "ds_grid size %d x %d
// is too large" and makes nothing (-1).
int32_t DsGrid_Create(int32_t width, int32_t height);
// The grid of a valid handle, else null (no message). Inline: every direct cell access starts here.
extern DsHandleTable g_DsGridTable;
inline CDS_Grid* DsGrid_Find(int32_t handle) { return static_cast<CDS_Grid*>(g_DsGridTable.Get(handle)); }
// The grid of a valid handle; otherwise reports "Data structure with index does not exist."
inline CDS_Grid* DsGrid_Checked(int32_t handle) {
  CDS_Grid* grid = DsGrid_Find(handle);
  if (grid == nullptr) [[unlikely]] DS_ReportBadHandle();
  return grid;
}
// ds_grid_destroy: any invalid handle reports.
void DsGrid_DestroyHandle(int32_t handle);

// ---- checks and release mode ----
// True at start: grid reads and writes check handles and positions, and the region
// maximum and minimum warn about mixed strings and numbers.
extern bool g_DsGridChecks;
// Installs the checked (checks true) or unchecked routines of ds_grid_set and ds_grid_get
// in the builtin table and stores the flag.
void InitDSFastFunctions(bool checks);

// Lets the file layer's load_csv fill grids (the file layer lies below this library).
void DsGrid_InstallCsvSink();
