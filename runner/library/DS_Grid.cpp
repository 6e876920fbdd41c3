// CDS_Grid: storage, cell operations, regions, disks, grid regions, statistics, searches,
// row sort, shuffle, the grid handle table and the cell store load_csv uses.
#include "library/DS_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Random.h"
#include "core/Value_Compare.h"
#include "data/Support_CSV.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Handles.h"
#include "library/DS_Sort.h"

namespace {

constexpr const char* kSourcePath = "library/DS_Grid.cpp";
// The text of a string sum is built in a buffer of this size, terminator included.
constexpr size_t kConcatBuffer = 1024;
// Storage above this many bytes is not asked for: the memory manager keeps 32-bit sizes.
constexpr uint64_t kMaxGridBytes = 0xFFFFFFFFull;


// ---- cell operations ----

// The number a cell operation reads: a real as it is, any other kind converted.
double CellNumber(const RValue* v) { return RValue_GetKind(v) == kKindNumber ? v->val : RValue_ToReal(v); }

// a's text followed by b's in the fixed buffer; a sum that does not fit is cut at the end
// of the last whole character that does.
void ConcatInto(RValue* cell, const RValue* v) {
  char buffer[kConcatBuffer];
  const char* a = RValue_GetStringText(cell);
  const char* b = RValue_GetStringText(v);
  const size_t room = kConcatBuffer - 1;
  const size_t la = std::strlen(a), lb = std::strlen(b);
  const size_t n = std::min(la, room);
  std::memcpy(buffer, a, n);
  const size_t m = std::min(lb, room - n);
  std::memcpy(buffer + n, b, m);
  size_t end = n + m;
  if (la + lb > room && end > 0) {
    size_t lead = end - 1;
    while (lead > 0 && (static_cast<unsigned char>(buffer[lead]) & 0xC0) == 0x80) --lead;
    const unsigned char c = static_cast<unsigned char>(buffer[lead]);
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (lead + length > end) end = lead;
  }
  buffer[end] = '\0';
  RValue text;
  Code_InitString(&text, buffer);
  DS_StoreValue(cell, &text);
  RValue_Free(&text);
}

// One cell of a grid-region copy. A source without a reference to take, over a cell without one to
// give up (the common case: numbers over numbers), is copied as one 16-byte block: the same bytes
// DS_StoreValue writes, without its field-by-field stores. The source cell was stored long before
// (another grid, or an earlier cell of this one), so the wide read does not wait on narrow stores.
inline void CopyCell(RValue* cell, const RValue* from) {
  RValue value;
  std::memcpy(static_cast<void*>(&value), from, sizeof(RValue));
  if (!RValue_IsManaged(&value) && !DS_NeedsRelease(cell)) {
    std::memcpy(static_cast<void*>(cell), &value, sizeof(RValue));
    return;
  }
  DS_StoreValue(cell, from);
}
// The same over a plain grid, whose old cell is not read at all; false, with the cell stored, when
// the copy brought in something to release (the grid is no longer plain).
inline bool CopyCellIntoPlain(RValue* cell, const RValue* from) {
  RValue value;
  std::memcpy(static_cast<void*>(&value), from, sizeof(RValue));
  if (!RValue_IsManaged(&value) && !DS_NeedsRelease(&value)) {
    std::memcpy(static_cast<void*>(cell), &value, sizeof(RValue));
    return true;
  }
  DS_StoreValue(cell, from);
  return !DS_NeedsRelease(&value);
}

// Copies a column of cells (rows of them, a row's width apart in both grids) into a plain grid as
// long as each source cell holds nothing to reference or release: a number, a bool, undefined and
// the like, read and written as one 16-byte block with one test of its kind. Gives how many cells
// it copied; the caller finishes the column from the first cell that holds a string, an array, a
// struct or method, or a pointer.
inline int64_t CopyPlainColumn(RValue* cell, const RValue* from, int64_t rows, int64_t targetStep,
                               int64_t sourceStep) {
  // RValue_IsManaged's kinds, and pointers (owned ones must be given up on overwrite).
  constexpr uint32_t kReferenceKinds = kManagedKindBits | (1u << kKindPtr);
  for (int64_t n = 0; n < rows; ++n, cell += targetStep, from += sourceStep) {
    RValue value;
    std::memcpy(static_cast<void*>(&value), from, sizeof(RValue));
    if (((1u << (value.kind & 31)) & kReferenceKinds) != 0) return n;
    std::memcpy(static_cast<void*>(cell), &value, sizeof(RValue));
  }
  return rows;
}

// A column of cells (rows of them, a row's width apart in each grid) copied from one grid into
// another as long as every cell brings nothing to reference or release (a number, a bool, a pointer
// the grid does not own, ...) and, in a grid that is not plain, lands on a cell with nothing to give
// up: each as one 16-byte block. False, with the column partly copied, at the first cell that does not.
// (A function of its own: inside a larger one its loop is left with its counters on the stack.)
[[gnu::noinline]] bool CopyColumnBetweenGrids(RValue* cell, const RValue* from, int64_t rows, int64_t targetStep,
                                              int64_t sourceStep, bool plain) {
  // RValue_IsManaged's kinds and pointers in one test of the kind; a pointer is then copied unless
  // it is owned (DS_NeedsRelease's third case), and the rest of DS_NeedsRelease's kinds are managed.
  constexpr uint32_t kLookCloser = kManagedKindBits | (1u << kKindPtr);
  for (int64_t n = 0; n < rows; ++n, cell += targetStep, from += sourceStep) {
    RValue value;
    std::memcpy(static_cast<void*>(&value), from, sizeof(RValue));
    if (((1u << (value.kind & 31)) & kLookCloser) != 0 && (RValue_IsManaged(&value) || DS_NeedsRelease(&value)))
      return false;
    if (!plain && DS_NeedsRelease(cell)) return false;
    std::memcpy(static_cast<void*>(cell), &value, sizeof(RValue));
  }
  return true;
}

// Adds or multiplies a row of cells into another grid's (columns of them, side by side in both). A
// number cell with a number is done in place, as DS_CellOperate does it (the real sum or product,
// flags cleared); every other pair goes through it.
[[gnu::noinline]] void CombineRow(int32_t operation, RValue* cell, const RValue* from, int64_t columns) {
  const bool add = operation == kDsCellAdd, numbers = add || operation == kDsCellMultiply;
  for (int64_t n = 0; n < columns; ++n) {
    if (numbers && cell[n].kind == kKindNumber && from[n].kind == kKindNumber) {
      cell[n].val = add ? cell[n].val + from[n].val : cell[n].val * from[n].val;
      cell[n].flags = 0;
    } else {
      DS_CellOperate(operation, cell + n, from + n);
    }
  }
}

// A position of a region or disk; the callback returns true to stop the scan.
struct Bounds {
  int32_t x0, x1, y0, y1;  // inclusive; empty when x0 > x1 or y0 > y1
};

Bounds RegionBounds(const CDS_Grid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return {std::max(0, std::min(x1, x2)), std::min(g.m_width - 1, std::max(x1, x2)), std::max(0, std::min(y1, y2)),
          std::min(g.m_height - 1, std::max(y1, y2))};
}

// The disk's bounding square clipped to the grid; computed in doubles so that any centre
// and radius (NaN, huge) stays inside int32.
Bounds DiskBounds(const CDS_Grid& g, double cx, double cy, double r) {
  const double xl = std::floor(cx - r), xh = std::ceil(cx + r);
  const double yl = std::floor(cy - r), yh = std::ceil(cy + r);
  if (!(xl <= xh) || !(yl <= yh)) return {0, -1, 0, -1};
  auto clip = [](double v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : static_cast<int32_t>(v); };
  if (xh < 0 || yh < 0 || xl > g.m_width - 1 || yl > g.m_height - 1) return {0, -1, 0, -1};
  return {clip(xl, g.m_width - 1), clip(xh, g.m_width - 1), clip(yl, g.m_height - 1), clip(yh, g.m_height - 1)};
}

bool InDisk(int32_t x, int32_t y, double cx, double cy, double r) {
  const double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

// Visits the region's cells in scan order; fn(x, y, cell) returns true to stop.
template <class Fn>
void ScanRegion(CDS_Grid& g, const Bounds& b, Fn&& fn) {
  if (g.m_cells == nullptr) return;
  for (int32_t x = b.x0; x <= b.x1; ++x)
    for (int32_t y = b.y0; y <= b.y1; ++y)
      if (fn(x, y, g.m_cells + x + int64_t(y) * g.m_width)) return;
}

// Visits the region's cells row after row, along the storage: for operations whose result in one
// cell does not depend on the others, where the order cannot show (a region many rows high would
// otherwise be walked a row's width at a step).
template <class Fn>
void ForEachCellInRows(CDS_Grid& g, const Bounds& b, Fn&& fn) {
  if (g.m_cells == nullptr) return;
  for (int32_t y = b.y0; y <= b.y1; ++y) {
    RValue* row = g.m_cells + int64_t(y) * g.m_width;
    for (int32_t x = b.x0; x <= b.x1; ++x) fn(row + x);
  }
}

template <class Fn>
void ScanDisk(CDS_Grid& g, double cx, double cy, double r, Fn&& fn) {
  ScanRegion(g, DiskBounds(g, cx, cy, r), [&](int32_t x, int32_t y, RValue* cell) {
    return InDisk(x, y, cx, cy, r) ? fn(x, y, cell) : false;
  });
}

enum class Extreme { kMax, kMin };

// The first covered cell is the candidate; a later one replaces it only when strictly
// beyond it, so the first of equal extremes stays.
template <class Scan>
void PickExtreme(RValue* result, Extreme which, const char* builtin, Scan&& scan) {
  const RValue* best = nullptr;
  bool mixed = false;
  scan([&](int32_t, int32_t, RValue* cell) {
    if (best == nullptr) {
      best = cell;
      return false;
    }
    if ((best->kind == kKindString) != (cell->kind == kKindString)) mixed = true;
    // Two numbers compare here as Value_Compare compares them, without the call.
    const int32_t c = ((best->kind | cell->kind) & kRValueKindMask) == kKindNumber
                          ? Value_CompareReals(best->val, cell->val, g_DsPrecision)
                          : Value_Compare(best, cell, g_DsPrecision, false);
    if (which == Extreme::kMax ? c < 0 : c > 0) best = cell;
    return false;
  });
  if (mixed && g_DsGridChecks)
    OutputConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", builtin);
  if (best != nullptr) DS_CopyOut(result, best);
}

// PickExtreme over a region of number cells only, in the same order with the same comparison, in a
// loop of its own; false, with nothing written, when the region is empty or holds any other kind of
// cell (PickExtreme then does it all).
bool PickExtremeOfNumbers(RValue* result, Extreme which, const CDS_Grid& g, const Bounds& b) {
  if (g.m_cells == nullptr || b.x0 > b.x1 || b.y0 > b.y1) return false;
  const RValue* best = nullptr;
  for (int32_t x = b.x0; x <= b.x1; ++x)
    for (int32_t y = b.y0; y <= b.y1; ++y) {
      const RValue* cell = g.At(x, y);
      if (cell->kind != kKindNumber) return false;
      if (best == nullptr) {
        best = cell;
        continue;
      }
      const int32_t c = Value_CompareReals(best->val, cell->val, g_DsPrecision);
      if (which == Extreme::kMax ? c < 0 : c > 0) best = cell;
    }
  DS_CopyOut(result, best);
  return true;
}

template <class Scan>
void Sum(RValue* result, Scan&& scan) {
  double sum = 0;
  scan([&](int32_t, int32_t, RValue* cell) {
    sum += Code_GetArgReal(cell, 0);
    return false;
  });
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, sum);
}

template <class Scan>
void Mean(RValue* result, Scan&& scan) {
  double sum = 0;
  int64_t count = 0;
  scan([&](int32_t, int32_t, RValue* cell) {
    if (cell->kind == kKindNumber) {
      sum += cell->val;
      ++count;
    }
    return false;
  });
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, count > 0 ? sum / static_cast<double>(count) : 0.0);
}

enum class Found { kExists, kX, kY };

template <class Scan>
void Search(RValue* result, Found what, const RValue* v, Scan&& scan) {
  int32_t fx = -1, fy = -1;
  scan([&](int32_t x, int32_t y, RValue* cell) {
    if (Value_Compare(cell, v, g_DsPrecision, false) != 0) return false;
    fx = x;
    fy = y;
    return true;
  });
  RValue_FreeIfManaged(result);
  switch (what) {
    case Found::kExists:
      RValue_InitReal(result, fx >= 0 ? 1.0 : 0.0);
      break;
    case Found::kX:
      RValue_InitReal(result, fx);
      break;
    case Found::kY:
      RValue_InitReal(result, fy);
      break;
  }
}

// ---- load_csv ----

int32_t SinkCreate(int32_t width, int32_t height) { return DsGrid_Create(width, height); }
bool SinkSetCell(int32_t handle, int32_t column, int32_t row, const char* text) {
  CDS_Grid* grid = DsGrid_Find(handle);
  if (grid == nullptr) return false;
  if (text == nullptr || !grid->Contains(column, row)) return true;
  RValue value;
  Code_InitString(&value, text);
  grid->Store(column, row, &value);
  RValue_Free(&value);
  return true;
}
void SinkDestroy(int32_t handle) { DsGrid_DestroyHandle(handle); }
const CsvGridSink kCsvSink = {SinkCreate, SinkSetCell, SinkDestroy};

}  // namespace

bool DsGrid_SizeFits(int32_t width, int32_t height) {
  const uint64_t cells = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
  return cells <= static_cast<uint64_t>(MemoryManager::MaxBlockElements(sizeof(RValue)));
}

bool g_DsGridChecks = true;
uint64_t g_DsGridEpoch = 0;

void DS_CellOperate(int32_t operation, RValue* cell, const RValue* v) {
  switch (operation) {
    case kDsCellSet:
      DS_StoreValue(cell, v);
      break;
    case kDsCellAdd:
      if (cell->kind == kKindString && v->kind == kKindString) {
        ConcatInto(cell, v);
      } else if (RValue_GetKind(cell) != kKindStruct && RValue_GetKind(v) != kKindStruct && cell->kind != kKindString &&
                 v->kind != kKindString) {
        const double sum = CellNumber(cell) + CellNumber(v);
        RValue_Free(cell);
        RValue_InitReal(cell, sum);
      } else {
        DS_StoreValue(cell, v);
      }
      break;
    case kDsCellMultiply:
      if (cell->kind != kKindString && v->kind != kKindString) {
        const double product = CellNumber(cell) * CellNumber(v);
        RValue_Free(cell);
        RValue_InitReal(cell, product);
      }
      break;
    default:
      break;
  }
}

// ---- storage ----

CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() { Free(); }

void CDS_Grid::ReleaseCells() {
  if (m_cells == nullptr) return;
  // The cells are freed next: only those holding something to give up are touched.
  const int64_t cells = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < cells; ++i)
    if (DS_NeedsRelease(&m_cells[i])) DS_ReleaseValue(&m_cells[i]);
}

void CDS_Grid::SetSize(int32_t width, int32_t height) {
  // Views let go of the cells before they are released and after they are gone.
  ++g_DsGridEpoch;
  ReleaseCells();
  MemoryManager::Free(m_cells);
  m_cells = nullptr;
  ++g_DsGridEpoch;
  m_width = width;
  m_height = height;
  m_plain = true;
  if (width <= 0 || height <= 0) return;
  // Checked on the cell count first: the byte count of the largest sides would overflow 64 bits.
  const uint64_t bytes = DsGrid_SizeFits(width, height) ? uint64_t(width) * uint64_t(height) * sizeof(RValue) : 0;
  // Cleared memory reads as the number 0 in every cell.
  if (bytes > 0 && bytes <= kMaxGridBytes) m_cells = static_cast<RValue*>(MemoryManager::Alloc(bytes, kSourcePath, __LINE__, true));
  if (m_cells == nullptr) m_width = m_height = 0;
}

void CDS_Grid::Free() {
  ++g_DsGridEpoch;
  ReleaseCells();
  MemoryManager::Free(m_cells);
  m_cells = nullptr;
  ++g_DsGridEpoch;
  m_width = m_height = 0;
  m_plain = true;
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Grid::Resize(int32_t width, int32_t height) {
  if (!DsGrid_SizeFits(width, height)) {
    Code_ReportError("ds_grid size %d x %d is too large", width, height);
    return;
  }
  CDS_Grid fresh(width, height);
  const int32_t w = std::min(m_width, fresh.m_width), h = std::min(m_height, fresh.m_height);
  // Cells are moved as they are (no reference changes); the moved ones leave the old grid.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      *fresh.Slot(x, y) = *Slot(x, y);
      RValue_InitReal(Slot(x, y), 0.0);
    }
  ReleaseCells();
  MemoryManager::Free(m_cells);
  m_cells = fresh.m_cells;
  m_width = fresh.m_width;
  m_height = fresh.m_height;
  // The kept cells are the old grid's: plain only if it was (a grid emptied by the new size is).
  m_plain = m_plain || m_cells == nullptr;
  fresh.m_cells = nullptr;
  fresh.m_width = fresh.m_height = 0;
  ++g_DsGridEpoch;
}

void CDS_Grid::EnsureProxyFor(const RValue* value) { DS_EnsureProxyFor(&m_proxy, kDsGrid, this, value); }

void CDS_Grid::Assign(const CDS_Grid* source) {
  if (source == this) return;
  SetSize(source->m_width, source->m_height);
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsGrid, this);
  if (m_cells == nullptr || source->m_cells == nullptr) return;
  DsRootScope root(m_proxy);
  const int64_t cells = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < cells; ++i) DS_StoreValue(&m_cells[i], &source->m_cells[i]);
  m_plain = source->m_plain;
}

void CDS_Grid::Clear(const RValue* v) {
  if (m_cells == nullptr) return;
  // A plain grid cleared to a value that is not the collector's and holds nothing: no cell has
  // anything to give up, and every cell becomes the same 16 bytes.
  if (m_plain && !RValue_IsManaged(v) && !DS_IsCollectable(v) && !DS_NeedsRelease(v)) {
    // The 16 bytes DS_InitValue writes, made once and stored whole into each cell.
    RValue same;
    same.v64 = v->v64;
    same.flags = v->flags;
    same.kind = v->kind;
    const int64_t cells = int64_t(m_width) * m_height;
    for (int64_t i = 0; i < cells; ++i) std::memcpy(static_cast<void*>(&m_cells[i]), &same, sizeof(RValue));
    return;
  }
  EnsureProxyFor(v);
  DsRootScope root(m_proxy);
  const int64_t cells = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < cells; ++i) DS_StoreValue(&m_cells[i], v);
  m_plain = !DS_NeedsRelease(v);
}

void CDS_Grid::StoreOver(RValue* cell, const RValue* value) {
  if (DS_NeedsRelease(value)) m_plain = false;
  const uint32_t old = cell->kind & kRValueKindMask;
  if (!DS_IsCollectable(value) && old != kKindString && old != kKindArray && old != kKindPtr) {
    DS_StoreValue(cell, value);
    return;
  }
  StoreTracked(cell, value);
}

void CDS_Grid::StoreTracked(RValue* cell, const RValue* value) {
  if (DS_NeedsRelease(value)) m_plain = false;
  EnsureProxyFor(value);
  DsRootScope root(m_proxy);
  DS_StoreValue(cell, value);
}

// ---- operations ----

void CDS_Grid::CellOp(int32_t operation, int32_t handle, int32_t x, int32_t y, const RValue* v) {
  if (!Contains(x, y)) {
    OutputConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", handle, x, y, m_width,
                          m_height);
    return;
  }
  // A cell operation leaves a copy of v, a number, or a sum of two strings (the cell's string
  // already made the grid not plain).
  if (DS_NeedsRelease(v)) m_plain = false;
  EnsureProxyFor(v);
  DsRootScope root(m_proxy);
  DS_CellOperate(operation, Slot(x, y), v);
}

void CDS_Grid::RegionOp(int32_t operation, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v) {
  // A real added to or multiplied into a grid, or set into a plain one, in a grid the collector does
  // not know: nothing to keep alive, nothing to give up, nothing for the collector (a number brings no
  // proxy and no change of plainness). The cells are done here; any other cell goes to DS_CellOperate.
  if (v->kind == kKindNumber && NumberRegionFits(operation)) {
    if (operation == kDsCellAdd)
      NumberRegionOp<kDsCellAdd>(x1, y1, x2, y2, v);
    else if (operation == kDsCellMultiply)
      NumberRegionOp<kDsCellMultiply>(x1, y1, x2, y2, v);
    else
      NumberRegionOp<kDsCellSet>(x1, y1, x2, y2, v);
    return;
  }
  if (DS_NeedsRelease(v)) m_plain = false;
  EnsureProxyFor(v);
  DsRootScope root(m_proxy);
  // A number added to or multiplied into a number cell is done in place here, as DS_CellOperate
  // would do it (the real sum or product, flags cleared); every other cell goes through it.
  const Bounds bounds = RegionBounds(*this, x1, y1, x2, y2);
  if ((operation == kDsCellAdd || operation == kDsCellMultiply) && v->kind == kKindNumber) {
    const double n = v->val;
    const bool add = operation == kDsCellAdd;
    ForEachCellInRows(*this, bounds, [&](RValue* cell) {
      if (cell->kind == kKindNumber) {
        cell->val = add ? cell->val + n : cell->val * n;
        cell->flags = 0;
      } else {
        DS_CellOperate(operation, cell, v);
      }
    });
    return;
  }
  // A plain value set over a plain grid: nothing to give up, nothing for the collector.
  if (operation == kDsCellSet && m_plain && !DS_IsCollectable(v) && !RValue_IsManaged(v)) {
    ForEachCellInRows(*this, bounds, [&](RValue* cell) { DS_InitValue(cell, v); });
    return;
  }
  ForEachCellInRows(*this, bounds, [&](RValue* cell) { DS_CellOperate(operation, cell, v); });
}

void CDS_Grid::DiskOp(int32_t operation, double cx, double cy, double r, const RValue* v) {
  if (DS_NeedsRelease(v)) m_plain = false;
  EnsureProxyFor(v);
  DsRootScope root(m_proxy);
  ScanDisk(*this, cx, cy, r, [&](int32_t, int32_t, RValue* cell) {
    DS_CellOperate(operation, cell, v);
    return false;
  });
}

void CDS_Grid::GridRegionOp(int32_t operation, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t xpos, int32_t ypos) {
  // One column of one grid copied into another, wholly inside both, corners in order, neither grid
  // with a proxy: the copy of a record kept down a column. A cell that brings nothing to reference or
  // release (a number, a bool, a pointer the grid does not own, ...) over one with nothing to give up
  // goes as one 16-byte block. Any other cell leaves the copy to the full routine below, which copies
  // the column again from its start (the same cells, from a grid that is not written).
  if (operation == kDsCellSet && source != this && x1 == x2 && m_proxy == nullptr && source->m_proxy == nullptr &&
      x1 >= 0 && x1 < source->m_width && y1 >= 0 && y1 <= y2 && y2 < source->m_height && xpos >= 0 &&
      xpos < m_width && ypos >= 0 && int64_t(ypos) + (y2 - y1) < int64_t(m_height)) {
    const int64_t rows = int64_t(y2) - y1 + 1;
    if (CopyColumnBetweenGrids(m_cells + xpos + int64_t(ypos) * m_width,
                               source->m_cells + x1 + int64_t(y1) * source->m_width, rows, m_width,
                               source->m_width, m_plain))
      return;
  }
  // 64-bit throughout: corners and positions may be any int32.
  int64_t sx1 = std::max<int64_t>(std::min(x1, x2), 0) + (xpos < 0 ? -int64_t(xpos) : 0);
  int64_t sx2 = std::min<int64_t>(std::max(x1, x2), int64_t(source->m_width) - 1);
  int64_t sy1 = std::max<int64_t>(std::min(y1, y2), 0) + (ypos < 0 ? -int64_t(ypos) : 0);
  int64_t sy2 = std::min<int64_t>(std::max(y1, y2), int64_t(source->m_height) - 1);
  const int64_t dx = std::max<int64_t>(xpos, 0), dy = std::max<int64_t>(ypos, 0);
  if (dx + sx2 - sx1 > int64_t(m_width) - 1) sx2 = int64_t(m_width) - 1 + sx1 - dx;
  if (dy + sy2 - sy1 > int64_t(m_height) - 1) sy2 = int64_t(m_height) - 1 + sy1 - dy;
  if (sx1 > sx2 || sy1 > sy2 || m_cells == nullptr || source->m_cells == nullptr) return;
  // Combined cells are numbers, or sums of strings from both grids; copied cells are checked one by
  // one, as a plain grid may copy the plain part of a grid that is not.
  if (operation != kDsCellSet && !source->m_plain) m_plain = false;
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsGrid, this);
  DsRootScope root(m_proxy);
  // Overlapping copies within one grid read every source cell before it is overwritten.
  const int64_t xStep = sx1 < dx ? -1 : 1, yStep = sy1 < dy ? -1 : 1;
  const int64_t xFirst = xStep < 0 ? sx2 : sx1, xLast = xStep < 0 ? sx1 : sx2;
  const int64_t yFirst = yStep < 0 ? sy2 : sy1, yLast = yStep < 0 ? sy1 : sy2;
  // The clipping above keeps every source and target position inside its grid: the cells are walked
  // by pointer, a row's width apart.
  const int64_t sourceStep = yStep * int64_t(source->m_width), targetStep = yStep * int64_t(m_width);
  const int64_t rows = yLast >= yFirst ? yLast - yFirst + 1 : yFirst - yLast + 1;
  // Between two grids no cell is both read and written, so the order cannot show: a region of
  // several columns is walked row after row, along the storage of both.
  if (source != this && sx2 > sx1) {
    const int64_t columns = sx2 - sx1 + 1;
    for (int64_t sy = sy1; sy <= sy2; ++sy) {
      const RValue* from = source->m_cells + sx1 + sy * int64_t(source->m_width);
      RValue* cell = m_cells + dx + (dy + sy - sy1) * int64_t(m_width);
      if (operation == kDsCellSet) {
        for (int64_t n = 0; n < columns; ++n) {
          if (!m_plain)
            CopyCell(cell + n, from + n);
          else if (!CopyCellIntoPlain(cell + n, from + n))
            m_plain = false;
        }
      } else {
        CombineRow(operation, cell, from, columns);
      }
    }
    return;
  }
  for (int64_t sx = xFirst;; sx += xStep) {
    const int64_t tx = dx + sx - sx1, ty = dy + yFirst - sy1;
    const RValue* from = source->m_cells + sx + yFirst * int64_t(source->m_width);
    RValue* cell = m_cells + tx + ty * int64_t(m_width);
    // A copy, the common operation, stores in place without the operation switch. Into a plain grid
    // the cells without references go as blocks; the rest of the column, from the first that has
    // one, is stored cell by cell. (The cells are not asked for ahead: a column's cells each sit on
    // a cache line of their own, and a burst of requests for all of them held the copy up more than
    // it saved.)
    if (operation == kDsCellSet) {
      int64_t n = 0;
      if (m_plain) {
        n = CopyPlainColumn(cell, from, rows, targetStep, sourceStep);
        from += n * sourceStep;
        cell += n * targetStep;
      }
      for (; n < rows; ++n, from += sourceStep, cell += targetStep) {
        if (!m_plain)
          CopyCell(cell, from);
        else if (!CopyCellIntoPlain(cell, from))
          m_plain = false;
      }
    } else {
      for (int64_t n = 0; n < rows; ++n, from += sourceStep, cell += targetStep) DS_CellOperate(operation, cell, from);
    }
    if (sx == xLast) break;
  }
}

// ---- statistics and searches ----

#define QV_REGION_SCAN(fn) ScanRegion(*this, RegionBounds(*this, x1, y1, x2, y2), fn)
#define QV_DISK_SCAN(fn) ScanDisk(*this, cx, cy, r, fn)

void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Sum(result, [&](auto&& fn) { QV_REGION_SCAN(fn); });
}
void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Mean(result, [&](auto&& fn) { QV_REGION_SCAN(fn); });
}
void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (PickExtremeOfNumbers(result, Extreme::kMax, *this, RegionBounds(*this, x1, y1, x2, y2))) return;
  PickExtreme(result, Extreme::kMax, "ds_grid_get_max", [&](auto&& fn) { QV_REGION_SCAN(fn); });
}
void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (PickExtremeOfNumbers(result, Extreme::kMin, *this, RegionBounds(*this, x1, y1, x2, y2))) return;
  PickExtreme(result, Extreme::kMin, "ds_grid_get_min", [&](auto&& fn) { QV_REGION_SCAN(fn); });
}

void CDS_Grid::GetDiskSum(RValue* result, double cx, double cy, double r) {
  // The disk sum adds plain reals only.
  double sum = 0;
  QV_DISK_SCAN([&](int32_t, int32_t, RValue* cell) {
    if (cell->kind == kKindNumber) sum += cell->val;
    return false;
  });
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, sum);
}
void CDS_Grid::GetDiskMean(RValue* result, double cx, double cy, double r) {
  Mean(result, [&](auto&& fn) { QV_DISK_SCAN(fn); });
}
void CDS_Grid::GetDiskMax(RValue* result, double cx, double cy, double r) {
  PickExtreme(result, Extreme::kMax, "ds_grid_get_disk_max", [&](auto&& fn) { QV_DISK_SCAN(fn); });
}
void CDS_Grid::GetDiskMin(RValue* result, double cx, double cy, double r) {
  PickExtreme(result, Extreme::kMin, "ds_grid_get_disk_min", [&](auto&& fn) { QV_DISK_SCAN(fn); });
}

void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v) {
  Search(result, Found::kExists, v, [&](auto&& fn) { QV_REGION_SCAN(fn); });
}
void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v) {
  Search(result, Found::kX, v, [&](auto&& fn) { QV_REGION_SCAN(fn); });
}
void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v) {
  Search(result, Found::kY, v, [&](auto&& fn) { QV_REGION_SCAN(fn); });
}
void CDS_Grid::ValueDiskExists(RValue* result, double cx, double cy, double r, const RValue* v) {
  Search(result, Found::kExists, v, [&](auto&& fn) { QV_DISK_SCAN(fn); });
}
void CDS_Grid::ValueDiskX(RValue* result, double cx, double cy, double r, const RValue* v) {
  Search(result, Found::kX, v, [&](auto&& fn) { QV_DISK_SCAN(fn); });
}
void CDS_Grid::ValueDiskY(RValue* result, double cx, double cy, double r, const RValue* v) {
  Search(result, Found::kY, v, [&](auto&& fn) { QV_DISK_SCAN(fn); });
}

#undef QV_REGION_SCAN
#undef QV_DISK_SCAN

// ---- ordering ----

void CDS_Grid::Sort(int32_t column, int32_t direction) {
  if (column < 0 || column >= m_width || m_cells == nullptr) return;
  std::vector<int32_t> rows(static_cast<size_t>(m_height));
  for (int32_t y = 0; y < m_height; ++y) rows[y] = y;
  DS_MergeSort(rows.data(), m_height, [&](int32_t later, int32_t earlier) {
    return Value_Compare(At(column, later), At(column, earlier), g_DsPrecision, false) * direction < 0;
  });
  // Whole rows move once, as raw cells: no reference changes.
  const size_t count = size_t(m_width) * size_t(m_height);
  std::vector<RValue> old(m_cells, m_cells + count);
  for (int32_t y = 0; y < m_height; ++y)
    std::memcpy(static_cast<void*>(&m_cells[size_t(y) * m_width]), &old[size_t(rows[y]) * m_width],
                sizeof(RValue) * size_t(m_width));
}

void CDS_Grid::Shuffle() {
  if (m_cells == nullptr) return;
  const int64_t rounds = 8 * int64_t(m_width) * m_height;
  for (int64_t i = 0; i < rounds; ++i) {
    const int32_t xa = Random_IRandom(m_width);
    const int32_t xb = Random_IRandom(m_width);
    const int32_t ya = Random_IRandom(m_height);
    const int32_t yb = Random_IRandom(m_height);
    if (xa == xb && ya == yb) continue;
    std::swap(*Slot(xa, ya), *Slot(xb, yb));
  }
}

// ---- handles ----

DsHandleTable g_DsGridTable;
DsHandleTable& DS_GridTable() { return g_DsGridTable; }

int32_t DsGrid_Create(int32_t width, int32_t height) {
  if (!DsGrid_SizeFits(width, height)) {
    Code_ReportError("ds_grid size %d x %d is too large", width, height);
    return -1;
  }
  const int32_t handle = g_DsGridTable.Reserve();
  g_DsGridTable.Fill(handle, new CDS_Grid(width, height));
  ++g_DsGridEpoch;
  return handle;
}

void DsGrid_DestroyHandle(int32_t handle) {
  if (DsGrid_Find(handle) == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  delete static_cast<CDS_Grid*>(g_DsGridTable.Take(handle));
}

void DsGrid_InstallCsvSink() { Csv_SetGridSink(&kCsvSink); }
