// CDS_Grid: the ds_grid container — a width × height block of values at a handle.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Cell (x, y) lies at x + y × width; new cells hold the number 0.
class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  // Releases every cell value and the cells.
  void Free();
  RValue* Cell(int32_t x, int32_t y) { return &m_cells[x + y * m_width]; }

  RValue* m_cells = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

// A new grid at the lowest free grid handle.
int32_t DsGrid_Create(int32_t width, int32_t height);
// The grid of a valid handle, else null.
CDS_Grid* DsGrid_Get(int32_t handle);
void DsGrid_Destroy(int32_t handle);
// Stores a string in a cell; ignored for a null grid or text and for cells outside the grid.
void DsGrid_SetCellString(CDS_Grid* grid, int32_t column, int32_t row, const char* text);
// Lets the file layer's load_csv fill grids.
void DsGrid_InstallCsvSink();
