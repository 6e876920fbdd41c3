// Run_Room: the frame of a whole game and its rooms: starting and ending the game, starting and
// ending rooms, and acting on the room-change word (g_RoomChange) after a frame.
//
// The frame loop (Run_Frame/Run_Step/Run_Update) calls these; the running rooms themselves are
// room/Room_Run.h's.
#pragma once
#include <cstdint>

#include "room/Room_Run.h"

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

// What every game start resets, the first and each game_restart alike: the window's cursor (the
// one window creation gave) and the render state (its defaults, with the display's texture filter).
void Game_ResetStartState();

// Start-up values of the game state, at the start of every pass (a relaunched game starts as a
// new process would): score 0, lives -1, health 100, show_score on, show_lives and show_health off,
// the captions, transition_kind 0, view_current 0, cursor_sprite -1, the drawn-frame count 0, Draw
// events on, the application surface's defaults, not running, the debugger's pause off, no quit
// requested, no current room.
void Game_ResetState();
