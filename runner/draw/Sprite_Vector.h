// Sprite_Vector: the records of a vector sprite (pre-tessellated shapes with solid, gradient and
// bitmap fills, placed per frame by a matrix and a colour transform), as the block reader makes them
// and vector drawing reads them.
//
// Invariants once a block was read: every u16 point index of a mesh is below the point count it
// indexes (fill triangles, edges and fill anti-alias pairs the fill points; line triangles and line
// anti-alias pairs the line points); a bitmap fill's item index is -1 or names an earlier bitmap item.
#pragma once
#include <cstdint>
#include <vector>

class CSprite;

struct VectorGradientStop {
  int32_t ratio;
  uint32_t colour;
};

enum VectorFillType : int32_t { kVectorFillNone = 0, kVectorFillSolid = 1, kVectorFillGradient = 2, kVectorFillBitmap = 3 };

struct VectorFillStyle {
  int32_t type = kVectorFillNone;
  uint32_t colour = 0;           // solid
  int32_t gradientKind = 0;      // gradient: 0 linear, 1 radial
  int32_t tpeIndex = -1;         // gradient: the frame entry holding its texture region, -1 none
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // gradient or bitmap
  std::vector<VectorGradientStop> stops;
  int32_t texture = -1;          // gradient: its own texture
  int32_t bitmapKind = 0;        // bitmap: 0 and 2 repeat, 1 and 3 clipped
  int32_t bitmapId = 0;
  int32_t bitmapIndex = -1;      // the first earlier item with that id
};

struct VectorMesh {
  int32_t styles[3] = {0, -1, -1};  // held, fill style index, line style index
  std::vector<float> fillPoints;    // x, y
  std::vector<uint16_t> fillEdges, fillTriangles;
  std::vector<float> linePoints;
  std::vector<uint16_t> lineTriangles, fillAAPairs;
  std::vector<float> fillAAOffsets;
  std::vector<uint16_t> lineAAPairs;
  std::vector<float> lineAAOffsets;
};

struct VectorSubshape {
  std::vector<VectorFillStyle> fills;
  std::vector<uint32_t> lineColours;
  std::vector<VectorMesh> meshes;
};

enum VectorItemType : int32_t { kVectorItemShape = 1, kVectorItemBitmap = 2 };

struct VectorItem {
  int32_t type = 0;
  int32_t id = 0;
  float bounds[4] = {0, 0, 0, 0};
  std::vector<VectorSubshape> subshapes;  // shape items
  int32_t texture = -1;                   // bitmap items: own texture (-1 none)
  int32_t tpeIndex = -1;                  // bitmap items of format 8 and later: a frame entry
  int32_t width = 0, height = 0;
};

struct VectorShapeInstance {
  int32_t present = 0, item = 0, depth = 0, clipDepth = 0;
  int32_t multiplier[4] = {256, 256, 256, 256};  // r, g, b, a; 256 means 1
  int32_t bodyAdd[4] = {0, 0, 0, 0};
  int32_t fringeAdd[4] = {0, 0, 0, 0};
  float held[4] = {0, 0, 0, 0};
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct VectorFrame {
  float left = 0, right = 0, top = 0, bottom = 0;
  std::vector<VectorShapeInstance> instances;
};

struct VectorFrameTable {
  uint32_t held = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
  std::vector<VectorFrame> frames;
};

struct VectorItems {
  std::vector<VectorItem> items;
};

// The colour of a gradient at a ratio (0..255): 0 for no fill or no stops.
uint32_t VectorGradient_ColourAt(const VectorFillStyle* fill, int32_t ratio);

// Vector drawing (the sprite drawing's vector table is filled by Sprite_InstallVectorDrawing) and
// its state: the anti-aliasing switch and level (clamped to 0..1).
void Sprite_InstallVectorDrawing();
void Vector_SetAntiAliasing(bool on);
void Vector_SetAntiAliasLevel(float level);
bool Vector_AntiAliasing();
float Vector_AntiAliasLevel();
