// Room_Main: the room table and names, the room order, room_add and room_duplicate, the ROOM reader.
#include "room/Room_Main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Console.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/Room_Run.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"
#include "library/Function_Collector.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Lists.h"

namespace {

// Keeps the asset rooms in parallel vectors indexed by room number, with the room order as a
// separate list of indices. Room_Load empties and refills them from the ROOM chunk, then
// Room_LoadOrder takes the order and the id counters from the header. Rooms made at run time are
// appended through AppendSlot, so existing indices never shift. Lookups go through Room_Get, which
// answers null for a bad index or an empty slot.
constexpr const char kUndefinedName[] = "<undefined>";
constexpr const char kNewRoomName[] = "__newroom%d";

std::vector<CRoom*> g_rooms;          // owning; null is an empty slot
std::vector<std::string> g_names;     // one per index
std::vector<bool> g_hasName;
// Room indices in play order. Room_Add and Room_Duplicate leave it alone, so their rooms have no
// next or previous room.
std::vector<uint32_t> g_order;
// The largest instance id the loaded rooms place (0: none): ids made at run time start past it,
// whatever the header's last instance id says, so that no new instance takes a placed one's id.
int32_t g_largestPlacedId = 0;

bool InTable(int32_t index) { return index >= 0 && size_t(index) < g_rooms.size(); }

std::string NewRoomName(int32_t index) {
  // Large enough for any index: 9 characters of prefix, at most 11 for the number and the
  // terminator.
  char name[32];
  std::snprintf(name, sizeof name, kNewRoomName, index);
  return name;
}

// Grows the three vectors together, since one index must fit them all. The room gets its own copy
// of the name only when it has none yet.
void AppendSlot(CRoom* room, const std::string& name) {
  g_rooms.push_back(room);
  g_names.push_back(name);
  g_hasName.push_back(true);
  if (room->m_name == nullptr) {
    room->m_name = new char[name.size() + 1];
    std::memcpy(room->m_name, name.c_str(), name.size() + 1);
  }
}

}  // namespace

CRoom* Room_Get(int32_t index) { return InTable(index) ? g_rooms[size_t(index)] : nullptr; }
bool Room_Exists(int32_t index) { return Room_Get(index) != nullptr; }

const char* Room_GetName(int32_t index) {
  // The pointer returned below points into g_names, so it holds only until the table grows or is
  // emptied.
  if (!InTable(index) || g_rooms[size_t(index)] == nullptr || !g_hasName[size_t(index)]) return kUndefinedName;
  return g_names[size_t(index)].c_str();
}

int32_t Room_GetCount() { return int32_t(g_rooms.size()); }

int32_t Room_CountExisting() {
  int32_t n = 0;
  for (CRoom* r : g_rooms) n += r != nullptr;
  return n;
}

int32_t Room_FindByName(const char* name) {
  if (name == nullptr) return -1;
  // With duplicate names the lowest index wins.
  for (size_t i = 0; i < g_rooms.size(); ++i)
    if (g_rooms[i] != nullptr && g_hasName[i] && g_names[i] == name) return int32_t(i);
  return -1;
}

// An empty order has no first room: -1 then, which room start refuses.
int32_t Room_First() { return g_order.empty() ? -1 : int32_t(g_order.front()); }
int32_t Room_Last() { return g_order.empty() ? -1 : int32_t(g_order.back()); }

int32_t Room_Next(int32_t index) {
  if (g_order.size() < 2) return -1;
  // With the order {4, 7, 2}, the room after 7 is 2; 2 is never compared, so it falls through to
  // -1.
  for (size_t i = 0; i + 1 < g_order.size(); ++i)
    if (int32_t(g_order[i]) == index) return int32_t(g_order[i + 1]);
  return -1;
}

int32_t Room_Previous(int32_t index) {
  if (g_order.size() < 2) return -1;
  for (size_t i = 1; i < g_order.size(); ++i)
    if (int32_t(g_order[i]) == index) return int32_t(g_order[i - 1]);
  return -1;
}

int32_t Room_Add() {
  // Taken before the append, so it is the new slot's index: with five slots the room is number 5,
  // "__newroom5".
  const int32_t index = int32_t(g_names.size());
  auto* room = new CRoom();
  room->InitEmptyRecord();
  AppendSlot(room, NewRoomName(index));
  return index;
}

int32_t Room_Duplicate(int32_t index) {
  const CRoom* source = Room_Get(index);
  if (source == nullptr) return -1;
  const int32_t target = int32_t(g_rooms.size());
  auto* room = new CRoom();
  room->m_duplicated = true;
  CRoom::CopyFrom(room, source, false, false);
  // The duplicate's view cameras are its own for the whole run: room ends never destroy them.
  for (const CView& view : room->m_views)
    if (CCamera* camera = g_CM.GetCamera(view.cameraId)) camera->m_createdForView = false;
  AppendSlot(room, NewRoomName(target));
  return target;
}

bool Room_Assign(int32_t index, int32_t source) {
  if (Room_Get(index) == nullptr || Room_Get(source) == nullptr) return false;
  // The copy takes the source's record entries without making their instances: an asset room that
  // held live instances would hand a second copy of each to every visit.
  auto* room = new CRoom();
  CRoom::CopyFrom(room, Room_Get(source), false, false);
  CRoom* old = g_rooms[size_t(index)];
  // The name belongs to the index, not to the contents: it moves to the new room, and g_names
  // needs no change.
  room->m_name = old->m_name;
  old->m_name = nullptr;
  g_rooms[size_t(index)] = room;
  // Deleted only after the copy, so assigning a room to itself works too.
  delete old;
  return true;
}

void Room_Init() {
  for (CRoom* r : g_rooms) delete r;
  g_rooms.clear();
  g_names.clear();
  g_hasName.clear();
  g_order.clear();
  g_largestPlacedId = 0;
}

bool Room_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("ROOM"), data, size, image);
  uint32_t count = 0;
  // Checked before Room_Init, so an unreadable list leaves the present table as it was.
  if (!chunk.Count(0, 4, "room list", &count)) return false;
  Room_Init();
  g_rooms.assign(count, nullptr);
  g_names.assign(count, std::string());
  g_hasName.assign(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    // The offsets follow the 4-byte count: entry 2 is at byte 12. The 64-bit index keeps the
    // product from wrapping.
    const uint32_t offset = chunk.U32(4 + 4 * uint64_t(i));
    if (offset == 0) continue;
    uint8_t* record = nullptr;
    if (!chunk.Record(offset, 0x58, "room record", &record)) return false;
    auto* room = new CRoom();
    // Stored before it is read, so that a room whose record fails is still owned by the table and
    // freed by the next Room_Init.
    g_rooms[i] = room;
    if (!room->LoadFromGameData(chunk, record)) return false;
    g_names[i] = room->m_name != nullptr ? room->m_name : "";
    // Tells a room without a name from one with an empty name; Room_FindByName skips the former.
    g_hasName[i] = room->m_name != nullptr;
    for (const RoomInstanceEntry& e : room->m_instanceEntries)
      if (e.id > g_largestPlacedId) g_largestPlacedId = e.id;
  }
  const GameHeader& header = GameData_Header();
  if (int64_t(g_largestPlacedId) > int64_t(header.lastInstanceId))
    DebugConsole->Output("Rooms place instance ids up to %d, past the game data's last instance id %u: new "
                         "instances are numbered from %d\n",
                         g_largestPlacedId, unsigned(header.lastInstanceId), g_largestPlacedId + 1);
  // Comes after the loop because the instance id counter depends on the largest placed id.
  Room_LoadOrder(header);
  return true;
}

void Room_InstallLoader() {
  GameData_SetChunkReader(GameData_Tag("ROOM"), Room_Load);
  g_EventPassNeighbours.readRoom = Room_ReadForPasses;
  Camera_InstallNeighbours();
  g_DebugEventNeighbours.currentRoomInstances = [](int32_t* count) {
    // Looked up at each call, as the current room changes; without one, count is left unwritten.
    if (Run_Room == nullptr) return false;
    *count = Run_Room->m_Active.m_Count;
    return true;
  };
}

void Room_LoadOrder(const GameHeader& header) {
  g_order = header.roomOrder;
  const int64_t last = int64_t(header.lastInstanceId);
  // The larger of the two wins: a header id of 100 with a placed id of 120 sets the counter to
  // 120.
  Room_SetInstanceIdCounter(int32_t(last > g_largestPlacedId ? last : g_largestPlacedId));
  Room_SetTileIdCounter(int32_t(header.lastTileId));
}

void Room_SetInstanceIdCounter(int32_t counter) { g_RoomMaxId = counter; }
void Room_SetTileIdCounter(int32_t counter) { g_RoomMaxTileId = counter; }

void Room_FreeAll() {
  // Running copies and carried instances go first, while the asset rooms still exist.
  Run_FreeRunningRooms();
  Room_Init();
}
