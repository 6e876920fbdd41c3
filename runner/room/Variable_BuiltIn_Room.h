// Variable_BuiltIn_Room: the builtin global variables that read and write the current room: the room
// index and order, its instances, size, caption and persistence, and its legacy views and
// backgrounds. Every variable reads its "no room" value and writes nothing when there is no room.
#pragma once
#include <cstdint>

// Gives the global-variable registrar these rows (through its neighbour table) and the room-speed
// write of room_speed; called before the registrar runs.
void Room_InstallGlobalVariables();

// The registration order of the global variables puts these rows in three places; the global-variable
// registrar calls each in its place:
//   room, room_first, room_last
void BuiltinVar_AddRoomVariables();
//   instance_count, instance_id, room_width, room_height, room_caption (room_speed follows them)
void BuiltinVar_AddRoomStateVariables();
//   room_persistent, then the 38 view and background variables
void BuiltinVar_AddRoomViewVariables();

class CInstance;
struct RValue;
// The setters of the view variables, by view index (view 0 for an index outside 0..7); the view
// builtins of the same names call them. Without a room they do nothing.
bool SV_ViewVisible(CInstance*, int32_t index, RValue* value);
bool SV_ViewXport(CInstance*, int32_t index, RValue* value);
bool SV_ViewYport(CInstance*, int32_t index, RValue* value);
bool SV_ViewWport(CInstance*, int32_t index, RValue* value);
bool SV_ViewHport(CInstance*, int32_t index, RValue* value);
bool SV_ViewSurfaceId(CInstance*, int32_t index, RValue* value);
bool SV_ViewCamera(CInstance*, int32_t index, RValue* value);
