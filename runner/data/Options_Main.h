// Options_Main: the game options of the OPTN chunk, their reset and the chunk reader (both forms).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/GameData_Image.h"

class IniFile;

// Option bits of the new form's option word. The old form's fields map onto the same bits,
// so one record serves both forms.
namespace OptionBit {
constexpr uint32_t FullScreen = 0;
constexpr uint32_t AudioGroups = 2;
constexpr uint32_t ShowCursor = 4;
constexpr uint32_t AltEnterSwitch = 9;
constexpr uint32_t PauseInBackground = 15;
constexpr uint32_t ErrorsAbort = 21;
constexpr uint32_t VersionFiveOption = 23;  // stored; taken only from bytecode version 5 on
constexpr uint32_t CollisionCompatibility = 27;
constexpr uint32_t UnrestrictedFileAccess = 28;
constexpr uint32_t ArrayCopyOnWrite = 29;
}  // namespace OptionBit

// Bits of the option word that no operation of the runner reads; kept for a future consumer.
constexpr uint32_t kStoredOptionBits = (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (0x1Fu << 10) |
                                       (1u << 16) | (1u << 17) | (1u << 18) | (1u << 20) | (1u << 22) |
                                       (1u << 23) | (1u << 24) | (1u << 25);

// Start values are the member initialisers; Options_Reset restores only the options it owns.
struct GameOptions {
  // Read by the runner.
  bool fullScreen = false;  // stored; forced off with "-inawindow"
  bool audioGroupsEnabled = false;
  bool showCursor = true;
  bool altEnterSwitch = true;
  bool pauseInBackground = false;
  bool errorsAbort = false;
  bool collisionCompatibility = false;
  bool unrestrictedFileAccess = false;
  bool arrayCopyOnWrite = true;
  bool windowColourSet = false;  // no window colour is applied until a chunk is read
  uint32_t windowColour = 0;     // 0xAABBGGRR with alpha 0xFF
  uint32_t drawColour = 0xFF000000u;
  uint32_t defaultDrawColour = 0xFFFFFFFFu;
  int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
  // Constants other than the four version constants and the two applied at once.
  std::vector<std::string> constantNames;
  std::vector<std::string> constantValues;

  // Stored, not read by the runner.
  uint32_t storedBits = 0;          // the kStoredOptionBits of the option word
  uint32_t storedNumber = 100;      // new form offset 16, old form offset 20
  uint32_t storedNumber2 = 255;     // new form offset 36, old form offset 56
  uint32_t storedNumber3 = 0;       // new form offset 40, old form offset 84
  uint32_t storedFileOffset = 0;    // new form offset 52, old form offset 104
  bool storedFlag = false;          // new form offset 56, old form offset 124
};

// Old-form u32 fields that carry option bits: {byte offset, bit of the option word}.
struct OldOptionField {
  uint32_t offset;
  uint32_t bit;
};
constexpr OldOptionField kOldOptionFields[] = {
    {0, 0},   {4, 1},   {8, 2},   {12, 3},  {16, 4},  {24, 5},   {28, 6},   {52, 8},   {60, 9},   {64, 10},  {68, 11},
    {72, 12}, {76, 13}, {80, 14}, {88, 15}, {92, 16}, {108, 17}, {112, 18}, {116, 20}, {128, 21}, {132, 22}, {136, 23},
};

GameOptions& Options_Get();
// Defaults before the chunk is read (the start values of the options the chunk owns).
void Options_Reset();
// OPTN reader: false for a new-form chunk whose form version is not 2 (nothing changes).
// Every error aborting, unrestricted file access and array copy-on-write also go to the
// switches of the error reporter, the file layer and script arrays.
bool Options_LoadChunk(uint8_t* data, uint32_t size, const GameDataImage& image);

// ---- "options.ini" ----------------------------------------------------------------------------
// Read beside the game file before the game data is walked. A command-line option wins over the
// matching key; the OPTN chunk's "@@SleepMargin" constant, applied later, wins over both.

// Command-line options that make a key of "options.ini" be ignored (set by ParseCommandLine).
struct OptionsCommandLine {
  bool sleepMargin = false;  // "-sleepmargin"
  bool multiVB = false;      // "-multivb"
  bool noVB = false;         // "-novb"
  bool manualVSync = false;  // "-manualvsync"
};
OptionsCommandLine& Options_CommandLine();

// Vertex-buffer methods of the Windows key VertexBufferMethod.
enum class VertexBufferMethod : int32_t { Shared = 0, Several = 1, None = 2 };

// What the keys set; read by the graphics device, os_lock_orientation and the debug switches.
struct IniOptions {
  VertexBufferMethod vertexBufferMethod = VertexBufferMethod::Shared;  // "-multivb": Several, "-novb": None
  bool manualVSync = false;                                            // AlternateSyncMethod non-zero
  int32_t orientLandscape = 1;
  int32_t orientLandscapeFlipped = 1;
  int32_t orientPortrait = 1;
  int32_t orientPortraitFlipped = 1;
  bool debug = false;  // Debug non-zero: as "-debug"
  bool trace = false;  // Trace non-zero: as "-trace"
};
IniOptions& Options_Ini();

// The Windows section's keys (VertexBufferMethod, AlternateSyncMethod, SleepMargin), each
// unless its command-line option was given.
void OptionsIni_ReadWindows(IniFile& ini);
// OptionsIni_ReadWindows, then the DEFAULT section's orientations, Debug and Trace.
void OptionsIni_Read(IniFile& ini);
