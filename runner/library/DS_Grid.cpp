// CDS_Grid: grid storage, its handle table under "DsMutex", and the cell store load_csv uses.
#include "library/DS_Grid.h"

#include "core/Memory_Manager.h"
#include "data/Support_CSV.h"
#include "library/DS_Handles.h"

namespace {

constexpr const char* kSourcePath = "library/DS_Grid.cpp";
DsHandleTable g_gridTable;

int32_t SinkCreate(int32_t width, int32_t height) { return DsGrid_Create(width, height); }
bool SinkSetCell(int32_t handle, int32_t column, int32_t row, const char* text) {
  DsLock lock;
  CDS_Grid* grid = DsGrid_Get(handle);
  if (!grid) return false;
  DsGrid_SetCellString(grid, column, row, text);
  return true;
}
void SinkDestroy(int32_t handle) { DsGrid_Destroy(handle); }
const CsvGridSink kCsvSink = {SinkCreate, SinkSetCell, SinkDestroy};

}  // namespace

CDS_Grid::CDS_Grid(int32_t width, int32_t height) : m_width(width > 0 ? width : 0), m_height(height > 0 ? height : 0) {
  const uint64_t cells = uint64_t(m_width) * uint64_t(m_height);
  // Cleared memory reads as the number 0 in every cell.
  m_cells = cells ? static_cast<RValue*>(MemoryManager::Alloc(cells * sizeof(RValue), kSourcePath, __LINE__, true)) : nullptr;
  if (!m_cells) m_width = m_height = 0;
}

CDS_Grid::~CDS_Grid() { Free(); }

void CDS_Grid::Free() {
  const int64_t cells = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < cells; ++i) DS_ReleaseValue(&m_cells[i]);
  MemoryManager::Free(m_cells);
  m_cells = nullptr;
  m_width = m_height = 0;
}

int32_t DsGrid_Create(int32_t width, int32_t height) {
  DsLock lock;
  const int32_t handle = g_gridTable.Reserve();
  g_gridTable.Fill(handle, new CDS_Grid(width, height));
  return handle;
}

CDS_Grid* DsGrid_Get(int32_t handle) {
  DsLock lock;
  return static_cast<CDS_Grid*>(g_gridTable.Get(handle));
}

void DsGrid_Destroy(int32_t handle) {
  DsLock lock;
  delete static_cast<CDS_Grid*>(g_gridTable.Take(handle));
}

void DsGrid_SetCellString(CDS_Grid* grid, int32_t column, int32_t row, const char* text) {
  if (!grid || !text || column < 0 || row < 0 || column >= grid->m_width || row >= grid->m_height) return;
  RValue value;
  Code_InitString(&value, text);
  DS_StoreValue(grid->Cell(column, row), &value);
  RValue_FreeIfManaged(&value);
}

void DsGrid_InstallCsvSink() { Csv_SetGridSink(&kCsvSink); }
