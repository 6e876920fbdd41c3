// CSV loading: load_csv reads a comma-separated file into a new ds_grid.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;

// The grid operations the loader needs. The grid container lives in the library layer above
// this one, so it installs its own operations here (DsGrid_InstallCsvSink).
struct CsvGridSink {
  int32_t (*create)(int32_t width, int32_t height);  // new grid at the lowest free handle
  // Stores a string in a cell; false when the handle no longer names a grid.
  bool (*setCellString)(int32_t grid, int32_t column, int32_t row, const char* text);
  void (*destroy)(int32_t grid);
};
void Csv_SetGridSink(const CsvGridSink* sink);

// The handle of a new grid holding the file's cells, or -1.
int32_t Support_LoadCSV(const char* name);
// Splits every line into cells and stores them in rows 0..count-1 of the grid.
bool Support_CSVFillRows(char** lines, int32_t count, int32_t grid);

void F_LoadCSV(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
