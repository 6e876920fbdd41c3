// Sprite_Draw: CSprite's drawing operations, the view culling test and the instance being drawn.
#include "draw/Sprite_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_NineSlice.h"
#include "core/Code_Error.h"
#include "core/DebugMarks.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"

namespace {

// Degrees to radians as the frame emitters take them (single-precision pi / 180).
constexpr float kPiOver180 = 3.1415927f / 180.0f;
// The blend that the simple draws pass, together with scales 1, angle 0 and alpha 1. It equals the
// default of SpriteDrawInstance::blend.
constexpr uint32_t kWhite = 0xFFFFFFu;

// These defaults let the drawing code call through the table without testing for null pointers.
// NoInstance answers false, which makes DrawForInstance and DrawForInstanceSimple return before
// they use the record.
CInstance* NotAnInstance(TdObjectBase*) { return nullptr; }
bool NoInstance(CInstance*, SpriteDrawInstance*) { return false; }
float NoSkeletonTrack(CInstance*) { return 0.0f; }
void NoInstancesToRefresh(int32_t) {}
constexpr DrawInstanceNeighbours kInstanceDefaults = {NotAnInstance, NoInstance, NoSkeletonTrack,
                                                      NoInstancesToRefresh};

// The parameters must match the pointers in SpriteDrawNeighbours one for one. With these in place
// a vector or skeleton sprite passes through the drawing methods and leaves nothing on the screen.
void NoVector(CSprite*, int32_t, float, float, float, float, float, float, float, uint32_t, float) {}
void NoVectorTiled(CSprite*, int32_t, float, float, float, float, bool, bool, float, float, float, float, uint32_t,
                   float) {}
void NoSkeleton(CSprite*, float, float, float, float, float, float, uint32_t, float) {}
// A length of 0 makes WrapFloat hand the frame value back unwrapped, so DrawExt never divides by
// it.
float NoAnimation(const CSprite*) { return 0.0f; }
constexpr SpriteDrawNeighbours kDrawDefaults = {NoVector, NoVectorTiled, NoSkeleton, NoAnimation};

// A frame index wrapped into [0, count).
int32_t Wrap(int32_t frame, int32_t count) {
  // As unsigned, a negative frame becomes a huge number, so one comparison rejects both ends: -1
  // turns into 4294967295 and fails. The count must be above 0; callers return on an empty sprite
  // first, since the remainder by 0 below is undefined.
  if (uint32_t(frame) < uint32_t(count)) return frame;  // the common case, without a division
  // The remainder takes the sign of the frame, hence the correction after it. With 4 frames, 9
  // gives 1, while -1 and -5 both give -1 and end as 3, the last frame.
  const int32_t f = frame % count;
  return f < 0 ? f + count : f;
}

// Compared byte by byte. A matrix with -0.0 in place of 0 fails that comparison and merely takes
// the longer path, which gives the same point.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The point is passed in registers, not through an array: the sprite drawers call this once per
// sprite with values just read from the instance, and a copy through memory stalls on them.
bool SphereInFrustumAt(float x, float y, float z, float radius) {
  // Stays 1 unless the world matrix turns out not to be the identity; it multiplies the radius,
  // not the point.
  float scale = 1.0f;
  const float* w = g_Matrices[kMatrixWorld];
  // The usual 2D world (the identity) takes the point as it is, at scale 1.
  if (std::memcmp(w, kIdentity, sizeof kIdentity) != 0) {
    // The world matrix's scale: its longest column (x, y and z parts).
    float longest = 0.0f;
    // Squared lengths are compared so that a single square root is enough. A matrix that scales x
    // by 2 and y by 3 gives 4, 9 and 1, so the scale becomes 3 and the sphere grows by the larger
    // factor.
    for (int c = 0; c < 3; ++c) longest = std::max(longest, w[c] * w[c] + w[4 + c] * w[4 + c] + w[8 + c] * w[8 + c]);
    scale = std::sqrt(longest);
    // The point is a row vector times the matrix, with the translation in elements 12 to 14. All
    // three results are worked out before x, y and z are overwritten, because each one needs the
    // old values.
    const float px = x * w[0] + y * w[4] + z * w[8] + w[12];
    const float py = x * w[1] + y * w[5] + z * w[9] + w[13];
    const float pz = x * w[2] + y * w[6] + z * w[10] + w[14];
    x = px, y = py, z = pz;
  }
  // The planes count distance as positive on the inner side, so the centre may lie up to one
  // scaled radius behind a plane. With radius 10 and scale 2 the limit is -20: a distance of -15
  // still passes, -25 does not.
  const float limit = -(scale * radius);
  const GR_Plane* planes = GR_GetFrustumPlanes();
  // Only a sphere wholly behind a single plane is rejected. One that sits outside near a corner of
  // the view can still pass, which costs a needless draw but never loses a visible sprite.
  for (int i = 0; i < 6; ++i)
    if (planes[i].a * x + planes[i].b * y + planes[i].c * z + planes[i].d < limit) return false;
  return true;
}

// The view test of one sprite: a sphere at (x, y, current depth).
bool Visible(float x, float y, float radius) {
  // Tested first, so that with culling off neither the depth nor the planes are read.
  if (g_CullingDisabled != 0) return true;
  return SphereInFrustumAt(x, y, GR_GetCurrentDepth(), radius);
}

// Formats passed here hold exactly one %s. A null name is replaced by an empty string, because
// printing a null through %s is undefined.
void Report(const char* format, const char* name) {
  if (DebugConsole != nullptr) DebugConsole->Output(format, name != nullptr ? name : "");
}

// Part, general, corner-point and tiled drawing cannot cut a frame into slices.
bool RefuseNineSlice(const CSprite* s) {
  // Both tests and reports: true means the error has been raised and the caller must return
  // without drawing.
  if (!s->HasNineSlice()) return false;
  Code_ReportError("This function can't be used to draw sprites that have nine-slice drawing enabled");
  return true;
}

// The run-time texture of a frame, -1 when there is none.
int32_t FrameTexture(const CSprite* s, int32_t frame) { return frame < s->textureCount ? s->textures[frame] : -1; }

}  // namespace

// DrawExt reads this to choose whose skeleton length it wraps by, so a value left behind would
// make later direct draws use the wrong instance.
CInstance* g_DrawingInstance = nullptr;
// Initialised from a constant, so the table is usable before any run-time initialiser runs. The
// Defaults function gives access to the original entries, for putting the table back.
DrawInstanceNeighbours g_DrawInstanceNeighbours = kInstanceDefaults;
const DrawInstanceNeighbours& DrawInstanceNeighbours_Defaults() { return kInstanceDefaults; }
SpriteDrawNeighbours g_SpriteDrawNeighbours = kDrawDefaults;
const SpriteDrawNeighbours& SpriteDrawNeighbours_Defaults() { return kDrawDefaults; }

float WrapFloat(float a, float b) {
  // A length of 0 or less means there is nothing to wrap by, and fmod by 0 would give NaN.
  if (b <= 0.0f || (a >= 0.0f && a < b)) return a;
  // The inner fmod lies between -b and b, adding b makes it positive, and the outer fmod removes
  // the surplus. For b = 4, a = -1 goes -1, 3, 3 and a = 9 goes 1, 5, 1.
  return std::fmod(std::fmod(a, b) + b, b);
}

bool Graphics_SphereInFrustum(const float* point, float radius) {
  // The world matrix is not consulted on this path, so the radius is taken unscaled as well.
  if (point == nullptr) {
    // The origin, untransformed (the products with 0 kept: a damaged plane gives NaN as before).
    const float limit = -radius;
    const GR_Plane* planes = GR_GetFrustumPlanes();
    for (int i = 0; i < 6; ++i)
      if (planes[i].a * 0.0f + planes[i].b * 0.0f + planes[i].c * 0.0f + planes[i].d < limit) return false;
    return true;
  }
  // The array must hold three floats.
  return SphereInFrustumAt(point[0], point[1], point[2], radius);
}

// ---- CSprite drawing ----

void CSprite::DrawExt(float imageIndex, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                      float alpha) {
  const ProfilerPhaseMark mark(kPhaseSpriteDraw);
  // Has to precede the wrapping below, which cannot work with a count of 0.
  if (frameCount <= 0) return;
  // Tested on the raw index, since wrapping would turn a negative frame into a valid one.
  if (sequence != nullptr && imageIndex < 0.0f) return;
  if (type == kSpriteSkeleton) {
    // The instance being drawn poses its own skeleton; otherwise the first animation's length.
    float frames = g_DrawingInstance != nullptr ? g_DrawInstanceNeighbours.skeletonTrackFrames(g_DrawingInstance) : 0;
    // When neither source knows a length, frames stays 0 and WrapFloat passes the image index on
    // unchanged. Skeletons return from this branch without a view test.
    if (frames <= 0.0f) frames = g_SpriteDrawNeighbours.skeletonAnimationFrames(this);
    g_SpriteDrawNeighbours.drawSkeleton(this, WrapFloat(imageIndex, frames), x, y, xscale, yscale, angle, colour,
                                        alpha);
    return;
  }
  // Rounds down, where DrawSimple cuts towards zero. With 4 frames an index of -0.5 becomes -1 and
  // so frame 3 here, but frame 0 there.
  const int32_t frame = Wrap(int32_t(std::floor(imageIndex)), frameCount);
  // Mirrored sprites have negative scales, so the magnitudes are used: cull radius 20 with scales
  // -3 and 1 gives 60. A sphere looks the same from every angle, so the rotation does not enter.
  if (!Visible(x, y, float(cullRadius) * std::max(std::fabs(xscale), std::fabs(yscale)))) return;
  if (type == kSpriteVector) {
    g_SpriteDrawNeighbours.drawVector(this, frame, float(xOrigin), float(yOrigin), x, y, xscale, yscale, angle, colour,
                                      alpha);
    return;
  }
  // Nine-slice drawing takes a target size instead of scales: a sprite 32 wide at scale 2 is
  // passed as 64. The angle stays in degrees, as for vector sprites; only the bitmap calls below
  // get radians.
  if (HasNineSlice()) {
    nineSlice->Draw(x, y, float(width) * xscale, float(height) * yscale, angle, colour, alpha, frame, this, false);
    return;
  }
  const float radians = angle * kPiOver180;
  // Sprites with a page entry table draw through the entry; the others draw a whole texture by its
  // id. A false result from either is what triggers the report.
  const bool drawn =
      frameTpes != nullptr
          ? GR_TPE_DrawExt(FrameEntry(frame), float(xOrigin), float(yOrigin), x, y, xscale, yscale, radians, colour, alpha)
          : GR_Texture_DrawExt(FrameTexture(this, frame), float(xOrigin), float(yOrigin), x, y, xscale, yscale, radians,
                               colour, alpha);
  if (!drawn) Report("Error attempting to draw sprite %s\n", name);
}

// Takes position, scales, angle, blend and alpha from the instance through the neighbour table,
// then follows the same branches as DrawExt. Negative frames of sequence-driven sprites are not
// skipped here: -1 wraps to the last frame.
void CSprite::DrawForInstance(CInstance* instance) {
  const ProfilerPhaseMark mark(kPhaseSpriteDraw);
  SpriteDrawInstance d;
  // The frame count is tested first, so an empty sprite never causes the instance to be read.
  if (frameCount <= 0 || !g_DrawInstanceNeighbours.read(instance, &d)) return;
  if (type == kSpriteSkeleton) {
    // Set before the skeleton is drawn, so that the drawing behind the table can find this
    // instance's pose, and cleared straight after. Unlike DrawExt there is no fallback to the
    // first animation: a length of 0 leaves the frame unwrapped.
    g_DrawingInstance = instance;
    const float frames = g_DrawInstanceNeighbours.skeletonTrackFrames(instance);
    g_SpriteDrawNeighbours.drawSkeleton(this, WrapFloat(d.imageIndex, frames), d.x, d.y, d.xscale, d.yscale, d.angle,
                                        d.blend, d.alpha);
    g_DrawingInstance = nullptr;
    return;
  }
  const int32_t frame = Wrap(int32_t(d.imageIndex), frameCount);
  if (!Visible(d.x, d.y, float(cullRadius) * std::max(std::fabs(d.xscale), std::fabs(d.yscale)))) return;
  if (type == kSpriteVector) {
    g_SpriteDrawNeighbours.drawVector(this, frame, float(xOrigin), float(yOrigin), d.x, d.y, d.xscale, d.yscale,
                                      d.angle, d.blend, d.alpha);
    return;
  }
  if (HasNineSlice()) {
    nineSlice->Draw(d.x, d.y, float(width) * d.xscale, float(height) * d.yscale, d.angle, d.blend, d.alpha, frame, this,
                    false);
    return;
  }
  const float radians = d.angle * kPiOver180;
  // The numbers in the messages differ per method and branch, so a console line tells which path
  // failed.
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawExt(FrameEntry(frame), float(xOrigin), float(yOrigin), d.x, d.y, d.xscale, d.yscale, radians,
                        d.blend, d.alpha))
      Report("Error attempting to draw sprite (3) %s\n", name);
  } else if (!GR_Texture_DrawExt(FrameTexture(this, frame), float(xOrigin), float(yOrigin), d.x, d.y, d.xscale,
                                 d.yscale, radians, d.blend, d.alpha)) {
    Report("Error attempting to draw sprite (4) %s\n", name);
  }
}

// Uses only the position and the frame from the instance. Its scales, angle, blend and alpha are
// read but replaced by 1, 1, 0, white and 1 in every branch.
void CSprite::DrawForInstanceSimple(CInstance* instance) {
  const ProfilerPhaseMark mark(kPhaseSpriteDrawSimple);
  SpriteDrawInstance d;
  if (frameCount <= 0 || !g_DrawInstanceNeighbours.read(instance, &d)) return;
  if (type == kSpriteSkeleton) {
    g_DrawingInstance = instance;
    const float frames = g_DrawInstanceNeighbours.skeletonTrackFrames(instance);
    g_SpriteDrawNeighbours.drawSkeleton(this, WrapFloat(d.imageIndex, frames), d.x, d.y, 1, 1, 0, kWhite, 1);
    g_DrawingInstance = nullptr;
    return;
  }
  const int32_t frame = Wrap(int32_t(d.imageIndex), frameCount);
  // The radius goes in unscaled because this method always draws at scale 1.
  if (!Visible(d.x, d.y, float(cullRadius))) return;
  if (type == kSpriteVector) {
    g_SpriteDrawNeighbours.drawVector(this, frame, float(xOrigin), float(yOrigin), d.x, d.y, 1, 1, 0, kWhite, 1);
    return;
  }
  if (HasNineSlice()) {
    nineSlice->Draw(d.x, d.y, float(width), float(height), 0, kWhite, 1, frame, this, false);
    return;
  }
  // The simple calls take no origin, so it is subtracted here: an instance at x 100 with origin 16
  // is drawn from 84.
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawSimple(FrameEntry(frame), d.x - float(xOrigin), d.y - float(yOrigin)))
      Report("Error attempting to draw sprite (9) %s\n", name);
  } else if (!GR_Texture_DrawSimple(FrameTexture(this, frame), d.x - float(xOrigin), d.y - float(yOrigin))) {
    Report("Error attempting to draw sprite (8) %s\n", name);
  }
}

void CSprite::DrawSimple(float imageIndex, float x, float y) {
  const ProfilerPhaseMark mark(kPhaseSpriteDrawSimple);
  if (frameCount <= 0) return;
  if (sequence != nullptr && imageIndex < 0.0f) return;
  if (type == kSpriteSkeleton) {
    // The image index goes on as it was given, without the wrapping by animation length that
    // DrawExt does.
    g_SpriteDrawNeighbours.drawSkeleton(this, imageIndex, x, y, 1, 1, 0, kWhite, 1);
    return;
  }
  // Cut towards zero, so -0.5 is frame 0 while -1 wraps to the last frame.
  const int32_t frame = Wrap(int32_t(imageIndex), frameCount);
  if (!Visible(x, y, float(cullRadius))) return;
  if (type == kSpriteVector) {
    g_SpriteDrawNeighbours.drawVector(this, frame, float(xOrigin), float(yOrigin), x, y, 1, 1, 0, kWhite, 1);
    return;
  }
  if (HasNineSlice()) {
    nineSlice->Draw(x, y, float(width), float(height), 0, kWhite, 1, frame, this, false);
    return;
  }
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawSimple(FrameEntry(frame), x - float(xOrigin), y - float(yOrigin)))
      Report("Error attempting to draw sprite (7) %s\n", name);
  } else if (!GR_Texture_DrawSimple(FrameTexture(this, frame), x - float(xOrigin), y - float(yOrigin))) {
    Report("Error attempting to draw sprite (6) %s\n", name);
  }
}

// The width and height parameters hide the sprite's own members of the same names: inside this
// method they mean the part's size. The sprite's origin is not applied, so (x, y) is the corner of
// the part, about which it turns.
void CSprite::DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colourTL, uint32_t colourTR,
                          uint32_t colourBR, uint32_t colourBL, float alpha) {
  // Vector and skeleton sprites are left out without any message. The sign of the frame is checked
  // before Wrap for the same reason as in DrawExt.
  if (frameCount <= 0 || (sequence != nullptr && frame < 0) || type != kSpriteBitmap) return;
  if (RefuseNineSlice(this)) return;
  frame = Wrap(frame, frameCount);
  const float radians = angle * kPiOver180;
  // The sphere around the turned part: its middle, half its diagonal.
  const float w = width * xscale, h = height * yscale, c = std::cos(radians), s = std::sin(radians);
  // With y pointing down, the opposite corner lies at (w*c + h*s, h*c - w*s) from (x, y). A 40 by
  // 30 part at angle 0 has its middle at (20, 15) and radius 25; at 90 degrees the middle moves to
  // (15, -20).
  if (!Visible(x + (w * c + h * s) / 2.0f, y + (h * c - w * s) / 2.0f, std::sqrt(w * w + h * h) / 2.0f)) return;
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawGeneral(FrameEntry(frame), left, top, width, height, x, y, xscale, yscale, radians, colourTL,
                            colourTR, colourBR, colourBL, alpha))
      Report("Error attempting to draw sprite (14) %s\n", name);
  } else if (!GR_Texture_DrawGeneral(FrameTexture(this, frame), left, top, width, height, x, y, xscale, yscale,
                                     radians, colourTL, colourTR, colourBR, colourBL, alpha)) {
    Report("Error attempting to draw sprite (15) %s\n", name);
  }
}

// Like DrawGeneral with one colour and no angle, but without a view test. Here too width and
// height are the part's size, not the sprite's.
void CSprite::DrawPart(int32_t frame, float left, float top, float width, float height, float x, float y,
                       float xscale, float yscale, uint32_t colour, float alpha) {
  if (frameCount <= 0 || (sequence != nullptr && frame < 0) || type != kSpriteBitmap) return;
  if (RefuseNineSlice(this)) return;
  frame = Wrap(frame, frameCount);
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawPart(FrameEntry(frame), left, top, width, height, x, y, xscale, yscale, 0, colour, alpha))
      Report("Error attempting to draw sprite (12) %s\n", name);
  } else if (!GR_Texture_DrawPart(FrameTexture(this, frame), left, top, width, height, x, y, xscale, yscale, 0, colour,
                                  alpha)) {
    Report("Error attempting to draw sprite (13) %s\n", name);
  }
}

// Each corner is given freely, so the quad need not lie anywhere near the sprite's cull sphere,
// and no view test is made.
void CSprite::DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) {
  // Run-time frames without entries are not drawn here.
  if (frameCount <= 0 || (sequence != nullptr && frame < 0) || frameTpes == nullptr) return;
  if (RefuseNineSlice(this)) return;
  if (!GR_TPE_DrawPos(FrameEntry(frame), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
    Report("Error attempting to draw sprite (5) %s\n", name);
}

void CSprite::DrawStretched(int32_t frame, float x, float y, float w, float h, uint32_t colour, float alpha) {
  if (frameCount <= 0 || (sequence != nullptr && frame < 0)) return;
  // The sprite's own size is tested as well because it is the divisor below.
  if (w <= 0.0f || h <= 0.0f || width <= 0 || height <= 0) return;
  frame = Wrap(frame, frameCount);
  // A 64 by 32 sprite stretched to 128 by 16 gets scales 2 and 0.5. The origin is passed as 0 from
  // here on, so (x, y) is the top left corner of the result.
  const float xscale = w / float(width), yscale = h / float(height);
  if (type == kSpriteVector) {
    g_SpriteDrawNeighbours.drawVector(this, frame, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
    return;
  }
  if (HasNineSlice()) {
    // The last argument is true only for stretched drawing; the other methods pass false. Here w
    // and h are already the target size.
    nineSlice->Draw(x, y, w, h, 0, colour, alpha, frame, this, true);
    return;
  }
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawExt(FrameEntry(frame), 0, 0, x, y, xscale, yscale, 0, colour, alpha))
      Report("Error attempting to draw sprite (10) %s\n", name);
  } else if (!GR_Texture_DrawExt(FrameTexture(this, frame), 0, 0, x, y, xscale, yscale, 0, colour, alpha)) {
    Report("Error attempting to draw sprite (11) %s\n", name);
  }
}

// Tiles can reach far beyond one cull sphere around (x, y), so there is no view test. The tiling
// flags and the rectangle pass through unchanged to whichever drawer handles the sprite.
void CSprite::DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                        float left, float top, float w, float h, uint32_t colour, float alpha) {
  if (frameCount <= 0 || (sequence != nullptr && frame < 0)) return;
  frame = Wrap(frame, frameCount);
  if (RefuseNineSlice(this)) return;
  if (type == kSpriteVector) {
    g_SpriteDrawNeighbours.drawVectorTiled(this, frame, x, y, xscale, yscale, htiled, vtiled, left, top, w, h, colour,
                                           alpha);
    return;
  }
  if (frameTpes != nullptr) {
    if (!GR_TPE_DrawTiled(FrameEntry(frame), float(xOrigin), float(yOrigin), x, y, xscale, yscale, htiled, vtiled,
                          left, top, w, h, colour, alpha))
      Report("Error attempting to draw sprite (16) %s\n", name);
  } else if (!GR_Texture_DrawTiled(FrameTexture(this, frame), float(xOrigin), float(yOrigin), x, y, xscale, yscale,
                                   htiled, vtiled, left, top, w, h, colour, alpha)) {
    Report("Error attempting to draw sprite (17) %s\n", name);
  }
}

void CSprite::FreeMasks() {
  // Masks the sprite does not own are left alone, and so are the pointers to them. A caller that
  // wants to detach from them must clear masks and maskCount itself, as BuildMasks does.
  if (!ownsMasks) return;
  for (int32_t i = 0; i < maskCount; ++i) {
    // The data blocks go before the table, which holds the only pointers to them.
    MemoryManager::Free(masks[i].data);
    masks[i].data = nullptr;
    masks[i].size = 0;
  }
  MemoryManager::Free(masks);
  masks = nullptr;
  maskCount = 0;
  ownsMasks = false;
}

void CSprite::FreeTextures() {
  // The id -1 marks a slot as having no texture, so calling this twice frees nothing twice. The
  // table and textureCount remain, and FrameTexture then answers -1 for these frames.
  for (int32_t i = 0; i < textureCount; ++i) {
    if (textures[i] < 0) continue;
    GR_Texture_Free(textures[i]);
    textures[i] = -1;
  }
}
