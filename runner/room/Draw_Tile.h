// Draw_Tile: one tile of a tileset drawn as a quad, and the quad writing that tilemap drawing shares.
#pragma once
#include <cstdint>

struct GRTexture;
struct TilesetDrawInfo;

// A textured 2D vertex, as the vertex builder takes it.
struct TileVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TileVertex) == 24);

struct TileTexels {
  GRTexture* texture = nullptr;
  float uScale = 0, vScale = 0;  // texel units per tileset pixel
  float uOffset = 0, vOffset = 0;
};

// The tileset's texture for the quad path; false for a trimmed page entry (drawn part by part) or
// no texture (`texture` stays null).
bool Tile_Texels(const TilesetDrawInfo& tileset, TileTexels* out);

// Six vertices (two triangles) of frame-table tile `tile` with the cell's mirror, flip and rotate
// bits, its top-left corner at (x, y).
void Tile_WriteQuad(TileVertex* v, const TilesetDrawInfo& tileset, const TileTexels& tex, int32_t tile, uint32_t cell,
                    float x, float y, float depth, uint32_t colour);

// Draws tile (data AND the index bits) of the tileset at (x, y) at the depth, in the draw colour and
// alpha: the frame-table entry for the animation frame (taken modulo the frames per tile); nothing
// for an entry of 0 or an index outside the tileset.
void Draw_Tile(int32_t tileset, uint32_t tileData, int32_t frame, float x, float y, float depth);
