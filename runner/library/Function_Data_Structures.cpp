// Function_Data_Structures: the registrar of the data-structure builtins; the order of the
// calls fixes their builtin indexes.
#include "library/Function_Data_Structures.h"

#include "core/Code_Function.h"
#include "data/Buffer_Manager.h"
#include "gfx/Function_D3D.h"
#include "library/DS_Grid.h"
#include "library/DS_Map.h"
#include "library/DS_Handles.h"
#include "library/DS_SecureSave.h"
#include "library/Function_Json.h"

namespace {

// The async_load map of a finished buffer save or load.
int32_t BufferResultMap(int32_t id, int32_t status, int32_t error) {
  // The leading 3 counts the groups that follow, each a name, a number and a string slot left null
  // for a numeric value, so adding a field means raising it. The casts are needed because a
  // variable argument list does not turn an int32_t into a double by itself.
  return DsMap_CreateFromPairs(3, "id", static_cast<double>(id), nullptr, "status", static_cast<double>(status),
                               nullptr, "error", static_cast<double>(error), nullptr);
}

// gpu_get_state's snapshot.
int32_t NumberMap(const char* const* names, const double* values, int32_t count) {
  // Held from the creation to the last add, so that the map pointer fetched from the handle stays
  // good while the entries go in.
  DsLock lock;
  const int32_t handle = DsMap_CreateFromPairs(0);
  CDS_Map* map = DsMap_Get(handle);
  // -1 tells the caller that no map was made; otherwise the handle is passed out and the map is
  // not destroyed here.
  if (map == nullptr) return -1;
  // names and values run in parallel and must both hold at least count items. A count of 0 still
  // returns a valid handle, to an empty map.
  for (int32_t i = 0; i < count; ++i) map->AddNamed(names[i], values[i], nullptr);
  return handle;
}

// gpu_set_state's walk over a script's map.
bool ForEachMapEntry(int32_t handle, void (*visit)(const RValue* key, const RValue* value, void* user), void* user) {
  // The lock covers the whole walk, so visit runs while it is held and should stay short.
  DsLock lock;
  CDS_Map* map = DsMap_Get(handle);
  // False means the handle names no map. An empty map gives true without a single call of visit,
  // so the caller can tell the two apart.
  if (map == nullptr) return false;
  // visit gets pointers into the entry itself, not copies. It must not keep them after the walk or
  // add and remove entries during it.
  map->ForEachEntry([&](DsMapEntry* e) { visit(&e->key, &e->value, user); });
  return true;
}

}  // namespace

// Fills the hooks through which the graphics and buffer modules reach the maps, then registers the
// builtins. Since position fixes the index, a name inserted or moved in the middle shifts the ones
// after it.
void InitDSFunctions() {
  g_D3DNeighbours.createNumberMap = NumberMap;
  g_D3DNeighbours.forEachMapEntry = ForEachMapEntry;
  DsGrid_InstallCsvSink();
  g_BufferNeighbours.createResultMap = BufferResultMap;
  // Stays ahead of the first Function_Add below: whatever this call registers takes its indexes
  // before ds_exists.
  Json_InstallBuiltins();
  // The third argument is the number of script arguments, with -1 for an open count. A handler
  // registered with -1 has to look at argc itself.
  Function_Add("ds_exists", F_DsExists, 2, true);
  Function_Add("ds_set_precision", F_DsSetPrecision, 1, true);

  Function_Add("ds_list_create", F_DsListCreate, 0, true);
  Function_Add("ds_list_destroy", F_DsListDestroy, 1, true);
  Function_Add("ds_list_clear", F_DsListClear, 1, true);
  Function_Add("ds_list_copy", F_DsListCopy, 2, true);
  Function_Add("ds_list_size", F_DsListSize, 1, true);
  Function_Add("ds_list_empty", F_DsListEmpty, 1, true);
  // Open count, as for ds_stack_push and ds_queue_enqueue, so that one call can add several
  // values.
  Function_Add("ds_list_add", F_DsListAdd, -1, true);
  Function_Add("ds_list_insert", F_DsListInsert, 3, true);
  Function_Add("ds_list_replace", F_DsListReplace, 3, true);
  Function_Add("ds_list_delete", F_DsListDelete, 2, true);
  Function_Add("ds_list_find_index", F_DsListFindIndex, 2, true);
  Function_Add("ds_list_find_value", F_DsListFindValue, 2, true);
  Function_Add("ds_list_is_list", F_DsListIsList, 2, true);
  Function_Add("ds_list_is_map", F_DsListIsMap, 2, true);
  Function_Add("ds_list_mark_as_list", F_DsListMarkAsList, 2, true);
  Function_Add("ds_list_mark_as_map", F_DsListMarkAsMap, 2, true);
  Function_Add("ds_list_sort", F_DsListSort, 2, true);
  Function_Add("ds_list_shuffle", F_DsListShuffle, 1, true);
  Function_Add("ds_list_write", F_DsListWrite, 1, true);
  Function_Add("ds_list_read", F_DsListRead, 2, true);
  Function_Add("ds_list_set", F_DsListSet, 3, true);
  Function_Add("ds_list_set_pre", F_DsListSetPre, 3, true);
  Function_Add("ds_list_set_post", F_DsListSetPost, 3, true);

  Function_Add("ds_map_create", F_DsMapCreate, 0, true);
  Function_Add("ds_map_destroy", F_DsMapDestroy, 1, true);
  Function_Add("ds_map_clear", F_DsMapClear, 1, true);
  Function_Add("ds_map_copy", F_DsMapCopy, 2, true);
  Function_Add("ds_map_size", F_DsMapSize, 1, true);
  Function_Add("ds_map_empty", F_DsMapEmpty, 1, true);
  Function_Add("ds_map_exists", F_DsMapExists, 2, true);
  Function_Add("ds_map_add", F_DsMapAdd, 3, true);
  // Registers two handlers under one name, the general one and a variant for numbers, and passes
  // no argument count. A change to the behaviour of one has to be made in the other as well, or
  // the result would depend on which of them runs.
  Function_AddWithNumbers("ds_map_set", F_DsMapSet, F_DsMapSetNumbers);
  Function_Add("ds_map_set_pre", F_DsMapSetPre, 3, true);
  Function_Add("ds_map_set_post", F_DsMapSetPost, 3, true);
  Function_Add("ds_map_add_list", F_DsMapAddList, 3, true);
  Function_Add("ds_map_add_map", F_DsMapAddMap, 3, true);
  Function_Add("ds_map_replace", F_DsMapReplace, 3, true);
  Function_Add("ds_map_replace_list", F_DsMapReplaceList, 3, true);
  Function_Add("ds_map_replace_map", F_DsMapReplaceMap, 3, true);
  Function_Add("ds_map_delete", F_DsMapDelete, 2, true);
  Function_AddWithNumbers("ds_map_find_value", F_DsMapFindValue, F_DsMapFindValueNumbers);
  Function_Add("ds_map_is_list", F_DsMapIsList, 2, true);
  Function_Add("ds_map_is_map", F_DsMapIsMap, 2, true);
  Function_Add("ds_map_find_first", F_DsMapFindFirst, 1, true);
  Function_Add("ds_map_find_last", F_DsMapFindLast, 1, true);
  Function_Add("ds_map_find_next", F_DsMapFindNext, 2, true);
  Function_Add("ds_map_find_previous", F_DsMapFindPrevious, 2, true);
  Function_Add("ds_map_keys_to_array", F_DsMapKeysToArray, -1, true);
  Function_Add("ds_map_values_to_array", F_DsMapValuesToArray, -1, true);
  Function_Add("ds_map_write", F_DsMapWrite, 1, true);
  Function_Add("ds_map_read", F_DsMapRead, 2, true);
  // The saves take two arguments, the map and its target, while the loads take just the source.
  // Each pair has a plain and a _buffer form with equal counts.
  Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2, true);
  Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2, true);
  Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1, true);
  Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1, true);

  Function_Add("ds_stack_create", F_DsStackCreate, 0, true);
  Function_Add("ds_stack_destroy", F_DsStackDestroy, 1, true);
  Function_Add("ds_stack_clear", F_DsStackClear, 1, true);
  Function_Add("ds_stack_copy", F_DsStackCopy, 2, true);
  Function_Add("ds_stack_size", F_DsStackSize, 1, true);
  Function_Add("ds_stack_empty", F_DsStackEmpty, 1, true);
  Function_Add("ds_stack_push", F_DsStackPush, -1, true);
  Function_Add("ds_stack_pop", F_DsStackPop, 1, true);
  Function_Add("ds_stack_top", F_DsStackTop, 1, true);
  Function_Add("ds_stack_write", F_DsStackWrite, 1, true);
  Function_Add("ds_stack_read", F_DsStackRead, 2, true);

  Function_Add("ds_queue_create", F_DsQueueCreate, 0, true);
  Function_Add("ds_queue_destroy", F_DsQueueDestroy, 1, true);
  Function_Add("ds_queue_clear", F_DsQueueClear, 1, true);
  Function_Add("ds_queue_copy", F_DsQueueCopy, 2, true);
  Function_Add("ds_queue_size", F_DsQueueSize, 1, true);
  Function_Add("ds_queue_empty", F_DsQueueEmpty, 1, true);
  Function_Add("ds_queue_enqueue", F_DsQueueEnqueue, -1, true);
  Function_Add("ds_queue_dequeue", F_DsQueueDequeue, 1, true);
  Function_Add("ds_queue_head", F_DsQueueHead, 1, true);
  Function_Add("ds_queue_tail", F_DsQueueTail, 1, true);
  Function_Add("ds_queue_write", F_DsQueueWrite, 1, true);
  Function_Add("ds_queue_read", F_DsQueueRead, 2, true);

  Function_Add("ds_grid_create", F_DsGridCreate, 2, true);
  Function_Add("ds_grid_destroy", F_DsGridDestroy, 1, true);
  Function_Add("ds_grid_copy", F_DsGridCopy, 2, true);
  Function_Add("ds_grid_resize", F_DsGridResize, 3, true);
  // The template argument picks the dimension, 0 for the width and 1 for the height. Swapping them
  // would compile and affect only the number variant.
  Function_AddWithNumbers("ds_grid_width", F_DsGridWidth, F_DsGridSizeNumbers<0>);
  Function_AddWithNumbers("ds_grid_height", F_DsGridHeight, F_DsGridSizeNumbers<1>);
  Function_Add("ds_grid_clear", F_DsGridClear, 2, true);
  Function_Add("ds_grid_shuffle", F_DsGridShuffle, 1, true);
  Function_Add("ds_grid_sort", F_DsGridSort, 3, true);
  Function_Add("ds_grid_write", F_DsGridWrite, 1, true);
  Function_Add("ds_grid_read", F_DsGridRead, 2, true);
  Function_Add("ds_grid_to_mp_grid", F_DsGridToMPGrid, -1, true);
  Function_Add("ds_grid_get", F_DsGridGet, 3, true);
  Function_AddWithNumbers("ds_grid_set", F_DsGridSet, F_DsGridSetNumbers);
  // Four arguments where the list and map forms take three, because a grid cell is named by two
  // coordinates instead of one index or key.
  Function_Add("ds_grid_set_pre", F_DsGridSetPre, 4, true);
  Function_Add("ds_grid_set_post", F_DsGridSetPost, 4, true);
  Function_Add("ds_grid_add", F_DsGridAdd, 4, true);
  Function_Add("ds_grid_multiply", F_DsGridMultiply, 4, true);
  // The three region builtins share one number template, told apart by the cell operation. That
  // operation must match the general handler beside it: set with set, add with add, multiply with
  // multiply.
  Function_AddWithNumbers("ds_grid_set_region", F_DsGridSetRegion, F_DsGridRegionNumbers<kDsCellSet>);
  Function_AddWithNumbers("ds_grid_add_region", F_DsGridAddRegion, F_DsGridRegionNumbers<kDsCellAdd>);
  Function_AddWithNumbers("ds_grid_multiply_region", F_DsGridMultiplyRegion,
                          F_DsGridRegionNumbers<kDsCellMultiply>);
  Function_Add("ds_grid_set_disk", F_DsGridSetDisk, 5, true);
  Function_Add("ds_grid_add_disk", F_DsGridAddDisk, 5, true);
  Function_Add("ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5, true);
  // A separate template from the plain region calls, as the values here come from a second grid
  // and not from a single number.
  Function_AddWithNumbers("ds_grid_set_grid_region", F_DsGridSetGridRegion, F_DsGridGridRegionNumbers<kDsCellSet>);
  Function_AddWithNumbers("ds_grid_add_grid_region", F_DsGridAddGridRegion, F_DsGridGridRegionNumbers<kDsCellAdd>);
  Function_AddWithNumbers("ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion,
                          F_DsGridGridRegionNumbers<kDsCellMultiply>);
  Function_Add("ds_grid_get_sum", F_DsGridGetSum, 5, true);
  // The template numbers are 0 for max, 1 for min and 2 for mean, in the order of these lines. The
  // sum above has no number variant and goes through Function_Add.
  Function_AddWithNumbers("ds_grid_get_max", F_DsGridGetMax, F_DsGridStatNumbers<0>);
  Function_AddWithNumbers("ds_grid_get_min", F_DsGridGetMin, F_DsGridStatNumbers<1>);
  Function_AddWithNumbers("ds_grid_get_mean", F_DsGridGetMean, F_DsGridStatNumbers<2>);
  // One argument fewer than ds_grid_get_sum: a disk is a centre and a radius, three numbers, where
  // a region has two corners, four numbers. With the grid that makes 4 against 5.
  Function_Add("ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4, true);
  Function_Add("ds_grid_get_disk_max", F_DsGridGetDiskMax, 4, true);
  Function_Add("ds_grid_get_disk_min", F_DsGridGetDiskMin, 4, true);
  Function_Add("ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4, true);
  // The searches add the value looked for to the grid and the area, so the region forms take 1 + 4
  // + 1 = 6 arguments and the disk forms 1 + 3 + 1 = 5.
  Function_Add("ds_grid_value_exists", F_DsGridValueExists, 6, true);
  Function_Add("ds_grid_value_x", F_DsGridValueX, 6, true);
  Function_Add("ds_grid_value_y", F_DsGridValueY, 6, true);
  Function_Add("ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5, true);
  Function_Add("ds_grid_value_disk_x", F_DsGridValueDiskX, 5, true);
  Function_Add("ds_grid_value_disk_y", F_DsGridValueDiskY, 5, true);

  Function_Add("ds_priority_create", F_DsPriorityCreate, 0, true);
  Function_Add("ds_priority_destroy", F_DsPriorityDestroy, 1, true);
  Function_Add("ds_priority_clear", F_DsPriorityClear, 1, true);
  Function_Add("ds_priority_copy", F_DsPriorityCopy, 2, true);
  Function_Add("ds_priority_size", F_DsPrioritySize, 1, true);
  Function_Add("ds_priority_empty", F_DsPriorityEmpty, 1, true);
  Function_Add("ds_priority_add", F_DsPriorityAdd, 3, true);
  Function_Add("ds_priority_change_priority", F_DsPriorityChangePriority, 3, true);
  Function_Add("ds_priority_find_priority", F_DsPriorityFindPriority, 2, true);
  Function_Add("ds_priority_delete_value", F_DsPriorityDeleteValue, 2, true);
  Function_Add("ds_priority_find_min", F_DsPriorityFindMin, 1, true);
  Function_Add("ds_priority_find_max", F_DsPriorityFindMax, 1, true);
  Function_Add("ds_priority_delete_min", F_DsPriorityDeleteMin, 1, true);
  Function_Add("ds_priority_delete_max", F_DsPriorityDeleteMax, 1, true);
  Function_Add("ds_priority_write", F_DsPriorityWrite, 1, true);
  // A builtin appended after this line leaves the indexes above as they are, but still moves those
  // of registrars that run after this function.
  Function_Add("ds_priority_read", F_DsPriorityRead, 2, true);
}
