// Room_Main: the room table (one asset CRoom per index, with its name), the room order from the
// header, rooms added and duplicated at run time, and the ROOM chunk reader.
#pragma once
#include <cstdint>

#include "data/GameData_Image.h"

class CRoom;
struct GameHeader;

CRoom* Room_Get(int32_t index);  // null outside the table or for an empty slot
bool Room_Exists(int32_t index);
const char* Room_GetName(int32_t index);  // "<undefined>" outside the table or for an empty slot
int32_t Room_GetCount();
int32_t Room_CountExisting();
int32_t Room_FindByName(const char* name);  // exact, case-sensitive; -1 when none

// The room order: first and last entries (-1 when the order is empty), the neighbours of an index
// (-1 at either end, for an index outside the order, or with fewer than two entries).
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Next(int32_t index);
int32_t Room_Previous(int32_t index);

// A new empty room named "__newroom%d" (not in the order); its index.
int32_t Room_Add();
// A copy of a room as a new index named "__newroom%d"; -1 when the index names no room.
int32_t Room_Duplicate(int32_t index);
// Overwrites a room with a copy of another; false unless both name rooms.
bool Room_Assign(int32_t index, int32_t source);

// Empties the table, the names and the order (before the chunks are read).
void Room_Init();
// The ROOM chunk reader (u32 count, count u32 record offsets; 0 is an empty slot).
bool Room_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// Makes Room_Load the reader of ROOM chunks, and gives debug_event the current room's instance count.
void Room_InstallLoader();
// The order and the id counters from the header.
void Room_LoadOrder(const GameHeader& header);
void Room_SetInstanceIdCounter(int32_t counter);
void Room_SetTileIdCounter(int32_t counter);
// Frees the running rooms, the table, the order and the names (shutdown).
void Room_FreeAll();
