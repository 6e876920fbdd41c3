// Room_LayersRoom: a room's layers over its life: the game data's layer records, the running copy,
// room start and end, and the saved layer record.
#pragma once
#include <cstdint>

class ChunkData;
class CRoom;
class IBuffer;
struct CLayer;

// Reads the layer list at listOffset (an image offset; 0 for none) into the asset room. Every count
// and offset is checked against the image; false with a load error for a damaged record.
bool Layer_LoadFromGameData(CRoom* room, const ChunkData& chunk, uint32_t listOffset);
// The running room's layers as a copy of its asset's (same ids, element ids and order).
void Layer_CopyRoomLayers(CRoom* room, const CRoom* asset);
// Room start (second-generation games): run-time data of every element, every instance placed on a
// layer, deactivated instances' elements back at the ends of their lists.
void Layer_RoomStart(CRoom* room);
// Room end: the elements' run-time data freed.
void Layer_RoomEnd(CRoom* room);

// One saved layer record.
void Layer_Serialise(const CLayer* layer, IBuffer* buffer);
// Walks one saved layer record without building anything; false when it runs past the used bytes
// (a tilemap size the remaining bytes cannot hold included).
bool Layer_CheckSaved(IBuffer* buffer);
// Reads one saved layer record into the room (none: read and dropped); elements get new ids and,
// with buildRuntime, their run-time data. Only for a record Layer_CheckSaved accepted.
CLayer* Layer_Deserialise(CRoom* room, IBuffer* buffer, bool buildRuntime);
