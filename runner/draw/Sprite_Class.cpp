// Sprite_Class: the sprite record, the sprite table and the SPRT chunk reader.
#include "draw/Sprite_Class.h"
#include "draw/Sprite_NineSlice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "core/Hash_Names.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"

namespace {

// The fixed part is fifteen 4-byte words, so the last one, the frame count, sits at offset 56 and
// anything variable starts at offset 60.
constexpr uint32_t kRecordBytes = 60;      // name .. frame-count word
constexpr uint32_t kTPageEntryBytes = 22;  // one texture-page region of a frame
// When the frame-count word holds this value it is a marker and not a count; the layout version
// and sprite type follow the fixed record.
constexpr int32_t kExtendedLayout = -1;    // frame-count word of the extended layout
constexpr const char kUndefinedName[] = "<undefined>";
// Block versions 0 and 1 carry one page image, 2 and 3 carry a table of page sizes, and from 4 on
// ReadSkeletonBody reports the sprite and reads no further.
constexpr uint32_t kLastSkeletonVersion = 3;   // later skeleton blocks build no skeleton
constexpr uint32_t kSkeletonPageImageVersion = 1;  // up to here one page image follows the texts
constexpr uint32_t kSkeletonPageBytes = 12;    // width, height and a kept word per atlas page

// Without a skeleton runtime no skeleton is valid; its error text says so.
char g_skeletonError[512] = "skeleton sprites need the skeleton runtime";
CSkeletonSprite* NoSkeleton(const SpriteSkeletonBlock&, CSprite*) { return nullptr; }
void NoSkeletonToFree(CSkeletonSprite*) {}
CSkeletonSprite* NoSkeletonFile(const char*) { return nullptr; }
bool NoSkeletonLoad(const char*, int32_t, int32_t, int32_t, bool) { return false; }
CSkeletonSprite* NoLoadedSkeleton(SpriteLoadRequest*) { return nullptr; }
int32_t NoSkeletonPages(const CSkeletonSprite*) { return 0; }
int32_t NoSkeletonPageTexture(const CSkeletonSprite*, int32_t) { return -1; }
const char* SkeletonError() { return g_skeletonError; }
// Text longer than 511 characters is cut so that the terminator still fits.
void SetSkeletonError(const char* text) { std::snprintf(g_skeletonError, sizeof g_skeletonError, "%s", text); }
CSequence* NoSequence(const uint8_t*, uint64_t, float*, float*) { return nullptr; }
void NoSequenceToFree(CSequence*) {}
void NoSequenceSpeed(const CSequence*, float*, int32_t*) {}
void NoSequenceSpeedToSet(CSequence*, float, int32_t) {}
// The entries are matched to the struct's fields by position, so the order here must follow its
// declaration. The code below calls through the table without null checks, so each entry needs a
// function even when it does nothing.
constexpr SpriteNeighbours kSpriteDefaults = {NoSkeleton,       NoSkeletonToFree,      NoSkeletonFile,  NoSkeletonLoad,
                                              NoLoadedSkeleton, NoSkeletonPages,       NoSkeletonPageTexture,
                                              SkeletonError,    SetSkeletonError,      NoSequence,      NoSequenceToFree,
                                              NoSequenceSpeed,  NoSequenceSpeedToSet};

// A slot has no destructor: copying one copies bare pointers, and whoever empties it must delete
// the sprite and free the name. The sprite's own name field only borrows this text, so the name
// must outlive the sprite's use of it.
struct SpriteSlot {
  CSprite* sprite = nullptr;
  char* name = nullptr;  // owned by the table
};
// The position in this vector is the sprite's index. Growing it may move the slots, so a
// SpriteSlot reference must not be held across Sprite_CreateNew; CSprite pointers stay valid
// because the sprites are allocated separately.
std::vector<SpriteSlot> g_SpriteItems;
// Name to index; its keys are the slots' names. Lookups compare the text as well as the hash, so
// two names whose hashes agree each find their own sprite.
constexpr int32_t kNameMapCapacity = 128;
// Because the map's keys are the slots' own strings, a name has to leave the map before its memory
// is freed.
NameIdMap g_SpriteNameMap(kNameMapCapacity);
// Names of sprites made at run time: the prefix and the slot's index.
constexpr const char kNewSpriteName[] = "__newsprite%d";

// The copy includes the terminator and must be released with MemoryManager::Free. The text must
// not be null, which is why Sprite_Load passes an empty string for a missing name.
char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

// Reads u32 words of one record in order, refusing any word outside the chunk.
class RecordReader {
 public:
  // The chunk is held by reference and must outlive the reader.
  RecordReader(const ChunkData& chunk, uint64_t pos) : chunk_(chunk), pos_(pos) {}
  // The position moves only after a successful check, so a refused read leaves both it and the
  // output untouched.
  bool Word(const char* what, uint32_t* out) {
    if (!chunk_.Has(pos_, 4, what)) return false;
    *out = chunk_.U32(pos_);
    pos_ += 4;
    return true;
  }
  // Callers take pos() first, then skip a whole block; once that succeeds they may read the block
  // directly without checking each word.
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

// `count` frame-entry offsets into a new entry table (a zero offset gives a null entry).
bool ReadFrameEntries(const ChunkData& chunk, RecordReader& r, int32_t count, CSprite* sprite) {
  // The whole offset list is checked once, then each offset is read directly: entry 3 lies at
  // framesAt + 12. tpeCount is left to the caller, since only some sprite types set it.
  const uint64_t framesAt = r.pos();
  if (!r.Skip(uint64_t(count) * 4, "sprite frame list")) return false;
  if (count <= 0) return true;
  // The loop skips zero offsets without writing, so their null entries come from this allocation.
  sprite->frameTpes = static_cast<TPageEntry**>(
      MemoryManager::Alloc(sizeof(TPageEntry*) * size_t(count), __FILE__, __LINE__, true));
  for (int32_t f = 0; f < count; ++f) {
    const uint32_t offset = chunk.U32(framesAt + uint64_t(f) * 4);
    if (offset == 0) continue;
    uint8_t* entry = nullptr;
    // A bad offset leaves a partly filled table on the sprite. That is harmless to CSprite::Free,
    // which releases just the array while ownsTpes is false and never touches entries that belong
    // to the game data.
    if (!chunk.Record(offset, kTPageEntryBytes, "sprite frame entry", &entry)) return false;
    sprite->frameTpes[f] = reinterpret_cast<TPageEntry*>(entry);
  }
  return true;
}

// The bitmap body: frame entries, then the packed masks.
bool ReadBitmapBody(const ChunkData& chunk, RecordReader& r, CSprite* sprite) {
  if (!ReadFrameEntries(chunk, r, sprite->frameCount, sprite)) return false;
  uint32_t maskCount = 0;
  if (!r.Word("sprite mask count", &maskCount)) return false;
  // Without masks packedMasks stays null and GetFrameMask returns null for every frame.
  if (maskCount == 0) return true;
  // Every mask must lie inside the chunk: a count or a size that does not fit would make the collision
  // tests read past the game data. One mask and then the count are bounded by the chunk before they
  // are multiplied, so the product cannot wrap.
  const uint64_t maskBytes = uint64_t(sprite->MaskBytes());
  const uint64_t at = r.pos();
  // In a chunk of 1000 bytes with masks of 128 bytes, 1000 / 128 is 7, so a count of 8 is refused
  // before any multiplication.
  if (maskBytes > chunk.size() || maskCount > chunk.size() / maskBytes ||
      !chunk.Has(at, uint64_t(maskCount) * maskBytes, "sprite masks"))
    return chunk.Fail("sprite \"%s\": %u masks of %llu bytes do not fit the chunk\n", sprite->name,
                      maskCount, (unsigned long long)maskBytes);
  // The masks are used in place and not copied, so the chunk's memory has to stay loaded as long
  // as the sprite does.
  sprite->packedMasks = chunk.data() + at;
  sprite->packedMaskCount = int32_t(maskCount);
  // Only a count equal to the frame count gives each frame its own mask. With 6 frames and 4 masks
  // the flag is false and GetFrameMask uses the first mask for all frames.
  sprite->perFrameMasks = int32_t(maskCount) == sprite->frameCount;
  // The range was checked above, so this just moves the reader past the masks.
  r.Skip(uint64_t(maskCount) * maskBytes, "sprite masks");
  return true;
}

// An invalid skeleton is reported on the output console between two rows of marks; the skeleton
// runtime's error text then holds the report.
void ReportInvalidSkeleton(const CSprite* sprite) {
  static const char kMarks[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
  // 77 marks, the line break and the terminator.
  static_assert(sizeof kMarks == 77 + 2);
  // The report quotes the current error text, so it is built in a separate buffer before that
  // error text is overwritten with it.
  char text[1024];
  std::snprintf(text, sizeof text, "Spine Error Detected: %s - %s\n", sprite->name != nullptr ? sprite->name : "",
                g_SpriteNeighbours.skeletonError());
  OutputConsole->Output("%s", kMarks);
  OutputConsole->Output("%s", kMarks);
  OutputConsole->Output("%s", text);
  OutputConsole->Output("%s", kMarks);
  OutputConsole->Output("%s", kMarks);
  g_SpriteNeighbours.setSkeletonError(text);
}

// The skeleton body: one frame entry per atlas page, then the skeleton block, whose texts, page
// image and page sizes must lie inside the chunk. The skeleton itself is the runtime's to build.
bool ReadSkeletonBody(const ChunkData& chunk, RecordReader& r, CSprite* sprite) {
  uint32_t pages = 0;
  if (!r.Word("skeleton page count", &pages)) return false;
  // Bounding the count by the chunk size comes before the casts to int32_t below and before the
  // entry table is allocated.
  if (pages > chunk.size() / 4) return chunk.Fail("sprite \"%s\": %u skeleton pages do not fit the chunk\n", sprite->name, pages);
  if (!ReadFrameEntries(chunk, r, int32_t(pages), sprite)) return false;
  // The number of atlas pages and the number of frames are separate here: the entry table follows
  // the pages, while the frame count is a fixed constant.
  sprite->tpeCount = int32_t(pages);
  sprite->frameCount = kSkeletonFrameCount;
  SpriteSkeletonBlock block;
  uint32_t v = 0;
  if (!r.Word("skeleton block version", &block.version) || !r.Word("skeleton block", &v) ||
      !r.Word("skeleton description length", &block.jsonLength) || !r.Word("skeleton atlas length", &block.atlasLength))
    return false;
  // An unsupported version does not fail the chunk. The sprite keeps its slot with a null skeleton
  // and loading goes on with the next record.
  if (block.version > kLastSkeletonVersion) {
    ReportInvalidSkeleton(sprite);
    return true;
  }
  if (block.version <= kSkeletonPageImageVersion) {
    if (!r.Word("skeleton page image", &block.imageWord) || !r.Word("skeleton page image", &block.imageWidth) ||
        !r.Word("skeleton page image", &block.imageHeight))
      return false;
  } else if (!r.Word("skeleton atlas page count", &block.pageCount)) {
    return false;
  }
  const uint64_t textsAt = r.pos();
  // One length is widened to 64 bits before the addition, so two large 32-bit lengths cannot wrap
  // to a small sum that would pass the check.
  if (!r.Skip(uint64_t(block.jsonLength) + block.atlasLength, "skeleton texts")) return false;
  block.json = chunk.data() + textsAt;
  // The two texts are adjacent and are delimited by their lengths: with a description of 300 bytes
  // and an atlas of 100, the atlas starts at 300 and the image or size table at 400.
  block.atlas = block.json + block.jsonLength;
  if (block.version <= kSkeletonPageImageVersion) {
    block.image = chunk.data() + r.pos();
    // The image's own byte length is not checked here, so this is an upper bound: everything left
    // in the chunk, which may include later records.
    block.imageBytes = chunk.size() - r.pos();
  } else {
    const uint64_t sizesAt = r.pos();
    if (!r.Skip(uint64_t(block.pageCount) * kSkeletonPageBytes, "skeleton atlas page sizes")) return false;
    block.pageSizes = chunk.data() + sizesAt;
  }
  sprite->skeleton = g_SpriteNeighbours.createSkeleton(block, sprite);
  // As with an unsupported version, a skeleton that could not be built is reported and the load
  // still succeeds. The default createSkeleton always takes this path.
  if (sprite->skeleton == nullptr) ReportInvalidSkeleton(sprite);
  return true;
}

// The vector body: a format word, from format 8 on the frame entries the vector data draws from,
// then the vector block, which runs to the end of the chunk at most.
bool ReadVectorBody(const ChunkData& chunk, RecordReader& r, CSprite* sprite) {
  constexpr uint32_t kPagedVectorFormat = 8;
  uint32_t format = 0;
  if (!r.Word("vector format", &format)) return false;
  // Below format 8 there is no entry table, so frameTpes stays null and tpeCount stays 0.
  if (format >= kPagedVectorFormat) {
    uint32_t count = 0;
    if (!r.Word("vector frame entry count", &count)) return false;
    if (count > chunk.size() / 4)
      return chunk.Fail("sprite \"%s\": %u vector frame entries do not fit the chunk\n", sprite->name, count);
    if (!ReadFrameEntries(chunk, r, int32_t(count), sprite)) return false;
    sprite->tpeCount = int32_t(count);
  }
  const int32_t xo = sprite->xOrigin, yo = sprite->yOrigin;
  // The size passed is all that remains of the chunk, a limit for the parser and not the block's
  // exact length. Unlike a bad skeleton, bad vector data fails the whole chunk.
  if (!sprite->LoadVectorShapes(chunk.data() + r.pos(), chunk.size() - r.pos(), xo, yo))
    return chunk.Fail("sprite \"%s\": the vector data does not hold together\n", sprite->name);
  return true;
}

// A sprite's own sequence record, which must start inside the chunk; the sequence's origin
// becomes the sprite's.
bool ReadSequence(const ChunkData& chunk, uint32_t offset, CSprite* sprite) {
  // The lower bound is tested first because the offset is unsigned: subtracting the chunk's start
  // from a smaller offset would wrap to a huge value.
  if (offset < chunk.FileOffset(0) || !chunk.Has(offset - chunk.FileOffset(0), 4, "sprite sequence"))
    return chunk.Fail("sprite \"%s\": sequence offset %u lies outside the chunk\n", sprite->name, offset);
  const uint64_t pos = offset - chunk.FileOffset(0);
  float x = 0, y = 0;
  sprite->sequence = g_SpriteNeighbours.readSequence(chunk.data() + pos, chunk.size() - pos, &x, &y);
  // A null sequence is accepted and leaves the origin from the record in place.
  if (sprite->sequence != nullptr) {
    // The conversion drops the fraction towards zero, so 15.75 becomes 15.
    sprite->xOrigin = int32_t(x);
    sprite->yOrigin = int32_t(y);
  }
  return true;
}

// One SPRT record.
bool LoadFromData(const ChunkData& chunk, uint64_t pos, CSprite* sprite) {
  if (!chunk.Has(pos, kRecordBytes, "sprite record")) return false;
  // Reads at fixed offsets inside the 60 bytes checked above, so it needs no check of its own.
  auto word = [&](uint32_t at) { return chunk.S32(pos + at); };
  // Free() sets the name to null, so it is kept aside and put back for the error messages below.
  const char* name = sprite->name;
  sprite->Free();
  sprite->name = name;
  sprite->width = word(4);
  sprite->height = word(8);
  // The record stores the box as left, right, bottom, top, which differs from the usual order;
  // swapping two of these reads would distort collisions.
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
  // The fixed words are done; from here the layout depends on the type and version, so each word
  // is read in sequence and a missed or extra read would shift everything after it.
  RecordReader r(chunk, pos + kRecordBytes);
  uint32_t v = 0;
  uint32_t sequenceOffset = 0;
  uint32_t nineSliceOffset = 0;
  if (sprite->frameCount == kExtendedLayout) {
    uint32_t version = 0;
    uint32_t type = 0;
    if (!r.Word("sprite layout version", &version) || !r.Word("sprite type", &type)) return false;
    sprite->type = int32_t(type);
    if (secondGeneration) {
      if (!r.Word("sprite playback speed", &v)) return false;
      // The word holds the bits of a float, not an integer: 0x41F00000 is 30.0. memcpy
      // reinterprets them without breaking aliasing rules.
      std::memcpy(&sprite->playbackSpeed, &v, 4);
      if (!r.Word("sprite playback speed type", &v)) return false;
      sprite->playbackSpeedType = int32_t(v);
      // Version 1 has neither offset word, version 2 has the sequence offset, and version 3 has
      // both. An offset that is absent or zero means the sprite has no such record.
      if (version >= 2 && !r.Word("sprite sequence offset", &sequenceOffset)) return false;
      if (version >= 3 && !r.Word("sprite nine-slice offset", &nineSliceOffset)) return false;
    }
    // Removes the -1 marker. The branches below set the real count where there is one; other types
    // keep zero frames.
    sprite->frameCount = 0;
    if (sprite->type == kSpriteSkeleton) {
      if (!ReadSkeletonBody(chunk, r, sprite)) return false;
    } else if (sprite->type == kSpriteVector) {
      if (!ReadVectorBody(chunk, r, sprite)) return false;
    } else if (sprite->type == kSpriteBitmap) {
      if (secondGeneration) {
        if (!r.Word("sprite frame count", &v)) return false;
        sprite->frameCount = int32_t(v);
      }
    }
  } else {
    sprite->type = kSpriteBitmap;
    // In this layout a zero does not yet mean an empty sprite: for second-generation data the real
    // count is the next word.
    if (secondGeneration && sprite->frameCount == 0) {
      if (!r.Word("sprite frame count", &v)) return false;
      sprite->frameCount = int32_t(v);
    }
  }
  // Both layouts meet here once the frame count is known, so the negative check covers counts from
  // the record and from the extra word alike.
  if (sprite->type == kSpriteBitmap) {
    if (sprite->frameCount < 0)
      return chunk.Fail("sprite \"%s\": frame count %d is negative\n", sprite->name, sprite->frameCount);
    if (!ReadBitmapBody(chunk, r, sprite)) return false;
    sprite->ComputeCullRadius();
  }
  if (secondGeneration && sequenceOffset != 0 && !ReadSequence(chunk, sequenceOffset, sprite)) return false;
  if (secondGeneration && nineSliceOffset != 0) {
    uint8_t* record = nullptr;
    if (!chunk.Record(nineSliceOffset, kNineSliceRecordBytes, "sprite nine-slice record", &record)) return false;
    // The sprite gives the nine-slice up again in Free(), through SetNineSlice(nullptr).
    sprite->SetNineSlice(NineSlice_FromRecord(record));
  }
  return true;
}

// The map is emptied first, while the strings it uses as keys still exist.
void ClearTable() {
  g_SpriteNameMap.Clear();
  for (SpriteSlot& slot : g_SpriteItems) {
    delete slot.sprite;
    MemoryManager::Free(slot.name);
  }
  g_SpriteItems.clear();
  g_SpriteItems.shrink_to_fit();
}

}  // namespace

CSprite::~CSprite() { Free(); }

// Releases what the sprite holds and returns the fields below to their defaults, such as a size of
// 1 x 1, so a record can be loaded over a used object. It also serves as the destructor.
void CSprite::Free() {
  FreeVectorData();
  // Called even when there is no skeleton, as freeSequence is for a missing sequence, so functions
  // installed in the table must accept null.
  g_SpriteNeighbours.freeSkeleton(skeleton);
  skeleton = nullptr;
  if (ownsTpes) {
    for (int32_t i = 0; i < tpeCount; ++i) {
      // Each entry is unregistered before its memory goes, so that the texture code is not left
      // with a dangling pointer. This must also precede freeing the array that holds the entries.
      GR_Texture_UnregisterPageEntry(frameTpes[i]);
      MemoryManager::Free(frameTpes[i]);
    }
  }
  ownsTpes = false;
  tpeCount = 0;
  MemoryManager::Free(frameTpes);
  frameTpes = nullptr;
  for (int32_t i = 0; i < bitmapCount; ++i) delete bitmaps[i];
  g_SpriteNeighbours.freeSequence(sequence);
  sequence = nullptr;
  SetNineSlice(nullptr);
  FreeTextures();
  MemoryManager::Free(bitmaps);
  bitmaps = nullptr;
  bitmapCount = 0;
  MemoryManager::Free(textures);
  textures = nullptr;
  textureCount = 0;
  FreeMasks();
  masks = nullptr;  // masks not owned are not kept either
  maskCount = 0;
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

// The sprite's own masks take priority over the packed ones from game data. Frames wrap both ways:
// with 4 per-frame masks, frame 5 gives mask 1, and frame -1 gives -1 % 4 = -1, then 3. A shared
// mask is always mask 0.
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

// Finds the distance from the origin to the farthest corner, a radius that covers the sprite at
// any rotation. For 64 x 32 with origin (0, 0) the far corner gives sqrt(5120), about 71.6, held
// as 72; with the origin at (32, 16) it is 36.
void CSprite::ComputeCullRadius() {
  // Each corner's squared distance is summed exactly (a double holds it for any int32 size), then
  // rounded up as a float; a radius past int32 is held at its largest value.
  auto corner = [](int64_t dx, int64_t dy) {
    const float r = std::ceil(std::sqrt(float(double(dx) * double(dx) + double(dy) * double(dy))));
    // As a float the limit rounds to 2147483648, so any value below it fits an int32_t and the
    // cast cannot overflow.
    return r < 2147483647.0f ? int32_t(r) : INT32_MAX;
  };
  // Widened to 64 bits so that w - ox cannot overflow when the origin is far outside the sprite.
  const int64_t ox = xOrigin, oy = yOrigin, w = width, h = height;
  cullRadius = std::max({corner(ox, oy), corner(w - ox, oy), corner(ox, h - oy), corner(w - ox, h - oy)});
}

// The result has two meanings: the address of a page entry when the sprite has an entry table,
// otherwise a texture index. -1 means nothing to draw from, including vector sprites and sprites
// without frames.
int64_t CSprite::GetFrameTPE(int32_t frame) const {
  if (type == kSpriteVector || frameCount <= 0) return -1;
  if (frameTpes != nullptr) {
    const TPageEntry* entry = FrameEntry(frame);
    return entry != nullptr ? int64_t(reinterpret_cast<uintptr_t>(entry)) : -1;
  }
  // Wraps the frame as GetFrameMask does: with 4 frames, -1 gives 3. The texture count is checked
  // separately, as it can be smaller than the frame count.
  int32_t f = frame % frameCount;
  if (f < 0) f += frameCount;
  return f < textureCount ? textures[f] : -1;
}

void CSprite::CreateTextures() {
  // Old textures are freed before the array is resized or refilled; otherwise their indices would
  // be lost and the textures would leak.
  for (int32_t i = 0; i < textureCount; ++i) {
    if (textures[i] >= 0) GR_Texture_Free(textures[i]);
    textures[i] = -1;
  }
  if (frameTpes != nullptr && !ownsTpes) return;  // game-data frames
  // The array is reused when its size already fits. A new one needs no clearing, since the loop
  // below writes every element.
  if (textureCount != bitmapCount) {
    MemoryManager::Free(textures);
    textures = bitmapCount > 0 ? static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * size_t(bitmapCount),
                                                                             __FILE__, __LINE__, false))
                               : nullptr;
    textureCount = bitmapCount;
  }
  for (int32_t i = 0; i < bitmapCount; ++i) {
    textures[i] = GR_Texture_CreateFromBitmap(bitmaps[i]);
    if (preload && textures[i] >= 0) GR_Texture_Preload(textures[i]);
  }
}

// Makes one page entry per bitmap, each covering the whole image. Run it after CreateTextures,
// because the texture index is copied into the entry and would otherwise be stale or -1. Game-data
// entries are left alone.
void CSprite::BuildTPEs() {
  if (frameTpes != nullptr && !ownsTpes) return;
  if (ownsTpes) {
    for (int32_t i = 0; i < tpeCount; ++i) {
      GR_Texture_UnregisterPageEntry(frameTpes[i]);
      MemoryManager::Free(frameTpes[i]);
    }
  }
  MemoryManager::Free(frameTpes);
  frameTpes = nullptr;
  ownsTpes = false;
  tpeCount = 0;
  if (bitmapCount <= 0) return;
  frameTpes = static_cast<TPageEntry**>(
      MemoryManager::Alloc(sizeof(TPageEntry*) * size_t(bitmapCount), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < bitmapCount; ++i) {
    auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
    const auto w = int16_t(bitmaps[i]->GetWidth()), h = int16_t(bitmaps[i]->GetHeight());
    *e = TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(i < textureCount ? textures[i] : -1)};
    frameTpes[i] = e;
    GR_Texture_RegisterPageEntry(e);
  }
  // Marks the entries as the sprite's own, so Free() and the next BuildTPEs unregister and free
  // them.
  ownsTpes = true;
  tpeCount = bitmapCount;
}

// Initialised from a constant, so the table is usable before any dynamic initialiser runs.
// Replacing its functions affects sprites created earlier too, as they are also freed through it.
SpriteNeighbours g_SpriteNeighbours = kSpriteDefaults;
const SpriteNeighbours& SpriteNeighbours_Defaults() { return kSpriteDefaults; }

void Sprite_Init() { ClearTable(); }

void Sprite_Shutdown() { ClearTable(); }

// Reads a count followed by that many file offsets, one per sprite. On failure it returns at once
// and the sprites read so far stay in the table until the next ClearTable.
bool Sprite_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("SPRT"), data, size, image);
  ClearTable();
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "sprite", &count)) return false;
  g_SpriteItems.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    // The slot stays empty but keeps its place, so later sprites keep their indices.
    if (offset == 0) continue;
    // Records are file offsets; they must lie inside this chunk.
    if (offset < chunk.FileOffset(0)) return chunk.Fail("sprite record offset %u lies before the chunk\n", offset);
    // Turns a file offset into a chunk position: if the chunk's data starts at 1000 in the file,
    // offset 1240 becomes 240.
    const uint64_t pos = uint64_t(offset) - chunk.FileOffset(0);
    if (!chunk.Has(pos, kRecordBytes, "sprite record")) return false;
    const char* name = nullptr;
    if (!chunk.Text(chunk.U32(pos), "sprite name", &name)) return false;
    SpriteSlot& slot = g_SpriteItems[i];
    slot.name = CopyText(name != nullptr ? name : "");
    g_SpriteNameMap.Insert(slot.name, int32_t(i));
    slot.sprite = new CSprite();
    slot.sprite->name = slot.name;
    const bool ok = LoadFromData(chunk, pos, slot.sprite);
    slot.sprite->name = slot.name;
    // Set after loading because Free(), which LoadFromData calls, resets the index to 0. It is
    // also done before the result is tested, so a sprite that failed still has its name and index.
    slot.sprite->index = int32_t(i);
    if (!ok) return false;
  }
  return true;
}

void Sprite_InstallLoader() { GameData_SetChunkReader(GameData_Tag("SPRT"), Sprite_Load); }

// Null covers both an index out of range and an empty slot.
CSprite* Sprite_Data(int32_t index) {
  if (index < 0 || size_t(index) >= g_SpriteItems.size()) return nullptr;
  return g_SpriteItems[size_t(index)].sprite;
}

const char* Sprite_GetName(int32_t index) {
  const CSprite* sprite = Sprite_Data(index);
  return sprite != nullptr ? g_SpriteItems[size_t(index)].name : kUndefinedName;
}

// Counts slots, empty ones included, so it is the upper bound for indices; Sprite_CountExisting
// counts the sprites.
int32_t Sprite_Count() { return int32_t(g_SpriteItems.size()); }

int32_t Sprite_Find(const char* name) { return g_SpriteNameMap.Find(name); }

int32_t Sprite_CountExisting() {
  int32_t n = 0;
  for (const SpriteSlot& slot : g_SpriteItems) n += slot.sprite != nullptr;
  return n;
}

// Always appends and does not fill gaps left by Sprite_Delete. With 10 slots the new sprite gets
// index 9 + 1 = 10 and the name __newsprite10.
int32_t Sprite_CreateNew() {
  const auto index = int32_t(g_SpriteItems.size());
  char name[256];
  std::snprintf(name, sizeof name, kNewSpriteName, index);
  SpriteSlot slot;
  slot.name = CopyText(name);
  slot.sprite = new CSprite();
  slot.sprite->index = index;
  slot.sprite->name = slot.name;
  g_SpriteItems.push_back(slot);
  g_SpriteNameMap.Insert(slot.name, index);
  return index;
}

void Sprite_DropNewest(int32_t index) {
  // Accepts the last slot alone, since removing another would shift the indices behind it. With 10
  // slots that is index 9, and the next Sprite_CreateNew hands out 9 again.
  if (index < 0 || size_t(index) + 1 != g_SpriteItems.size()) return;
  SpriteSlot& slot = g_SpriteItems.back();
  if (g_TextureLoadManager != nullptr) g_TextureLoadManager->CancelSpriteRequest(index);
  delete slot.sprite;
  if (slot.name != nullptr) g_SpriteNameMap.Remove(slot.name);
  MemoryManager::Free(slot.name);
  g_SpriteItems.pop_back();
}

// Returns the sprite at an index within the table, making an empty one if the slot was deleted or
// never filled. It does not grow the table.
CSprite* Sprite_EnsureSlot(int32_t index) {
  if (index < 0 || size_t(index) >= g_SpriteItems.size()) return nullptr;
  SpriteSlot& slot = g_SpriteItems[size_t(index)];
  if (slot.sprite == nullptr) {
    if (slot.name == nullptr) {
      char name[256];
      std::snprintf(name, sizeof name, kNewSpriteName, index);
      slot.name = CopyText(name);
      g_SpriteNameMap.Insert(slot.name, index);
    }
    slot.sprite = new CSprite();
    slot.sprite->index = index;
    slot.sprite->name = slot.name;
  }
  return slot.sprite;
}

// Empties the slot without removing it, so other indices stay valid and Sprite_EnsureSlot can fill
// it again.
bool Sprite_Delete(int32_t index) {
  CSprite* sprite = Sprite_Data(index);
  if (sprite == nullptr) return false;
  // Loads still under way for this slot end as cancelled.
  if (g_TextureLoadManager != nullptr) g_TextureLoadManager->CancelSpriteRequest(index);
  SpriteSlot& slot = g_SpriteItems[size_t(index)];
  delete sprite;
  slot.sprite = nullptr;
  // The map entry goes before the string it uses as its key is freed.
  g_SpriteNameMap.Remove(slot.name);
  MemoryManager::Free(slot.name);
  slot.name = nullptr;
  return true;
}

void Sprite_InitTextures() {
  for (const SpriteSlot& slot : g_SpriteItems) {
    if (slot.sprite == nullptr) continue;
    // Textures come first, because BuildTPEs stores their indices in the page entries.
    slot.sprite->CreateTextures();
    slot.sprite->BuildTPEs();
  }
}
