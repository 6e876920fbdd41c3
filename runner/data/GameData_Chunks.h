// GameData_Chunks: the second pass: hands every chunk to the reader of the subsystem that owns it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/GameData_Code.h"
#include "data/GameData_Image.h"

// Every tag of the dispatch table starts with a reader. Tags whose owner has not installed
// its reader yet go to the keeping reader, which records the chunk for its owner; a tag
// outside the table is reported as "unknown Chunk %s:%d\n" and fails the load.
void GameData_SetChunkReader(uint32_t tag, GameDataChunkReader reader);
GameDataChunkReader GameData_GetChunkReader(uint32_t tag);
// Back to the built-in table.
void GameData_ResetChunkReaders();

// The keeping reader and what it kept during the last pass, in file order.
struct KeptChunk {
  uint32_t tag = 0;
  uint8_t* data = nullptr;
  uint32_t size = 0;
};
bool GameData_KeepChunk(uint8_t* data, uint32_t size, const GameDataImage& image);
const std::vector<KeptChunk>& GameData_KeptChunks();

// Seams for the other subsystems around the walk: before (their asset tables emptied) and after
// (fallback texture, font shader, the rooms' particle systems charged: the after seam runs inside
// the load pass's budget, see GameDataReadBudget, and reports its load errors as readers do). The name tables, the collector's load generation and the
// global object come right after the before seam, the compiled names' binding after the after seam.
struct GameDataProcessHooks {
  void (*beforeChunks)() = nullptr;
  void (*afterChunks)() = nullptr;
};
void GameData_SetProcessHooks(const GameDataProcessHooks& hooks);

// Second pass. True when every chunk had a reader and no chunk was damaged.
bool GameData_ProcessChunks(uint8_t* image, size_t size);
// LoadGameData: traces and runs the second pass over the first pass's image.
bool LoadGameData();

// Chunk state kept inline by the dispatcher.
const std::vector<uint32_t>& GameData_GlobalInitCodes();  // GLOB
const std::vector<uint32_t>& GameData_GameEndCodes();     // QVEN
uint8_t* GameData_TexturePages();                         // TPAG data: u32 count, count u32 offsets
const std::vector<const char*>& GameData_Features();       // FEAT
const CodeEntryList& GameData_CodeEntries();  // CODE
const uint8_t* GameData_CodeImage();          // the image CODE was read from (entries' offsets count from it)

// Clears the load state of both passes and every table filled from the image.
void GameData_FreeLoadState();
