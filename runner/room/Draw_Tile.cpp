// Draw_Tile: one tile of a tileset drawn as a quad, and the quad writing that tilemap drawing shares.
#include "room/Draw_Tile.h"

#include <utility>

#include "draw/Background_Class.h"
#include "draw/Draw_Primitives.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

// Draws a single tile as two textured triangles, in three steps: find the tile's current frame,
// work out how tileset pixels map to texture coordinates, write six vertices. Tile_Texels returns
// false only for a page entry that was trimmed, which Draw_Tile then hands to the tileset part
// drawer. When the texture can't be had it returns true without setting out->texture, so callers
// must test that pointer as well. Tile_WriteQuad checks nothing and relies on its caller for valid
// sizes and a positive column count.
bool Tile_Texels(const TilesetDrawInfo& t, TileTexels* out) {
  if (t.page == nullptr) {
    if (t.textureId < 0 || !GR_Texture_Prepare(t.textureId, false, false, false, true)) return true;
    TextureEntry* entry = GR_Texture_GetEntry(t.textureId);
    if (entry == nullptr || entry->object == nullptr || entry->width <= 0 || entry->height <= 0) return true;
    out->texture = entry->object;
    out->uScale = 1.0f / float(entry->width);
    out->vScale = 1.0f / float(entry->height);
    return true;
  }
  const TPageEntry& p = *t.page;
  // The linear mapping below holds only if the page stores the whole original image, with no
  // offset and nothing cropped.
  if (p.xOffset != 0 || p.yOffset != 0 || p.cropWidth != p.oWidth || p.cropHeight != p.oHeight) return false;
  if (!GR_Texture_Prepare(p.tp, false, false, false, true)) return true;
  TextureEntry* entry = GR_Texture_GetEntry(p.tp);
  if (entry == nullptr || entry->object == nullptr || p.oWidth <= 0 || p.oHeight <= 0) return true;
  out->texture = entry->object;
  // The entry may be stored on the page at another size than the original, so original pixels are
  // scaled by w / oWidth. An image 512 wide stored 256 wide, with a texelWidth of 1/1024, gives
  // 1/2048 per original pixel.
  out->uScale = entry->texelWidth * float(p.w) / float(p.oWidth);
  out->vScale = entry->texelHeight * float(p.h) / float(p.oHeight);
  out->uOffset = entry->texelWidth * float(p.x);
  out->vOffset = entry->texelHeight * float(p.y);
  return true;
}

void Tile_WriteQuad(TileVertex* v, const TilesetDrawInfo& t, const TileTexels& tex, int32_t tile, uint32_t cell,
                    float x0, float y0, float depth, uint32_t colour) {
  const int32_t tc = tile % t.columns, tr = tile / t.columns;
  // Each tile has a separator on both sides, so the pitch is the tile size plus two separators.
  // With tiles 16 wide and a separator of 2, column 3 starts at 2 + 3 * 20 = 62.
  const float pl = float(t.hSeparator + tc * (t.tileWidth + 2 * t.hSeparator));
  const float pt = float(t.vSeparator + tr * (t.tileHeight + 2 * t.vSeparator));
  float ul = tex.uOffset + pl * tex.uScale, ur = tex.uOffset + (pl + float(t.tileWidth)) * tex.uScale;
  float vt = tex.vOffset + pt * tex.vScale, vb = tex.vOffset + (pt + float(t.tileHeight)) * tex.vScale;
  // Mirror and flip swap edges before the rotation reads them; done afterwards, they would act
  // along the other axis.
  if (cell & kTileMirror) std::swap(ul, ur);
  if (cell & kTileFlip) std::swap(vt, vb);
  struct UV {
    float u, v;
  } tl{ul, vt}, tr2{ur, vt}, bl{ul, vb}, br{ur, vb};
  // A quarter turn clockwise: the top-left corner shows what was at the bottom left, and the
  // top-right what was at the top left.
  if (cell & kTileRotate) {
    tl = {ul, vb};
    tr2 = {ul, vt};
    bl = {ur, vb};
    br = {ur, vt};
  }
  const float x1 = x0 + float(t.tileWidth), y1 = y0 + float(t.tileHeight);
  // The triangles share the diagonal from bottom left to top right, and both run in the same
  // winding order.
  v[0] = {tl.u, tl.v, colour, x0, y0, depth};
  v[1] = {tr2.u, tr2.v, colour, x1, y0, depth};
  v[2] = {bl.u, bl.v, colour, x0, y1, depth};
  v[3] = {bl.u, bl.v, colour, x0, y1, depth};
  v[4] = {tr2.u, tr2.v, colour, x1, y0, depth};
  v[5] = {br.u, br.v, colour, x1, y1, depth};
}

void Draw_Tile(int32_t tileset, uint32_t tileData, int32_t frame, float x, float y, float depth) {
  TilesetDrawInfo t;
  if (!g_RoomDrawNeighbours.tileset(tileset, &t)) return;
  // Besides rejecting empty tiles, this keeps the divisions by columns and framesPerTile below
  // from dividing by zero.
  if (t.tileWidth <= 0 || t.tileHeight <= 0 || t.columns <= 0 || t.framesPerTile <= 0) return;
  if (t.frameTable == nullptr && t.background == nullptr) return;
  const uint32_t index = tileData & kTileIndexMask;
  if (int64_t(index) >= t.tileCount) return;
  // The remainder of a negative frame is negative, so it is moved back into range: with 4 frames,
  // frame -1 becomes 3.
  int32_t f = frame % t.framesPerTile;
  if (f < 0) f += t.framesPerTile;
  // The frames of a tile lie next to each other, so tile 5 with 4 frames and f = 3 reads entry 23.
  // The product is 64-bit so that it can't overflow.
  const int64_t entry = int64_t(index) * t.framesPerTile + f;
  const int32_t tile = t.frameTable != nullptr ? t.frameTable[entry] : int32_t(t.background->Frame(entry));
  // Tile 0 is the empty one. The test follows the frame lookup, so an animation may include blank
  // frames.
  if (tile == 0) return;
  const uint32_t colour = Draw_GetColour();
  TileTexels tex;
  if (!Tile_Texels(t, &tex)) {
    // A trimmed page entry: the tile's region through the tileset part drawer, in the draw colour
    // and alpha like the quad below, at the tile's depth rather than the current one.
    const int32_t tc = tile % t.columns, tr = tile / t.columns;
    const int32_t mirror = (tileData & kTileMirror) ? 1 : 0, flip = (tileData & kTileFlip) ? 1 : 0;
    const bool rotate = (tileData & kTileRotate) != 0;
    const float left = float((2 * t.hSeparator + t.tileWidth) * tc + t.hSeparator);
    const float top = float((2 * t.vSeparator + t.tileHeight) * tr + t.vSeparator);
    // A negative scale or the turn makes the part extend left or up from its origin, so the origin
    // is shifted to keep the tile in its cell. A mirrored tile 16 wide at x = 100 starts at 116
    // and reaches back to 100. When rotated, its height runs to the left, so an unflipped tile
    // moves right by tileHeight.
    const float dx = rotate ? float((1 - flip) * t.tileHeight) : float(mirror * t.tileWidth);
    const float dy = rotate ? float(mirror * t.tileWidth) : float(flip * t.tileHeight);
    const float savedDepth = GR_GetCurrentDepth();
    SetCurrentDepth(depth);
    g_RoomDrawNeighbours.drawTilesetPart(t, left, top, float(t.tileWidth), float(t.tileHeight), x + dx, y + dy,
                                         float(1 - 2 * mirror), float(1 - 2 * flip), rotate ? -90.0f : 0.0f, colour,
                                         Draw_GetAlpha());
    SetCurrentDepth(savedDepth);
    return;
  }
  if (tex.texture == nullptr) return;
  // Vertices are requested only after all the checks have passed, so none are left unfilled in the
  // builder.
  auto* v = static_cast<TileVertex*>(VertexBuilder_AllocVerts(kPrTriangleList, tex.texture, kVertexFormatTextured, 6));
  if (v == nullptr) return;
  Tile_WriteQuad(v, t, tex, tile, tileData, x, y, depth, colour);
}
