// Motion_GridDs: copies between motion-planning grids and ds_grids, both ways.
#pragma once
#include <cstdint>

class TdObjectBase;
struct RValue;

// Each ds_grid cell (x, y) becomes the number value of grid cell (column x, row y). Reports
// "Invalid source or destination grid" or "Error, grid sizes do not match (mp_grid_to_ds_grid) "
// and copies nothing.
void MPGrid_ToDsGrid(int32_t id, int32_t dsGrid);
// Blocks or frees every cell from the same ds_grid cell: with a function, blocked where
// function(value, x, y) is true (called with self and other); without, blocked where the value is a
// number other than 0. Reports "ds_grid_to_mp_grid :: Invalid source or destination grid" or
// "ds_grid_to_mp_grid :: Error, grid sizes do not match" and changes nothing.
void MPGrid_FromDsGrid(int32_t id, int32_t dsGrid, const RValue* function, TdObjectBase* self, TdObjectBase* other);
