// Gamepad_Mapping: the controller-mapping database. A mapping says, for one controller type and
// platform, which raw button, axis or hat stands for each control of a standard pad; a pad
// with a mapping is presented in the standard layout and takes its description from it.
//
// Mapping text: "GUID,name,key:value,key:value,..."; a value is an optional sign ("+" or "-"),
// a letter ("a" axis, "b" button, "h" hat) and a number, an axis maybe followed by "~", a hat
// written "h<hat>.<mask>". The pair "platform:<name>" names the platform. A file holds one
// mapping a line; lines end at any run of CR and LF; "#" starts a comment line.
//
// The database is a list, newest first, so the newest mapping for a GUID wins a lookup.
// Mappings are never removed from it while the runner runs. Main thread only.
#pragma once
#include <cstdint>
#include <string>

// Platforms of a mapping; this runner's is Linux.
constexpr int32_t kGamepadPlatformWindows = 0;
constexpr int32_t kGamepadPlatformMac = 1;
constexpr int32_t kGamepadPlatformAndroid = 4;
constexpr int32_t kGamepadPlatformLinux = 6;
constexpr int32_t kGamepadPlatformCurrent = kGamepadPlatformLinux;

// Entry types and flags.
constexpr int32_t kMappingUnbound = 0, kMappingAxis = 1, kMappingButton = 2, kMappingHat = 3;
constexpr int32_t kMappingPositiveHalf = 1, kMappingNegativeHalf = 2, kMappingInverted = 4;

// Key numbers (the table's order): 0..15 the buttons of the standard layout, then the stick
// axes each followed by its "+" and "-" halves, then "back".
enum GamepadMappingKey : int32_t {
  kKeyA, kKeyB, kKeyX, kKeyY, kKeyLeftShoulder, kKeyRightShoulder, kKeyLeftTrigger, kKeyRightTrigger,
  kKeyGuide, kKeyStart, kKeyLeftStick, kKeyRightStick, kKeyDpadUp, kKeyDpadDown, kKeyDpadLeft, kKeyDpadRight,
  kKeyLeftX, kKeyPlusLeftX, kKeyMinusLeftX, kKeyLeftY, kKeyPlusLeftY, kKeyMinusLeftY,
  kKeyRightX, kKeyPlusRightX, kKeyMinusRightX, kKeyRightY, kKeyPlusRightY, kKeyMinusRightY,
  kKeyBack, kGamepadMappingKeyCount
};
const char* GamepadMapping_KeyText(int32_t key);

struct GamepadMappingEntry {
  int32_t type = kMappingUnbound;
  int32_t index = -1;
  int32_t hatMask = -1;
  int32_t flags = 0;
};

struct GamepadMapping {
  GamepadMapping(const char* guid, const char* name);
  // The mapping text: GUID, name, platform, then every bound entry in key order (signs and
  // the inversion mark are not written).
  std::string ToString() const;

  GamepadMapping* next = nullptr;
  std::string guid;
  std::string name;
  int32_t platform = kGamepadPlatformCurrent;
  bool ownedByDatabase = false;
  GamepadMappingEntry entries[kGamepadMappingKeyCount];
};

// One mapping text to a new mapping the database does not own; null when the text has fewer
// than two commas. A value with an unknown letter is reported and leaves its key unbound.
GamepadMapping* GamepadMapping_Parse(const char* text);
// Parses a mapping file text and adds every mapping; the number added. Lines that do not parse
// are reported on the debug console.
int32_t GamepadMapping_AddLines(const char* data, int32_t size);
// The file from the save area when it is there, else from the game's folder; the number added.
int32_t GamepadMapping_LoadFile(const char* name);
// Puts a mapping at the head of the database, which owns it from then on.
void GamepadMapping_Add(GamepadMapping* mapping);
// The newest mapping of the current platform for the 16 GUID bytes, or null.
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]);
// The list, newest first.
GamepadMapping* GamepadMapping_Database();
// Frees the whole database (the end of the process, and tests).
void GamepadMapping_FreeDatabase();
// Frees a mapping unless the database owns it.
void GamepadMapping_Release(GamepadMapping* mapping);

// Zero the marks, then mark every raw axis (button) index below length that an entry names.
void GamepadMapping_MarkAxes(const GamepadMapping* mapping, uint8_t* marks, int32_t length);
void GamepadMapping_MarkButtons(const GamepadMapping* mapping, uint8_t* marks, int32_t length);

// The value of one standard control (key number) from the raw values.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t key, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);

// The built-in mapping text (made from the platform's own controller list when the runner is
// built) and the start-up loading: built-in text, "gamecontrollerdb.txt", then the environment
// variable "SDL_GAMECONTROLLERCONFIG".
extern const char kGamepadMappingBuiltin[];
extern const int32_t kGamepadMappingBuiltinSize;
void GamepadMapping_LoadAtStart();
