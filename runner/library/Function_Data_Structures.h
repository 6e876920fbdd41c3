// Function_Data_Structures: the data-structure builtins (lists, maps, stacks, queues, grids,
// priority queues) and their registrar.
//
// Every routine has the builtin signature (result, self, other, argument count,
// arguments); the result arrives undefined. Numeric results are reals, and values copied
// out of a container lose its nested-structure marks.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;

#define QV_DS_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// ---- lists ----
QV_DS_BUILTIN(F_DsListCreate);
QV_DS_BUILTIN(F_DsListDestroy);
QV_DS_BUILTIN(F_DsListClear);
QV_DS_BUILTIN(F_DsListCopy);
QV_DS_BUILTIN(F_DsListSize);
QV_DS_BUILTIN(F_DsListEmpty);
QV_DS_BUILTIN(F_DsListAdd);
QV_DS_BUILTIN(F_DsListInsert);
QV_DS_BUILTIN(F_DsListReplace);
QV_DS_BUILTIN(F_DsListDelete);
QV_DS_BUILTIN(F_DsListFindIndex);
QV_DS_BUILTIN(F_DsListFindValue);
QV_DS_BUILTIN(F_DsListIsList);
QV_DS_BUILTIN(F_DsListIsMap);
QV_DS_BUILTIN(F_DsListMarkAsList);
QV_DS_BUILTIN(F_DsListMarkAsMap);
QV_DS_BUILTIN(F_DsListSort);
QV_DS_BUILTIN(F_DsListShuffle);
QV_DS_BUILTIN(F_DsListWrite);
QV_DS_BUILTIN(F_DsListRead);
QV_DS_BUILTIN(F_DsListSet);
QV_DS_BUILTIN(F_DsListSetPre);
QV_DS_BUILTIN(F_DsListSetPost);

// ---- maps ----
QV_DS_BUILTIN(F_DsMapCreate);
QV_DS_BUILTIN(F_DsMapDestroy);
QV_DS_BUILTIN(F_DsMapClear);
QV_DS_BUILTIN(F_DsMapCopy);
QV_DS_BUILTIN(F_DsMapSize);
QV_DS_BUILTIN(F_DsMapEmpty);
QV_DS_BUILTIN(F_DsMapExists);
QV_DS_BUILTIN(F_DsMapAdd);
QV_DS_BUILTIN(F_DsMapSet);
QV_DS_BUILTIN(F_DsMapSetPre);
QV_DS_BUILTIN(F_DsMapSetPost);
QV_DS_BUILTIN(F_DsMapAddList);
QV_DS_BUILTIN(F_DsMapAddMap);
QV_DS_BUILTIN(F_DsMapReplace);
QV_DS_BUILTIN(F_DsMapReplaceList);
QV_DS_BUILTIN(F_DsMapReplaceMap);
QV_DS_BUILTIN(F_DsMapDelete);
QV_DS_BUILTIN(F_DsMapFindValue);
QV_DS_BUILTIN(F_DsMapIsList);
QV_DS_BUILTIN(F_DsMapIsMap);
QV_DS_BUILTIN(F_DsMapFindFirst);
QV_DS_BUILTIN(F_DsMapFindLast);
QV_DS_BUILTIN(F_DsMapFindNext);
QV_DS_BUILTIN(F_DsMapFindPrevious);
QV_DS_BUILTIN(F_DsMapKeysToArray);
QV_DS_BUILTIN(F_DsMapValuesToArray);
QV_DS_BUILTIN(F_DsMapWrite);
QV_DS_BUILTIN(F_DsMapRead);
QV_DS_BUILTIN(F_DsMapSecureSave);
QV_DS_BUILTIN(F_DsMapSecureLoad);

// ---- stacks ----
QV_DS_BUILTIN(F_DsStackCreate);
QV_DS_BUILTIN(F_DsStackDestroy);
QV_DS_BUILTIN(F_DsStackClear);
QV_DS_BUILTIN(F_DsStackCopy);
QV_DS_BUILTIN(F_DsStackSize);
QV_DS_BUILTIN(F_DsStackEmpty);
QV_DS_BUILTIN(F_DsStackPush);
QV_DS_BUILTIN(F_DsStackPop);
QV_DS_BUILTIN(F_DsStackTop);
QV_DS_BUILTIN(F_DsStackWrite);
QV_DS_BUILTIN(F_DsStackRead);

// ---- queues ----
QV_DS_BUILTIN(F_DsQueueCreate);
QV_DS_BUILTIN(F_DsQueueDestroy);
QV_DS_BUILTIN(F_DsQueueClear);
QV_DS_BUILTIN(F_DsQueueCopy);
QV_DS_BUILTIN(F_DsQueueSize);
QV_DS_BUILTIN(F_DsQueueEmpty);
QV_DS_BUILTIN(F_DsQueueEnqueue);
QV_DS_BUILTIN(F_DsQueueDequeue);
QV_DS_BUILTIN(F_DsQueueHead);
QV_DS_BUILTIN(F_DsQueueTail);
QV_DS_BUILTIN(F_DsQueueWrite);
QV_DS_BUILTIN(F_DsQueueRead);

// ---- grids ----
// GetFast and SetFast are the release-mode routines of ds_grid_get and ds_grid_set.
QV_DS_BUILTIN(F_DsGridCreate);
QV_DS_BUILTIN(F_DsGridDestroy);
QV_DS_BUILTIN(F_DsGridCopy);
QV_DS_BUILTIN(F_DsGridResize);
QV_DS_BUILTIN(F_DsGridWidth);
QV_DS_BUILTIN(F_DsGridHeight);
QV_DS_BUILTIN(F_DsGridClear);
QV_DS_BUILTIN(F_DsGridShuffle);
QV_DS_BUILTIN(F_DsGridSort);
QV_DS_BUILTIN(F_DsGridWrite);
QV_DS_BUILTIN(F_DsGridRead);
QV_DS_BUILTIN(F_DsGridToMPGrid);
QV_DS_BUILTIN(F_DsGridGet);
QV_DS_BUILTIN(F_DsGridSet);
QV_DS_BUILTIN(F_DsGridSetPre);
QV_DS_BUILTIN(F_DsGridSetPost);
QV_DS_BUILTIN(F_DsGridAdd);
QV_DS_BUILTIN(F_DsGridMultiply);
QV_DS_BUILTIN(F_DsGridSetRegion);
QV_DS_BUILTIN(F_DsGridAddRegion);
QV_DS_BUILTIN(F_DsGridMultiplyRegion);
QV_DS_BUILTIN(F_DsGridSetDisk);
QV_DS_BUILTIN(F_DsGridAddDisk);
QV_DS_BUILTIN(F_DsGridMultiplyDisk);
QV_DS_BUILTIN(F_DsGridSetGridRegion);
QV_DS_BUILTIN(F_DsGridAddGridRegion);
QV_DS_BUILTIN(F_DsGridMultiplyGridRegion);
QV_DS_BUILTIN(F_DsGridGetSum);
QV_DS_BUILTIN(F_DsGridGetMax);
QV_DS_BUILTIN(F_DsGridGetMin);
QV_DS_BUILTIN(F_DsGridGetMean);
QV_DS_BUILTIN(F_DsGridGetDiskSum);
QV_DS_BUILTIN(F_DsGridGetDiskMax);
QV_DS_BUILTIN(F_DsGridGetDiskMin);
QV_DS_BUILTIN(F_DsGridGetDiskMean);
QV_DS_BUILTIN(F_DsGridValueExists);
QV_DS_BUILTIN(F_DsGridValueX);
QV_DS_BUILTIN(F_DsGridValueY);
QV_DS_BUILTIN(F_DsGridValueDiskExists);
QV_DS_BUILTIN(F_DsGridValueDiskX);
QV_DS_BUILTIN(F_DsGridValueDiskY);
QV_DS_BUILTIN(F_DsGridGetFast);
QV_DS_BUILTIN(F_DsGridSetFast);

// ---- number entries ----
// The entries a compiled call reaches when every argument is a real (see BuiltinFunction): they do
// what the routine of the same builtin does with those arguments, without the argument array.
void F_DsMapFindValueNumbers(RValue* result, CInstance* self, CInstance* other, double map, double key);
void F_DsMapSetNumbers(RValue* result, CInstance* self, CInstance* other, double map, double key, double value);
void F_DsGridSetNumbers(RValue* result, CInstance* self, CInstance* other, double grid, double x, double y,
                        double value);
template <int32_t Operation>
void F_DsGridRegionNumbers(RValue* result, CInstance* self, CInstance* other, double grid, double x1, double y1,
                           double x2, double y2, double value);
template <int32_t Operation>
void F_DsGridGridRegionNumbers(RValue* result, CInstance* self, CInstance* other, double grid, double source,
                               double x1, double y1, double x2, double y2, double xpos, double ypos);
// Operation: a DsCellOp. Statistic: 0 maximum, 1 minimum, 2 mean. The sum has no number entry: it
// reads its cells as a builtin's arguments, and their type report names the running builtin.
template <int32_t Statistic>
void F_DsGridStatNumbers(RValue* result, CInstance* self, CInstance* other, double grid, double x1, double y1,
                         double x2, double y2);
// Side: 0 the width, 1 the height.
template <int32_t Side>
void F_DsGridSizeNumbers(RValue* result, CInstance* self, CInstance* other, double grid);

// ---- priority queues ----
QV_DS_BUILTIN(F_DsPriorityCreate);
QV_DS_BUILTIN(F_DsPriorityDestroy);
QV_DS_BUILTIN(F_DsPriorityClear);
QV_DS_BUILTIN(F_DsPriorityCopy);
QV_DS_BUILTIN(F_DsPrioritySize);
QV_DS_BUILTIN(F_DsPriorityEmpty);
QV_DS_BUILTIN(F_DsPriorityAdd);
QV_DS_BUILTIN(F_DsPriorityChangePriority);
QV_DS_BUILTIN(F_DsPriorityFindPriority);
QV_DS_BUILTIN(F_DsPriorityDeleteValue);
QV_DS_BUILTIN(F_DsPriorityFindMin);
QV_DS_BUILTIN(F_DsPriorityFindMax);
QV_DS_BUILTIN(F_DsPriorityDeleteMin);
QV_DS_BUILTIN(F_DsPriorityDeleteMax);
QV_DS_BUILTIN(F_DsPriorityWrite);
QV_DS_BUILTIN(F_DsPriorityRead);

#undef QV_DS_BUILTIN

// Registers the data-structure builtins with Function_Add in their fixed order.
void InitDSFunctions();
