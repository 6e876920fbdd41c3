// Gamepad_Devices: finds the controllers attached to the machine through the platform gamepad
// layer, gives each a pad slot, reads them once per frame and turns the scripts' gamepad
// constants into button and axis indices.
//
// Slots 0..3 hold the Xbox-type controllers (the standard 16-button, 4-axis layout; read only
// while the game window is active and the game's header asks for gamepads). Slots 4..11 hold
// the other joysticks, on eight pad records handed out from a stack of free ones: a joystick
// with a mapping in the database is presented in the standard layout, one without is read raw.
// With "-nodirectinput" only slots 0..3 exist. Main thread only.
#pragma once
#include <cstdint>

// Gamepad constants of the scripts.
constexpr int32_t kGamepadFirstButtonConstant = 32769;  // face button 1
constexpr int32_t kGamepadLastButtonConstant = 32784;   // d-pad right
constexpr int32_t kGamepadFirstAxisConstant = 32785;    // left stick x
constexpr int32_t kGamepadLastAxisConstant = 32788;     // right stick y

// The standard layout of slots 0..3.
constexpr int32_t kXPadButtons = 16, kXPadAxes = 4, kXPadSlots = 4;
// Raw joystick records: how many and their first size.
constexpr int32_t kRawPadRecords = 8, kRawPadButtons = 128, kRawPadAxes = 40;

// What the gamepads need of neighbours above the input code.
struct GamepadNeighbours {
  // The game window is the active window (the window module fills it; the stand-in says yes).
  bool (*windowActive)();
};
extern GamepadNeighbours g_GamepadNeighbours;
const GamepadNeighbours& Gamepad_Neighbours_Defaults();

// "-nodirectinput": no raw joysticks, slots 0..3 only.
extern bool g_GamepadNoDirectInput;

// Starts the platform's controller support (builtin registration); the Xbox-type slots work
// only when it started.
void Gamepad_LoadXInput();
bool Gamepad_HasXInput();
// The first call without controller support prints that it is missing; later calls nothing.
void Gamepad_WarnNoXInput();
// Stops the platform's controller support (the end of the process, and tests).
void Gamepad_UnloadXInput();

// Window creation: the eight raw pad records first, then Gamepad_Init, which lists the raw
// joysticks, builds the pad table and scans the Xbox-type slots; the number of joysticks set
// up, or -1 with "-nodirectinput".
void Gamepad_CreateDirectInputPads();
int32_t Gamepad_Init();
void Gamepad_SetupSlots(int32_t rawSlots);
// Once per frame from the input update: raw joysticks, then the Xbox-type slots.
void Gamepad_Poll();
// A device came or went: the Xbox-type slots, then (without "-nodirectinput") the raw list.
void Gamepad_RescanXInput();
void Gamepad_OnDeviceChange();
// Deletes every pad record, empties the pad table and closes the raw joysticks.
void Gamepad_Shutdown();

// A gamepad constant to the slot's index; values below 32768 come back unchanged.
int32_t Gamepad_MapButton(int32_t slot, int32_t value);
int32_t Gamepad_MapAxis(int32_t slot, int32_t value);

// The pad-table GUID of a raw joystick: 03000000 vvvv 0000 pppp 000000000000 from its vendor and
// product ids (little-endian), or the platform's own GUID text when both ids are 0.
void Gamepad_DeriveGUID(uint16_t vendor, uint16_t product, const char* platformGuid, uint8_t out[16]);
