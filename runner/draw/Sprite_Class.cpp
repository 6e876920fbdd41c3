// Sprite_Class: the sprite record, the sprite table and the SPRT chunk reader.
#include "draw/Sprite_Class.h"

#include <cstring>
#include <vector>

#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"

namespace {

constexpr uint32_t kRecordBytes = 60;      // name .. frame-count word
constexpr uint32_t kTPageEntryBytes = 22;  // one texture-page region of a frame
constexpr int32_t kExtendedLayout = -1;    // frame-count word of the extended layout
constexpr const char kUndefinedName[] = "<undefined>";

struct SpriteSlot {
  CSprite* sprite = nullptr;
  char* name = nullptr;  // owned by the table
};
std::vector<SpriteSlot> g_SpriteItems;

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

// Reads u32 words of one record in order, refusing any word outside the chunk.
class RecordReader {
 public:
  RecordReader(const ChunkData& chunk, uint64_t pos) : chunk_(chunk), pos_(pos) {}
  bool Word(const char* what, uint32_t* out) {
    if (!chunk_.Has(pos_, 4, what)) return false;
    *out = chunk_.U32(pos_);
    pos_ += 4;
    return true;
  }
  bool Skip(uint64_t bytes, const char* what) {
    if (!chunk_.Has(pos_, bytes, what)) return false;
    pos_ += bytes;
    return true;
  }
  uint64_t pos() const { return pos_; }

 private:
  const ChunkData& chunk_;
  uint64_t pos_;
};

// The bitmap body: frame entries, then the packed masks.
bool ReadBitmapBody(const ChunkData& chunk, RecordReader& r, CSprite* sprite) {
  const uint64_t framesAt = r.pos();
  if (!r.Skip(uint64_t(sprite->frameCount) * 4, "sprite frame list")) return false;
  if (sprite->frameCount > 0) {
    sprite->frameTpes = static_cast<const uint8_t**>(
        MemoryManager::Alloc(sizeof(uint8_t*) * size_t(sprite->frameCount), __FILE__, __LINE__, true));
    for (int32_t f = 0; f < sprite->frameCount; ++f) {
      const uint32_t offset = chunk.U32(framesAt + uint64_t(f) * 4);
      if (offset == 0) continue;
      uint8_t* entry = nullptr;
      if (!chunk.Record(offset, kTPageEntryBytes, "sprite frame entry", &entry)) return false;
      sprite->frameTpes[f] = entry;
    }
  }
  uint32_t maskCount = 0;
  if (!r.Word("sprite mask count", &maskCount)) return false;
  if (maskCount == 0) return true;
  // Every mask must lie inside the chunk: a count or a size that does not fit would make the collision
  // tests read past the game data. One mask and then the count are bounded by the chunk before they
  // are multiplied, so the product cannot wrap.
  const uint64_t maskBytes = uint64_t(sprite->MaskBytes());
  const uint64_t at = r.pos();
  if (maskBytes > chunk.size() || maskCount > chunk.size() / maskBytes ||
      !chunk.Has(at, uint64_t(maskCount) * maskBytes, "sprite masks"))
    return chunk.Fail("sprite \"%s\": %u masks of %llu bytes do not fit the chunk\n", sprite->name,
                      maskCount, (unsigned long long)maskBytes);
  sprite->packedMasks = chunk.data() + at;
  sprite->packedMaskCount = int32_t(maskCount);
  sprite->perFrameMasks = int32_t(maskCount) == sprite->frameCount;
  r.Skip(uint64_t(maskCount) * maskBytes, "sprite masks");
  return true;
}

// One SPRT record. Vector and skeleton bodies, sequences and nine-slice records are read by their
// own modules; here they leave the sprite without frames of its own.
bool LoadFromData(const ChunkData& chunk, uint64_t pos, CSprite* sprite) {
  if (!chunk.Has(pos, kRecordBytes, "sprite record")) return false;
  auto word = [&](uint32_t at) { return chunk.S32(pos + at); };
  const char* name = sprite->name;
  sprite->Free();
  sprite->name = name;
  sprite->width = word(4);
  sprite->height = word(8);
  sprite->bboxLeft = float(word(12));
  sprite->bboxRight = float(word(16));
  sprite->bboxBottom = float(word(20));
  sprite->bboxTop = float(word(24));
  sprite->transparent = word(28) != 0;
  sprite->smooth = word(32) != 0;
  sprite->preload = word(36) != 0;
  sprite->bboxMode = word(40);
  sprite->collisionKind = word(44);
  sprite->xOrigin = word(48);
  sprite->yOrigin = word(52);
  sprite->frameCount = word(56);
  sprite->fromGameData = true;
  if (sprite->width <= 0 || sprite->height <= 0)
    return chunk.Fail("sprite \"%s\": size %d x %d is not positive\n", sprite->name, sprite->width, sprite->height);
  const bool secondGeneration = GameData_Header().secondGeneration;
  RecordReader r(chunk, pos + kRecordBytes);
  uint32_t v = 0;
  if (sprite->frameCount == kExtendedLayout) {
    uint32_t version = 0;
    uint32_t type = 0;
    if (!r.Word("sprite layout version", &version) || !r.Word("sprite type", &type)) return false;
    sprite->type = int32_t(type);
    if (secondGeneration) {
      if (!r.Word("sprite playback speed", &v)) return false;
      std::memcpy(&sprite->playbackSpeed, &v, 4);
      if (!r.Word("sprite playback speed type", &v)) return false;
      sprite->playbackSpeedType = int32_t(v);
      if (version >= 2 && !r.Word("sprite sequence offset", &v)) return false;
      if (version >= 3 && !r.Word("sprite nine-slice offset", &v)) return false;
    }
    sprite->frameCount = 0;
    if (sprite->type == kSpriteSkeleton) {
      sprite->frameCount = kSkeletonFrameCount;
      return true;
    }
    if (sprite->type != kSpriteBitmap) return true;
    if (secondGeneration) {
      if (!r.Word("sprite frame count", &v)) return false;
      sprite->frameCount = int32_t(v);
    }
  } else {
    sprite->type = kSpriteBitmap;
    if (secondGeneration && sprite->frameCount == 0) {
      if (!r.Word("sprite frame count", &v)) return false;
      sprite->frameCount = int32_t(v);
    }
  }
  if (sprite->frameCount < 0)
    return chunk.Fail("sprite \"%s\": frame count %d is negative\n", sprite->name, sprite->frameCount);
  return ReadBitmapBody(chunk, r, sprite);
}

void ClearTable() {
  for (SpriteSlot& slot : g_SpriteItems) {
    delete slot.sprite;
    MemoryManager::Free(slot.name);
  }
  g_SpriteItems.clear();
  g_SpriteItems.shrink_to_fit();
}

}  // namespace

CSprite::~CSprite() { Free(); }

void CSprite::Free() {
  MemoryManager::Free(frameTpes);
  frameTpes = nullptr;
  if (ownsMasks) {
    for (int32_t i = 0; i < maskCount; ++i) MemoryManager::Free(masks[i].data);
    MemoryManager::Free(masks);
  }
  masks = nullptr;
  maskCount = 0;
  ownsMasks = false;
  width = height = 1;
  xOrigin = yOrigin = 0;
  bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
  bboxMode = kBBoxAutomatic;
  collisionKind = kCollisionPrecise;
  transparent = true;
  smooth = false;
  preload = true;
  type = kSpriteBitmap;
  name = nullptr;
  index = 0;
  frameCount = 0;
  packedMasks = nullptr;
  packedMaskCount = 0;
}

const uint8_t* CSprite::GetFrameMask(int32_t frame) const {
  const int32_t n = maskCount > 0 ? maskCount : packedMaskCount;
  if (n <= 0) return nullptr;
  int32_t i = 0;
  if (perFrameMasks) {
    i = frame % n;
    if (i < 0) i += n;
  }
  return maskCount > 0 ? masks[i].data : packedMasks + int64_t(i) * MaskBytes();
}

void Sprite_Init() { ClearTable(); }

void Sprite_Shutdown() { ClearTable(); }

bool Sprite_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("SPRT"), data, size, image);
  ClearTable();
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "sprite", &count)) return false;
  g_SpriteItems.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    // Records are file offsets; they must lie inside this chunk.
    if (offset < chunk.FileOffset(0)) return chunk.Fail("sprite record offset %u lies before the chunk\n", offset);
    const uint64_t pos = uint64_t(offset) - chunk.FileOffset(0);
    if (!chunk.Has(pos, kRecordBytes, "sprite record")) return false;
    const char* name = nullptr;
    if (!chunk.Text(chunk.U32(pos), "sprite name", &name)) return false;
    SpriteSlot& slot = g_SpriteItems[i];
    slot.name = CopyText(name != nullptr ? name : "");
    slot.sprite = new CSprite();
    slot.sprite->name = slot.name;
    const bool ok = LoadFromData(chunk, pos, slot.sprite);
    slot.sprite->name = slot.name;
    slot.sprite->index = int32_t(i);
    if (!ok) return false;
  }
  return true;
}

void Sprite_InstallLoader() { GameData_SetChunkReader(GameData_Tag("SPRT"), Sprite_Load); }

CSprite* Sprite_Data(int32_t index) {
  if (index < 0 || size_t(index) >= g_SpriteItems.size()) return nullptr;
  return g_SpriteItems[size_t(index)].sprite;
}

const char* Sprite_GetName(int32_t index) {
  const CSprite* sprite = Sprite_Data(index);
  return sprite != nullptr ? g_SpriteItems[size_t(index)].name : kUndefinedName;
}

int32_t Sprite_Count() { return int32_t(g_SpriteItems.size()); }
