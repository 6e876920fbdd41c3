// Sprite_VectorDraw: draws a vector sprite's frame: shape instances placed by the frame matrix,
// solid, gradient and bitmap fills with the instances' colour transforms, outlines, the optional
// anti-aliasing fringe of a fixed screen width, and clipping layers through the stencil buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "draw/Sprite_Vector.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/Shader.h"
#include "gfx/VertexBuilderM.h"

namespace {

constexpr float kUnit = 0.05f;               // shape coordinates are twentieths of a pixel
// A u16 index can name 65536 different points, so a mesh longer than this would hold points that
// no triangle or pair could reach.
constexpr size_t kMaxPoints = 65536;         // the scratch tables' size
// Comes to 16380, since 16384 / 6 is 2730 whole groups. A fringe pair adds 6 vertices and a
// triangle 3, and the pairs are added first, so a flush at this count never cuts either of them in
// two.
constexpr int32_t kMaxBatchVertices = 16384 / 6 * 6;  // whole pairs and whole triangles per allocation
// Stencil numbering of the render states.
constexpr uint32_t kCmpEqual = 3, kCmpAlways = 8, kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8;
constexpr uint32_t kAddressWrap = 0, kAddressClamp = 1;

bool g_antiAliasing = false;
float g_antiAliasLevel = 1.0f;

// The scratch tables shared by all vector drawing (main thread).
std::vector<float> g_points, g_fringe;

using Matrix = float[16];

// row-vector matrices: out = a x b.
void Multiply(float* out, const float* a, const float* b) { Matrix_Multiply(out, a, b); }
void Identity(float* m) { Matrix_Identity(m); }

// Channels are kept as separate ints in the byte order of a packed colour, lowest byte first, so
// index i here matches a shift of 8 * i there.
struct Colour4 {
  int32_t c[4];  // r, g, b, a
};

// Each channel is clamped before it is shifted, or a negative or large sum would spill into its
// neighbours. For example {300, -5, 16, 255} packs to 0xFF1000FF.
uint32_t Pack(const int64_t* c) {
  auto k = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, 255)); };
  return k(c[0]) | (k(c[1]) << 8) | (k(c[2]) << 16) | (k(c[3]) << 24);
}

// Body and fringe colours of a fill: with a fill colour (solid fills and lines) it is multiplied in.
void FillColours(const uint32_t* fill, const Colour4& draw, const Colour4& fringe, const VectorShapeInstance& in,
                 uint32_t* body, uint32_t* edge) {
  // The transform words come from the data: 64-bit sums keep any of them from overflowing.
  int64_t b[4], e[4];
  // Products are scaled by 256, not 255. A fill channel of 128 under a draw channel of 255 gives
  // 32640 >> 8 = 127; a multiplier of 128 makes that 63, and an add of 10 ends at 73.
  for (int i = 0; i < 4; ++i) {
    // The -1 marks a missing fill colour, so that a real channel value of 0 is still multiplied in
    // and gives black.
    const int64_t f = fill != nullptr ? int64_t((*fill >> (8 * i)) & 0xFF) : -1;
    const int64_t db = f >= 0 ? (f * draw.c[i]) >> 8 : draw.c[i];
    const int64_t de = f >= 0 ? (f * fringe.c[i]) >> 8 : fringe.c[i];
    b[i] = ((db * in.multiplier[i]) >> 8) + in.bodyAdd[i];
    // DrawVector passes a fringe alpha of 0, so the multiplier cannot raise it and the outer
    // edge's alpha is fringeAdd[3] alone, clamped by Pack.
    e[i] = ((de * in.multiplier[i]) >> 8) + in.fringeAdd[i];
  }
  *body = Pack(b);
  *edge = Pack(e);
}

// Staging form of a vertex. The depth is left out because one emitter writes the same z for its
// whole output, and u and v go unused in the untextured layout.
struct Vertex {
  float x, y;
  uint32_t colour;
  float u, v;
};

// Emits vertices in batches (whole triangles and pairs), textured or not.
class Emitter {
 public:
  // The texture is borrowed and has to outlive the emitter, whose last batch goes out in the
  // destructor.
  Emitter(GRTexture* texture, bool textured, float z) : texture_(texture), textured_(textured), z_(z) {}
  void Add(const Vertex& v) {
    pending_.push_back(v);
    if (int32_t(pending_.size()) >= kMaxBatchVertices) Flush();
  }
  // Hands the pending vertices to the vertex builder, which may still hold them queued afterwards.
  // That is why state changes elsewhere call VertexBuilder_Flush as well.
  void Flush() {
    if (pending_.empty()) return;
    const int32_t n = int32_t(pending_.size());
    auto* out = static_cast<uint8_t*>(VertexBuilder_AllocVerts(
        kPrTriangleList, textured_ ? texture_ : nullptr, textured_ ? kVertexFormatTextured : kVertexFormatColour, n));
    // Without room from the builder the batch is dropped, and the clear below still runs, so the
    // pending list cannot grow past one batch.
    if (out != nullptr) {
      for (const Vertex& v : pending_) {
        // The two layouts order their parts differently: textured is uv at byte 0, colour at 8 and
        // position at 12, while plain is position at 0 and colour at 12. The format constants
        // double as the step to the next vertex.
        if (textured_) {
          const float uv[2] = {v.u, v.v}, xyz[3] = {v.x, v.y, z_};
          std::memcpy(out, uv, 8);
          std::memcpy(out + 8, &v.colour, 4);
          std::memcpy(out + 12, xyz, 12);
          out += kVertexFormatTextured;
        } else {
          const float xyz[3] = {v.x, v.y, z_};
          std::memcpy(out, xyz, 12);
          std::memcpy(out + 12, &v.colour, 4);
          out += kVertexFormatColour;
        }
      }
    }
    pending_.clear();
  }
  // Sends what is left under a full batch. DrawShape keeps each emitter in the scope of one fill
  // or line, so its vertices reach the builder before the next part changes texture or address
  // mode.
  ~Emitter() { Flush(); }

 private:
  GRTexture* texture_;
  bool textured_;
  float z_;
  std::vector<Vertex> pending_;
};

// Applies the 2D part of a row-vector matrix, with the translation in elements 12 and 13; z and w
// play no part. With a scale of 0.05 and a translation of 100, x = 200 lands on 110.
void Transform(const float* m, float x, float y, float* ox, float* oy) {
  *ox = m[0] * x + m[4] * y + m[12];
  *oy = m[1] * x + m[5] * y + m[13];
}

// Texture coordinates of a shape point under a fill.
using UVFunction = void (*)(const void* context, float x, float y, float* u, float* v);

// Borrowed views of one mesh's fill or line lists, so that EmitPart serves both. Offsets run
// parallel to points: offset k moves point k outwards.
struct Part {
  const std::vector<float>* points;
  const std::vector<uint16_t>* triangles;
  const std::vector<uint16_t>* pairs;
  const std::vector<float>* offsets;
};

// One part (fill or line) of a mesh: the anti-alias pairs, then the triangles.
void EmitPart(const Part& p, const float* m, bool aa, float aaScale, uint32_t body, uint32_t edge, Emitter& out,
              UVFunction uv, const void* uvContext, float fixedU, float fixedV) {
  const size_t n = std::min(p.points->size() / 2, kMaxPoints);
  g_points.resize(n * 2);
  // Every point is transformed once up front, because neighbouring triangles share points and
  // would otherwise repeat the work.
  for (size_t k = 0; k < n; ++k) Transform(m, (*p.points)[k * 2], (*p.points)[k * 2 + 1], &g_points[k * 2], &g_points[k * 2 + 1]);
  // Builds one output vertex. The position comes from the transformed scratch tables, but sx and
  // sy stay in shape coordinates, since the UV functions map from there. Fringe tables must be
  // filled before it is called with fringe set.
  auto vertex = [&](size_t k, bool fringe) {
    Vertex v{};
    float sx = (*p.points)[k * 2], sy = (*p.points)[k * 2 + 1];
    v.x = g_points[k * 2], v.y = g_points[k * 2 + 1];
    v.colour = body;
    if (fringe) {
      v.colour = edge;
      // A point without an offset takes the edge colour but stays at its body position, so its
      // side of the fringe has no width.
      if (k < p.offsets->size() / 2) {
        const float ox = (*p.offsets)[k * 2] * aaScale, oy = (*p.offsets)[k * 2 + 1] * aaScale;
        v.x = g_fringe[k * 2], v.y = g_fringe[k * 2 + 1];
        // The texture position moves out with the vertex, so a gradient or bitmap carries on into
        // the fringe instead of smearing its border.
        sx += ox, sy += oy;
      }
    }
    if (uv != nullptr) uv(uvContext, sx, sy, &v.u, &v.v);
    else v.u = fixedU, v.v = fixedV;
    return v;
  };
  if (aa) {
    const size_t offsets = std::min(p.offsets->size() / 2, kMaxPoints);
    g_fringe.resize(offsets * 2);
    // Bounded by both lists: g_points holds n points, and offsets beyond them have nothing to
    // move.
    for (size_t k = 0; k < offsets && k < n; ++k) {
      const float ox = (*p.offsets)[k * 2] * aaScale, oy = (*p.offsets)[k * 2 + 1] * aaScale;
      // An offset is a direction, so it goes through the scale and rotation terms only. The
      // translation is already in g_points and would be counted twice.
      g_fringe[k * 2] = g_points[k * 2] + m[0] * ox + m[4] * oy;
      g_fringe[k * 2 + 1] = g_points[k * 2 + 1] + m[1] * ox + m[5] * oy;
    }
    for (size_t i = 0; i + 1 < p.pairs->size(); i += 2) {
      const size_t a = (*p.pairs)[i], b = (*p.pairs)[i + 1];
      // Skipping the whole pair keeps the output in groups of six, on which the batch size
      // depends.
      if (a >= n || b >= n) continue;
      // Each pair a, b becomes a quad of two triangles, (a, b, a') and (a', b, b'), where the
      // primed points are moved out. Body colour inside and edge colour outside make the
      // interpolation fade across the width.
      out.Add(vertex(a, false));
      out.Add(vertex(b, false));
      out.Add(vertex(a, true));
      out.Add(vertex(a, true));
      out.Add(vertex(b, false));
      out.Add(vertex(b, true));
    }
  }
  // Testing i + 2 drops an incomplete last triple and avoids the unsigned wrap that size() - 2
  // would give on an empty list.
  for (size_t i = 0; i + 2 < p.triangles->size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      const size_t at = (*p.triangles)[i + size_t(k)];
      if (at < n) out.Add(vertex(at, false));
    }
}

// Context for GradientCoords. A null entry means the gradient has a texture of its own and the
// coordinates stay as the matrix gives them.
struct GradientUV {
  float matrix[16];  // the gradient matrix times the gradient base matrix
  const TPageEntry* entry;
  float texelW, texelH;
};
// The matrix gives 0..1 across the gradient, which is then fitted to the page region. With x = 10,
// w = 256 and 1024 texels across the page, 0 becomes 10/1024 and 1 becomes 265/1024, the region's
// last texel.
void GradientCoords(const void* c, float x, float y, float* u, float* v) {
  const auto* g = static_cast<const GradientUV*>(c);
  Transform(g->matrix, x, y, u, v);
  if (g->entry != nullptr) {
    *u = *u * float(g->entry->w - 1) * g->texelW + float(g->entry->x) * g->texelW;
    *v = *v * float(g->entry->h - 1) * g->texelH + float(g->entry->y) * g->texelH;
  }
}
// Context for BitmapCoords. DrawShape keeps width and height at 1 or more, as they are divisors.
struct BitmapUV {
  float matrix[16];
  const TPageEntry* entry;
  float texelW, texelH;
  float width, height;  // own texture's size
};
// The matrix leads from shape coordinates to bitmap pixels. On a page the region may be stored at
// another size than the original: with x = 100, w = 32 and oWidth = 64, pixel 16 falls on page
// texel 100 + 16 * 32 / 64 = 108.
void BitmapCoords(const void* c, float x, float y, float* u, float* v) {
  const auto* b = static_cast<const BitmapUV*>(c);
  float px, py;
  Transform(b->matrix, x, y, &px, &py);
  if (b->entry != nullptr) {
    *u = (float(b->entry->x) + px * float(b->entry->w) / float(std::max<int16_t>(b->entry->oWidth, 1))) * b->texelW;
    *v = (float(b->entry->y) + py * float(b->entry->h) / float(std::max<int16_t>(b->entry->oHeight, 1))) * b->texelH;
  } else {
    *u = px / b->width, *v = py / b->height;
  }
}

// Null for a negative id or a texture without a graphics object, so callers can use t->object
// after one null test.
TextureEntry* Texture(int32_t id) {
  if (id < 0) return nullptr;
  TextureEntry* e = GR_Texture_Get(id, false, false, false, true);
  return e != nullptr && e->object != nullptr ? e : nullptr;
}
// Indexes come from the data unchecked, so the range test belongs here. The table slot itself may
// also be null, and callers test the result.
const TPageEntry* SpriteEntry(const CSprite* s, int32_t index) {
  if (s->frameTpes == nullptr || index < 0 || index >= s->tpeCount) return nullptr;
  return s->frameTpes[index];
}

// Flushes first because vertices already queued were built for the previous mode and would
// otherwise be drawn with the new one.
void SetAddress(uint32_t mode) {
  VertexBuilder_Flush();
  g_RenderStateManager.SetSamplerState(0, kSsAddressU, mode);
  g_RenderStateManager.SetSamplerState(0, kSsAddressV, mode);
}

// The shape's meshes; the number of triangles emitted.
int32_t DrawShape(CSprite* s, const VectorItem& item, const float* m, float aaScale, bool aa, GRTexture* solidTexture,
                  float solidU, float solidV, const float* gradientBase, const Colour4& draw, const Colour4& fringe,
                  const VectorShapeInstance& in) {
  // Counts body and line triangles; those of the fringe are left out.
  int32_t triangles = 0;
  const float z = GR_GetCurrentDepth();
  for (const VectorSubshape& sub : item.subshapes) {
    bool skipRest = false;
    for (const VectorMesh& mesh : sub.meshes) {
      if (skipRest) break;
      const int32_t fillIndex = mesh.styles[1], lineIndex = mesh.styles[2];
      // The block reader stores style indexes as they come, so the range is tested here. An index
      // of -1 or past the list means the mesh has no fill, and its line may still be drawn.
      const bool hasFill = fillIndex >= 0 && size_t(fillIndex) < sub.fills.size() && !mesh.fillTriangles.empty();
      if (hasFill) {
        if (mesh.fillPoints.size() / 2 > kMaxPoints) {
          DebugConsole->Output("SWF subshape has too many verts!!\n");
          continue;
        }
        if (aa && mesh.fillAAOffsets.size() / 2 > kMaxPoints) {
          DebugConsole->Output("SWF subshape has too many aa verts!!\n");
          continue;
        }
        const VectorFillStyle& fill = sub.fills[size_t(fillIndex)];
        uint32_t body, edge;
        const Part part{&mesh.fillPoints, &mesh.fillTriangles, &mesh.fillAAPairs, &mesh.fillAAOffsets};
        if (fill.type == kVectorFillSolid) {
          FillColours(&fill.colour, draw, fringe, in, &body, &edge);
          // With a null solid texture the vertices use the plain colour layout; otherwise each one
          // carries the same fixed texture coordinate.
          Emitter out(solidTexture, solidTexture != nullptr, z);
          EmitPart(part, m, aa, aaScale, body, edge, out, nullptr, nullptr, solidU, solidV);
          triangles += int32_t(mesh.fillTriangles.size() / 3);
        } else if (fill.type == kVectorFillGradient) {
          // No fill colour is passed, because the texture supplies it. The vertex colour carries
          // just the draw colour and the instance's transform.
          FillColours(nullptr, draw, fringe, in, &body, &edge);
          const TPageEntry* entry = fill.tpeIndex >= 0 ? SpriteEntry(s, fill.tpeIndex) : nullptr;
          // If the page entry cannot be found, the gradient's own texture takes its place, and the
          // null entry leaves the coordinates unmapped.
          TextureEntry* t = entry != nullptr ? Texture(entry->tp) : Texture(fill.texture);
          if (t == nullptr) {
            if (fill.tpeIndex >= 0) skipRest = true;  // a missing page entry skips the rest of the subshape
            continue;
          }
          GradientUV g{};
          // Shape point to gradient space by the fill matrix, then to 0..1 by the base matrix;
          // row-vector order puts the fill matrix first.
          Multiply(g.matrix, fill.matrix, gradientBase);
          g.entry = entry, g.texelW = t->texelWidth, g.texelH = t->texelHeight;
          // Points past the ends of the gradient's own texture keep its border colour instead of
          // starting the gradient again.
          SetAddress(kAddressClamp);
          Emitter out(t->object, true, z);
          EmitPart(part, m, aa, aaScale, body, edge, out, GradientCoords, &g, 0, 0);
          triangles += int32_t(mesh.fillTriangles.size() / 3);
        } else if (fill.type == kVectorFillBitmap) {
          FillColours(nullptr, draw, fringe, in, &body, &edge);
          // A fill whose id matched no earlier bitmap item draws nothing, and the continue passes
          // over this mesh's line too.
          if (fill.bitmapIndex < 0 || s->vectorItems == nullptr) continue;
          const VectorItem& bitmap = s->vectorItems->items[size_t(fill.bitmapIndex)];
          const TPageEntry* entry = bitmap.tpeIndex >= 0 ? SpriteEntry(s, bitmap.tpeIndex) : nullptr;
          TextureEntry* t = entry != nullptr ? Texture(entry->tp) : Texture(bitmap.texture);
          if (t == nullptr) {
            if (bitmap.tpeIndex >= 0) skipRest = true;
            continue;
          }
          BitmapUV b{};
          std::memcpy(b.matrix, fill.matrix, sizeof b.matrix);
          b.entry = entry, b.texelW = t->texelWidth, b.texelH = t->texelHeight;
          b.width = float(std::max(bitmap.width, 1)), b.height = float(std::max(bitmap.height, 1));
          // Masking out bit 2 folds kinds 2 and 3 onto 0 and 1, so 0 and 2 wrap while 1 and 3
          // clamp.
          SetAddress((fill.bitmapKind & ~2) != 0 ? kAddressClamp : kAddressWrap);
          Emitter out(t->object, true, z);
          EmitPart(part, m, aa, aaScale, body, edge, out, BitmapCoords, &b, 0, 0);
          triangles += int32_t(mesh.fillTriangles.size() / 3);
        }
      }
      // Comes after the fill of the same mesh, so the outline is painted over its body.
      if (lineIndex >= 0 && size_t(lineIndex) < sub.lineColours.size() && !mesh.lineTriangles.empty()) {
        uint32_t body, edge;
        FillColours(&sub.lineColours[size_t(lineIndex)], draw, fringe, in, &body, &edge);
        const Part part{&mesh.linePoints, &mesh.lineTriangles, &mesh.lineAAPairs, &mesh.lineAAOffsets};
        Emitter out(solidTexture, solidTexture != nullptr, z);
        EmitPart(part, m, aa, aaScale, body, edge, out, nullptr, nullptr, solidU, solidV);
        triangles += int32_t(mesh.lineTriangles.size() / 3);
      }
    }
  }
  return triangles;
}

// The fringe scale: the anti-alias level over half the longer screen length of a unit step.
float AntiAliasScale(const float* combined) {
  float wvp[16];
  GR_GetMatrix(kMatrixWorldViewProjection, wvp);
  float full[16];
  Multiply(full, combined, wvp);
  const float z = GR_GetCurrentDepth();
  auto project = [&](float x, float y, float* px, float* py) {
    const float cx = full[0] * x + full[4] * y + full[8] * z + full[12];
    const float cy = full[1] * x + full[5] * y + full[9] * z + full[13];
    const float cw = full[3] * x + full[7] * y + full[11] * z + full[15];
    // A zero w is replaced by 1 to keep the division finite.
    const float w = cw != 0 ? cw : 1;
    *px = cx / w * float(g_CurrentViewport.w);
    *py = cy / w * float(g_CurrentViewport.h);
  };
  float ox, oy, ax, ay, bx, by;
  project(0, 0, &ox, &oy);
  project(1, 0, &ax, &ay);
  project(0, 1, &bx, &by);
  // Clip space is 2 wide across the viewport, so the projected lengths are twice the pixel lengths
  // and the half corrects that. At 0.05 pixel per unit, q is 0.05 and level 1 gives a scale of 20
  // units, one pixel on screen.
  const float q = std::max({std::hypot(ax - ox, ay - oy), std::hypot(bx - ox, by - oy), 0.0f}) / 2;
  return q > 0 ? g_antiAliasLevel / q : g_antiAliasLevel;
}

// Places one instance and draws its shape. DrawVector calls it for visible shapes and, with aa
// off, for masks, where the stencil and write states it has set decide what the triangles do.
void DrawInstance(CSprite* s, const VectorShapeInstance& in, const float* frameMatrix, const float* gradientBase,
                  const Colour4& draw, const Colour4& fringe, bool aa) {
  // Item numbers in instances are not checked at reading, so an instance that is absent or points
  // outside the items is passed over here.
  if (in.present == 0 || s->vectorItems == nullptr || in.item < 0 || size_t(in.item) >= s->vectorItems->items.size())
    return;
  const VectorItem& item = s->vectorItems->items[size_t(in.item)];
  if (item.type != kVectorItemShape) return;
  float combined[16];
  // The instance's own placement comes first, then that of the whole sprite.
  Multiply(combined, in.matrix, frameMatrix);
  const float aaScale = aa ? AntiAliasScale(combined) : 1.0f;
  // Solids carry the first page entry's texture when a shader wants texture coordinates.
  GRTexture* solidTexture = nullptr;
  float su = 0, sv = 0;
  if (Shader_Current() != nullptr) {
    const TPageEntry* e = SpriteEntry(s, 0);
    if (TextureEntry* t = e != nullptr ? Texture(e->tp) : nullptr) {
      solidTexture = t->object;
      su = float(e->x) * t->texelWidth, sv = float(e->y) * t->texelHeight;
    }
  }
  DrawShape(s, item, combined, aaScale, aa, solidTexture, su, sv, gradientBase, draw, fringe, in);
}

struct SavedStates {
  uint32_t addressU, addressV, ref, enable, func, pass, colourWrite, zWrite;
};

// Flushes before the change, so callers may follow it directly with WritesOff, which does not
// flush by itself.
void SetStencil(uint32_t func, uint32_t pass) {
  VertexBuilder_Flush();
  g_RenderStateManager.SetRenderState(kRsStencilFunc, func);
  g_RenderStateManager.SetRenderState(kRsStencilPass, pass);
}
void WritesOff() {
  g_RenderStateManager.SetRenderState(kRsColourWriteEnable, 0);
  g_RenderStateManager.SetRenderState(kRsZWriteEnable, 0);
}
// Restores what was set before the sprite, so a caller that had switched off some colour channels
// keeps them off.
void WritesBack(const SavedStates& s) {
  g_RenderStateManager.SetRenderState(kRsColourWriteEnable, s.colourWrite);
  g_RenderStateManager.SetRenderState(kRsZWriteEnable, s.zWrite);
}

// Builds the frame matrix, then walks the instances in order. Those with a clipDepth are drawn
// into the stencil as masks, the others in colour where the stencil equals the number of masks in
// force. All changed states are put back at the end.
void DrawVector(CSprite* s, int32_t frame, float xo, float yo, float x, float y, float xscale, float yscale,
                float angle, uint32_t colour, float alpha) {
  if (s->vectorItems == nullptr || s->vectorItems->items.empty() || s->vectorFrames == nullptr ||
      s->vectorFrames->frames.empty())
    return;
  // Earlier queued vertices must be drawn under the states they were built for, before any of
  // those change.
  VertexBuilder_Flush();
  RenderStateManager& rs = g_RenderStateManager;
  const SavedStates saved{rs.GetSamplerState(0, kSsAddressU), rs.GetSamplerState(0, kSsAddressV),
                          rs.GetRenderState(kRsStencilRef),   rs.GetRenderState(kRsStencilEnable),
                          rs.GetRenderState(kRsStencilFunc),  rs.GetRenderState(kRsStencilPass),
                          rs.GetRenderState(kRsColourWriteEnable), rs.GetRenderState(kRsZWriteEnable)};
  const int32_t a = int32_t(GR_AlphaTruncated(alpha));
  const Colour4 draw{{int32_t(colour & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t((colour >> 16) & 0xFF), a}};
  const Colour4 fringe{{draw.c[0], draw.c[1], draw.c[2], 0}};
  const int32_t count = int32_t(s->vectorFrames->frames.size());
  // The remainder keeps the sign in C++, hence the second step. With 5 frames, 7 becomes 2 and -1
  // becomes 4.
  frame %= count;
  if (frame < 0) frame += count;
  // Frame matrix: origin, scale (shape units to pixels), turn, position.
  float t1[16], sc[16], rot[16], t2[16], tmp[16], tmp2[16], frameMatrix[16];
  Identity(t1);
  // The origin is given in pixels and the points in twentieths: an origin of 10 moves the shape by
  // -200 units before the scale turns units into pixels.
  t1[12] = -xo / kUnit, t1[13] = -yo / kUnit;
  Identity(sc);
  sc[0] = xscale * kUnit, sc[5] = yscale * kUnit;
  Matrix_BuildRotationZ(rot, angle);
  Identity(t2);
  t2[12] = x, t2[13] = y;
  Multiply(tmp, t1, sc);
  Multiply(tmp2, tmp, rot);
  Multiply(frameMatrix, tmp2, t2);
  float gradientBase[16];
  Identity(gradientBase);
  // Maps gradient space -16384..16384 to 0..1: -16384 / 32768 + 0.5 = 0 and 16384 / 32768 + 0.5 =
  // 1.
  gradientBase[0] = gradientBase[5] = 1.0f / 32768.0f;
  gradientBase[12] = gradientBase[13] = 0.5f;

  const VectorFrame& f = s->vectorFrames->frames[size_t(frame)];
  std::vector<const VectorShapeInstance*> masks;
  // Equals masks.size(), and is the stencil value a pixel reaches from zero when it lies inside
  // every mask in force.
  uint32_t n = 0;
  // Draws the mask's shape again with the decrement, undoing the increment it made. It needs the
  // same matrix and no fringe, as when the mask was added, so that the same pixels are touched.
  auto removeMask = [&](const VectorShapeInstance* mask) {
    SetStencil(kCmpAlways, kOpDecrement);
    WritesOff();
    DrawInstance(s, *mask, frameMatrix, gradientBase, draw, fringe, false);
    VertexBuilder_Flush();
    rs.SetRenderState(kRsStencilRef, n - 1);
    --n;
    SetStencil(kCmpEqual, kOpKeep);
    WritesBack(saved);
  };
  for (const VectorShapeInstance& in : f.instances) {
    for (size_t i = 0; i < masks.size();) {
      // A mask holds through its clipDepth: with clipDepth 5, an instance at depth 5 is still
      // clipped, and one at depth 6 takes the mask away first.
      if (masks[i]->clipDepth < in.depth) {
        removeMask(masks[i]);
        // The next mask slides into slot i, so i does not advance.
        masks.erase(masks.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
    const bool isMask = in.clipDepth > 0;
    if (isMask) {
      masks.push_back(&in);
      VertexBuilder_Flush();
      rs.SetRenderState(kRsStencilEnable, 1);
      // Masks are drawn with the test always passing. Where two overlap the stencil reaches 2 and
      // elsewhere 1, so testing for 2 leaves just the overlap.
      SetStencil(kCmpAlways, kOpIncrement);
      WritesOff();
      ++n;
    }
    if (n == 0) {
      VertexBuilder_Flush();
      rs.SetRenderState(kRsStencilEnable, 0);
    }
    // A mask gets no fringe, which would widen the clipped area by the fringe's width.
    DrawInstance(s, in, frameMatrix, gradientBase, draw, fringe, g_antiAliasing && !isMask);
    if (isMask) {
      // The mask's triangles have to reach the stencil before the test and the writes change for
      // the instances it clips.
      VertexBuilder_Flush();
      rs.SetRenderState(kRsStencilRef, n);
      SetStencil(kCmpEqual, kOpKeep);
      WritesBack(saved);
    }
  }
  // The masks still in force are drawn out again so that the stencil returns to what it held.
  for (const VectorShapeInstance* mask : masks) {
    SetStencil(kCmpAlways, kOpDecrement);
    WritesOff();
    DrawInstance(s, *mask, frameMatrix, gradientBase, draw, fringe, false);
  }
  // The last shapes or mask removals are still queued and need the current stencil states.
  VertexBuilder_Flush();
  rs.SetSamplerState(0, kSsAddressU, saved.addressU);
  rs.SetSamplerState(0, kSsAddressV, saved.addressV);
  rs.SetRenderState(kRsStencilRef, saved.ref);
  rs.SetRenderState(kRsStencilEnable, saved.enable);
  rs.SetRenderState(kRsStencilFunc, saved.func);
  rs.SetRenderState(kRsStencilPass, saved.pass);
  WritesBack(saved);
}

void DrawVectorTiled(CSprite* s, int32_t frame, float x, float y, float xscale, float yscale, bool htiled,
                     bool vtiled, float left, float top, float width, float height, uint32_t colour, float alpha) {
  if (xscale == 0 || yscale == 0) return;
  // Size of one tile on screen; a mirrored sprite has a negative scale but a positive cell.
  const float w = std::fabs(xscale) * float(s->width), h = std::fabs(yscale) * float(s->height);
  if (w <= 0 || h <= 0) return;
  float ox = float(s->xOrigin) * xscale, oy = float(s->yOrigin) * yscale;
  // For a mirrored sprite the origin is measured from the other side: origin 10, width 32 and
  // scale -1 give -10 + 32 = 22 from the tile's left edge.
  if (ox < 0) ox += w;
  if (oy < 0) oy += h;
  if (!htiled) left = 0;
  if (!vtiled) top = 0;
  // Brings v into 0..cell for negative values as well: -5 with a cell of 32 becomes 27. The outer
  // fmod turns an exact multiple such as -32 into 0 rather than 32.
  auto wrap = [](float v, float cell) {
    if (v >= 0 && v < cell) return v;
    return std::fmod(std::fmod(v, cell) + cell, cell);
  };
  const float cx = wrap(x - left - ox, w), cy = wrap(y - top - oy, h);
  const float firstX = ox + left + (cx > 0 ? cx - w : cx), firstY = oy + top + (cy > 0 ? cy - h : cy);
  // The first tile may begin up to one cell before the area, so one more is added: a height of 100
  // with cells of 32 takes 4 + 1 = 5 rows.
  const int32_t rows = vtiled ? int32_t(std::ceil(height / h)) + 1 : 1;
  const int32_t cols = htiled ? int32_t(std::ceil(width / w)) + 1 : 1;
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j)
      DrawVector(s, frame, float(s->xOrigin), float(s->yOrigin), firstX + float(j) * w, firstY + float(i) * h, xscale,
                 yscale, 0, colour, alpha);
}

}  // namespace

void Vector_SetAntiAliasing(bool on) { g_antiAliasing = on; }
// The level is the fringe's width in pixels, through AntiAliasScale; 0 gives a fringe of no width.
void Vector_SetAntiAliasLevel(float level) { g_antiAliasLevel = std::clamp(level, 0.0f, 1.0f); }
bool Vector_AntiAliasing() { return g_antiAliasing; }
float Vector_AntiAliasLevel() { return g_antiAliasLevel; }

void Sprite_InstallVectorDrawing() {
  g_SpriteDrawNeighbours.drawVector = DrawVector;
  g_SpriteDrawNeighbours.drawVectorTiled = DrawVectorTiled;
}
