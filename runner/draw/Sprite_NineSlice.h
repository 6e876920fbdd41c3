// Sprite_NineSlice: a sprite's nine-slice settings, the script-visible object (struct "NineSlice" with
// the members left, top, right, bottom, enabled and tilemode) that draws a frame as a 3 x 3 grid of
// fixed corners and stretched or repeated edges and centre, and the collector proxy through which a
// sprite keeps its settings alive.
//
// Invariants: `changed` is set by every change of the slices or the tile modes and cleared only by
// BuildGeometry; between calls the cache (when built) holds vertexCount vertices, three per triangle,
// positioned relative to the draw point for the key (width, height, sprite, frame) it records.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"

class CSprite;

// Tile modes of the edges and the centre.
enum NineSliceTileMode : int32_t {
  kNineSliceStretch = 0,
  kNineSliceRepeat = 1,
  kNineSliceMirror = 2,
  kNineSliceBlank = 3,
  kNineSliceHide = 4,
};
constexpr int32_t kNineSliceModes = 5;  // left, top, right, bottom, centre

class CNineSliceData : public TdObjectBase {
 public:
  CNineSliceData();
  ~CNineSliceData() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  void AddVertex(float x, float y, float u, float v);
  // Draws a frame of a bitmap sprite into a target width x height (negative sizes mirror); with
  // ignoreOrigin (x, y) is the top-left corner, else the origin scaled to the target lands there.
  void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int32_t frame,
            CSprite* sprite, bool ignoreOrigin);
  void BuildGeometry(float width, float height, int32_t frame, CSprite* sprite);
  void DrawCached(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite, bool ignoreOrigin);
  // A copy of the settings (slices, switch, modes), marked changed.
  CNineSliceData* Clone() const;

  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  int32_t tileModes[kNineSliceModes] = {0, 0, 0, 0, 0};
  bool changed = true;
  float cacheWidth = 0, cacheHeight = 0;
  int32_t cacheSprite = 0, cacheFrame = 0;
  float cacheXOffset = 0, cacheYOffset = 0;
  int32_t vertexCount = 0, vertexCapacity = 0;
  float* vertexPositions = nullptr;   // x, y per vertex
  float* vertexAttributes = nullptr;  // u, v per vertex
};

// Holds a sprite's nine-slice object for the collector while the sprite has one.
class Sprite_GCProxy : public TdObjectBase {
 public:
  explicit Sprite_GCProxy(CSprite* sprite);
  ~Sprite_GCProxy() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  // Forgets the sprite and leaves the engine-held container.
  void Release();

  CSprite* sprite;
};

// The nine-slice record of a SPRT sprite: left, top, right, bottom, enabled, then five modes.
constexpr uint32_t kNineSliceRecordBytes = 40;
CNineSliceData* NineSlice_FromRecord(const uint8_t* record);
