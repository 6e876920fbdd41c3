// Sprite_Edit: boxes and masks of run-time frames, and the operations that change a sprite's frames
// at run time (copy, merge, frames from surfaces, alpha from another sprite, reading frames back).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Runtime.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"

namespace {

// Pixels hold alpha in bits 24 to 31, above the three colour channels.
uint8_t Alpha(uint32_t pixel) { return uint8_t(pixel >> 24); }

// A bitmap of width x height holding a copy of the RGBA pixels.
CBitmap32* BitmapOfPixels(const uint8_t* rgba, int32_t width, int32_t height) {
  auto* b = new CBitmap32(width, height, 0);
  int32_t bytes = 0;
  uint32_t* data = b->GetData(&bytes);
  // The byte count is worked out in 64 bits, because a product such as 32768 * 32768 * 4 does not
  // fit in 32. Any mismatch gives null instead of a copy of the wrong length.
  if (!b->IsValid() || data == nullptr || int64_t(bytes) != int64_t(width) * height * 4) {
    delete b;
    return nullptr;
  }
  std::memcpy(data, rgba, size_t(bytes));
  return b;
}

// The caller owns the new bitmap and must delete it or hand it to a sprite.
CBitmap32* CopyBitmap(const CBitmap32* source) {
  auto* b = new CBitmap32();
  b->Copy(*source);
  return b;
}

// The bitmap as a frame: a plain copy when the background is kept, else with the background removed
// (and the edges smoothed).
CBitmap32* FrameOf(const CBitmap32* bitmap, bool removeBackground, bool smooth, bool keepBackground) {
  // The smooth flag has no effect on this path; it counts only when a background is removed.
  if (keepBackground || !removeBackground) return CopyBitmap(bitmap);
  // The conversion makes a temporary TBitmap that belongs to this function, so it is deleted once
  // its rows have been taken over.
  TBitmap* t = bitmap->ToTBitmap();
  auto* b = new CBitmap32();
  b->FromTBitmapRows(t, true, smooth);
  delete t;
  return b;
}

// Grows the table by one and takes ownership of the bitmap; null is accepted and keeps a slot for
// a missing frame. frameCount is left to the caller, which has to keep the two in step.
void AppendBitmap(CSprite* s, CBitmap32* bitmap) {
  auto** table = static_cast<CBitmap32**>(
      MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(s->bitmapCount + 1), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < s->bitmapCount; ++i) table[i] = s->bitmaps[i];
  table[s->bitmapCount] = bitmap;
  // Frees just the old table; the bitmaps it pointed to now live in the new one.
  MemoryManager::Free(s->bitmaps);
  s->bitmaps = table;
  ++s->bitmapCount;
}

// Does nothing to entries borrowed from the game data. Afterwards frameTpes is null, so the sprite
// is ready for entries of its own to be built.
void FreeOwnedTpes(CSprite* s) {
  if (s->ownsTpes) {
    for (int32_t i = 0; i < s->tpeCount; ++i) {
      // Entries are unregistered while still valid, so that the texture code keeps no pointer to
      // freed memory.
      GR_Texture_UnregisterPageEntry(s->frameTpes[i]);
      MemoryManager::Free(s->frameTpes[i]);
    }
    MemoryManager::Free(s->frameTpes);
    s->frameTpes = nullptr;
    s->ownsTpes = false;
    s->tpeCount = 0;
  }
}

// True when the entries belong to the game data. That includes a sprite filled by Assign from such
// a sprite: its table is its own, but the entries in it are still borrowed. A sprite drawn
// straight from textures has no table and answers false.
bool SharesGameDataFrames(const CSprite* s) { return s->frameTpes != nullptr && !s->ownsTpes; }

// Textures, entries, box and masks after the frames changed.
void Rebuild(CSprite* s) {
  s->CreateTextures();
  s->BuildTPEs();
  s->ComputeBBox();
  s->BuildMasks();
}

// A copy of a texture (its CPU pixels, else read back from the device) as a new texture; -1 when
// it cannot be read.
int32_t DuplicateTexture(int32_t id) {
  GRTexture* t = id >= 0 ? GR_Texture_GetObject(id) : nullptr;
  // Negative ids, ids without an object and empty textures all end here, so the byte count below
  // is positive.
  if (t == nullptr || t->width <= 0 || t->height <= 0) return -1;
  const size_t bytes = size_t(t->width) * size_t(t->height) * 4;
  // Pixels in memory are used directly only when they are RGBA8. Other formats are read back
  // through ReadRect and keep their own format in the copy.
  if (t->pixels != nullptr && t->format == kSurfaceRGBA8)
    return GR_Texture_CreateFromData(t->width, t->height, t->pixels, bytes, t->format);
  uint8_t* read = GR_Texture_ReadRect(t, 0, 0, t->width, t->height);
  if (read == nullptr) return -1;
  const int32_t copy = GR_Texture_CreateFromData(t->width, t->height, read, bytes, t->format);
  // The read-back buffer belongs to this function, whether or not the copy succeeded.
  Code_Free(read);
  return copy;
}

// Copies the source's textures and appends them to the destination's table; map[i] is the copy of
// the source's texture i.
std::vector<int32_t> AppendTextureCopies(CSprite* d, const CSprite* s) {
  // A negative count would turn into a huge size, hence the lower limit of 0. A copy that fails
  // stays as -1 in both map and table, so later slots do not shift.
  std::vector<int32_t> map(size_t(std::max(s->textureCount, 0)), -1);
  for (int32_t i = 0; i < s->textureCount; ++i) map[size_t(i)] = DuplicateTexture(s->textures[i]);
  // The extra element keeps the allocation from being empty when neither sprite has a texture.
  auto* table = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * size_t(d->textureCount + s->textureCount + 1),
                                                           __FILE__, __LINE__, false));
  for (int32_t i = 0; i < d->textureCount; ++i) table[i] = d->textures[i];
  for (int32_t i = 0; i < s->textureCount; ++i) table[d->textureCount + i] = map[size_t(i)];
  MemoryManager::Free(d->textures);
  d->textures = table;
  d->textureCount += s->textureCount;
  return map;
}

// The copy of an entry's texture among the source's textures; -1 (with the trace) when the entry's
// texture is not one of them.
int16_t CopiedTexture(const CSprite* s, const std::vector<int32_t>& map, int16_t tp, const char* trace) {
  for (int32_t i = 0; i < s->textureCount; ++i)
    if (s->textures[i] == tp) return int16_t(map[size_t(i)]);
  if (DebugConsole != nullptr) DebugConsole->Output(trace, s->index);
  return -1;
}

// Opaque bounds of a bitmap (alpha above `threshold`); false when none passes.
bool OpaqueBounds(const CBitmap32* b, uint32_t threshold, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  int32_t bytes = 0;
  const uint32_t* p = b->GetData(&bytes);
  const int32_t w = b->GetWidth(), h = b->GetHeight();
  bool any = false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Alpha is compared where it sits, in the top byte, so the threshold uses that scale:
      // 0x7F000000 lets alpha 128 and above pass, and 0 lets everything through that is not fully
      // transparent.
      if ((p[int64_t(y) * w + x] & 0xFF000000u) <= threshold) continue;
      if (!any) {
        *x0 = *x1 = x;
        *y0 = *y1 = y;
        any = true;
      }
      *x0 = std::min(*x0, x), *x1 = std::max(*x1, x), *y0 = std::min(*y0, y), *y1 = std::max(*y1, y);
    }
  return any;
}

// Fills one frame's mask with one bit per pixel, the leftmost pixel in the highest bit: x = 10 is
// byte 1, bit 0x20. Shape 0 follows the bitmap's alpha, 2 is an ellipse and 3 a diamond inside the
// sprite's box. Any other shape, or shape 0 without a bitmap, leaves the mask empty.
void BuildMask(CSprite* s, uint8_t* mask, const CBitmap32* bitmap, int32_t shape) {
  const int64_t stride = s->MaskStride();
  // Bits are only ever added below, so the block has to start out as zero.
  std::memset(mask, 0, size_t(s->MaskBytes()));
  if (shape == 0 && bitmap != nullptr) {
    int32_t bytes = 0;
    const uint32_t* p = bitmap->GetData(&bytes);
    // The smaller of the two sizes keeps reads inside the bitmap and writes inside the mask when
    // they differ.
    const int32_t w = std::min(bitmap->GetWidth(), s->width), h = std::min(bitmap->GetHeight(), s->height);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (Alpha(p[int64_t(y) * bitmap->GetWidth() + x]) != 0) mask[y * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
  } else if (shape == 2 || shape == 3) {
    // The extra half pixel takes the radius to the outer edge of the border pixels. For a box from
    // 0 to 7 the centre is 3.5 and the radius 4, so pixel 0 lies at -0.875 and still counts; a box
    // one pixel wide gets 0.5 instead of 0. The shape needs the final box, so the box must be set
    // first.
    const float cx = (s->bboxLeft + s->bboxRight) / 2, rx = cx - s->bboxLeft + 0.5f;
    const float cy = (s->bboxTop + s->bboxBottom) / 2, ry = cy - s->bboxTop + 0.5f;
    // A box whose right edge lies left of its left edge gives a radius of 0 or less, which must
    // not be divided by. The mask then stays empty.
    if (rx <= 0 || ry <= 0) return;
    for (int32_t y = int32_t(s->bboxTop); y <= int32_t(s->bboxBottom); ++y)
      for (int32_t x = int32_t(s->bboxLeft); x <= int32_t(s->bboxRight); ++x) {
        // SetBBox stores a manual box without clamping, so the box can reach outside the sprite.
        if (x < 0 || y < 0 || x >= s->width || y >= s->height) continue;
        const float dx = (x - cx) / rx, dy = (y - cy) / ry;
        const bool in = shape == 2 ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
        if (in) mask[y * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
      }
  }
}

// Does not release an earlier table, so callers run FreeMasks first. The sprite owns the new
// masks, and the width and height must be final because MaskBytes sizes every block.
void AllocMasks(CSprite* s, int32_t count) {
  s->masks = static_cast<SpriteMask*>(MemoryManager::Alloc(sizeof(SpriteMask) * size_t(count), __FILE__, __LINE__, true));
  s->maskCount = count;
  for (int32_t i = 0; i < count; ++i) {
    s->masks[i].size = int32_t(s->MaskBytes());
    s->masks[i].data = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(s->MaskBytes()), __FILE__, __LINE__, true));
  }
  s->ownsMasks = true;
  s->perFrameMasks = true;
}

}  // namespace

// ---- boxes and masks ----

void CSprite::ComputeBBox() {
  // Comes before every early return, so the cull radius is refreshed even when the box itself is
  // not touched.
  ComputeCullRadius();
  if (bboxMode == kBBoxManual) return;
  if (!transparent || bboxMode == kBBoxFullImage) {
    // Edges are inclusive pixel positions: a sprite 32 wide runs from 0 to 31.
    bboxLeft = bboxTop = 0, bboxRight = float(width - 1), bboxBottom = float(height - 1);
    return;
  }
  if (frameCount <= 0) {
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    return;
  }
  if (type != kSpriteBitmap) return;  // vector sprites take their frame table's bounds when read
  // Bitmaps read back only for this step are freed again.
  const bool readBack = bitmapCount == 0;
  // A failed read can leave some frames behind; bitmapCount covers exactly those, so they are
  // deleted here. The previous box is kept.
  if (readBack && !GenerateBitmaps()) {
    for (int32_t i = 0; i < bitmapCount; ++i) delete bitmaps[i];
    MemoryManager::Free(bitmaps);
    bitmaps = nullptr;
    bitmapCount = 0;
    return;
  }
  // Starts inside out, so the first visible frame sets all four edges. If no frame has a visible
  // pixel the box stays that way, with left at width - 1 and right at 0.
  float l = float(width - 1), t = float(height - 1), r = 0, b = 0;
  for (int32_t i = 0; i < bitmapCount; ++i) {
    int32_t x0, y0, x1, y1;
    if (bitmaps[i] == nullptr || !OpaqueBounds(bitmaps[i], 0, &x0, &y0, &x1, &y1)) continue;
    l = std::min(l, float(x0)), t = std::min(t, float(y0)), r = std::max(r, float(x1)), b = std::max(b, float(y1));
  }
  bboxLeft = l, bboxTop = t, bboxRight = r, bboxBottom = b;
  // Putting the count back to 0 matters beyond memory: Assign and AddFromSprite take bitmapCount
  // as the sign of which kind of storage the sprite uses.
  if (readBack) {
    for (int32_t i = 0; i < bitmapCount; ++i) delete bitmaps[i];
    MemoryManager::Free(bitmaps);
    bitmaps = nullptr;
    bitmapCount = 0;
  }
}

void CSprite::SetBBoxMode(int32_t mode) {
  // Setting the current mode again does no work. Values outside the range from automatic to manual
  // are ignored.
  if (mode < kBBoxAutomatic || mode > kBBoxManual || mode == bboxMode) return;
  bboxMode = mode;
  // When the new mode is manual, ComputeBBox returns early, so the box keeps its last values until
  // SetBBox changes them.
  ComputeBBox();
}

void CSprite::SetBBox(float left, float top, float right, float bottom) {
  // In the other modes the box is derived from the frames, so an explicit box is ignored.
  if (bboxMode != kBBoxManual) return;
  bboxLeft = left, bboxTop = top, bboxRight = right, bboxBottom = bottom;
}

void CSprite::BuildMasks() {
  // FreeMasks leaves masks it does not own in place, so the two lines after it are what detaches
  // the sprite from them.
  FreeMasks();
  masks = nullptr;
  maskCount = 0;
  // Masks are made from pixels in memory, so a sprite without bitmaps gets none, even if its
  // textures could be read back. Sprites on borrowed entries end up without masks as well.
  if (collisionKind != kCollisionPrecise || !transparent || frameCount <= 0 || type != kSpriteBitmap ||
      bitmapCount <= 0 || SharesGameDataFrames(this))
    return;
  AllocMasks(this, frameCount);
  // A frame beyond the bitmaps gets a mask with no bits set, which keeps the table as long as
  // frameCount.
  for (int32_t i = 0; i < frameCount; ++i)
    BuildMask(this, masks[i].data, i < bitmapCount ? bitmaps[i] : nullptr, 0);
}

// Sets the box first and then the masks, because the ellipse and diamond shapes are fitted to the
// new box. Only bitmap sprites are handled.
void CSprite::SetCollisionMask(bool separate, int32_t mode, const SpriteBox& box, int32_t shape, uint32_t tolerance) {
  if (type != kSpriteBitmap) return;
  FreeMasks();
  masks = nullptr;
  maskCount = 0;
  if (SharesGameDataFrames(this)) return;
  bboxMode = mode;
  if (mode == kBBoxFullImage) {
    bboxLeft = bboxTop = 0, bboxRight = float(width - 1), bboxBottom = float(height - 1);
  } else if (mode == kBBoxManual) {
    // Each edge is held inside the sprite by itself, which SetBBox does not do. For a sprite 32
    // wide, a right edge of 40 becomes 31.
    bboxLeft = std::clamp(box.left, 0.0f, float(width - 1));
    bboxRight = std::clamp(box.right, 0.0f, float(width - 1));
    bboxTop = std::clamp(box.top, 0.0f, float(height - 1));
    bboxBottom = std::clamp(box.bottom, 0.0f, float(height - 1));
  } else if (mode == kBBoxAutomatic) {
    bool any = false;
    float l = 0, t = 0, r = 0, b = 0;
    for (int32_t i = 0; i < bitmapCount; ++i) {
      int32_t x0, y0, x1, y1;
      if (bitmaps[i] == nullptr || !OpaqueBounds(bitmaps[i], tolerance, &x0, &y0, &x1, &y1)) continue;
      // The first frame that passes gives the starting box. If none passes, the box becomes all
      // zeros, unlike the inside-out box that ComputeBBox leaves.
      if (!any) l = float(x0), t = float(y0), r = float(x1), b = float(y1), any = true;
      l = std::min(l, float(x0)), t = std::min(t, float(y0)), r = std::max(r, float(x1)), b = std::max(b, float(y1));
      // Owned entries are trimmed to the frame's visible pixels.
      if (ownsTpes && i < tpeCount && OpaqueBounds(bitmaps[i], 0, &x0, &y0, &x1, &y1)) {
        TPageEntry* e = frameTpes[i];
        // With visible columns 3 to 12 the entry moves 3 to the right on its page, gets offset 3
        // and becomes 12 - 3 + 1 = 10 wide. The offset puts the smaller picture back in its old
        // place within the frame.
        e->x = int16_t(e->x + x0), e->y = int16_t(e->y + y0);
        e->xOffset = int16_t(x0), e->yOffset = int16_t(y0);
        e->w = e->cropWidth = int16_t(x1 - x0 + 1);
        e->h = e->cropHeight = int16_t(y1 - y0 + 1);
      } else if (ownsTpes && i < tpeCount) {
        TPageEntry* e = frameTpes[i];
        e->xOffset = e->yOffset = 0;
        e->cropWidth = e->cropHeight = 1;
      }
    }
    bboxLeft = l, bboxTop = t, bboxRight = r, bboxBottom = b;
  }
  // Shape 1 means the box alone decides, so no masks are made.
  if (shape == 1 || frameCount <= 0) return;
  AllocMasks(this, frameCount);
  for (int32_t i = 0; i < frameCount; ++i) {
    if (!separate && i > 0) {
      BuildMask(this, masks[i].data, i < bitmapCount ? bitmaps[i] : nullptr, shape);
      for (int64_t k = 0; k < MaskBytes(); ++k) masks[i].data[k] |= masks[0].data[k];
    } else {
      BuildMask(this, masks[i].data, i < bitmapCount ? bitmaps[i] : nullptr, shape);
    }
  }
}

// ---- reading frames back ----

CBitmap32* CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
  if (type != kSpriteBitmap || frame < 0 || frame >= frameCount) return nullptr;
  const TPageEntry* e = FrameEntry(frame);
  // An entry names its own texture; without entries the frame number selects one from the sprite's
  // textures.
  int32_t id = e != nullptr ? e->tp : (frame < textureCount ? textures[frame] : -1);
  GRTexture* t = id >= 0 ? GR_Texture_GetObject(id) : nullptr;
  if (t == nullptr) return nullptr;
  // The code below treats a pixel as four bytes, so other formats are refused.
  if (t->format != kSurfaceRGBA8) {
    Code_ReportError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                     GR_Surface_FormatName(t->format), GR_Surface_FormatName(kSurfaceRGBA8));
    return nullptr;
  }
  // Stands for an untrimmed, unscaled entry covering the whole texture, so that frames with and
  // without an entry can share the code below. It must outlive the loop, as e may point to it.
  TPageEntry whole{0, 0, int16_t(t->width), int16_t(t->height), 0, 0, int16_t(t->width), int16_t(t->height),
                   int16_t(t->width), int16_t(t->height), int16_t(id)};
  if (e == nullptr) e = &whole;
  // The sizes are divisors further down, and one of 0 would also mean an empty copy.
  if (e->w <= 0 || e->h <= 0 || e->cropWidth <= 0 || e->cropHeight <= 0) return nullptr;
  uint8_t* read = nullptr;
  if (t->pixels != nullptr) {
    // Pixels in memory are copied by plain address arithmetic, so the rectangle must lie inside
    // the texture.
    if (e->x < 0 || e->y < 0 || e->x + e->w > t->width || e->y + e->h > t->height) return nullptr;
    read = static_cast<uint8_t*>(Code_Alloc(size_t(e->w) * size_t(e->h) * 4));
    // Copied row by row, because the texture's rows are longer than the entry's whenever the entry
    // covers only part of the page.
    for (int32_t y = 0; y < e->h; ++y)
      std::memcpy(read + size_t(y) * e->w * 4, t->pixels + (size_t(e->y + y) * t->width + e->x) * 4, size_t(e->w) * 4);
  } else {
    read = GR_Texture_ReadRect(t, e->x, e->y, e->w, e->h);
  }
  if (read == nullptr) return nullptr;
  // How much larger the picture is in the frame than on the page. An entry 32 wide with crop width
  // 64 gives 2.
  const float sx = float(e->cropWidth) / float(e->w), sy = float(e->cropHeight) / float(e->h);
  // Never smaller than the crop size, so the picture always fits. With scale 2, oWidth 50 and crop
  // width 64 the result is 100 wide.
  const int32_t W = std::max(int32_t(float(e->oWidth) * sx), int32_t(e->cropWidth));
  const int32_t H = std::max(int32_t(float(e->oHeight) * sy), int32_t(e->cropHeight));
  const float fxo = float(e->xOffset) * sx, fyo = float(e->yOffset) * sy;
  // Pulls the picture back so that it ends inside the bitmap. In a width of 100 with crop width
  // 64, an offset of 40 becomes 36; without this the loop would write past the row.
  int32_t ox = std::min(int32_t(fxo), W - e->cropWidth), oy = std::min(int32_t(fyo), H - e->cropHeight);
  const float fx = fxo - float(int32_t(fxo)), fy = fyo - float(int32_t(fyo));
  auto* out = new CBitmap32(W, H, 0);
  int32_t bytes = 0;
  uint32_t* dst = out->GetData(&bytes);
  // Everything outside the cropped area must come out fully transparent.
  std::memset(dst, 0, size_t(bytes));
  const auto* src = reinterpret_cast<const uint32_t*>(read);
  for (int32_t i = 0; i < e->cropHeight; ++i) {
    // Takes the nearest stored row when the sizes differ: at scale 2, rows 0 to 3 read 0, 0, 1, 1.
    // The limit guards against rounding past the last row. Columns work the same way.
    const int32_t row = e->cropHeight == e->h ? i : std::min(int32_t(fy + float(i) / sy), e->h - 1);
    for (int32_t j = 0; j < e->cropWidth; ++j) {
      const int32_t col = e->cropWidth == e->w ? j : std::min(int32_t(fx + float(j) / sx), e->w - 1);
      dst[int64_t(oy + i) * W + ox + j] = src[int64_t(row) * e->w + col];
    }
  }
  // The buffer came either from Code_Alloc or from ReadRect, and both are released with Code_Free.
  Code_Free(read);
  return out;
}

// Replaces the bitmaps with pixels read from the textures, so changes made only to the old bitmaps
// are lost. A sprite without frames ends with a null table and true.
bool CSprite::GenerateBitmaps() {
  if (type != kSpriteBitmap) return false;
  for (int32_t i = 0; i < bitmapCount; ++i) delete bitmaps[i];
  MemoryManager::Free(bitmaps);
  bitmaps = frameCount > 0 ? static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(frameCount),
                                                                            __FILE__, __LINE__, true))
                           : nullptr;
  bitmapCount = 0;
  for (int32_t i = 0; i < frameCount; ++i) {
    CBitmap32* b = GenerateBitmapDataForFrame(i);
    // Stops at the first unreadable frame. The frames before it stay in the table, and the caller
    // decides whether to keep or free them.
    if (b == nullptr) return false;
    bitmaps[i] = b;
    // Raised after each stored frame, so the count never covers a slot that was not filled.
    bitmapCount = i + 1;
  }
  return true;
}

// Serves only frames whose bitmap is in memory and does not read textures back. The TBitmap is a
// new object that the caller must delete, as FrameOf does.
TBitmap* CSprite::GetFrameBitmap(int32_t frame) const {
  if (type != kSpriteBitmap || frame < 0 || frame >= frameCount || frame >= bitmapCount || bitmaps[frame] == nullptr)
    return nullptr;
  return bitmaps[frame]->ToTBitmap();
}

// ---- editing ----

void CSprite::Assign(const CSprite* s) {
  // Tested before anything is freed, so a source that cannot be copied leaves this sprite as it
  // was.
  if (s == nullptr || s->type != kSpriteBitmap) return;
  // The sprite keeps its own name and index across Free; only the contents come from the source.
  const char* keptName = name;
  const int32_t keptIndex = index;
  Free();
  name = keptName, index = keptIndex;
  width = s->width, height = s->height;
  bboxLeft = s->bboxLeft, bboxTop = s->bboxTop, bboxRight = s->bboxRight, bboxBottom = s->bboxBottom;
  transparent = s->transparent, smooth = s->smooth, preload = s->preload;
  bboxMode = s->bboxMode, collisionKind = s->collisionKind;
  xOrigin = s->xOrigin, yOrigin = s->yOrigin, frameCount = s->frameCount, cullRadius = s->cullRadius;
  // The source's storage picks one of three ways: borrowed entries are shared through a new table,
  // owned entries without bitmaps are copied with their textures, and all else is rebuilt from
  // copied bitmaps.
  if (SharesGameDataFrames(s)) {
    frameTpes = static_cast<TPageEntry**>(
        MemoryManager::Alloc(sizeof(TPageEntry*) * size_t(std::max(s->frameCount, 1)), __FILE__, __LINE__, true));
    // Copies pointers only. ownsTpes is not set here, so FreeOwnedTpes will not free the borrowed
    // entries.
    std::memcpy(frameTpes, s->frameTpes, sizeof(TPageEntry*) * size_t(s->frameCount));
  } else if (s->ownsTpes && s->bitmapCount == 0) {
    const std::vector<int32_t> map = AppendTextureCopies(this, s);
    frameTpes = static_cast<TPageEntry**>(
        MemoryManager::Alloc(sizeof(TPageEntry*) * size_t(std::max(s->tpeCount, 1)), __FILE__, __LINE__, true));
    for (int32_t i = 0; i < s->tpeCount; ++i) {
      auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
      *e = *s->frameTpes[i];
      // The copied entry still names the source's texture, so it is redirected to this sprite's
      // copy. Otherwise the two would depend on the same texture.
      e->tp = CopiedTexture(s, map, e->tp, "CSprite::Assign() Error duplicating TPE data for sprite %d\n");
      frameTpes[i] = e;
      // Every owned entry is registered, to match the unregistering in FreeOwnedTpes.
      GR_Texture_RegisterPageEntry(e);
    }
    ownsTpes = true;
    tpeCount = s->tpeCount;
  } else {
    // Missing bitmaps are added as null so that frame numbers keep matching.
    for (int32_t i = 0; i < s->bitmapCount; ++i) AppendBitmap(this, s->bitmaps[i] ? CopyBitmap(s->bitmaps[i]) : nullptr);
    CreateTextures();
    if (s->frameTpes == nullptr || s->ownsTpes) BuildTPEs();
  }
  // Masks are built anew and not copied; the settings they depend on were taken over above.
  BuildMasks();
  Sprite_CopyNineSlice(this, s);
}

void CSprite::AddFromSprite(const CSprite* s) {
  if (s == nullptr) return;
  // An empty sprite takes the size of the first source; otherwise the added frames are fitted to
  // the existing size.
  if (frameCount <= 0) width = s->width, height = s->height;
  if (fromGameData || SharesGameDataFrames(this)) {
    Code_ReportError("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    return;
  }
  // Pixels are the working form if this sprite has bitmaps or is still empty. Otherwise only its
  // entries and textures are extended.
  if (bitmapCount > 0 || frameCount <= 0) {
    for (int32_t j = 0; j < s->frameCount; ++j) {
      CBitmap32* b = j < s->bitmapCount && s->bitmaps[j] != nullptr ? CopyBitmap(s->bitmaps[j])
                                                                   : s->GenerateBitmapDataForFrame(j);
      // An unreadable frame becomes a blank one, so that the number of bitmaps added equals the
      // source's frame count.
      if (b == nullptr) b = new CBitmap32(width, height, 0);
      if (b->GetWidth() != width || b->GetHeight() != height) b->Resize(width, height);
      AppendBitmap(this, b);
    }
    frameCount += s->frameCount;
    CreateTextures();
    BuildTPEs();
    ComputeBBox();
  } else {
    // Factors from source size to this sprite's size. Going from 32 to 64 wide gives 2, so an
    // entry's offset 5 and crop width 20 become 10 and 40; the stored pixels stay unscaled.
    const float a = float(width) / float(s->width), b = float(height) / float(s->height);
    const std::vector<int32_t> map = AppendTextureCopies(this, s);
    // A source drawn straight from textures has no entries to copy.
    const int32_t n = s->frameTpes != nullptr ? s->frameCount : 0;
    auto** table = static_cast<TPageEntry**>(
        MemoryManager::Alloc(sizeof(TPageEntry*) * size_t(tpeCount + n + 1), __FILE__, __LINE__, true));
    // The existing entries move over by pointer and stay registered, so only the old table is
    // freed later.
    for (int32_t i = 0; i < tpeCount; ++i) table[i] = frameTpes[i];
    for (int32_t j = 0; j < n; ++j) {
      auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, true));
      *e = s->frameTpes[j] != nullptr ? *s->FrameEntry(j) : TPageEntry{};
      e->xOffset = int16_t(float(e->xOffset) * a), e->cropWidth = int16_t(float(e->cropWidth) * a);
      e->yOffset = int16_t(float(e->yOffset) * b), e->cropHeight = int16_t(float(e->cropHeight) * b);
      e->tp = CopiedTexture(s, map, e->tp, "CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n");
      table[tpeCount + j] = e;
      GR_Texture_RegisterPageEntry(e);
    }
    MemoryManager::Free(frameTpes);
    frameTpes = table;
    tpeCount += n;
    ownsTpes = true;
    frameCount += s->frameCount;
    // This path does not call ComputeBBox; the box grows to include the source's box, scaled by
    // the same factors.
    bboxLeft = std::min(bboxLeft, s->bboxLeft * a), bboxRight = std::max(bboxRight, s->bboxRight * a);
    bboxTop = std::min(bboxTop, s->bboxTop * b), bboxBottom = std::max(bboxBottom, s->bboxBottom * b);
  }
  BuildMasks();
}

// The first frame fixes the sprite's size, and later ones are resized to it. The bitmap passed in
// is only read; the sprite keeps its own copy.
void CSprite::AddFromSurface(const CBitmap32* bitmap, bool removeBackground, bool smooth, bool keepBackground) {
  if (bitmap == nullptr) return;
  if (frameCount <= 0) width = bitmap->GetWidth(), height = bitmap->GetHeight();
  ++frameCount;
  CBitmap32* frame = FrameOf(bitmap, removeBackground, smooth, keepBackground);
  AppendBitmap(this, frame);
  // The old entries describe the frames before this one was added, so they go before Rebuild makes
  // new ones.
  FreeOwnedTpes(this);
  // The frame is already in the table, but the table holds the same pointer, so resizing it here
  // is enough. It must happen before Rebuild reads it.
  if (frame->GetWidth() != width || frame->GetHeight() != height) frame->Resize(width, height);
  Rebuild(this);
}

void CSprite::CreateFromBitmap(const CBitmap32* bitmap, bool precise, bool removeBackground, bool smoothEdges,
                               bool preloadTextures, int32_t xo, int32_t yo, bool keepBackground) {
  const char* keptName = name;
  const int32_t keptIndex = index;
  Free();
  name = keptName, index = keptIndex;
  // Comes after Free, so a null bitmap leaves an empty sprite that still has its name and index.
  if (bitmap == nullptr) return;
  width = bitmap->GetWidth(), height = bitmap->GetHeight();
  frameCount = 1;
  // The box mode, collision kind and transparency are set before Rebuild, because ComputeBBox and
  // BuildMasks choose their path by them.
  bboxMode = kBBoxAutomatic;
  collisionKind = precise ? kCollisionPrecise : kCollisionBox;
  transparent = removeBackground;
  smooth = smoothEdges;
  preload = preloadTextures;
  xOrigin = xo, yOrigin = yo;
  AppendBitmap(this, FrameOf(bitmap, removeBackground, smoothEdges, keepBackground));
  Rebuild(this);
}

// Uses the brightness of the source's pixels as a limit on this sprite's alpha; the source's own
// alpha plays no part. Both sprites need their bitmaps in memory.
void CSprite::SetAlphaFromSprite(const CSprite* s) {
  if (s == nullptr || s->frameCount <= 0) return;
  if (SharesGameDataFrames(this) || bitmapCount == 0) {
    Code_ReportError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return;
  }
  if (SharesGameDataFrames(s) || s->bitmapCount == 0) {
    Code_ReportError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return;
  }
  for (int32_t i = 0; i < bitmapCount; ++i) {
    // Source frames repeat when there are fewer of them: 5 frames against 2 use 0, 1, 0, 1, 0. The
    // smaller of the two counts keeps the index inside the bitmap table.
    const CBitmap32* src = s->bitmaps[i % std::min(s->frameCount, s->bitmapCount)];
    CBitmap32* dst = bitmaps[i];
    if (src == nullptr || dst == nullptr) continue;
    int32_t n = 0;
    uint32_t* d = dst->GetData(&n);
    const uint32_t* p = src->GetData(&n);
    // Only the area both bitmaps share is changed; pixels outside it keep their alpha.
    const int32_t w = std::min(dst->GetWidth(), src->GetWidth()), h = std::min(dst->GetHeight(), src->GetHeight());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint32_t& px = d[int64_t(y) * dst->GetWidth() + x];
        const uint32_t q = p[int64_t(y) * src->GetWidth() + x];
        // The plain average of the three colour channels: 255, 128 and 1 give 128.
        const uint32_t brightness = ((q & 0xFF) + ((q >> 8) & 0xFF) + ((q >> 16) & 0xFF)) / 3;
        // Alpha can only go down. With brightness 128, an alpha of 200 becomes 128 and one of 50
        // stays 50. The colour bits are untouched.
        px = (px & 0x00FFFFFFu) | (std::min<uint32_t>(px >> 24, brightness) << 24);
      }
  }
  // The change so far exists only in the bitmaps, and drawing reads textures, so both textures and
  // entries are made again.
  CreateTextures();
  BuildTPEs();
}

// Opens the file-local helper to other modules under the same terms: the caller owns the bitmap,
// and null means it could not be made at that size.
CBitmap32* Sprite_BitmapOfPixels(const uint8_t* rgba, int32_t width, int32_t height) {
  return BitmapOfPixels(rgba, width, height);
}
