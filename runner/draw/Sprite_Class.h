// Sprite_Class: CSprite, one sprite asset, and the sprite table filled from the SPRT chunk. Holds what
// collisions read of a sprite (size, origin, bounding box, collision kind and masks) and the frame
// entries; textures, bitmaps, vector and skeleton bodies, sequences and nine-slice come with drawing.
//
// Invariants between calls:
// - a mask, built or packed, is `height` rows of (`width` + 7) / 8 bytes, and packed masks lie wholly
//   inside the loaded game data (the reader refuses counts that do not fit);
// - the table's slot i holds the sprite whose `index` is i, or null.
#pragma once
#include <cstdint>

#include "data/GameData_Image.h"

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
  bool HasNineSlice() const { return false; }  // nine-slice settings come with drawing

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
  const uint8_t** frameTpes = nullptr;  // one texture-page entry per frame, inside the game data; null = none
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
};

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
void Sprite_Shutdown();

