// Textured quad emitters over the vertex builder.
#include "gfx/Graphics_TextureDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"

namespace {

// Turns requests to draw a texture, a part of one or a page region into coloured, textured
// vertices in the vertex builder's batch. A drawer first looks up a texture entry, by id through
// ReadyEntry or by page region through PageEntry, and returns false when there is none to draw. It
// then works out four corners in the order TL, TR, BR, BL with their texture coordinates and
// passes them on to WriteQuad, while the two tiled drawers can also fill vertices themselves.
// Depth, draw alpha and corner colours come from the functions in g_TextureDrawNeighbours, which
// are called without a null test, so each must be set.
float NoDepth() { return 0.0f; }
float FullAlpha() { return 1.0f; }
// Gives the four corners one colour whose top byte is replaced by the rounded alpha: colour
// 0x00FF8040 with alpha 0.5 becomes 0x80FF8040, since 127.5 rounds to 128.
void PlainCorners(uint32_t colour, float alpha, uint32_t out[4]) {
  const uint32_t c = (colour & 0xFFFFFFu) | (GR_AlphaRounded(alpha) << 24);
  out[0] = out[1] = out[2] = out[3] = c;
}
bool NoCameras() { return false; }
constexpr TextureDrawNeighbours kDefaults = {NoDepth, FullAlpha, PlainCorners, NoCameras};

// Memory layout of one vertex as the tiled drawers store it. Field order and size must agree with
// what GR_Quad_Put writes as raw bytes, because both kinds of vertex use kVertexFormatTextured.
struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// Padding or a new field would shift every vertex after the first, as the builder's memory is
// addressed as a plain array of 24-byte vertices.
static_assert(sizeof(Vertex) == 24);

using Corner = QuadCorner;

// Corner offsets rotated about (x, y) unless |angle| is below the threshold.
void Place(float x, float y, float angle, float threshold, const Corner (&offsets)[4], Corner (&out)[4]) {
  // Below the threshold the offsets are added as they are, which saves the sine and cosine and
  // keeps unrotated quads free of rounding from them.
  if (std::fabs(angle) < threshold) {
    for (int i = 0; i < 4; ++i) out[i] = {x + offsets[i].x, y + offsets[i].y};
    return;
  }
  // The angle is in radians and, with y growing downwards, a positive one turns counter-clockwise
  // on screen: offset (10, 0) at a quarter turn lands at (x, y - 10).
  const float c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 4; ++i)
    out[i] = {x + offsets[i].x * c + offsets[i].y * s, y - offsets[i].x * s + offsets[i].y * c};
}

// Inlined into every drawer, so that corners and colours stay in registers instead of going
// through arrays in memory once per quad.
[[gnu::always_inline]] inline void WriteQuad(GRTexture* texture, const Corner (&p)[4], float uL, float vT, float uR,
                                             float vB, const uint32_t (&c)[4]) {
  // Six vertices are the two triangles that GR_Quad_Put writes, 144 bytes in all; the count here
  // and the writer must change together.
  void* v = VertexBuilder_AllocVerts(kPrTriangleList, texture, kVertexFormatTextured, 6);
  // Without room the quad is dropped silently. The drawers that call this still return true, so
  // their result tells whether a texture was found, not whether vertices were stored.
  if (v == nullptr) return;
  GR_Quad_Put(v, p, uL, vT, uR, vB, c, g_TextureDrawNeighbours.depth());
}

// Replaces the colour's top byte by the alpha. The byte must lie in 0..255, which
// GR_AlphaTruncated and GR_AlphaRounded guarantee; higher bits would be lost in the shift.
uint32_t Single(uint32_t colour, uint32_t alphaByte) { return (colour & 0xFFFFFFu) | (alphaByte << 24); }

// The id drawers draw only a texture that is ready.
TextureEntry* ReadyEntry(int32_t id) {
  // The preparation may queue a load and answer false, in which case nothing is drawn now and a
  // later call tries again. With the last argument true, a texture of an external group is
  // requested through its whole group.
  if (!GR_Texture_Prepare(id, false, false, false, true)) return nullptr;
  TextureEntry* e = GR_Texture_Get(id, false, false, false, true);
  return e != nullptr && e->object != nullptr ? e : nullptr;
}

// The page drawers draw a lent fallback while the page loads.
TextureEntry* PageEntry(const TPageEntry* tpe) {
  if (tpe == nullptr) return nullptr;
  // The common case, a page that is loaded, without the preparation's calls.
  if (TextureEntry* ready = GR_Texture_GetEntry(tpe->tp); ready != nullptr && GR_Texture_ReadyInPlace(ready))
    return ready;
  // Reached when the page does not own its object or its group still has to be asked for. The
  // object found here may be a borrowed one, so unlike the test above only its presence counts.
  TextureEntry* e = GR_Texture_Get(tpe->tp, false, false, false, true);
  return e != nullptr && e->object != nullptr ? e : nullptr;
}

}  // namespace

// Starts as a copy of the defaults, so the drawers have functions to call before the drawing
// module puts in its own. It is read at each draw, so a replacement takes effect with the next
// quad.
TextureDrawNeighbours g_TextureDrawNeighbours = kDefaults;
const TextureDrawNeighbours& TextureDrawNeighbours_Defaults() { return kDefaults; }

// Drops the fraction, so alpha 0.5 gives 127 where GR_AlphaRounded gives 128. Which of the two a
// drawer uses therefore shows in the stored colour.
uint32_t GR_AlphaTruncated(float alpha) {
  const float a = alpha * 255.0f;
  // Written as a negated comparison so that a NaN also ends here as 0 and does not reach the
  // integer conversion, which is undefined for it.
  if (!(a > 0.0f)) return 0;
  if (a >= 255.0f) return 255;
  return static_cast<uint32_t>(a);
}

// Clamps before rounding, so the result fits one byte. The negated test turns a NaN into 0 as
// well.
uint32_t GR_AlphaRounded(float alpha) {
  float a = alpha * 255.0f;
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 255.0f) a = 255.0f;
  return static_cast<uint32_t>(std::lround(a));
}

// Entry point for callers that hold loose coordinates and not arrays. Points and colours run TL,
// TR, BR, BL, and the caller has already scaled the texture coordinates and put alpha into the
// colours.
void GR_Quad_Write(GRTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   float uL, float vT, float uR, float vB, uint32_t cTL, uint32_t cTR, uint32_t cBR, uint32_t cBL) {
  const Corner p[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  const uint32_t c[4] = {cTL, cTR, cBR, cBL};
  WriteQuad(texture, p, uL, vT, uR, vB, c);
}

bool GR_Texture_DrawSimple(int32_t id, float x, float y) {
  TextureEntry* e = ReadyEntry(id);
  if (e == nullptr) return false;
  uint32_t c[4];
  // White leaves the texture's own colours unchanged, so only the current draw alpha and whatever
  // the installed corner function adds take effect.
  g_TextureDrawNeighbours.cornerColours(0xFFFFFFu, g_TextureDrawNeighbours.drawAlpha(), c);
  const Corner p[4] = {{x, y}, {x + e->width, y}, {x + e->width, y + e->height}, {x, y + e->height}};
  // Texture coordinates are pixels times the size of one texel: a width of 64 with a texel width
  // of 1/128 ends at 0.5.
  WriteQuad(e->object, p, 0, 0, e->width * e->texelWidth, e->height * e->texelHeight, c);
  return true;
}

bool GR_Texture_DrawExt(int32_t id, float xo, float yo, float x, float y, float xs, float ys, float angle,
                        uint32_t colour, float alpha) {
  TextureEntry* e = ReadyEntry(id);
  if (e == nullptr) return false;
  // An entry with a zero side is treated as 8 by 8, and 8 x 0.125 = 1 makes the quad span the
  // whole texture. The values are written into the entry, so later draws see them too.
  if (e->width == 0 || e->height == 0) {
    e->width = e->height = 8;
    e->texelWidth = e->texelHeight = 0.125f;
    e->createdWidth = e->createdHeight = 8;
  }
  // The origin (xo, yo) is in unscaled texture pixels and lands on (x, y), which is also the pivot
  // of the rotation. With width 32, xo 16 and xs 2 the quad runs from -32 to 32 around x.
  const float l = -xo * xs, t = -yo * ys, r = l + e->width * xs, b = t + e->height * ys;
  Corner p[4];
  Place(x, y, angle, 0.001f, {{l, t}, {r, t}, {r, b}, {l, b}}, p);
  const uint32_t c = Single(colour, GR_AlphaTruncated(alpha));
  WriteQuad(e->object, p, 0, 0, e->width * e->texelWidth, e->height * e->texelHeight, {c, c, c, c});
  return true;
}

bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                         float ys, float angle, uint32_t colour, float alpha) {
  const uint32_t c = Single(colour, GR_AlphaTruncated(alpha));
  TextureEntry* e = ReadyEntry(id);
  if (e == nullptr) return false;
  Corner p[4];
  // There is no origin argument here: the part's top left corner sits on (x, y) and the part turns
  // about it.
  const float w = width * xs, h = height * ys;
  Place(x, y, angle, 0.001f, {{0, 0}, {w, 0}, {w, h}, {0, h}}, p);
  // The part is given in texture pixels and is not clipped to the texture. With left 16, width 32
  // and a texel width of 1/64, u runs from 0.25 to 0.75.
  WriteQuad(e->object, p, left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
            (top + height) * e->texelHeight, {c, c, c, c});
  return true;
}

bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                            float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  TextureEntry* e = ReadyEntry(id);
  if (e == nullptr) return false;
  // One alpha byte serves all four corners; the top bytes of c1 to c4 are discarded by Single.
  const uint32_t a = GR_AlphaTruncated(alpha);
  Corner p[4];
  const float w = width * xs, h = height * ys;
  // The threshold is ten times smaller than in GR_Texture_DrawPart, so an angle of 0.0005 still
  // rotates the quad here.
  Place(x, y, angle, 0.0001f, {{0, 0}, {w, 0}, {w, h}, {0, h}}, p);
  WriteQuad(e->object, p, left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
            (top + height) * e->texelHeight, {Single(c1, a), Single(c2, a), Single(c3, a), Single(c4, a)});
  return true;
}

bool GR_Texture_DrawTiled(int32_t id, float xo, float yo, float x, float y, float xs, float ys, bool htiled,
                          bool vtiled, float vl, float vt, float vw, float vh, uint32_t colour, float alpha) {
  TextureEntry* e = ReadyEntry(id);
  if (e == nullptr) return false;
  // Tiles are stepped in whole pixels, so the scaled size is truncated: width 10 at scale 1.25
  // steps by 12.
  const int32_t w = static_cast<int32_t>(e->width * xs), h = static_cast<int32_t>(e->height * ys);
  // A step of zero would divide by zero in the remainder below and keep the loops from advancing,
  // and a negative one would walk away from the view's end.
  if (w <= 0 || h <= 0) return false;
  const uint32_t c = Single(colour, GR_AlphaRounded(alpha));
  // Finds the first tile position on one axis. The position is reduced to a value above -step and
  // at most 0, then moved up towards the view: position 130, step 32 and view start 100 give 2,
  // then -30, and stepping by 32 stops at 98.
  auto start = [](float pos, int32_t step, bool tiled, float viewStart) {
    int32_t s = static_cast<int32_t>(std::lround(pos));
    if (!tiled) return s;
    s %= step;
    if (s > 0) s -= step;
    while (viewStart > static_cast<float>(s + step)) s += step;
    return s;
  };
  const float uR = e->width * e->texelWidth, vB = e->height * e->texelHeight, z = g_TextureDrawNeighbours.depth();
  for (int32_t cx = start(x, w, htiled, vl); static_cast<float>(cx) < vl + vw; cx += w) {
    for (int32_t cy = start(y, h, vtiled, vt); static_cast<float>(cy) < vt + vh; cy += h) {
      auto* v = static_cast<Vertex*>(VertexBuilder_AllocVerts(kPrTriangleFan, e->object, kVertexFormatTextured, 4));
      // Tiles already stored stay in the batch, and the call still counts as drawn.
      if (v == nullptr) return true;
      const float l = cx - xo * xs, r = l + e->width * xs, t = cy - yo * ys, b = t + e->height * ys;
      v[0] = {0, 0, c, l, t, z};
      v[1] = {uR, 0, c, r, t, z};
      v[2] = {uR, vB, c, r, b, z};
      v[3] = {0, vB, c, l, b, z};
      // An untiled axis gets one pass of its loop, or none if its position already lies past the
      // end of the view.
      if (!vtiled) break;
    }
    if (!htiled) break;
  }
  return true;
}

bool GR_TPE_DrawSimple(TPageEntry* tpe, float x, float y) {
  TextureEntry* e = PageEntry(tpe);
  if (e == nullptr) return false;
  // A zero crop size is raised to one pixel and stored back into the region, so the quad does not
  // collapse and later draws see the changed size.
  if (tpe->cropWidth == 0) tpe->cropWidth = 1;
  if (tpe->cropHeight == 0) tpe->cropHeight = 1;
  uint32_t c[4];
  g_TextureDrawNeighbours.cornerColours(0xFFFFFFu, g_TextureDrawNeighbours.drawAlpha(), c);
  // The region holds a frame with its empty border cut off; the offset puts the remaining pixels
  // back where they were within the frame.
  const float l = x + tpe->xOffset, t = y + tpe->yOffset;
  const Corner p[4] = {{l, t}, {l + tpe->cropWidth, t}, {l + tpe->cropWidth, t + tpe->cropHeight}, {l, t + tpe->cropHeight}};
  // Screen size comes from the crop size, texture coordinates from w and h on the page. A region
  // stored on the page at another size than its crop is thus stretched to fit.
  WriteQuad(e->object, p, tpe->x * e->texelWidth, tpe->y * e->texelHeight, (tpe->x + tpe->w) * e->texelWidth,
            (tpe->y + tpe->h) * e->texelHeight, c);
  return true;
}

bool GR_TPE_DrawExt(TPageEntry* tpe, float xo, float yo, float x, float y, float xs, float ys, float angle,
                    uint32_t colour, float alpha) {
  TextureEntry* e = PageEntry(tpe);
  if (e == nullptr) return false;
  if (tpe->cropWidth == 0) tpe->cropWidth = 1;
  if (tpe->cropHeight == 0) tpe->cropHeight = 1;
  uint32_t c[4];
  g_TextureDrawNeighbours.cornerColours(colour, alpha, c);
  // Crop offset and origin are combined before scaling so that the pivot stays at (x, y): offset
  // 4, origin 16 and scale 2 put the left edge at -24.
  const float l = (tpe->xOffset - xo) * xs, t = (tpe->yOffset - yo) * ys;
  const float r = l + tpe->cropWidth * xs, b = t + tpe->cropHeight * ys;
  Corner p[4];
  Place(x, y, angle, 0.001f, {{l, t}, {r, t}, {r, b}, {l, b}}, p);
  WriteQuad(e->object, p, tpe->x * e->texelWidth, tpe->y * e->texelHeight, (tpe->x + tpe->w) * e->texelWidth,
            (tpe->y + tpe->h) * e->texelHeight, c);
  return true;
}

namespace {

// Steps shared by the part drawers: the frame rectangle (left, top, width, height) loses what
// lies left of and above the cropped region, moving the drawing point along the rotated axes.
void CropToRegion(const TPageEntry* tpe, float angle, float xs, float ys, float& left, float& top, float& width,
                  float& height, float& x, float& y) {
  const float ca = std::cos(angle), sa = std::sin(angle);
  // When the part begins in the cut-off border, that strip is taken from its width. With offset
  // 10, left 4, scale 1 and no angle, x moves by 6, width loses 6 and left becomes 0.
  if (tpe->xOffset > left) {
    const float d = tpe->xOffset - left;
    x += d * ca * xs;
    y -= d * sa * ys;
    width -= d;
    left = 0;
  } else {
    // From here on left counts from the edge of the cropped region and not of the frame: left 15
    // with offset 10 becomes 5. It is never negative after this function, though width may be.
    left -= tpe->xOffset;
  }
  if (tpe->yOffset > top) {
    const float d = tpe->yOffset - top;
    x += d * sa * xs;
    y += d * ca * ys;
    height -= d;
    top = 0;
  } else {
    top -= tpe->yOffset;
  }
}

}  // namespace

bool GR_TPE_DrawPart(const TPageEntry* tpe, float left, float top, float width, float height, float x, float y,
                     float xs, float ys, float angle, uint32_t colour, float alpha) {
  TextureEntry* e = PageEntry(tpe);
  if (e == nullptr) return false;
  // Must come before the limits below, which compare against the crop size and need left and top
  // relative to the cropped region.
  CropToRegion(tpe, angle, xs, ys, left, top, width, height, x, y);
  if (left + width > tpe->cropWidth) width = tpe->cropWidth - left;
  if (top + height > tpe->cropHeight) height = tpe->cropHeight - top;
  // A part that lies wholly in the cut-off border has nothing to show. That is not a failure,
  // since the texture was there, so the answer is true.
  if (width <= 0 || height <= 0) return true;
  uint32_t c[4];
  g_TextureDrawNeighbours.cornerColours(colour, alpha, c);
  const float w = width * xs, h = height * ys;
  Corner p[4];
  Place(x, y, angle, 0.001f, {{0, 0}, {w, 0}, {w, h}, {0, h}}, p);
  // Page pixels per cropped pixel. A crop 64 wide stored 32 wide gives 0.5, so a part starting at
  // 16 begins 8 pixels into the region on the page.
  const float rx = tpe->cropWidth != 0 ? static_cast<float>(tpe->w) / tpe->cropWidth : 1.0f;
  const float ry = tpe->cropHeight != 0 ? static_cast<float>(tpe->h) / tpe->cropHeight : 1.0f;
  const float uL = tpe->x + left * rx, vT = tpe->y + top * ry;
  WriteQuad(e->object, p, uL * e->texelWidth, vT * e->texelHeight, (uL + width * rx) * e->texelWidth,
            (vT + height * ry) * e->texelHeight, c);
  return true;
}

bool GR_TPE_DrawGeneral(const TPageEntry* tpe, float left, float top, float width, float height, float x, float y,
                        float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha) {
  TextureEntry* e = PageEntry(tpe);
  if (e == nullptr) return false;
  CropToRegion(tpe, angle, xs, ys, left, top, width, height, x, y);
  width = std::min(width, static_cast<float>(tpe->cropWidth));
  height = std::min(height, static_cast<float>(tpe->cropHeight));
  if (width <= 0 || height <= 0) return true;
  // The corner colour function is not consulted here: the caller's four colours are used, each
  // with the same rounded alpha byte.
  const uint32_t a = GR_AlphaRounded(alpha);
  const float w = width * xs, h = height * ys;
  Corner p[4];
  Place(x, y, angle, 0.0001f, {{0, 0}, {w, 0}, {w, h}, {0, h}}, p);
  GR_Quad_Write(e->object, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y,
                (tpe->x + left) * e->texelWidth, (tpe->y + top) * e->texelHeight,
                (tpe->x + left + width) * e->texelWidth, (tpe->y + top + height) * e->texelHeight, Single(c1, a),
                Single(c2, a), Single(c3, a), Single(c4, a));
  return true;
}

bool GR_TPE_DrawPos(const TPageEntry* tpe, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                    float y4, uint32_t colour, float alpha) {
  TextureEntry* e = PageEntry(tpe);
  if (e == nullptr) return false;
  uint32_t c[4];
  g_TextureDrawNeighbours.cornerColours(colour, alpha, c);
  // The caller's points are used as they are, in the order TL, TR, BR, BL, and stretch the whole
  // page region between them; crop size and offsets play no part.
  const Corner p[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  WriteQuad(e->object, p, tpe->x * e->texelWidth, tpe->y * e->texelHeight, (tpe->x + tpe->w) * e->texelWidth,
            (tpe->y + tpe->h) * e->texelHeight, c);
  return true;
}

namespace {
// Tiled regions ask the vertex builder for at most this many vertices at a time.
constexpr int64_t kTileVertexBlock = 16384;
// Tile counts whose vertices could not be counted in 32 bits are not drawn.
constexpr double kMostTileVertices = 2147483647.0;
}  // namespace

bool GR_TPE_DrawTiled(TPageEntry* tpe, float xo, float yo, float x, float y, float xs, float ys, bool htiled,
                      bool vtiled, float, float, float, float, uint32_t colour, float alpha) {
  // The tile size is a divisor below, so a scale close to zero is refused before any texture is
  // looked up.
  if (std::fabs(xs) < 0.0001f || std::fabs(ys) < 0.0001f) return false;
  TextureEntry* e = PageEntry(tpe);
  if (e == nullptr) return false;
  // The tiling below fills a flat culling rectangle, which does not describe what a perspective
  // camera sees, so there a single quad is drawn, as when neither axis is tiled.
  if (g_TextureDrawNeighbours.perspectiveCamera() || (!htiled && !vtiled)) {
    GR_TPE_DrawExt(tpe, xo, yo, x, y, xs, ys, 0, colour, alpha);
    return true;
  }
  // Tiles are spaced by the full frame size, not the cropped one, so the cut-off borders remain as
  // gaps. The absolute scale keeps the step positive for mirrored drawing.
  const float tileW = tpe->oWidth * std::fabs(xs), tileH = tpe->oHeight * std::fabs(ys);
  // A frame of no size cannot be stepped over the view.
  if (!(tileW > 0) || !(tileH > 0)) return false;
  const GR_CullRect view = g_CullRect;
  const float viewW = view.right - view.left, viewH = view.bottom - view.top;
  double columns = 1, rows = 1;
  float x0 = x, y0 = y;
  if (htiled) {
    // Two tiles more than the view needs, because x0 starts up to two tiles before its edge. View
    // width 100 and tile width 32 give floor(131 / 32 + 2) = 6 columns; with x 70 and the view at
    // 0 they run from -26 to 166.
    columns = std::floor((viewW + tileW - 1) / tileW + 2);
    x0 = std::fmod(x - view.left, tileW) + view.left - tileW;
  }
  if (vtiled) {
    rows = std::floor((viewH + tileH - 1) / tileH + 2);
    y0 = std::fmod(y - view.top, tileH) + view.top - tileH;
  }
  // A culling rectangle turned inside out can give no tiles, and the negated test also stops a NaN
  // before the integer conversions.
  if (!(columns > 0) || !(rows > 0)) return true;
  // Computed in double so that the product cannot wrap before it is compared.
  if (columns * rows * 6 > kMostTileVertices) return false;
  uint32_t c[4];
  g_TextureDrawNeighbours.cornerColours(colour, alpha, c);
  const float uL = tpe->x * e->texelWidth, vT = tpe->y * e->texelHeight, uR = (tpe->x + tpe->w) * e->texelWidth,
              vB = (tpe->y + tpe->h) * e->texelHeight, z = g_TextureDrawNeighbours.depth();
  const int32_t cols = static_cast<int32_t>(columns), rowCount = static_cast<int32_t>(rows);
  int64_t remaining = int64_t{cols} * rowCount * 6, left = 0;
  Vertex* v = nullptr;
  for (int32_t i = 0; i < cols; ++i) {
    const float cx = x0 + static_cast<float>(i) * tileW;
    for (int32_t j = 0; j < rowCount; ++j) {
      // Takes the next block once the last is used up. The block of 16384 is cut to 16380
      // vertices, or 2730 tiles, so that no quad is split over two allocations; remaining stays a
      // multiple of six.
      if (left == 0) {
        left = std::min(remaining, kTileVertexBlock);
        if (left > 6) left -= left % 6;
        v = static_cast<Vertex*>(VertexBuilder_AllocVerts(kPrTriangleList, e->object, kVertexFormatTextured,
                                                          static_cast<int32_t>(left)));
        // Blocks filled before this one stay in the batch; the rest of the tiling is left out.
        if (v == nullptr) return true;
        remaining -= left;
      }
      const float cy = y0 + static_cast<float>(j) * tileH;
      const float l = cx + tpe->xOffset * std::fabs(xs), r = l + tpe->cropWidth * xs;
      const float t = cy + tpe->yOffset * std::fabs(ys), b = t + tpe->cropHeight * ys;
      const Vertex bl{uL, vB, c[0], l, b, z}, tl{uL, vT, c[1], l, t, z}, tr{uR, vT, c[2], r, t, z},
          br{uR, vB, c[3], r, b, z};
      // Two triangles, BL TL TR and TR BR BL, share the diagonal. Their order differs from
      // GR_Quad_Put's, which starts at TL.
      v[0] = bl;
      v[1] = tl;
      v[2] = tr;
      v[3] = tr;
      v[4] = br;
      v[5] = bl;
      v += 6;
      left -= 6;
    }
  }
  return true;
}
