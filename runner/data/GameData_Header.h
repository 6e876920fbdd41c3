// GameData_Header: the header chunk (GEN8, and GEN7/GENL in the first pass) and the header state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/GameData_Image.h"

// The header is an array of u32 words; word i lies at offset 4 x i.
struct GameHeader {
  bool loaded = false;          // a header chunk was read into this record (GameData_Header)
  uint8_t quiet = 0;            // byte 0 of word 0: non-zero hushes diagnostic console messages
  uint8_t bytecodeVersion = 0;  // V, byte 1 of word 0: selects the layouts of many chunks
  const char* versionName = nullptr;  // word 1: shown by the debug overlay after the game version
  const char* configName = "Default";  // word 2
  uint32_t lastInstanceId = 0;  // word 3: run-time instance ids follow it
  uint32_t lastTileId = 0;      // word 4
  uint32_t gameId = 0;          // word 5
  const char* gameName = nullptr;  // word 10: names the save-area folder
  int32_t word11 = 0;             // second-generation mode word (V < 8: also the room order count)
  bool secondGeneration = false;  // signed word 11 >= 2
  // Defaults stay when V < 8 (no window words).
  uint32_t windowWidth = 800;
  uint32_t windowHeight = 480;
  uint32_t windowFlags = 0x2;
  const char* displayName = nullptr;     // word 25, V >= 10
  uint64_t unusedValue = 0;              // words 26-27, V >= 11
  uint64_t featureFlags = ~uint64_t(0);  // words 28-29, V >= 12; older files count as all bits set
  uint32_t word30 = 0;                   // V >= 13, not used
  uint32_t word31 = 0;                   // V >= 14, not used
  bool newBytecodeFormat = false;        // V >= 15: layouts of VARI, FUNC and CODE
  bool extensionSwitch = false;          // window flag 0x10000, handed to native extensions
  std::vector<uint32_t> roomOrder;       // first entry: the first room of the game
};

// The game speed of a game that runs at the game-speed setting (second-generation mode), in frames a
// second: the header holds no word for it, so every such game starts at this speed, and a room's
// physics world made from the game data steps at it.
constexpr double kGameDataGameSpeed = 60;

// Window flag bits that the runner reads.
constexpr uint32_t kWindowFlagFullScreen = 0x1;
constexpr uint32_t kWindowFlagKeepAspect = 0x10;
constexpr uint32_t kWindowFlagShowCursor = 0x20;
constexpr uint32_t kWindowFlagSizeable = 0x40;
constexpr uint32_t kWindowFlagRoamingSaves = 0x2000;
constexpr uint32_t kWindowFlagBorderless = 0x4000;
constexpr uint32_t kWindowFlagExtensionSwitch = 0x10000;
// Feature-usage bit: the game uses gamepads (polled each frame only then).
constexpr uint64_t kFeatureGamepads = uint64_t(1) << 2;

// The word that holds the room order count for a bytecode version; the indexes follow it.
uint32_t GameData_RoomOrderWord(uint8_t version);

// Reads the whole header record. False (with a load error) when a word, string or the
// room order lies outside the chunk or the image.
bool GameData_ReadHeader(const ChunkData& chunk, GameHeader* header);

// "-inawindow": clears the full-screen window flag and forces the full-screen option off.
void GameData_SetInAWindow(bool inAWindow);
bool GameData_InAWindow();

// The header state kept for the run; reset by GameData_FreeLoadState.
const GameHeader& GameData_Header();
void GameData_ResetHeader();
// The live wallpaper's window covers a monitor area: its size replaces the header's window size.
void GameData_SetWindowSize(uint32_t width, uint32_t height);
// The header of no game, second-generation (as the packer writes by default): what the runner's
// builtin list is registered for, since the registrars give such games more builtins.
void GameData_ResetHeaderSecondGeneration();

// First-pass reading at the header chunk: names, version-dependent fields, window.
bool GameData_HeaderFirstPass(const ChunkData& chunk);
// Second-pass reader of GEN8: version, id counters, game id, window, room order.
bool GEN8_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
