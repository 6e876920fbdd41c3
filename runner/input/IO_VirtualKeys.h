// IO_VirtualKeys: on-screen rectangles in GUI coordinates that turn touches into key or mouse
// button input. A touch inside a key reads as pressed, then down, then released, as if the
// keyboard (or device 0's button, for key code 0) had produced it. Keys live for one room, can be
// shown as white rectangles over the frame, and are part of a saved game.
//
// The table has 128 slots (a key's handle is its slot + 1); a slot with flags 0 is free.
#pragma once
#include <cstdint>

class IBuffer;

constexpr int32_t kVirtualKeySlots = 128;
// Saved-game block mark.
constexpr int32_t kVirtualKeyBlockMark = 852;
constexpr uint16_t kVirtualKeyInUse = 1, kVirtualKeyShown = 2;

struct VirtualKeyRecord {
  uint16_t flags;
  int16_t slot;
  int32_t x, y, right, bottom;  // right and bottom exclusive
  int32_t width, height;
  int32_t reserved1, reserved2;
  int32_t keyCode;  // 0..255; 0: the key stands for device 0's button
  int32_t button;   // 1..5 when the key code is 0
};
static_assert(sizeof(VirtualKeyRecord) == 44);

void IO_AllocVirtualKeys();
void IO_FreeVirtualKeys();
// The table's slot count (0 before IO_AllocVirtualKeys) and a record (null outside the table).
int32_t IO_VirtualKeyCount();
VirtualKeyRecord* IO_GetVirtualKey(int32_t slot);
// The first free slot, or -1.
int32_t IO_FindFreeVirtualKey();
// A new key in the first free slot (in use, not shown); its handle, or -1 when none is free.
int32_t IO_AddVirtualKey(int32_t x, int32_t y, int32_t width, int32_t height, int32_t keyCode);
void IO_DeleteVirtualKey(int32_t slot);
// Frees every slot (room end).
void IO_ResetVirtualKeys();
// Per frame, from IO_Update after the merge: the touch table's frame copy against the keys.
void IO_UpdateVirtualKeys();
// Per frame after the step: the shown keys as white rectangles in window pixels.
void IO_DrawVirtualKeys();
// The saved-game block: s32 852, s32 count, per slot s16 flags, s16 slot and ten s32 values.
void IO_SaveVirtualKeys(IBuffer* buffer);
// Reads the block at the buffer's position; false (the table as it was) when the mark is not 852,
// the count lies outside 0..128 or the block runs past the used bytes. check only walks it.
bool IO_LoadVirtualKeys(IBuffer* buffer, bool check = false);

// virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide and their second names.
void InitVirtualKeyFunctions();
