// Game_Save: saved games. The whole running game written into a buffer or a save-area file, and a
// saved stream queued by game_load and applied at the start of the next step.
//
// Stream (little-endian, alignment 1): the game header, the script globals, the rooms block, the
// virtual keys.
// A queued stream is walked whole before anything is applied, so a damaged save changes nothing.
#pragma once
#include <cstdint>

class IBuffer;

// The format mark that opens every saved stream.
constexpr int32_t kSaveFormatMark = 852;

// game_save: false (with a warning on the debug console) when nothing was saved. The file is
// written beside its final name and renamed into place, so an old save survives a failed one.
bool Game_Save(const char* name);
// game_save_buffer: the stream at the buffer's current position; false when there is no buffer.
bool Game_SaveBuffer(int32_t index);
// game_load: queues the file (save area first, then the bundle) for the next step.
void Game_Load(const char* name);
// game_load_buffer: queues the buffer (read from its start); false when it does not exist or a
// load is already queued.
bool Game_LoadBuffer(int32_t index);
// Applies a queued stream at the start of a step; true when a stream was applied. A stream that
// is damaged anywhere is refused whole: the game is left as it was.
bool Game_ApplyPendingLoad();
// Drops a queued load (game end, tests).
void Game_ClearPendingLoad();

void Game_SaveHeader(IBuffer* buffer);
// Reads the header into the runner; false (nothing replaced) when the mark is wrong or it runs out.
bool Game_LoadHeader(IBuffer* buffer);
// Replaces the running rooms and instances with the rooms block; the header's room becomes current.
bool Game_LoadRooms(IBuffer* buffer);

// The file name the "load" room-change code loads.
void Game_SetRoomChangeLoadName(const char* name);
const char* Game_RoomChangeLoadName();

// game_save, game_load, game_save_buffer, game_load_buffer.
void InitSaveGameFunctions();
