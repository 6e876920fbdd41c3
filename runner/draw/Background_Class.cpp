// Background_Class: the background and tileset record, the BGND reader and the background table.
#include "draw/Background_Class.h"

#include <cstring>
#include <vector>

#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"

namespace {

// Turns the BGND chunk into g_Backgrounds, a table addressed by background index that the lookup
// functions below read. Background_InstallLoader registers Background_Load, which empties the
// table and has LoadFromData fill one CBackground per used slot. Page entries and frame tables
// from the chunk stay as pointers into the game data image, so the image must outlive the table.
// Background_InitTextures comes after loading and makes a texture, then a page entry, for
// backgrounds that hold their own bitmap. Clearing the table deletes the backgrounds, so pointers
// from Background_Data do not survive a reload.
constexpr const char kUndefinedName[] = "<undefined>";
constexpr uint32_t kRecordBytes = 20;        // name .. page entry
constexpr uint32_t kTilesetBytes = 44;       // block version .. frame length
constexpr int32_t kTilesetBlockVersion = 2;  // the tileset fields are read from this version on
constexpr uint32_t kTPageEntryBytes = 22;
constexpr int32_t kSecondGenerationWord = 2;
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Both pointers stay null for an index whose chunk offset is 0.
struct BackgroundSlot {
  CBackground* background = nullptr;
  char* name = nullptr;  // owned
};
std::vector<BackgroundSlot> g_Backgrounds;

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

// Fills b from a record whose first 20 bytes the caller has already checked; each later part is
// checked here before it is read. On false, b may be partly filled, but frames is still null, so
// Frame answers 0.
bool LoadFromData(const ChunkData& chunk, uint8_t* record, CBackground* b) {
  b->Clear();
  const uint32_t entryOffset = GameData_ReadU32(record + 16);
  if (entryOffset != 0) {
    uint8_t* entry = nullptr;
    if (!chunk.Record(entryOffset, kTPageEntryBytes, "background page entry", &entry)) return false;
    b->pageEntry = reinterpret_cast<TPageEntry*>(entry);
    b->width = b->pageEntry->oWidth;
    b->height = b->pageEntry->oHeight;
  }
  b->transparent = GameData_ReadU32(record + 4) != 0;
  b->smooth = GameData_ReadU32(record + 8) != 0;
  b->preload = GameData_ReadU32(record + 12) != 0;
  // Below this word the tileset fields keep the zeros set by Clear, and the load still succeeds.
  if (GameData_Header().word11 < kSecondGenerationWord) return true;
  const uint64_t at = uint64_t(record - chunk.image().base);
  // The caller's check ended at byte 20, so the four bytes of the block version need their own.
  if (!chunk.image().Holds(at, kRecordBytes + 4)) return chunk.Fail("background record at %llu has no block version\n", (unsigned long long)at);
  const auto version = int32_t(GameData_ReadU32(record + 20));
  if (version < kTilesetBlockVersion) return true;
  uint8_t* block = nullptr;
  if (!chunk.Record(uint32_t(at), kRecordBytes + kTilesetBytes, "tileset record", &block)) return false;
  auto word = [&](uint32_t off) { return int32_t(GameData_ReadU32(record + off)); };
  b->tileWidth = word(24);
  b->tileHeight = word(28);
  b->tileSeparatorX = word(32);
  b->tileSeparatorY = word(36);
  b->tileColumns = word(40);
  b->framesPerTile = word(44);
  b->tileCount = word(48);
  b->frameLength = int64_t(GameData_ReadU64(record + 56));
  // The frame table must lie in the file: its size is checked before the product is formed.
  if (b->tileCount < 0 || b->framesPerTile < 0)
    return chunk.Fail("tileset with %d tiles of %d frames\n", b->tileCount, b->framesPerTile);
  // Both factors are non-negative 32-bit values, so neither this product nor its multiple by 4 can
  // overflow 64 bits. For example, 10 tiles of 3 frames give 30 words, or 120 bytes.
  const uint64_t words = uint64_t(b->tileCount) * uint64_t(b->framesPerTile);
  if (!chunk.image().Holds(at + 64, words * 4))
    return chunk.Fail("tileset frame table of %d x %d entries does not fit the file\n", b->tileCount,
                      b->framesPerTile);
  if (!chunk.Charge(words * 4, "tileset frame table")) return false;
  // The table follows the 20 record bytes and 44 tileset bytes directly, hence offset 64; it is
  // not copied.
  b->frames = record + 64;
  return true;
}

void ClearTable() {
  for (BackgroundSlot& s : g_Backgrounds) {
    delete s.background;
    MemoryManager::Free(s.name);
  }
  g_Backgrounds.clear();
}

}  // namespace

CBackground::~CBackground() { Clear(); }

// Reads one word by its flat index, with 0 for a missing table or an index out of range. With 10
// tiles of 3 frames, 0 to 29 are valid, and 29 reads at byte 116.
uint32_t CBackground::Frame(int64_t entry) const {
  if (frames == nullptr || entry < 0 || entry >= int64_t(tileCount) * int64_t(framesPerTile)) return 0;
  return GameData_ReadU32(frames + entry * 4);
}

void CBackground::Clear() {
  delete ownBitmap;
  ownBitmap = nullptr;
  width = height = 0;
  transparent = smooth = preload = false;
  // An entry that points into the game data image was not allocated here and must not be freed, so
  // the flag is tested before it is reset.
  if (ownsPageEntry) MemoryManager::Free(pageEntry);
  pageEntry = nullptr;
  ownsPageEntry = false;
  FreeTexture();
  tileWidth = tileHeight = tileSeparatorX = tileSeparatorY = tileColumns = 0;
  framesPerTile = tileCount = 0;
  frameLength = 0;
  frames = nullptr;
}

void CBackground::FreeTexture() {
  if (ownTexture >= 0) GR_Texture_Free(ownTexture);
  ownTexture = -1;
}

// Replaces the texture with one made from the bitmap; without a bitmap ownTexture stays -1.
void CBackground::CreateTexture() {
  FreeTexture();
  if (ownBitmap == nullptr) return;
  ownTexture = GR_Texture_CreateFromBitmap(ownBitmap);
  if (preload && ownTexture >= 0) GR_Texture_Preload(ownTexture);
}

// Builds an entry covering the whole bitmap, but leaves one from the game data alone. It stores
// the current ownTexture, so CreateTexture must run first, and the entry must be rebuilt whenever
// the texture changes.
void CBackground::MakeTPE() {
  if (pageEntry != nullptr && !ownsPageEntry) return;
  if (ownsPageEntry) MemoryManager::Free(pageEntry);
  pageEntry = nullptr;
  ownsPageEntry = false;
  if (ownBitmap == nullptr) return;
  auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
  const auto w = int16_t(ownBitmap->GetWidth()), h = int16_t(ownBitmap->GetHeight());
  *e = TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(ownTexture)};
  pageEntry = e;
  ownsPageEntry = true;
}

// The result is either an entry's address or a texture index, -1 when there is neither.
int64_t CBackground::GetTPE() const {
  if (pageEntry != nullptr) return int64_t(reinterpret_cast<intptr_t>(pageEntry));
  return ownTexture;
}

// Takes the angle in degrees and passes radians on, so 90 becomes about 1.5708. A page entry takes
// precedence over the texture.
void CBackground::DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                              float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  const float a = angle * kDegToRad;
  if (pageEntry != nullptr) GR_TPE_DrawGeneral(pageEntry, left, top, w, h, x, y, xscale, yscale, a, c1, c2, c3, c4, alpha);
  else GR_Texture_DrawGeneral(ownTexture, left, top, w, h, x, y, xscale, yscale, a, c1, c2, c3, c4, alpha);
}

bool Background_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("BGND"), data, size, image);
  ClearTable();
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "background", &count)) return false;
  g_Backgrounds.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Offsets follow the 4-byte count, so background 2 has its offset at byte 12. A zero offset
    // leaves the slot empty and later indices unchanged.
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    uint8_t* record = nullptr;
    if (!chunk.Record(offset, kRecordBytes, "background record", &record)) return false;
    const char* name = nullptr;
    if (!chunk.Text(GameData_ReadU32(record), "background name", &name)) return false;
    BackgroundSlot& slot = g_Backgrounds[i];
    slot.name = CopyText(name != nullptr ? name : "");
    // Stored in the slot before it is filled, so ClearTable still frees it if the load fails.
    slot.background = new CBackground();
    if (!LoadFromData(chunk, record, slot.background)) return false;
  }
  return true;
}

void Background_InstallLoader() { GameData_SetChunkReader(GameData_Tag("BGND"), Background_Load); }

void Background_Clear() { ClearTable(); }

void Background_InitTextures() {
  for (BackgroundSlot& s : g_Backgrounds) {
    if (s.background == nullptr) continue;
    s.background->CreateTexture();
    s.background->MakeTPE();
  }
}

void Background_FreeAll() { ClearTable(); }

CBackground* Background_Data(int32_t index) {
  if (index < 0 || size_t(index) >= g_Backgrounds.size()) return nullptr;
  return g_Backgrounds[size_t(index)].background;
}

// Going through Background_Data gives out-of-range indices and empty slots the same placeholder.
const char* Background_GetName(int32_t index) {
  return Background_Data(index) != nullptr ? g_Backgrounds[size_t(index)].name : kUndefinedName;
}

// Case-sensitive linear search; the lowest index wins among duplicates. Empty slots are passed
// over because their name is null.
int32_t Background_Find(const char* name) {
  for (size_t i = 0; i < g_Backgrounds.size(); ++i)
    if (g_Backgrounds[i].background != nullptr && std::strcmp(g_Backgrounds[i].name, name) == 0) return int32_t(i);
  return -1;
}

// Counts empty slots too, so an index below it can still give null from Background_Data.
int32_t Background_Count() { return int32_t(g_Backgrounds.size()); }
