// Draw_Primitives: the shared draw state, the shapes of the draw builtins and user primitives.
#include "draw/Draw_Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Code_Error.h"
#include "data/Options_Main.h"
#include "draw/Draw_Colour.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"

namespace {

// Single-precision pi, as the unit-circle table is built with it.
constexpr float kPi = 3.1415927f;
// All three are multiples of 4, as Roundrect needs to cut the circle into equal quarters.
constexpr int32_t kMinPrecision = 4, kMaxPrecision = 64, kStartPrecision = 24;
constexpr uint32_t kStartColourWord = 0xFF000000u;
// Added to shape coordinates as each shape says ("+o").
constexpr float kOffsetX = 1.0f, kOffsetY = 1.0f;
// Right and bottom edges on whole numbers move out by this much so that their pixels are lit.
constexpr float kWholeEdgeNudge = 0.01f;
constexpr uint32_t kBlack = 0x000000u, kWhite = 0xFFFFFFu, kGrey = 0x808080u;

struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};
// The structs are laid over raw batch memory, so their sizes must equal the format's. This check
// does not notice fields that change places.
static_assert(sizeof(ColourVertex) == kVertexFormatColour);
struct TexturedVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TexturedVertex) == kVertexFormatTextured);

struct UnitPoint {
  float c, s;
};

// The colour word carries its own top byte next to the separate alpha. Draw_SetColourWord changes
// only the word, so the two can differ until Draw_SetColour, Draw_SetAlpha or Draw_ResetColour
// runs.
struct DrawState {
  uint32_t colour = kStartColourWord;
  uint32_t alpha = 255;
  uint32_t defaultColour = 0xFFFFFFFFu;
  int32_t precision = kStartPrecision;
  // One entry more than the highest precision, since the closing point at a full turn is stored
  // too.
  UnitPoint circle[kMaxPrecision + 1];
  float depth = 0.0f;
};
DrawState g_draw;

// Filled by Draw_PrimitiveBegin and AddVertex, and read by Draw_PrimitiveEnd. A null texture means
// the white one is bound; a null entry means texture coordinates are taken as given.
struct UserPrimitive {
  int32_t kind = 0;
  GRTexture* texture = nullptr;
  const TPageEntry* entry = nullptr;
  float textureWidth = 1, textureHeight = 1;
  int32_t count = 0;
  TexturedVertex vertices[kMaxPrimitiveVertices];
};
UserPrimitive g_primitive;

// The loop includes k = precision, so users can read entry k + 1 of the last step without
// wrapping. At precision 24 the entries are 15 degrees apart.
void BuildCircle() {
  for (int32_t k = 0; k <= g_draw.precision; ++k) {
    const float a = float(k) * 2.0f * kPi / float(g_draw.precision);
    g_draw.circle[k] = {std::cos(a), std::sin(a)};
  }
}

// Whatever is in the colour's top byte is dropped in favour of the draw alpha.
uint32_t WithAlpha(uint32_t colour) { return Colour_Word(colour, g_draw.alpha); }
bool IsWhole(float v) { return std::floor(v) == v; }

// Returns room for n vertices in the batch, which the caller has to fill completely. On null the
// callers here give up on the shape.
ColourVertex* Colour(int32_t kind, int32_t n) {
  return static_cast<ColourVertex*>(VertexBuilder_AllocVerts(kind, GR_WhiteTexture, kVertexFormatColour, n));
}
TexturedVertex* Textured(int32_t kind, int32_t n) {
  return static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(kind, GR_WhiteTexture, kVertexFormatTextured, n));
}
// Depth is copied into the vertex now, so a later SetCurrentDepth does not move shapes already
// batched.
ColourVertex At(float x, float y, uint32_t colour) { return {x, y, g_draw.depth, colour}; }
// Any texture coordinate would do, as the white texture has a single texel.
TexturedVertex TexAt(float x, float y, uint32_t colour) { return {0, 0, colour, x, y, g_draw.depth}; }

// The texture drawers' view of this state.
float Depth() { return g_draw.depth; }
float Alpha() { return Draw_GetAlpha(); }
// Copies the words out, because the array Draw_GetCornerColours returns is reused by its next
// call.
void Corners(uint32_t colour, float alpha, uint32_t out[4]) {
  std::memcpy(out, Draw_GetCornerColours(colour, alpha), 4 * sizeof(uint32_t));
}

void Line(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
  ColourVertex* v = Colour(kPrLineList, 2);
  if (v == nullptr) return;
  v[0] = At(x1 + kOffsetX, y1 + kOffsetY, c1);
  v[1] = At(x2 + kOffsetX, y2 + kOffsetY, c2);
}

void WideLine(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
  const float dx = x2 - x1, dy = y2 - y1, length = std::sqrt(dx * dx + dy * dy);
  // A line without length has no direction, and the division by length below would fail.
  if (length == 0.0f) return;
  // (-px, py) is the line's normal scaled to half the width. A line from (0, 0) to (10, 0) of
  // width 4 gives px = 0 and py = 2, so with the offset its corners are (1, 3), (11, 3), (11, -1)
  // and (1, -1).
  const float h = width / 2.0f, px = dy * h / length, py = dx * h / length;
  ColourVertex* v = Colour(kPrTriangleFan, 4);
  if (v == nullptr) return;
  x1 += kOffsetX, y1 += kOffsetY, x2 += kOffsetX, y2 += kOffsetY;
  v[0] = At(x1 - px, y1 + py, c1);
  v[1] = At(x2 - px, y2 + py, c2);
  v[2] = At(x2 + px, y2 - py, c2);
  v[3] = At(x1 + px, y1 - py, c1);
}

// An outline runs through the middle of the filled rectangle's border pixels: the centres of the
// first and last columns and rows whose centres the fill covers (its left and top edges take a centre
// they pass through, its right and bottom ones do not). A line along an edge itself would light the
// pixels outside it on the top and left, and a border at 0, 0 of a surface would draw nothing there.
// A rectangle that covers no pixel centre keeps its middle.
void OutlineInside(float* left, float* top, float* right, float* bottom) {
  // For a rectangle from 0 to 9, Rectangle passes 0 and 10.01; first becomes 0.5 and last 9.5, the
  // centres of the ten pixels' outer columns.
  const auto inset = [](float* low, float* high) {
    const float first = std::ceil(*low - 0.5f) + 0.5f, last = std::ceil(*high - 0.5f) - 0.5f;
    if (first <= last) {
      *low = first;
      *high = last;
    } else {
      *low = *high = (*low + *high) / 2.0f;
    }
  };
  inset(left, right);
  inset(top, bottom);
}

// Colours are vertex words already.
void Rectangle(float x1, float y1, float x2, float y2, const uint32_t (&c)[4], bool outline) {
  // Only the second corner takes the offset, which makes it inclusive: 0 to 9 spans ten pixels.
  // The first corner stays where it is.
  x2 += kOffsetX, y2 += kOffsetY;
  // Sorting comes before the colours are assigned, so c[0] lands on the top-left corner whichever
  // way round the points were given.
  float left = std::min(x1, x2), top = std::min(y1, y2);
  float right = std::max(x1, x2), bottom = std::max(y1, y2);
  if (IsWhole(right)) right += kWholeEdgeNudge;
  if (IsWhole(bottom)) bottom += kWholeEdgeNudge;
  if (outline) OutlineInside(&left, &top, &right, &bottom);
  // Both kinds use five vertices. The repeated first corner closes the line strip, and in the fan
  // it only adds a triangle of no area.
  TexturedVertex* v = Textured(outline ? kPrLineStrip : kPrTriangleFan, 5);
  if (v == nullptr) return;
  v[0] = TexAt(left, top, c[0]);
  v[1] = TexAt(right, top, c[1]);
  v[2] = TexAt(right, bottom, c[2]);
  v[3] = TexAt(left, bottom, c[3]);
  v[4] = TexAt(left, top, c[0]);  // written again, not copied: the batch's room is only written
  if (!outline) return;
  // The corner pixels are lit on their own.
  TexturedVertex* p = Textured(kPrPointList, 4);
  if (p == nullptr) return;
  p[0] = TexAt(left, top, c[0]);
  p[1] = TexAt(right, top, c[1]);
  p[2] = TexAt(right, bottom, c[2]);
  p[3] = TexAt(left, bottom, c[3]);
}

void RectangleIn(float x1, float y1, float x2, float y2, uint32_t colour, bool outline) {
  // This also replaces the top byte of the draw colour word that Draw_Rectangle passes, so plain
  // rectangles follow the draw alpha even after Draw_SetColourWord.
  const uint32_t w = WithAlpha(colour);
  Rectangle(x1, y1, x2, y2, {w, w, w, w}, outline);
}

void Roundrect(float x1, float y1, float x2, float y2, float xRadius, float yRadius, uint32_t centre, uint32_t edge,
               bool outline) {
  const float left = std::min(x1, x2), top = std::min(y1, y2);
  float right = std::max(x1, x2), bottom = std::max(y1, y2);
  if (IsWhole(right)) right += kWholeEdgeNudge;
  if (IsWhole(bottom)) bottom += kWholeEdgeNudge;
  const float w = right - left, h = bottom - top;
  // The radii given are full widths and heights of the corner ellipse, hence the halving: 10 gives
  // arcs of radius 5. Limiting them to the sides keeps opposite corners from overlapping.
  const float rx = std::min(w, xRadius) / 2.0f, ry = std::min(h, yRadius) / 2.0f;
  // The offset goes into the centre, so the whole shape shifts by it, unlike Rectangle, where just
  // the second corner moves.
  const float cx = left + w / 2.0f + kOffsetX, cy = top + h / 2.0f + kOffsetY;
  // Distance from the middle to the centres of the corner arcs; 0 along an axis whose radius takes
  // up the whole side.
  const float dx = w / 2.0f - rx, dy = h / 2.0f - ry;
  const int32_t n = g_draw.precision, quarter = n / 4;
  // One centre, four quarters of quarter + 1 points and one closing point make n + 6: at precision
  // 24 that is 1 + 28 + 1 = 30.
  TexturedVertex* v = Textured(outline ? kPrLineStrip : kPrTriangleFan, n + 6);
  if (v == nullptr) return;
  int32_t at = 0;
  v[at++] = TexAt(cx, cy, centre);
  // Bottom-right, bottom-left, top-left, top-right, each quarter with both its ends.
  const float corners[4][2] = {{dx, dy}, {-dx, dy}, {-dx, -dy}, {dx, -dy}};
  // Neighbouring quarters share a table entry but have different arc centres, so the step from one
  // quarter to the next draws the straight side between them.
  for (int32_t q = 0; q < 4; ++q)
    for (int32_t k = q * quarter; k <= (q + 1) * quarter; ++k)
      v[at++] = TexAt(cx + corners[q][0] + rx * g_draw.circle[k].c, cy + corners[q][1] + ry * g_draw.circle[k].s, edge);
  // The first edge vertex again, made anew: the batch's room is only written.
  const TexturedVertex first =
      TexAt(cx + corners[0][0] + rx * g_draw.circle[0].c, cy + corners[0][1] + ry * g_draw.circle[0].s, edge);
  // Here at is n + 5, the last of the reserved vertices.
  v[at] = first;
  // A line strip must not start at the centre, or a spoke would run from there to the edge.
  // Replacing it with the first edge point leaves a segment of no length.
  if (outline) v[0] = first;
}

void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline) {
  // The outline needs a fourth vertex to return to the start, while the filled form is a plain
  // list of one triangle.
  TexturedVertex* v = Textured(outline ? kPrLineStrip : kPrTriangleList, outline ? 4 : 3);
  if (v == nullptr) return;
  v[0] = TexAt(x1 + kOffsetX, y1 + kOffsetY, c1);
  v[1] = TexAt(x2 + kOffsetX, y2 + kOffsetY, c2);
  v[2] = TexAt(x3 + kOffsetX, y3 + kOffsetY, c3);
  if (outline) v[3] = TexAt(x1 + kOffsetX, y1 + kOffsetY, c1);
}

void Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
  // Absolute half sizes and an averaged centre make the order of the two corners irrelevant.
  const float rx = std::fabs(x2 - x1) / 2.0f, ry = std::fabs(y2 - y1) / 2.0f;
  const float cx = (x1 + x2) / 2.0f + kOffsetX, cy = (y1 + y2) / 2.0f + kOffsetY;
  const int32_t n = g_draw.precision;
  const UnitPoint* t = g_draw.circle;
  if (outline) {
    // The table's extra last entry closes the curve.
    ColourVertex* v = Colour(kPrLineStrip, n + 1);
    if (v == nullptr) return;
    for (int32_t k = 0; k <= n; ++k) v[k] = At(cx + rx * t[k].c, cy + ry * t[k].s, edge);
    return;
  }
  // Separate triangles around the centre, three vertices per step: 72 at precision 24. The centre
  // is written again for each so that its colour blends out to the edge colour.
  ColourVertex* v = Colour(kPrTriangleList, 3 * n);
  if (v == nullptr) return;
  for (int32_t k = 0; k < n; ++k, v += 3) {
    v[0] = At(cx, cy, centre);
    v[1] = At(cx + rx * t[k].c, cy + ry * t[k].s, edge);
    v[2] = At(cx + rx * t[k + 1].c, cy + ry * t[k + 1].s, edge);
  }
}

void AddVertex(float x, float y, float u, float v, uint32_t colour) {
  UserPrimitive& p = g_primitive;
  // Vertices past the limit are dropped without an error, and the ones already stored are kept.
  if (p.count >= kMaxPrimitiveVertices) return;
  // With a page entry, 0..1 runs over its crop area and is converted to the whole texture. For x =
  // 100, cropWidth = 50 and a texture 200 wide, u = 0.5 gives (25 + 100) / 200 = 0.625.
  if (p.entry != nullptr) {
    u = (u * float(p.entry->cropWidth) + float(p.entry->x)) / p.textureWidth;
    v = (v * float(p.entry->cropHeight) + float(p.entry->y)) / p.textureHeight;
  }
  // Colour and depth are fixed as each vertex is added, so changing them before Draw_PrimitiveEnd
  // affects later vertices only.
  p.vertices[p.count++] = {u, v, colour, x, y, g_draw.depth};
}

}  // namespace

// ---- draw state ----

void Draw_InitState() {
  g_draw.colour = kStartColourWord;
  g_draw.alpha = 255;
  g_draw.defaultColour = Options_Get().defaultDrawColour;
  g_draw.depth = 0.0f;
  Draw_InitCirclePrecision();
  // The texture drawers and the render state reach this file's state through these pointers, so
  // they see its current values at each call.
  g_TextureDrawNeighbours.depth = Depth;
  g_TextureDrawNeighbours.drawAlpha = Alpha;
  g_TextureDrawNeighbours.cornerColours = Corners;
  // The word setter is handed over, so a colour set from that side leaves the draw alpha byte as
  // it was.
  g_RenderNeighbours.setDrawColour = Draw_SetColourWord;
}

// The draw alpha is not touched; just the colour word and the default that Draw_ResetColour
// returns to are replaced.
void Draw_ApplyOptions() {
  g_draw.colour = Options_Get().drawColour;
  g_draw.defaultColour = Options_Get().defaultDrawColour;
}

// Alpha becomes 255 whatever the default word's top byte is. Depth and circle precision keep their
// values.
void Draw_ResetColour() {
  g_draw.colour = g_draw.defaultColour;
  g_draw.alpha = 255;
}

void Draw_SetColour(uint32_t colour) { g_draw.colour = WithAlpha(colour); }
void Draw_SetColourWord(uint32_t word) { g_draw.colour = word; }
uint32_t Draw_GetColour() { return g_draw.colour; }

void Draw_SetAlpha(float alpha) {
  // The byte is truncated, so 0.5 is kept as 127 and Draw_GetAlpha then returns about 0.498.
  g_draw.alpha = Colour_AlphaByte(std::min(std::max(alpha, 0.0f), 1.0f));
  // The colour word is updated at once, so plain shapes follow the new alpha without another
  // Draw_SetColour.
  g_draw.colour = Colour_Word(g_draw.colour, g_draw.alpha);
}
float Draw_GetAlpha() { return float(g_draw.alpha) / 255.0f; }
uint32_t Draw_GetAlphaByte() { return g_draw.alpha; }

void Draw_SetCirclePrecision(int32_t precision) {
  precision = std::max(precision, kMinPrecision);
  // 30 becomes 28, 3 has already been raised to 4, and 100 becomes 64.
  g_draw.precision = precision > kMaxPrecision ? kMaxPrecision : precision - precision % 4;
  // The table has to be rebuilt with every change of precision, since the shapes read both
  // together and would otherwise draw a wrong or open circle.
  BuildCircle();
}
void Draw_InitCirclePrecision() { Draw_SetCirclePrecision(kStartPrecision); }
int32_t Draw_GetCirclePrecision() { return g_draw.precision; }

float ClampDepth(float depth) { return std::min(std::max(depth, -kDepthLimit), kDepthLimit); }
void SetCurrentDepth(float depth) { g_draw.depth = ClampDepth(depth); }
float GR_GetCurrentDepth() { return g_draw.depth; }

// ---- clearing ----

void Draw_Clear(uint32_t colourWord) {
  // Shapes still waiting in the batch belong before the clear; flushed later, they would appear on
  // top of it.
  VertexBuilder_Flush();
  Graphics::Clear(colourWord, 1.0f, 0, Graphics::kClearColour | Graphics::kClearDepthStencil);
}

void Draw_ClearAlpha(uint32_t colour, float alpha) {
  Draw_Clear(Colour_Word(colour, Colour_AlphaByte(std::min(std::max(alpha, 0.0f), 1.0f))));
}

// ---- shapes ----

void Draw_Point(float x, float y) {
  ColourVertex* v = Colour(kPrPointList, 1);
  if (v != nullptr) v[0] = At(x + kOffsetX, y + kOffsetY, g_draw.colour);
}

void Draw_PointColour(float x, float y, uint32_t colour) {
  ColourVertex* v = Colour(kPrPointList, 1);
  if (v != nullptr) v[0] = At(x + kOffsetX, y + kOffsetY, WithAlpha(colour));
}

void Draw_Line(float x1, float y1, float x2, float y2) { Line(x1, y1, x2, y2, g_draw.colour, g_draw.colour); }
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2) {
  Line(x1, y1, x2, y2, WithAlpha(colour1), WithAlpha(colour2));
}
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  WideLine(x1, y1, x2, y2, width, g_draw.colour, g_draw.colour);
}
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1, uint32_t colour2) {
  WideLine(x1, y1, x2, y2, width, WithAlpha(colour1), WithAlpha(colour2));
}

// Reads 2 x count floats from points; a count of 0 or less draws nothing.
void Draw_LineStrip(const float* points, int32_t count) {
  if (count <= 0) return;
  ColourVertex* v = Colour(kPrLineStrip, count);
  if (v == nullptr) return;
  for (int32_t i = 0; i < count; ++i) v[i] = At(points[2 * i], points[2 * i + 1], g_draw.colour);
}

void Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
  const float dx = x2 - x1, dy = y2 - y1, length = std::sqrt(dx * dx + dy * dy);
  // With both ends equal neither shaft nor head is drawn.
  if (length == 0.0f) return;
  // The shaft runs all the way to the tip, underneath the head.
  Line(x1, y1, x2, y2, g_draw.colour, g_draw.colour);
  // The head is s long and 2s/3 wide.
  const float s = std::min(length, size), hx = dx * s / length, hy = dy * s / length;
  TexturedVertex* v = Textured(kPrTriangleList, 3);
  if (v == nullptr) return;
  // The two back corners lie s/3 to either side of the shaft. From (0, 0) to (30, 0) with size 9
  // they are (21, 3) and (21, -3) before the offset, with the tip at (30, 0).
  v[0] = TexAt(x2 - hx - hy / 3.0f + kOffsetX, y2 - hy + hx / 3.0f + kOffsetY, g_draw.colour);
  v[1] = TexAt(x2 + kOffsetX, y2 + kOffsetY, g_draw.colour);
  v[2] = TexAt(x2 - hx + hy / 3.0f + kOffsetX, y2 - hy - hx / 3.0f + kOffsetY, g_draw.colour);
}

void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
  RectangleIn(x1, y1, x2, y2, g_draw.colour, outline);
}

void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, uint32_t colour4, bool outline) {
  Rectangle(x1, y1, x2, y2, {WithAlpha(colour1), WithAlpha(colour2), WithAlpha(colour3), WithAlpha(colour4)},
            outline);
}

void Draw_RoundrectExt(float x1, float y1, float x2, float y2, float xRadius, float yRadius, bool outline) {
  Roundrect(x1, y1, x2, y2, xRadius, yRadius, g_draw.colour, g_draw.colour, outline);
}
void Draw_RoundrectColourExt(float x1, float y1, float x2, float y2, float xRadius, float yRadius,
                             uint32_t centreColour, uint32_t edgeColour, bool outline) {
  Roundrect(x1, y1, x2, y2, xRadius, yRadius, WithAlpha(centreColour), WithAlpha(edgeColour), outline);
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
  Triangle(x1, y1, x2, y2, x3, y3, g_draw.colour, g_draw.colour, g_draw.colour, outline);
}
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                         uint32_t colour2, uint32_t colour3, bool outline) {
  Triangle(x1, y1, x2, y2, x3, y3, WithAlpha(colour1), WithAlpha(colour2), WithAlpha(colour3), outline);
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
  Ellipse(x1, y1, x2, y2, g_draw.colour, g_draw.colour, outline);
}
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour,
                        bool outline) {
  Ellipse(x1, y1, x2, y2, WithAlpha(centreColour), WithAlpha(edgeColour), outline);
}
void Draw_Circle(float x, float y, float radius, bool outline) {
  // The bounding box gives Ellipse both radii equal to radius; a negative radius draws the same
  // circle as its positive value.
  Ellipse(x - radius, y - radius, x + radius, y + radius, g_draw.colour, g_draw.colour, outline);
}
void Draw_CircleColour(float x, float y, float radius, uint32_t centreColour, uint32_t edgeColour, bool outline) {
  Ellipse(x - radius, y - radius, x + radius, y + radius, WithAlpha(centreColour), WithAlpha(edgeColour), outline);
}

void Draw_Button(float x1, float y1, float x2, float y2, bool up) {
  // A raised button has its light half at the top left and the dark one at the bottom right; a
  // pressed one swaps them.
  const uint32_t light = up ? kWhite : kGrey, dark = up ? kGrey : kWhite;
  Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
  Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
  // Drawn last, in the draw colour, so it covers the middle of both triangles and leaves their
  // outer rim as the bevel.
  Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder) {
  // Comes before the test for an empty bar, so an amount of 0 still shows the background and its
  // border.
  if (showBack) {
    RectangleIn(x1, y1, x2, y2, backColour, false);
    if (showBorder) RectangleIn(x1, y1, x2, y2, kBlack, true);
  }
  amount = std::min(std::max(amount, 0.0f), 100.0f);
  if (amount == 0.0f) return;
  const float f = amount / 100.0f;
  // Moves one edge so that the bar grows from the opposite one. For x from 0 to 100 and an amount
  // of 25, direction 0 fills 0 to 25 and direction 1 fills 75 to 100.
  switch (direction) {
    case 1: x1 = x2 - f * (x2 - x1); break;
    case 2: y2 = y1 + f * (y2 - y1); break;
    case 3: y1 = y2 - f * (y2 - y1); break;
    default: x2 = x1 + f * (x2 - x1); break;
  }
  // Two blends meet at the middle colour: 25 is halfway from min to mid, 50 is exactly mid, and 75
  // is halfway from mid to max.
  const uint32_t colour = amount > 50.0f ? Colour_Merge(midColour, maxColour, (amount - 50.0f) / 50.0f)
                                         : Colour_Merge(minColour, midColour, amount / 50.0f);
  RectangleIn(x1, y1, x2, y2, colour, false);
  // The coordinates have been shortened by now, so this border surrounds the filled part, not the
  // whole bar.
  if (showBorder) RectangleIn(x1, y1, x2, y2, kBlack, true);
}

// ---- user primitives ----

void Draw_PrimitiveBegin(int32_t kind, int64_t texture) {
  UserPrimitive& p = g_primitive;
  p.kind = kind;
  p.count = 0;
  // Clearing both keeps the previous primitive's texture and crop area from carrying over when
  // this call returns early or reports an error.
  p.texture = nullptr;
  p.entry = nullptr;
  if (texture >= 0 && texture < GR_Texture_Count()) {
    // A texture id: drawn whole when it is ready.
    const TextureEntry* e = GR_Texture_Get(int32_t(texture), false, false, false, true);
    // An id whose texture is not ready leaves this branch without returning and ends at the error
    // report below.
    if (e != nullptr && e->object != nullptr) {
      p.texture = e->object;
      return;
    }
  } else if (texture == -1) {
    // Texture stays null here, which makes Draw_PrimitiveEnd bind the white one.
    return;
  } else if (const TPageEntry* entry = GR_Texture_FindPageEntry(texture); entry != nullptr) {
    // A page region: only values the texture table knows as entries are followed, never an
    // arbitrary address.
    p.entry = entry;
    const TextureEntry* e = GR_Texture_Get(entry->tp, false, false, false, true);
    // If the page's texture cannot be had, no error is raised: the entry stays set and texture
    // remains null.
    if (e != nullptr) {
      p.texture = e->object;
      // AddVertex divides by these sizes, so a size of 0 is replaced by 1.
      p.textureWidth = e->width != 0 ? float(e->width) : 1.0f;
      p.textureHeight = e->height != 0 ? float(e->height) : 1.0f;
    }
    return;
  }
  Code_ReportError("Illegal texture supplied.");
}

// Under a page entry the coordinates 0, 0 mean the top-left of its crop area, not of the texture.
void Draw_Vertex(float x, float y) { AddVertex(x, y, 0, 0, g_draw.colour); }
void Draw_VertexColour(float x, float y, uint32_t colour, float alpha) {
  // The alpha given here replaces the draw alpha for this vertex, not multiplies it.
  AddVertex(x, y, 0, 0, Colour_Word(colour, Colour_AlphaByte(alpha)));
}
void Draw_VertexTexture(float x, float y, float u, float v) { AddVertex(x, y, u, v, g_draw.colour); }
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
  AddVertex(x, y, u, v, Colour_Word(colour, Colour_AlphaByte(alpha)));
}

void Draw_PrimitiveEnd() {
  const UserPrimitive& p = g_primitive;
  const int32_t n = p.count;
  // Only whole primitives go to the batch: a triangle list's stray vertices would shift every
  // triangle drawn after them in the same batch.
  int32_t used = 0;
  // Lists are cut to a multiple of their primitive's size: 8 vertices of a triangle list submit 6,
  // and 5 of a line list submit 4. Strips and fans share vertices, so any count from their minimum
  // up is used whole.
  switch (p.kind) {
    case kPrPointList: used = n; break;
    case kPrLineList: used = n - n % 2; break;
    case kPrLineStrip: used = n >= 2 ? n : 0; break;
    case kPrTriangleList: used = n - n % 3; break;
    case kPrTriangleStrip:
    case kPrTriangleFan: used = n >= 3 ? n : 0; break;
    // A kind outside these six draws nothing and raises no error.
    default: return;
  }
  if (used <= 0) return;
  auto* v = static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(
      p.kind, p.texture != nullptr ? p.texture : GR_WhiteTexture, kVertexFormatTextured, used));
  // The stored vertices already have the batch's layout and can be copied as one block. The count
  // is left alone, so calling this again draws the same primitive again.
  if (v != nullptr) std::memcpy(v, p.vertices, size_t(used) * sizeof(TexturedVertex));
}
