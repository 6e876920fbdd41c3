// Motion_Grid: motion-planning grids (CGrid): a rectangle of the room cut into equal cells, free or
// blocked, with a breadth-first search for the shortest path between two points written into a path.
//
// Invariants between calls:
// - cells lie column after column: column c, row r is cells[c x rows + r];
// - every cell holds 0 (free) or -1 (blocked): the search's distance labels are reset before it returns;
// - a grid's cell count is columns x rows, both 0 or more, and fits an int32.
#pragma once
#include <cstdint>

class CInstance;
class CPath;

class CGrid {
 public:
  static constexpr int32_t kFree = 0;
  static constexpr int32_t kBlocked = -1;

  CGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
  virtual ~CGrid();
  CGrid(const CGrid&) = delete;
  CGrid& operator=(const CGrid&) = delete;

  bool Contains(int32_t column, int32_t row) const { return column >= 0 && row >= 0 && column < m_columns && row < m_rows; }
  int32_t& Cell(int32_t column, int32_t row) { return m_cells[int64_t(column) * m_rows + row]; }
  void SetCell(int32_t column, int32_t row, int32_t value) {
    if (Contains(column, row)) Cell(column, row) = value;
  }
  int32_t GetCell(int32_t column, int32_t row) { return Contains(column, row) ? Cell(column, row) : kBlocked; }
  void SetAll(int32_t value);
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  // Blocks the cells the instance's bounding box covers; with precise (or a rotated-box sprite and
  // no mask) only those whose rectangle the instance's mask meets.
  void AddInstance(CInstance* instance, bool precise);
  bool ComputePath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool allowDiagonal);
  // The cell index of a room point, or -1 when it lies in no cell.
  int32_t CellIndexAt(int32_t x, int32_t y) const;

  int32_t m_left;
  int32_t m_top;
  int32_t m_cellWidth;
  int32_t m_cellHeight;
  int32_t m_columns;
  int32_t m_rows;
  int32_t* m_cells = nullptr;
  int32_t m_cellCount = 0;

 private:
  void WritePath(CPath* path, int32_t start, int32_t goal, int32_t xs, int32_t ys, int32_t xg, int32_t yg,
                 bool allowDiagonal);
};

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
void MPGrid_Destroy(int32_t id);
CGrid* MPGrid_Find(int32_t id);  // null for an invalid or destroyed id
void MPGrid_ClearAll(int32_t id);
void MPGrid_AddCell(int32_t id, int32_t column, int32_t row);
void MPGrid_ClearCell(int32_t id, int32_t column, int32_t row);
int32_t MPGrid_GetCell(int32_t id, int32_t column, int32_t row);  // -1 for an invalid id or cell
void MPGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddInstances(int32_t id, CInstance* instance, bool precise);
bool MPGrid_Path(int32_t id, CPath* path, int32_t xStart, int32_t yStart, int32_t xGoal, int32_t yGoal, bool allowDiagonal);
// One filled rectangle per cell at the current draw alpha: red for blocked cells, green for free ones.
void MPGrid_Draw(int32_t id);
// Live grids; highest receives the highest live id (-1 when none), slots the table's size.
int32_t MPGrid_CountLive(int32_t* highest, int32_t* slots);
void MPGrid_FreeAll();
