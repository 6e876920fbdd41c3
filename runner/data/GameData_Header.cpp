// GameData_Header: reads the header chunk's version-dependent word layout into the header state.
#include "data/GameData_Header.h"

namespace {

GameHeader g_header;
bool g_inAWindow = false;

uint32_t Word(const ChunkData& chunk, uint32_t i) { return chunk.U32(uint64_t(i) * 4); }

}  // namespace

uint32_t GameData_RoomOrderWord(uint8_t version) {
  if (version < 8) return 11;
  if (version <= 9) return 25;
  if (version == 10) return 26;
  if (version == 11) return 28;
  if (version == 12) return 30;
  if (version == 13) return 31;
  return 32;
}

bool GameData_ReadHeader(const ChunkData& chunk, GameHeader* h) {
  *h = GameHeader{};
  if (!chunk.Has(0, 12 * 4, "header words")) return false;
  uint32_t word0 = Word(chunk, 0);
  h->quiet = uint8_t(word0);
  h->bytecodeVersion = uint8_t(word0 >> 8);
  const uint8_t v = h->bytecodeVersion;
  const uint32_t orderWord = GameData_RoomOrderWord(v);
  if (!chunk.Has(0, uint64_t(orderWord + 1) * 4, "version-dependent header words")) return false;

  if (!chunk.Text(Word(chunk, 1), "version name", &h->versionName)) return false;
  const char* config = nullptr;
  if (!chunk.Text(Word(chunk, 2), "configuration name", &config)) return false;
  h->configName = config ? config : "Default";
  h->lastInstanceId = Word(chunk, 3);
  h->lastTileId = Word(chunk, 4);
  h->gameId = Word(chunk, 5);
  if (!chunk.Text(Word(chunk, 10), "game name", &h->gameName)) return false;
  h->word11 = int32_t(Word(chunk, 11));
  h->secondGeneration = h->word11 >= 2;
  if (v >= 8) {
    h->windowWidth = Word(chunk, 15);
    h->windowHeight = Word(chunk, 16);
    h->windowFlags = Word(chunk, 17);
  }
  if (v >= 10 && !chunk.Text(Word(chunk, 25), "display name", &h->displayName)) return false;
  if (v >= 11) h->unusedValue = uint64_t(Word(chunk, 26)) | uint64_t(Word(chunk, 27)) << 32;
  if (v >= 12) h->featureFlags = uint64_t(Word(chunk, 28)) | uint64_t(Word(chunk, 29)) << 32;
  if (v >= 13) h->word30 = Word(chunk, 30);
  if (v >= 14) h->word31 = Word(chunk, 31);
  h->newBytecodeFormat = v >= 15;
  h->extensionSwitch = (h->windowFlags & kWindowFlagExtensionSwitch) != 0;

  uint32_t count = 0;
  if (!chunk.Count(uint64_t(orderWord) * 4, 4, "room order", &count)) return false;
  h->roomOrder.resize(count);
  for (uint32_t i = 0; i < count; ++i) h->roomOrder[i] = Word(chunk, orderWord + 1 + i);
  return true;
}

void GameData_SetInAWindow(bool inAWindow) { g_inAWindow = inAWindow; }
bool GameData_InAWindow() { return g_inAWindow; }

const GameHeader& GameData_Header() { return g_header; }
void GameData_ResetHeader() { g_header = GameHeader{}; }
void GameData_SetWindowSize(uint32_t width, uint32_t height) {
  g_header.windowWidth = width;
  g_header.windowHeight = height;
}
void GameData_ResetHeaderSecondGeneration() {
  g_header = GameHeader{};
  g_header.secondGeneration = true;
}

bool GameData_HeaderFirstPass(const ChunkData& chunk) {
  GameHeader h;
  if (!GameData_ReadHeader(chunk, &h)) return false;
  if (g_inAWindow) h.windowFlags &= ~kWindowFlagFullScreen;
  h.loaded = true;
  g_header = std::move(h);
  return true;
}

bool GEN8_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  GameHeader h;
  if (!GameData_ReadHeader(ChunkData(GameData_Tag("GEN8"), data, size, image), &h)) return false;
  // The second pass takes the version, counters, game id, window and room order; the
  // first pass's names and switches come from the same words, so the record is taken whole.
  if (g_inAWindow) h.windowFlags &= ~kWindowFlagFullScreen;
  h.loaded = true;
  g_header = std::move(h);
  return true;
}
