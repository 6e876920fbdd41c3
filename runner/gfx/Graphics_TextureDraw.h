// Textured quads: whole textures by id and page regions (`TPageEntry`) as vertices of the
// built-in textured format (u, v, colour, x, y, z) in the vertex builder's batch.
#pragma once
#include <cstdint>
#include <cstring>

struct GRTexture;
struct TPageEntry;

// Alpha 0..1 to a byte: integer part of alpha x 255, or rounded to nearest; clamped to 0..255.
uint32_t GR_AlphaTruncated(float alpha);
uint32_t GR_AlphaRounded(float alpha);

// What the drawers take from the drawing state (filled by the drawing module): the current
// depth, the current draw alpha and the corner colours of a colour and alpha (TL, TR, BR, BL).
struct TextureDrawNeighbours {
  float (*depth)();
  float (*drawAlpha)();
  void (*cornerColours)(uint32_t colour, float alpha, uint32_t out[4]);
  // Cameras are in use and the current one is not orthographic (the cameras fill it; the default
  // knows no cameras).
  bool (*perspectiveCamera)();
};
extern TextureDrawNeighbours g_TextureDrawNeighbours;
const TextureDrawNeighbours& TextureDrawNeighbours_Defaults();

// Writes one quad as the two triangles TL TR BR, BR BL TL of the textured format into `out` (six
// vertices, 144 bytes) from registers: each vertex is stored as three 8-byte pairs (u v, colour x,
// y z) and nothing written is read back (a copy of a vertex just stored would stall on store
// forwarding; `out` may be device memory that is only written). Corners TL, TR, BR, BL.
struct QuadCorner {
  float x, y;
};
[[gnu::always_inline]] inline void GR_Quad_Put(void* out, const QuadCorner (&p)[4], float uL, float vT, float uR,
                                               float vB, const uint32_t (&c)[4], float z) {
  struct Pair {
    uint32_t a, b;
  };
  const auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  const Pair uvTL{bits(uL), bits(vT)}, uvTR{bits(uR), bits(vT)}, uvBR{bits(uR), bits(vB)}, uvBL{bits(uL), bits(vB)};
  const Pair cxTL{c[0], bits(p[0].x)}, cxTR{c[1], bits(p[1].x)}, cxBR{c[2], bits(p[2].x)}, cxBL{c[3], bits(p[3].x)};
  const uint32_t zb = bits(z);
  const Pair yzTL{bits(p[0].y), zb}, yzTR{bits(p[1].y), zb}, yzBR{bits(p[2].y), zb}, yzBL{bits(p[3].y), zb};
  auto* o = static_cast<uint8_t*>(out);
  const auto put = [&o](const Pair& uv, const Pair& cx, const Pair& yz) {
    std::memcpy(o, &uv, 8);
    std::memcpy(o + 8, &cx, 8);
    std::memcpy(o + 16, &yz, 8);
    o += 24;
  };
  put(uvTL, cxTL, yzTL);
  put(uvTR, cxTR, yzTR);
  put(uvBR, cxBR, yzBR);
  put(uvBR, cxBR, yzBR);
  put(uvBL, cxBL, yzBL);
  put(uvTL, cxTL, yzTL);
}

void GR_Quad_Write(GRTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   float uL, float vT, float uR, float vB, uint32_t cTL, uint32_t cTR, uint32_t cBR, uint32_t cBL);

bool GR_Texture_DrawSimple(int32_t id, float x, float y);
bool GR_Texture_DrawExt(int32_t id, float xo, float yo, float x, float y, float xs, float ys, float angle,
                        uint32_t colour, float alpha);
bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                         float ys, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                            float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool GR_Texture_DrawTiled(int32_t id, float xo, float yo, float x, float y, float xs, float ys, bool htiled,
                          bool vtiled, float vl, float vt, float vw, float vh, uint32_t colour, float alpha);

bool GR_TPE_DrawSimple(TPageEntry* tpe, float x, float y);
bool GR_TPE_DrawExt(TPageEntry* tpe, float xo, float yo, float x, float y, float xs, float ys, float angle,
                    uint32_t colour, float alpha);
bool GR_TPE_DrawPart(const TPageEntry* tpe, float left, float top, float width, float height, float x, float y,
                     float xs, float ys, float angle, uint32_t colour, float alpha);
bool GR_TPE_DrawGeneral(const TPageEntry* tpe, float left, float top, float width, float height, float x, float y,
                        float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha);
// Tiles the region's frame over the culling rectangle (the view arguments are not used).
bool GR_TPE_DrawTiled(TPageEntry* tpe, float xo, float yo, float x, float y, float xs, float ys, bool htiled,
                      bool vtiled, float vl, float vt, float vw, float vh, uint32_t colour, float alpha);
bool GR_TPE_DrawPos(const TPageEntry* tpe, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                    float y4, uint32_t colour, float alpha);
