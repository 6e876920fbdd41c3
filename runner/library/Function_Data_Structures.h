// Function_Data_Structures: the ds_list and ds_map builtins and the registrar of the
// data-structure builtins.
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

#undef QV_DS_BUILTIN

// Registers the data-structure builtins with Function_Add in their fixed order.
void InitDSFunctions();
