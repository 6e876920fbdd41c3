// Room_Run: the frame of a whole game and its rooms: starting and ending the game, starting and
// ending rooms, and acting on the room-change word (g_RoomChange) after a frame.
//
// The frame loop (Run_Frame/Run_Step/Run_Update) calls these; the rooms module implements them.
#pragma once
#include <cstdint>

// Acts on the room-change word after a frame: switches rooms, restarts or ends the game, or applies
// a saved game. True when the frame loop must stop.
bool Run_HandleRoomChange();

// Ends the current room and starts the room at `index`.
void SwitchRoom(int32_t index);

// Room end: end events, persistent instances carried over; `gameEnding` when the game ends with it.
void Run_EndRoom(bool gameEnding);

// Room start: the running copy of the room, carried instances, creation events in their order.
void Run_StartRoom(int32_t index, bool firstRoom);

// Starts the game after loading; false when the game could not start.
bool Run_Start();

// Game initialisation, also on restart.
void Run_InitGame();

// Ends the game (after the frame loop, and on restart).
void Run_EndGame();

// Per-game values set before the scripts are prepared.
void Game_Prepare();

// Process start-up values.
void Game_ResetState();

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

// ---- the running rooms (Room_Run.cpp) ----
class CInstance;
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
// Restarts the game after the frame.
void Command_GameRestart();
