// DS_FastPaths: the direct data-structure entry points of compiled scripts, native
// extensions and engine subsystems: no argument array, one call per access. Compiled
// scripts reach them through script/Script.h.
//
// Grid accessors follow the checks flag (release mode turns it off): with checks on they
// report a dead handle and write the out-of-bounds message; with checks off they stay
// silent, but never read or write outside a grid.
#pragma once
#include <cstdint>

#include "core/Value.h"

// ---- grids (main thread) ----
int32_t DsGrid_Create(int32_t width, int32_t height);
// result's old contents are released; it receives a copy of the cell, or undefined.
RValue* DsGrid_Get(RValue* result, int32_t grid, int32_t x, int32_t y);
void DsGrid_Set(int32_t grid, int32_t x, int32_t y, const RValue* value);

// ---- maps (under "DsMutex") ----
// Adds when the key is absent (true); a dead handle reports
// "Data structure with index %d, does not exist" and gives false.
bool DsMap_Add(int32_t map, const RValue* key, const RValue* value);
// A string key and a string, real or 64-bit integer value; the handle must name a map
// (a dead one adds nothing and gives false).
bool DsMap_AddString(int32_t map, const char* key, const char* value);
bool DsMap_AddReal(int32_t map, const char* key, double value);
bool DsMap_AddInt64(int32_t map, const char* key, int64_t value);
// key → list handle, marked as an owned list.
void DsMap_AddList(int32_t map, const char* key, int32_t list);
void DsMap_Clear(int32_t map);

// ---- lists ----
int32_t DsList_Create();
void DsList_AddInt64(int32_t list, int64_t value);
// Appends the map handle marked as an owned map.
void DsList_AddMap(int32_t list, int32_t map);
void DsList_Clear(int32_t list);
