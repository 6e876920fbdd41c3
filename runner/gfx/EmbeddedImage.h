// Embedded images: the runner's own table of image blobs (white, the particle shapes, the debug
// font, one more particle image), and the named page regions of the game data's EMBI chunk,
// among them the "fallbacktexture" lent while texture pages load.
#pragma once
#include <cstdint>

struct GRTexture;
struct TPageEntry;
struct GameDataImage;

// The runner's table: i32 count n, then n pairs (i32 size, i32 offset from the table start);
// the blobs follow from offset 256.
constexpr int32_t kEmbeddedImageCount = 17;
constexpr int32_t kEmbeddedImageWhite = 0;
constexpr int32_t kEmbeddedImageFirstShape = 1;  // 14 particle shapes, pixel to snow
constexpr int32_t kEmbeddedImageDebugFont = 15;
constexpr int32_t kEmbeddedImageParticle = 16;

// The debug font's glyphs (image 15, 256 x 128): characters 32 to 136, each {x, y, advance width,
// height} in pixels, x and y the glyph's top-left corner; null for any other character.
constexpr int32_t kDebugFontFirstCharacter = 32, kDebugFontLastCharacter = 136;
const uint8_t* EmbeddedImage_DebugFontGlyph(uint32_t character);

// The table built into the runner (made once, kept for the process).
const uint8_t* EmbeddedImage_RunnerTable();
// Records the table's address and the sum of its image sizes (start-up).
void EmbeddedImage_InitTable(const uint8_t* table);
// A new texture object made from image `index` of the table; null past the table's end.
GRTexture* EmbeddedImage_CreateTexture(int32_t index);
// True for an address inside the table's images.
bool EmbeddedImage_Contains(const void* address);

struct EmbeddedImage {
  const char* name;  // inside the game data; null when the chunk gives none
  TPageEntry* tpe;   // inside the game data; null when the chunk gives none
};

// The EMBI chunk reader: version 1 records are kept (a chunk of another version is ignored);
// then the fallback image is chosen. Installed by Texture_InstallLoader.
bool EmbeddedImage_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// The first image whose name holds `name` (substring) or equals it; null when none.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring);
// Chooses the first image whose name holds "fallbacktexture", or none.
void EmbeddedImage_FindFallback();
// Texture id of the fallback image's region; -1 without one.
int32_t EmbeddedImage_FallbackTexture();
int32_t EmbeddedImage_Count();
void EmbeddedImage_Free();
