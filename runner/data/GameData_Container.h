// GameData_Container: the "FORM" container, the chunk walk, the string table and the first pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "data/GameData_Image.h"

// Container: "FORM", u32 size = file size - 8, then chunks {tag, u32 data size, data}
// back to back. Offsets inside chunks count from the start of the image.
constexpr uint32_t kGameDataFormHeaderBytes = 8;
constexpr uint32_t kGameDataChunkHeaderBytes = 8;

// The first four bytes are "FORM" (or the same four bytes in reverse order).
bool GameData_IsForm(const uint8_t* image, size_t size);

// The size check of both passes: size == u32 at offset 4 + 8. Reports the size message when not.
bool GameData_CheckFormSize(const uint8_t* image, size_t size);

struct GameDataChunk {
  uint32_t tag = 0;
  uint64_t headerOffset = 0;  // file offset of the chunk's tag
  uint8_t* data = nullptr;
  uint32_t size = 0;
};
// Calls visit for every chunk with data (chunks of size 0 are passed over). A chunk header or
// data that runs past the end of the image is reported and ends the walk with false; visit
// returning false ends it with false too. The image's size must already have been checked.
bool GameData_WalkChunks(const GameDataImage& image, const std::function<bool(const GameDataChunk&)>& visit);

// Load state of the first pass (one per runner; cleared by GameData_FreeLoadState).
struct GameDataState {
  GameDataImage image;
  uint32_t stringCount = 0;
  uint8_t* stringTable = nullptr;  // stringCount u32 offsets, each of a {u32 length, text, NUL} entry
  uint8_t* header = nullptr;       // data of the header chunk (GEN7, GEN8 or GENL)
  uint32_t headerSize = 0;
  bool codeChunkPresent = false;
  uint32_t codeCount = 0;  // set by the loader from the compiled scripts' info
  uint8_t* variableReferences = nullptr;  // VARI data
  uint32_t variableReferenceCount = 0;    // VARI size / 4
};
GameDataState& GameData_State();

// STRG: u32 count, count u32 file offsets of {u32 length, text, NUL}. Each entry lies in the
// file with its NUL exactly at its stated length and none before it, and no two entries overlap.
bool GameData_ReadStrings(const ChunkData& chunk, uint32_t* count, uint8_t** offsets);
// The text of string index i of the loaded STRG (null outside the table).
const char* GameData_GetString(uint32_t index, uint32_t* length = nullptr);

// Seams of the first pass, filled by the subsystems that own those steps.
struct GameDataFirstPassHooks {
  void (*registerBuiltins)() = nullptr;      // InitQVLFunctions, at the header chunk
  GameDataChunkReader extensions = nullptr;  // Extension_Load followed by Extension_InitAll
};
void GameData_SetFirstPassHooks(const GameDataFirstPassHooks& hooks);

// First pass over the image before the window exists: strings, header (then the builtin
// registrars and the save-area name), CODE presence, VARI binding (VARI_Load) and extensions.
// False when the size check fails, the file is damaged or it has no header chunk (the problem
// has been reported); the load must then stop.
bool GameData_FirstPass(uint8_t* image, size_t size);

// A pointer lies inside the game data image.
bool GameData_Contains(const void* p);

// Forgets the image and the first pass's state (the image memory is the loader's).
void GameData_ResetState();
