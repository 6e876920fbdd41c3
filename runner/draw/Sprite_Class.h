// Sprite_Class: CSprite, one sprite asset, and the sprite table filled from the SPRT chunk. Holds what
// collisions read of a sprite (size, origin, bounding box, collision kind and masks), the frame
// entries, run-time frames (bitmaps, textures and owned entries), the cull radius, and the skeleton
// and sequence that the animation subsystem builds, and vector data.
//
// Invariants between calls:
// - a mask, built or packed, is `height` rows of (`width` + 7) / 8 bytes, and packed masks lie wholly
//   inside the loaded game data (the reader refuses counts that do not fit);
// - the table's slot i holds the sprite whose `index` is i, or null;
// - `frameTpes` has `frameCount` entries, except for skeleton sprites, whose `tpeCount` entries
//   are their atlas pages; entries are shared with the game data unless `ownsTpes`, and owned
//   entries are known to the texture table as page entries for as long as they exist.
#pragma once
#include <cstdint>

#include "data/GameData_Image.h"

struct TPageEntry;
class CBitmap32;
class CInstance;  // the objects subsystem's
class CSkeletonSprite;  // the animation subsystem's
class CSequence;        // the animation subsystem's
struct VectorItems;
struct VectorFrameTable;

enum SpriteType : int32_t { kSpriteBitmap = 0, kSpriteVector = 1, kSpriteSkeleton = 2 };
enum SpriteBBoxMode : int32_t { kBBoxAutomatic = 0, kBBoxFullImage = 1, kBBoxManual = 2 };
enum SpriteCollisionKind : int32_t {
  kCollisionBox = 0,
  kCollisionPrecise = 1,
  kCollisionRotatedBox = 2,
  kCollisionSkeletonBounds = 3,
};

// A skeleton sprite reports this many frames.
constexpr int32_t kSkeletonFrameCount = 0x7FFFFFFF;

struct SpriteMask {
  int32_t size = 0;  // bytes
  uint8_t* data = nullptr;
};

// A rectangle in room coordinates: left, top, right, bottom.
struct SpriteBox {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

class CSprite {
 public:
  CSprite() = default;
  virtual ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  // Releases what the sprite owns and restores the construction defaults.
  void Free();

  // Bytes of one mask row and of one whole mask, in 64 bits: a row of 2^31 - 1 pixels must not wrap.
  int64_t MaskStride() const { return (int64_t{width} + 7) / 8; }
  int64_t MaskBytes() const { return int64_t{height} * MaskStride(); }
  // The mask of a frame, or null when the sprite has none (every pixel in the box then counts as set).
  const uint8_t* GetFrameMask(int32_t frame) const;
  // True when the mask is null or the bit of pixel (x, y) is set; the caller keeps x and y in the frame.
  bool GetMaskBit(int32_t x, int32_t y, const uint8_t* mask) const {
    return mask == nullptr || (mask[y * MaskStride() + (x >> 3)] & (0x80 >> (x & 7))) != 0;
  }
  // Nine-slice settings (Sprite_NineSlice.cpp): attached or detached (null); drawn when enabled.
  bool HasNineSlice() const;
  void SetNineSlice(class CNineSliceData* settings);

  // The largest distance from the origin to a frame corner, rounded up: sets `cullRadius`.
  void ComputeCullRadius();
  // The texture handle of a frame (wrapped into the frames): its page entry's address, else its
  // run-time texture id; -1 for vector sprites, sprites without frames and frames without either.
  int64_t GetFrameTPE(int32_t frame) const;
  // The page entry of a frame, wrapped as GetFrameTPE wraps it; null when there is none.
  TPageEntry* FrameEntry(int32_t frame) const {
    // A skeleton's entries are its atlas pages, not frames.
    const int32_t n = type == kSpriteSkeleton ? tpeCount : frameCount;
    if (frameTpes == nullptr || n <= 0) return nullptr;
    int32_t f = frame;
    if (uint32_t(f) >= uint32_t(n)) {
      f %= n;
      if (f < 0) f += n;
    }
    return !ownsTpes || f < tpeCount ? frameTpes[f] : nullptr;
  }
  // Run-time frames: one texture per frame bitmap (none for sprites with game-data entries), then
  // owned page entries over those textures.
  void CreateTextures();
  void BuildTPEs();

  // Drawing (Sprite_Draw.cpp). Angles in degrees; colours 0xBBGGRR; frames wrap.
  void DrawExt(float imageIndex, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
               float alpha);
  // An instance's default drawing, and the one for instances whose untransformed flag is set (untinted
  // at the draw alpha, neither scaled nor turned).
  void DrawForInstance(CInstance* instance);
  void DrawForInstanceSimple(CInstance* instance);
  // Untinted at the draw alpha, neither scaled nor turned.
  void DrawSimple(float imageIndex, float x, float y);
  // A part of a frame (frame pixels), turned about its top-left corner at (x, y), with corner colours.
  void DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y, float xscale,
                   float yscale, float angle, uint32_t colourTL, uint32_t colourTR, uint32_t colourBR,
                   uint32_t colourBL, float alpha);
  void DrawPart(int32_t frame, float left, float top, float width, float height, float x, float y, float xscale,
                float yscale, uint32_t colour, float alpha);
  // The frame onto four corners: top-left, top-right, bottom-right, bottom-left.
  void DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               uint32_t colour, float alpha);
  // The frame's top-left corner at (x, y), stretched to width x height whatever the origin.
  void DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour, float alpha);
  // Repeated over the view (page entries) or the area (run-time textures, vector frames).
  void DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left,
                 float top, float width, float height, uint32_t colour, float alpha);
  // Built masks (only when owned) and run-time textures.
  void FreeMasks();
  void FreeTextures();

  // Boxes and masks of run-time frames (Sprite_Edit.cpp). ComputeBBox recomputes the box by
  // `bboxMode` (and the cull radius); SetBBoxMode takes modes 0..2 only; SetBBox acts in manual mode
  // only; BuildMasks makes precise masks from the frame bitmaps of a sprite that owns its frames.
  void ComputeBBox();
  void SetBBoxMode(int32_t mode);
  void SetBBox(float left, float top, float right, float bottom);
  void BuildMasks();
  // The core of sprite_collision_mask: shape 0 precise, 1 rectangle, 2 ellipse, 3 diamond; tolerance
  // in the alpha byte (tolerance << 24).
  void SetCollisionMask(bool separate, int32_t mode, const SpriteBox& box, int32_t shape, uint32_t tolerance);

  // Run-time loading (Sprite_Load.cpp). Frame counts below 1 are 1; keepBackground takes the image as
  // it is instead of removing its background.
  bool LoadFromFile(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth, bool preload,
                    int32_t xo, int32_t yo, bool keepBackground);
  bool LoadFromPixels(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames, bool precise,
                      bool removeBackground, bool smooth, int32_t xo, int32_t yo, bool keepBackground);
  bool LoadStrip(const uint8_t* rgba, int32_t width, int32_t height, bool removeBackground, bool smooth,
                 int32_t frames, bool keepBackground);

  // Editing (Sprite_Edit.cpp). Refusals go through the runtime error reporter.
  void Assign(const CSprite* source);
  void AddFromSprite(const CSprite* source);
  void AddFromSurface(const CBitmap32* bitmap, bool removeBackground, bool smooth, bool keepBackground);
  void CreateFromBitmap(const CBitmap32* bitmap, bool precise, bool removeBackground, bool smooth, bool preload,
                        int32_t xo, int32_t yo, bool keepBackground);
  void SetAlphaFromSprite(const CSprite* source);
  // A copy of a frame's pixels read back from its texture; null for other types, frames outside the
  // sprite, and textures that cannot be read.
  CBitmap32* GenerateBitmapDataForFrame(int32_t frame) const;
  bool GenerateBitmaps();
  // A 32-bit copy of a frame bitmap (the caller deletes it); null without one.
  class TBitmap* GetFrameBitmap(int32_t frame) const;

  // Vector data (Sprite_VectorLoad.cpp): reads a block of `size` bytes; false for a null block or one
  // that does not hold together (nothing is kept then).
  bool LoadVectorShapes(const uint8_t* block, uint64_t size, int32_t xo, int32_t yo);
  void LoadVectorMasks(const uint8_t* const* data, const uint32_t* lengths, int32_t count);
  void FreeVectorData();

  // An instance's unrotated box relative to its position for scales (sx, sy).
  SpriteBox ComputeBoundingBox(float sx, float sy) const;

  // Precise tests. Boxes are the instances' boxes in room coordinates; positions, scales and angles
  // the instances' x, y, image scales and image_angle (degrees).
  bool CollisionSprite(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                       const CSprite* other, int32_t otherFrame, const SpriteBox& otherBox, float ox, float oy,
                       float osx, float osy, float oangle) const;
  bool CollisionSpriteCompat(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                             const CSprite* other, int32_t otherFrame, const SpriteBox& otherBox, float ox, float oy,
                             float osx, float osy, float oangle) const;
  // For these the caller passes x and y rounded to integers.
  bool CollisionPoint(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                      float px, float py) const;
  bool CollisionRectangle(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                          const SpriteBox& rect) const;
  bool CollisionEllipse(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                        const SpriteBox& rect) const;
  bool CollisionLine(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle, float x1,
                     float y1, float x2, float y2) const;

  int32_t maskCount = 0;  // built masks (owned when ownsMasks)
  SpriteMask* masks = nullptr;
  TPageEntry** frameTpes = nullptr;      // one texture-page entry per frame (skeletons: per page); null = none
  const uint8_t* packedMasks = nullptr;  // masks stored in the game data (not owned)
  const char* name = nullptr;            // the table's string
  int32_t bboxMode = kBBoxAutomatic;
  float bboxLeft = 0;
  float bboxTop = 0;
  float bboxRight = 0;
  float bboxBottom = 0;
  int32_t frameCount = 0;
  int32_t width = 1;
  int32_t height = 1;
  int32_t xOrigin = 0;
  int32_t yOrigin = 0;
  int32_t index = 0;
  int32_t packedMaskCount = 0;
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;
  int32_t type = kSpriteBitmap;
  bool fromGameData = false;
  int32_t collisionKind = kCollisionPrecise;
  bool ownsMasks = false;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  bool perFrameMasks = true;
  // Run-time frames and what drawing and the animation subsystem keep.
  int32_t bitmapCount = 0;
  CBitmap32** bitmaps = nullptr;  // owned
  int32_t textureCount = 0;
  int32_t* textures = nullptr;  // texture ids, one per frame; -1 = none
  CSkeletonSprite* skeleton = nullptr;
  class CNineSliceData* nineSlice = nullptr;  // the collector's; kept alive through gcProxy
  class Sprite_GCProxy* gcProxy = nullptr;
  VectorItems* vectorItems = nullptr;  // vector sprites: shapes and bitmap fills
  VectorFrameTable* vectorFrames = nullptr;
  int32_t vectorItemCount = 0;
  CSequence* sequence = nullptr;
  int32_t cullRadius = 0;
  int32_t tpeCount = 0;  // entries of frameTpes that are owned, or a skeleton's pages
  bool ownsTpes = false;
};

// A skeleton block of a SPRT record as the skeleton runtime reads it; texts are as stored
// (scrambled), and everything lies inside the chunk.
struct SpriteSkeletonBlock {
  uint32_t version = 0;  // 0 to 3
  const uint8_t* json = nullptr;
  uint32_t jsonLength = 0;
  const uint8_t* atlas = nullptr;
  uint32_t atlasLength = 0;
  // Versions 0 and 1: one atlas page image file after the texts (its bytes run to the end of the
  // chunk at most), with the word kept beside it and its size.
  uint32_t imageWord = 0, imageWidth = 0, imageHeight = 0;
  const uint8_t* image = nullptr;
  uint64_t imageBytes = 0;
  // Versions 2 and 3: pageCount records of {width, height, kept word} (u32 each), paired in order
  // with the sprite's frame entries.
  uint32_t pageCount = 0;
  const uint8_t* pageSizes = nullptr;
};

// What sprites need of the skeletons and sequences (the animation subsystem fills it). The
// defaults build nothing: a skeleton sprite is then reported invalid, and a sprite's own sequence
// is not read.
struct SpriteNeighbours {
  // The skeleton of a block; null when it is not valid (its reason then in the error text).
  CSkeletonSprite* (*createSkeleton)(const SpriteSkeletonBlock& block, CSprite* sprite);
  void (*freeSkeleton)(CSkeletonSprite* skeleton);
  // The skeleton of a ".json" skeleton file and its ".atlas" beside it; null when it is not valid.
  CSkeletonSprite* (*loadSkeletonFile)(const char* path);
  // The same in the background for a sprite slot (false when nothing was queued), and the skeleton
  // of a completed load with its page textures made (null when it is not valid; the request then
  // keeps it).
  bool (*startSkeletonLoad)(const char* path, int32_t sprite, int32_t xOrigin, int32_t yOrigin, bool prefetch);
  CSkeletonSprite* (*takeLoadedSkeleton)(struct SpriteLoadRequest* request);
  // The skeleton's atlas pages, and page n's texture (-1 when it has none).
  int32_t (*skeletonPageCount)(const CSkeletonSprite* skeleton);
  int32_t (*skeletonPageTexture)(const CSkeletonSprite* skeleton, int32_t n);
  // The skeleton runtime's last error text, and replacing it.
  const char* (*skeletonError)();
  void (*setSkeletonError)(const char* text);
  // A sequence record (a u32 word, then the sequence) of at most `bytes` bytes: the sequence, held
  // for the collector while it runs, with its origin; null when none was read.
  CSequence* (*readSequence)(const uint8_t* record, uint64_t bytes, float* originX, float* originY);
  void (*freeSequence)(CSequence* sequence);
  // A sprite's own sequence's playback speed and its unit, read and written.
  void (*sequenceSpeed)(const CSequence* sequence, float* speed, int32_t* speedType);
  void (*setSequenceSpeed)(CSequence* sequence, float speed, int32_t speedType);
};
extern SpriteNeighbours g_SpriteNeighbours;
const SpriteNeighbours& SpriteNeighbours_Defaults();

// ---- the sprite table ----
// Empties the table before the game data is read.
void Sprite_Init();
// The SPRT chunk reader; refuses records, frame lists and masks that do not fit the game data.
bool Sprite_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// Makes Sprite_Load the reader of SPRT chunks.
void Sprite_InstallLoader();
CSprite* Sprite_Data(int32_t index);  // null outside the table or for an empty slot
inline bool Sprite_Exists(int32_t index) { return Sprite_Data(index) != nullptr; }
const char* Sprite_GetName(int32_t index);  // "<undefined>" outside the table or for an empty slot
int32_t Sprite_Count();                     // slots, empty ones included
int32_t Sprite_CountExisting();             // slots holding a sprite
// The index of the sprite of that name; -1 when none.
int32_t Sprite_Find(const char* name);
// Appends an empty sprite named "__newsprite<index>"; its index. Slots are never reused.
int32_t Sprite_CreateNew();
// Gives the destination a copy of the source's nine-slice settings, when it has any.
void Sprite_CopyNineSlice(CSprite* destination, const CSprite* source);
// Drops the newest slot again when it is `index` (a run-time load that did not keep its slot).
void Sprite_DropNewest(int32_t index);
// The slot's sprite, made when the slot is empty; null outside the table.
CSprite* Sprite_EnsureSlot(int32_t index);
// Frees the sprite and empties its slot for the rest of the run (its loads cancelled, its name
// forgotten); false outside the table or for an empty slot.
bool Sprite_Delete(int32_t index);
// After the graphics device exists: textures and owned page entries for every sprite's run-time
// frames (sprites with game-data frames keep theirs).
void Sprite_InitTextures();
void Sprite_Shutdown();

