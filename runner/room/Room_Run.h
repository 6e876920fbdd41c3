// Room_Run: the running rooms: the running copy of each room, the persistent instances carried
// between rooms, what the frame loop reads and asks of the current room, the running rooms of a
// saved game, and the room changes that the game commands ask for.
//
// Game and room start and end, and acting on the room-change word after a frame, are the frame
// loop's (app/Run_Room.h).
#pragma once
#include <cstdint>
#include <vector>

class CInstance;
class CRoom;

// Values of the room-change word (g_RoomChange) besides a room index and kRoomChangeNone.
constexpr int32_t kRoomChangeEnd = -100;
constexpr int32_t kRoomChangeRestart = -200;
constexpr int32_t kRoomChangeLoad = -300;
constexpr int32_t kRoomChangeStop = -400;

// The running-room table: the running copy of the room at `index`, null when it has none.
CRoom* Run_GetRunningRoom(int32_t index);
// Sets the slot (owning), growing the table.
void Run_SetRunningRoom(int32_t index, CRoom* room);
// Grows the table to at least `count` slots.
void Run_ReserveRunningRooms(int32_t count);

// The persistent instances carried from the room that ended into the room that starts.
const std::vector<CInstance*>& Run_CarriedInstances();
// Empties the carried arrays at a room's end before the room's persistent instances join them.
void Run_BeginCarrying();
// Carries an instance with (a copy of) the name of its layer, null without one.
void Run_CarryInstance(CInstance* instance, const char* layerName);
// Drops every carried instance without entering a room (restart, the game's end).
void Run_FreeCarried();
// Every carried instance joins `room`, or merges into the instance with its id that a returning
// persistent room still holds; the carried arrays are empty afterwards.
void Run_InsertCarried(CRoom* room);

// Rollback sessions. While active, destroying a managed instance marks it with the current rollback
// frame and its removal waits until that frame is confirmed.
void Run_SetRollbackActive(bool on);
bool Run_RollbackActive();
void Run_SetRollbackFrame(int64_t frame);
void Run_SetRollbackConfirmedFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
int64_t Run_GetRollbackConfirmedFrame();

// ---- what the frame loop reads and asks of the current room ----

// The current room's speed in frames per second, a speed below 1 being forced to 1 in the room
// itself; false when there is no current room.
bool Room_CurrentSpeed(int32_t* speed);
// Whether the current room has a physics world (its step replaces the per-instance motion and
// collision events).
bool Room_HasPhysicsWorld();
// Moves instances whose deactivated flag changed (g_ActivationChangeList) between the current
// room's active and deactivated lists.
void Room_ApplyActivation();
// Removes and releases the current room's destroyed instances (not at room end).
void Room_RemoveDestroyedInstances();
// Scrolls the current room's legacy backgrounds by their speeds.
void Room_ScrollBackgrounds();

// ---- the running rooms ----
class IBuffer;

// The current room's index in the room table; -1 between rooms.
extern int32_t Run_RoomIndex;

// Whether an instance (or an instance id) is among the persistent instances carried from the room
// that ended into the room that starts.
bool Run_CarriesInstance(const CInstance* instance);
bool Run_CarriesInstanceId(int32_t id);

// What the frame's passes read of the current room (its size and views); false without a room.
struct EventRoomInfo;
bool Room_ReadForPasses(EventRoomInfo* out);

// Deletes every running room copy and empties the running-room table; frees carried instances.
void Run_FreeRunningRooms();

// The running rooms of a saved game: the slot count, the last instance and tile ids, then every
// slot (1 and the room block, or 0). When any running room cannot be saved, nothing is written and
// the answer is false, so that no partial save is made.
bool Run_SerialiseRooms(IBuffer* buffer);
// Walks the rooms block without changing anything; false when it is damaged, runs past the end, or
// the slot `current` (the saved current room, -1 for none) holds no room.
bool Run_CheckSavedRooms(IBuffer* buffer, int32_t current);
// Reads the block back in place of the running rooms (freed first), `current` becoming the current
// room. Only for a block that Run_CheckSavedRooms accepted.
bool Run_DeserialiseRooms(IBuffer* buffer, int32_t current);

// ---- room changes asked for by the game commands and the room variable ----
// Sets the room-change word to the index (refused while the game stops or ends: "Unable to change
// room when exiting the game"); an index that names no room reports "Unexisting room number: %d"
// and stops the game after the frame.
void Command_RoomGoto(int32_t index);
// The next or previous room of the order; past either end reports and stops the game.
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
// Restarts the game after the frame (refused while the end events of an ending game run).
void Command_GameRestart();
// While the end events of a game that ends or restarts run (its Room End, Game End and Clean Up),
// the room-change word reads -1 so that they run in full; a room change, restart or end asked for
// then would stop the rest of them, so none is taken: room_goto and game_restart are refused with
// "Unable to change room when exiting the game" and game_end only sets the exit code.
void Room_SetExiting(bool exiting);
bool Room_Exiting();
