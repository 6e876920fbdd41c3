// Path_Main: the path table (paths by index with their names), the PATH chunk reader and the
// table operations behind the path builtins.
//
// Invariants between calls:
// - slots are never reused: a deleted path leaves a null slot and its name slot null; new paths
//   are appended;
// - every live slot has an owned name.
#pragma once
#include <cstdint>

#include "data/GameData_Image.h"

class CPath;

// Empties the table (before the chunks are read).
void Path_Init();
// Makes the PATH chunk's reader Path_Load.
void Path_InstallLoader();
// The PATH chunk: a u32 count, count u32 record offsets (0 = empty slot); each record is the
// name's string offset, kind, closed, precision, point count n and n points {x, y, speed}.
bool Path_Load(uint8_t* data, uint32_t size, const GameDataImage& image);

int32_t Path_Add();
int32_t Path_Duplicate(int32_t index);  // -1 for a missing source
bool Path_Assign(int32_t dest, int32_t src);
bool Path_Delete(int32_t index);
CPath* Path_Find(int32_t index);
// draw_path's drawing (CPath::Draw); false for a missing path.
bool Path_Draw(int32_t index, float x, float y, bool absolute);
bool Path_Exists(int32_t index);
const char* Path_GetName(int32_t index);  // "<undefined>" for a missing path
int32_t Path_FindByName(const char* name);
int32_t Path_Count();      // live paths
int32_t Path_SlotCount();  // slots, live or not
void Path_FreeAll();
