// Motion_Grid: the grid table, cell and rectangle edits, instance blocking and the breadth-first
// path search with its shared queue.
#include "objects/Motion_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Collision.h"
#include "objects/Path_Class.h"

namespace {

constexpr const char* kSourcePath = "objects/Motion_Grid.cpp";
constexpr int32_t kQueueFirstSize = 4096;  // a power of two; the queue doubles from here when full
constexpr float kPathPointSpeed = 100;
constexpr float kEdgeOffset = 0.0001f;  // keeps a box edge lying on a cell border out of that cell
constexpr uint32_t kDrawBlocked = 0x0000FF;  // red (0xBBGGRR)
constexpr uint32_t kDrawFree = 0x008000;     // green

CGrid** g_grids = nullptr;
int32_t g_gridCount = 0;

// The search queue, shared by every grid: a ring of cell indexes whose size is a power of two.
// It is full when the slot after the tail is the head, so it holds at most size - 1 entries.
struct SearchQueue {
  int32_t* items = nullptr;
  int32_t size = 0;
  int32_t head = 0;
  int32_t tail = 0;
  int32_t count = 0;

  void Clear() { head = tail = count = 0; }
  void Push(int32_t v) {
    if (size == 0 || ((tail + 1) & (size - 1)) == head) Grow();
    items[tail] = v;
    tail = (tail + 1) & (size - 1);
    ++count;
  }
  int32_t Pop() {
    const int32_t v = items[head];
    head = (head + 1) & (size - 1);
    --count;
    return v;
  }
  // The live entries move in order to the start of a buffer twice the size.
  void Grow() {
    const int32_t newSize = size == 0 ? kQueueFirstSize : size * 2;
    auto* fresh = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * uint64_t(newSize), kSourcePath, __LINE__, false));
    for (int32_t i = 0; i < count; ++i) fresh[i] = items[(head + i) & (size - 1)];
    MemoryManager::Free(items);
    items = fresh;
    size = newSize;
    head = 0;
    tail = count;
  }
  void Free() {
    MemoryManager::Free(items);
    *this = SearchQueue{};
  }
} g_queue;

// Integer division truncating toward zero, as the grid's coordinates are divided; a cell size of 0
// or less puts every point outside the grid.
bool CellCoordinate(int32_t v, int32_t origin, int32_t size, int32_t* out) {
  if (size <= 0) return false;
  *out = int32_t((int64_t(v) - origin) / size);
  return true;
}

}  // namespace

CGrid::CGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_columns(columns), m_rows(rows) {
  // A negative size has no cells (two negatives would otherwise multiply to a positive count),
  // and a grid whose cells an int32 cannot count has none either.
  const int64_t count = int64_t(std::max(columns, 0)) * std::max(rows, 0);
  if (columns <= 0 || rows <= 0 || count > INT32_MAX) {
    m_columns = std::max(columns, 0);
    m_rows = std::max(rows, 0);
    if (count > INT32_MAX) m_columns = m_rows = 0;
    return;
  }
  m_cellCount = int32_t(count);
  m_cells = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * uint64_t(count), kSourcePath, __LINE__, true));
}

CGrid::~CGrid() { MemoryManager::Free(m_cells); }

void CGrid::SetAll(int32_t value) {
  for (int32_t i = 0; i < m_cellCount; ++i) m_cells[i] = value;
}

void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  int32_t c0, c1, r0, r1;
  if (!CellCoordinate(std::min(x1, x2), m_left, m_cellWidth, &c0) || !CellCoordinate(std::max(x1, x2), m_left, m_cellWidth, &c1) ||
      !CellCoordinate(std::min(y1, y2), m_top, m_cellHeight, &r0) || !CellCoordinate(std::max(y1, y2), m_top, m_cellHeight, &r1))
    return;
  c0 = std::max(c0, 0);
  r0 = std::max(r0, 0);
  c1 = std::min(c1, m_columns - 1);
  r1 = std::min(r1, m_rows - 1);
  for (int32_t c = c0; c <= c1; ++c)
    for (int32_t r = r0; r <= r1; ++r) Cell(c, r) = value;
}

int32_t CGrid::CellIndexAt(int32_t x, int32_t y) const {
  int32_t column, row;
  if (!CellCoordinate(x, m_left, m_cellWidth, &column) || !CellCoordinate(y, m_top, m_cellHeight, &row)) return -1;
  // Column and row are checked each against its own range: a row past the last one must not
  // address a cell of the next column.
  if (!Contains(column, row)) return -1;
  return column * m_rows + row;
}

bool CGrid::ComputePath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool allowDiagonal) {
  if (path == nullptr) return false;
  g_queue.Clear();
  const int32_t s = CellIndexAt(xs, ys);
  if (s < 0 || m_cells[s] == kBlocked) return false;
  const int32_t g = CellIndexAt(xg, yg);
  if (g < 0 || m_cells[g] == kBlocked) return false;

  int32_t* cells = m_cells;
  const int32_t rows = m_rows;
  cells[s] = 1;
  g_queue.Push(s);
  bool found = false;
  while (g_queue.count > 0) {
    const int32_t k = g_queue.Pop();
    if (k == g) {
      found = true;
      break;
    }
    const int32_t c = k / rows;
    const int32_t r = k % rows;
    const int32_t v = cells[k] + 1;
    const bool hasLeft = c > 0, hasRight = c < m_columns - 1, hasUp = r > 0, hasDown = r < rows - 1;
    // Whether each side cell was free before this expansion labels any of them.
    const bool left = hasLeft && cells[k - rows] == 0;
    const bool right = hasRight && cells[k + rows] == 0;
    const bool up = hasUp && cells[k - 1] == 0;
    const bool down = hasDown && cells[k + 1] == 0;
    auto visit = [&](bool ok, int32_t n) {
      if (ok && cells[n] == 0) {
        cells[n] = v;
        g_queue.Push(n);
      }
    };
    visit(left, k - rows);
    visit(right, k + rows);
    visit(up, k - 1);
    visit(down, k + 1);
    if (allowDiagonal) {
      visit(down && left, k - rows + 1);
      visit(up && left, k - rows - 1);
      visit(down && right, k + rows + 1);
      visit(up && right, k + rows - 1);
    }
  }
  if (found) WritePath(path, s, g, xs, ys, xg, yg, allowDiagonal);
  for (int32_t i = 0; i < m_cellCount; ++i)
    if (cells[i] > 0) cells[i] = 0;
  return found;
}

void CGrid::WritePath(CPath* path, int32_t start, int32_t goal, int32_t xs, int32_t ys, int32_t xg, int32_t yg,
                      bool allowDiagonal) {
  path->Clear();
  path->SetKind(CPath::kStraight);
  path->SetClosed(false);
  path->AddPoint(float(xg), float(yg), kPathPointSpeed);
  const int32_t rows = m_rows;
  const int32_t* cells = m_cells;
  int32_t k = goal;
  while (k != start) {
    const int32_t c = k / rows;
    const int32_t r = k % rows;
    const int32_t want = cells[k] - 1;
    const bool hasLeft = c > 0, hasRight = c < m_columns - 1, hasUp = r > 0, hasDown = r < rows - 1;
    auto holds = [&](bool inside, int32_t n) { return inside && cells[n] == want; };
    auto open = [&](bool inside, int32_t n) { return inside && cells[n] >= 0; };
    int32_t next = -1;
    if (holds(hasLeft, k - rows)) next = k - rows;
    else if (holds(hasRight, k + rows)) next = k + rows;
    else if (holds(hasUp, k - 1)) next = k - 1;
    else if (holds(hasDown, k + 1)) next = k + 1;
    else if (allowDiagonal) {
      const bool l = open(hasLeft, k - rows), rt = open(hasRight, k + rows), u = open(hasUp, k - 1), d = open(hasDown, k + 1);
      if (l && d && holds(true, k - rows + 1)) next = k - rows + 1;
      else if (rt && d && holds(true, k + rows + 1)) next = k + rows + 1;
      else if (l && u && holds(true, k - rows - 1)) next = k - rows - 1;
      else if (rt && u && holds(true, k + rows - 1)) next = k + rows - 1;
    }
    if (next < 0) break;  // not reached: every labelled cell has a neighbour one step nearer the start
    k = next;
    if (k == start) break;
    const int32_t nc = k / rows;
    const int32_t nr = k % rows;
    path->AddPoint(float(int64_t(m_left) + int64_t(m_cellWidth) * nc + m_cellWidth / 2),
                   float(int64_t(m_top) + int64_t(m_cellHeight) * nr + m_cellHeight / 2), kPathPointSpeed);
  }
  path->AddPoint(float(xs), float(ys), kPathPointSpeed);
  path->Reverse();
}

namespace {

// The cell range an instance's box covers along one axis: from the cell of (low + e) to the cell of
// (high - e), the first clamped to 0 and the last to count - 1. Computed in doubles so that a box far
// outside the grid cannot overflow the conversion.
void CellSpan(float low, float high, float e, int32_t origin, int32_t size, int32_t count, int32_t* first, int32_t* last) {
  const double a = std::trunc((double(low) + e - origin) / size);
  const double b = std::trunc((double(high) - e - origin) / size);
  *first = a < 0 ? 0 : a > count ? count : int32_t(a);
  *last = b >= count ? count - 1 : b < -1 ? -1 : int32_t(b);
}

}  // namespace

void CGrid::AddInstance(CInstance* instance, bool precise) {
  if (instance == nullptr || m_cellWidth <= 0 || m_cellHeight <= 0 || m_cellCount == 0) return;
  // Edges that only touch a cell do not block it, except in the compatibility mode's integer boxes.
  const float e = Collision_CompatibilityMode() ? 0.0f : kEdgeOffset;
  if (instance->m_Instflags & kInstBBoxDirty) instance->ComputeBoundingBox(true);
  int32_t c0, c1, r0, r1;
  CellSpan(instance->i_bbox[0], instance->i_bbox[2], e, m_left, m_cellWidth, m_columns, &c0, &c1);
  CellSpan(instance->i_bbox[1], instance->i_bbox[3], e, m_top, m_cellHeight, m_rows, &r0, &r1);
  const CSprite* sprite = Sprite_Data(instance->i_spriteindex);
  const bool rotatedBox = Sprite_Data(instance->i_maskindex) == nullptr && sprite != nullptr &&
                          sprite->collisionKind == kCollisionRotatedBox;
  for (int32_t c = c0; c <= c1; ++c)
    for (int32_t r = r0; r <= r1; ++r) {
      int32_t& cell = Cell(c, r);
      if (!rotatedBox && !precise) {
        cell = kBlocked;
        continue;
      }
      if (cell == kBlocked) continue;
      const float x1 = float(int64_t(c) * m_cellWidth + m_left);
      const float y1 = float(int64_t(r) * m_cellHeight + m_top);
      const float x2 = float(int64_t(c + 1) * m_cellWidth + m_left - 1);
      const float y2 = float(int64_t(r + 1) * m_cellHeight + m_top - 1);
      if (instance->Collision_Rectangle(x1, y1, x2, y2, true)) cell = kBlocked;
    }
}

// ---- the table ----

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight) {
  int32_t id = 0;
  while (id < g_gridCount && g_grids[id] != nullptr) ++id;
  if (id == g_gridCount) {
    g_grids = static_cast<CGrid**>(
        MemoryManager::Realloc(g_grids, sizeof(CGrid*) * uint64_t(g_gridCount + 1), kSourcePath, __LINE__));
    g_grids[g_gridCount++] = nullptr;
  }
  g_grids[id] = new CGrid(left, top, columns, rows, cellWidth, cellHeight);
  return id;
}

CGrid* MPGrid_Find(int32_t id) { return id >= 0 && id < g_gridCount ? g_grids[id] : nullptr; }

void MPGrid_Destroy(int32_t id) {
  if (CGrid* grid = MPGrid_Find(id)) {
    delete grid;
    g_grids[id] = nullptr;
  }
}

void MPGrid_ClearAll(int32_t id) {
  if (CGrid* grid = MPGrid_Find(id)) grid->SetAll(CGrid::kFree);
}

namespace {

// A cell outside the grid is said on the console, so that "off the grid" is not taken for
// "blocked" (a cell read there answers -1, as a blocked one does).
bool CellOnGrid(const char* builtin, int32_t id, const CGrid& grid, int32_t column, int32_t row, const char* outcome) {
  if (grid.Contains(column, row)) return true;
  OutputConsole->Output("%s: cell [%d,%d] is outside grid %d - size is [%d,%d]; %s\n", builtin, column, row, id,
                       grid.m_columns, grid.m_rows, outcome);
  return false;
}

// A path's end outside the grid: the point, and the room area the grid covers.
bool PointOnGrid(int32_t id, const CGrid& grid, const char* which, int32_t x, int32_t y) {
  if (grid.CellIndexAt(x, y) >= 0) return true;
  OutputConsole->Output("mp_grid_path: the %s (%d,%d) is outside grid %d, which covers (%d,%d) to (%lld,%lld); no path\n",
                       which, x, y, id, grid.m_left, grid.m_top,
                       static_cast<long long>(grid.m_left) + int64_t(grid.m_columns) * grid.m_cellWidth,
                       static_cast<long long>(grid.m_top) + int64_t(grid.m_rows) * grid.m_cellHeight);
  return false;
}

}  // namespace

void MPGrid_AddCell(int32_t id, int32_t column, int32_t row) {
  if (CGrid* grid = MPGrid_Find(id))
    if (CellOnGrid("mp_grid_add_cell", id, *grid, column, row, "nothing is changed"))
      grid->SetCell(column, row, CGrid::kBlocked);
}

void MPGrid_ClearCell(int32_t id, int32_t column, int32_t row) {
  if (CGrid* grid = MPGrid_Find(id))
    if (CellOnGrid("mp_grid_clear_cell", id, *grid, column, row, "nothing is changed"))
      grid->SetCell(column, row, CGrid::kFree);
}

int32_t MPGrid_GetCell(int32_t id, int32_t column, int32_t row) {
  CGrid* grid = MPGrid_Find(id);
  if (grid != nullptr && !CellOnGrid("mp_grid_get_cell", id, *grid, column, row, "the answer is -1")) return CGrid::kBlocked;
  return grid != nullptr ? grid->GetCell(column, row) : CGrid::kBlocked;
}

void MPGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (CGrid* grid = MPGrid_Find(id)) grid->SetRectangle(x1, y1, x2, y2, CGrid::kBlocked);
}

void MPGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (CGrid* grid = MPGrid_Find(id)) grid->SetRectangle(x1, y1, x2, y2, CGrid::kFree);
}

void MPGrid_AddInstances(int32_t id, CInstance* instance, bool precise) {
  if (CGrid* grid = MPGrid_Find(id)) grid->AddInstance(instance, precise);
}

bool MPGrid_Path(int32_t id, CPath* path, int32_t xStart, int32_t yStart, int32_t xGoal, int32_t yGoal, bool allowDiagonal) {
  CGrid* grid = MPGrid_Find(id);
  if (grid == nullptr || !PointOnGrid(id, *grid, "start", xStart, yStart) || !PointOnGrid(id, *grid, "goal", xGoal, yGoal))
    return false;
  return grid->ComputePath(path, xStart, yStart, xGoal, yGoal, allowDiagonal);
}

void MPGrid_Draw(int32_t id) {
  CGrid* grid = MPGrid_Find(id);
  if (grid == nullptr) return;
  for (int32_t c = 0; c < grid->m_columns; ++c) {
    for (int32_t r = 0; r < grid->m_rows; ++r) {
      const uint32_t colour = grid->Cell(c, r) == CGrid::kBlocked ? kDrawBlocked : kDrawFree;
      const float x1 = float(int64_t{grid->m_left} + int64_t{grid->m_cellWidth} * c);
      const float y1 = float(int64_t{grid->m_top} + int64_t{grid->m_cellHeight} * r);
      const float x2 = float(int64_t{grid->m_left} + int64_t{grid->m_cellWidth} * (c + 1));
      const float y2 = float(int64_t{grid->m_top} + int64_t{grid->m_cellHeight} * (r + 1));
      Draw_RectangleColour(x1, y1, x2, y2, colour, colour, colour, colour, false);
    }
  }
}

int32_t MPGrid_CountLive(int32_t* highest, int32_t* slots) {
  int32_t live = 0;
  int32_t top = -1;
  for (int32_t i = 0; i < g_gridCount; ++i)
    if (g_grids[i] != nullptr) {
      ++live;
      top = i;
    }
  if (highest) *highest = top;
  if (slots) *slots = g_gridCount;
  return live;
}

void MPGrid_FreeAll() {
  for (int32_t i = 0; i < g_gridCount; ++i) delete g_grids[i];
  MemoryManager::Free(g_grids);
  g_grids = nullptr;
  g_gridCount = 0;
  g_queue.Free();
}
