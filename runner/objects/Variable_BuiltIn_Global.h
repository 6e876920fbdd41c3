// Variable_BuiltIn_Global: the builtin variables that read and write runner-wide state (script
// arguments, constants, score, lives and health, the game's identity and folders, the time of day,
// the running event, the last error), with the game globals they own.
#pragma once
#include <cstdint>

struct RefString;
class TdObjectBase;

// ---- the runner's game globals (main thread) ----
struct RunnerGlobals {
  int32_t score = 0;
  int32_t lives = -1;
  double health = 100;
  bool showScore = true;
  bool showScoreWritten = false;  // show_score was assigned (saved with a game)
  bool showLives = false;
  bool showHealth = false;
  RefString* captionScore = nullptr;  // null: no text yet
  RefString* captionLives = nullptr;
  RefString* captionHealth = nullptr;
  int32_t cursorSprite = -1;
  int32_t cursorImage = 0;  // the cursor sprite's image index, one up every frame
  int32_t transitionKind = 0;
  int32_t fontTexturePageSize = 1024;
};
extern RunnerGlobals g_RunnerGlobals;

// Start-up values of the game globals (also before another game runs in the same process).
void Runner_InitGlobals();
// The part that every game preparation resets: score, lives, cursor_sprite and transition_kind.
void Variable_ResetGameGlobals();

// ---- what the global variables need of subsystems that have not joined the runner yet ----
// Each entry behaves as if the neighbour had nothing until it fills its entry.
struct GlobalVariableNeighbours {
  // Rooms: writes the current room's speed (room_speed outside second-generation mode); nothing
  // without a current room.
  void (*setRoomSpeed)(int32_t speed);
  // Rooms: adds the rooms' rows at their three places of the order (part 0: room, room_first,
  // room_last; 1: instance_count .. room_caption; 2: room_persistent and the view and background
  // variables); the rooms module sets it before the registrar runs.
  void (*addRoomRows)(int32_t part);
  // Audio: the main audio bus object, null when there is none (audio_bus_main reads undefined).
  TdObjectBase* (*mainAudioBus)();
  // Display: the multisample levels the display set-up found usable, bit n for n samples
  // (display_aa); the start-up fills it, the graphics module sitting above the objects.
  uint32_t (*displayAaLevels)();
  // Input: adds mouse_x .. keyboard_string at their place of the order; the start-up sets it, the
  // input module sitting above the objects.
  void (*addInputRows)();
  // Frame loop: adds fps and fps_real at their place; set by the start-up like the input rows.
  void (*addFrameRows)();
  // Physics: adds phy_rotation .. phy_col_normal_y at their place among the instance variables; the
  // start-up sets it, the physics module sitting above the objects.
  void (*addPhysicsRows)();
  // Graphics: the application surface's id, 0xFEEEDEAD (as a signed number) while there is none;
  // the start-up fills it, the surfaces sitting above the objects.
  int32_t (*applicationSurface)();
};
extern GlobalVariableNeighbours g_GlobalVariableNeighbours;
const GlobalVariableNeighbours& GlobalVariableNeighbours_Defaults();

// Records the instance-variable boundary, then adds the global variables in their fixed order.
void BuiltinVar_RegisterGlobalVariables();
