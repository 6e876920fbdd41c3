// Background_Class: CBackground, a background image and tileset record (tile size, separators,
// columns, count and the animation frames of every tile), and the background table filled from the
// BGND chunk.
//
// Invariants between calls: a record read from the game data points into it for its page entry and
// frame table, and the frame table holds tileCount x framesPerTile words inside the image.
#pragma once
#include <cstdint>

struct TPageEntry;
struct GameDataImage;
class CBitmap32;

class CBackground {
 public:
  CBackground() = default;
  virtual ~CBackground();
  CBackground(const CBackground&) = delete;
  CBackground& operator=(const CBackground&) = delete;

  void Clear();
  // After the device exists: a texture from the own bitmap (none without one), then an owned
  // page entry over it. Game-data backgrounds keep theirs.
  void CreateTexture();
  void MakeTPE();
  void FreeTexture();
  int32_t GetWidth() const { return width; }
  int32_t GetHeight() const { return height; }
  // The page entry's address, or the own texture id.
  int64_t GetTPE() const;
  // A part of the image at (x, y) with scales, an angle in degrees and corner colours (TL, TR,
  // BR, BL).
  void DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale, float angle,
                   uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

  int32_t width = 0, height = 0;
  bool transparent = false, smooth = false, preload = false;
  int32_t ownTexture = -1;
  CBitmap32* ownBitmap = nullptr;
  TPageEntry* pageEntry = nullptr;
  bool ownsPageEntry = false;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t tileSeparatorX = 0, tileSeparatorY = 0;
  int32_t tileColumns = 0;
  int32_t framesPerTile = 0;
  int32_t tileCount = 0;
  int64_t frameLength = 0;  // microseconds
  // tileCount x framesPerTile u32 tile indexes in the game data, read where they lie (they need
  // not be 4-byte aligned): the tile shown in frame k of tile t is Frame(t * framesPerTile + k).
  const uint8_t* frames = nullptr;
  uint32_t Frame(int64_t entry) const;
};

// The BGND chunk reader; refuses records, page entries and frame tables that do not fit.
bool Background_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
void Background_InstallLoader();
void Background_Clear();
void Background_InitTextures();
void Background_FreeAll();
CBackground* Background_Data(int32_t index);
inline bool Background_Exists(int32_t index) { return Background_Data(index) != nullptr; }
const char* Background_GetName(int32_t index);
int32_t Background_Find(const char* name);
int32_t Background_Count();  // slots, empty ones included
