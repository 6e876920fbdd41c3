// Pixels between CPU memory and texture objects: the CPU copy, read-back through a staging
// texture, rectangle writes and uploads.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Code_Args.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"

using namespace plat;

namespace {

// Moves rectangles of pixels between three places: a texture's CPU copy (the pixels field), its
// GPU texture, and blocks handed in or out by callers. CopySurface fills the CPU copy and uploads
// it, and UpdateTextureRect pushes part of that copy to the GPU. The read and write functions work
// on the GPU texture and leave the CPU copy untouched, so the two can differ afterwards. Those
// functions first flush queued vertices, so that earlier drawing lands before the pixels are read
// or replaced, then clip the rectangle and realise the texture. GR_Texture_CopyToTarget goes
// another way and draws the source as a quad.
void Trace(const char* text) {
  if (DebugConsole != nullptr) DebugConsole->Output("%s", text);
}

// The part of a requested rectangle that lies on the texture. A cw or ch of zero or less means
// nothing is left, so callers test both before using it.
struct Clip {
  int32_t x0, y0, cw, ch;
};

// Cuts the left and top overhang off the size first, then the right and bottom. For a texture 5
// wide, x = -2 and w = 10 give x0 = 0 and cw = 8, then cw = 5.
Clip ClipTo(const GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  Clip c{std::max(x, 0), std::max(y, 0), x < 0 ? w + x : w, y < 0 ? h + y : h};
  if (c.x0 + c.cw > t->width) c.cw = t->width - c.x0;
  if (c.y0 + c.ch > t->height) c.ch = t->height - c.y0;
  return c;
}

}  // namespace

// Replaces the top left of the CPU copy with a tightly packed source image and uploads the result.
// A source larger than the texture is cropped. An empty texture or source size counts as success
// with nothing done, even when pixels is null.
bool Graphics::CopySurface(GRTexture* texture, int32_t w, int32_t h, const void* pixels, size_t bytes, int32_t format) {
  if (texture == nullptr) return false;
  const int32_t W = texture->width, H = texture->height;
  if (W == 0 || H == 0 || w <= 0 || h <= 0) return true;
  if (format != texture->format) {
    Trace("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  const size_t B = static_cast<size_t>(GR_Surface_BytesPerPixel(format));
  // Rows below the texture are not read, so the source need only hold n full rows of w pixels.
  const int32_t n = std::min(H, h);
  if (pixels == nullptr || bytes < B * static_cast<size_t>(n) * static_cast<size_t>(w)) {
    Trace("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  if (texture->pixels == nullptr) return false;
  const auto* src = static_cast<const uint8_t*>(pixels);
  const size_t cols = static_cast<size_t>(std::min(W, w));
  for (int32_t row = 0; row < n; ++row) {
    uint8_t* dst = texture->pixels + static_cast<size_t>(row) * W * B;
    std::memcpy(dst, src + static_cast<size_t>(row) * w * B, cols * B);
    // The last source pixel is repeated one column to the right, so that sampling at the image's
    // edge does not blend in old contents. With w = 3 and W = 4, column 2 is copied to column 3.
    if (w < W) std::memcpy(dst + w * B, dst + (w - 1) * B, B);
  }
  // The same border below the image: the last row is repeated once. Taking w + 1 pixels includes
  // the column added above and so fills the corner; min keeps the copy within the row when w >= W.
  if (h < H) {
    uint8_t* last = texture->pixels + static_cast<size_t>(h - 1) * W * B;
    std::memcpy(last + W * B, last, std::min(W, w + 1) * B);
  }
  if (texture->resources != nullptr && texture->resources->texture != nullptr && GR_D3D_Context != nullptr) {
    // The whole texture is sent, not just the copied part, so other changes in the CPU copy reach
    // the GPU here too.
    const GpuBox box{0, 0, 0, static_cast<uint32_t>(W), static_cast<uint32_t>(H), 1};
    GR_D3D_Context->UpdateSubresource(texture->resources->texture, 0, &box, texture->pixels,
                                      static_cast<uint32_t>(W * B));
    // Mip levels made from the old pixels are made again on next use.
    if ((texture->resources->state & kResMipBuilt) != 0) Graphics::ReleaseTexture(texture);
  }
  return true;
}

// Sends a rectangle of the CPU copy to an existing GPU texture. False means there is no CPU copy
// to send from; without a GPU texture or context, or with the rectangle off the texture, there is
// nothing to do and the answer is true.
bool Graphics::UpdateTextureRect(GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (t == nullptr || t->pixels == nullptr) return false;
  if (t->resources == nullptr || t->resources->texture == nullptr || GR_D3D_Context == nullptr) return true;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  if (x0 >= t->width || y0 >= t->height || x + w < 0 || y + h < 0) return true;
  // x1 and y1 are exclusive ends, as the box needs.
  const int32_t x1 = std::min(x + w, t->width), y1 = std::min(y + h, t->height);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return true;
  const size_t B = static_cast<size_t>(GR_Surface_BytesPerPixel(t->format));
  const size_t rowBytes = static_cast<size_t>(x1 - x0) * B;
  // The rectangle is packed without gaps, so the row pitch passed below is rowBytes and not the
  // texture's own row length.
  std::vector<uint8_t> rect(rowBytes * static_cast<size_t>(y1 - y0));
  for (int32_t row = y0; row < y1; ++row)
    std::memcpy(rect.data() + (row - y0) * rowBytes, t->pixels + (static_cast<size_t>(row) * t->width + x0) * B,
                rowBytes);
  const GpuBox box{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0, static_cast<uint32_t>(x1),
                   static_cast<uint32_t>(y1), 1};
  GR_D3D_Context->UpdateSubresource(t->resources->texture, 0, &box, rect.data(), static_cast<uint32_t>(rowBytes));
  return true;
}

// Copies the GPU texture into a staging texture the CPU can map, then takes the clipped rows from
// it. The result is a new block of the full w x h that the caller owns, or null on failure or when
// nothing overlaps.
uint8_t* GR_Texture_ReadPixels(GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  VertexBuilder_Flush();
  if (t == nullptr || w <= 0 || h <= 0 || GR_D3D_Device == nullptr) return nullptr;
  const Clip c = ClipTo(t, x, y, w, h);
  if (c.cw <= 0 || c.ch <= 0) return nullptr;
  Graphics::RealiseTexture(t, true, -1, nullptr, 0, 0);
  if (t->resources == nullptr || t->resources->texture == nullptr) return nullptr;
  // The staging copy has the main texture's shape (the device copies whole resources); only the
  // clipped rectangle is taken from it.
  GpuTexture2DDesc desc = t->resources->texture->textureDesc;
  // A screen drawn into the back buffer reads back in its own format, not the back buffer's.
  if (t == GR_ScreenTexture && GR_ScreenInBackBuffer()) desc.format = t->resources->desc.format;
  // The CPU can map only a staging resource for reading in this way, and such a resource may have
  // no bind flags.
  desc.usage = kGpuUsageStaging;
  desc.bindFlags = 0;
  desc.cpuAccess = kGpuCpuRead;
  desc.sampleCount = 1;
  desc.sampleQuality = 0;
  desc.miscFlags = 0;
  GpuResource* staging = nullptr;
  GR_D3D_CHECK(GR_D3D_Device->CreateTexture2D(desc, nullptr, &staging), "GR_D3D_Device->CreateTexture2D");
  if (staging == nullptr) return nullptr;
  GR_D3D_Context->CopyResource(staging, t->resources->texture);
  GpuMapped mapped;
  const int32_t r = GR_D3D_Context->Map(staging, 0, kGpuMapRead, &mapped);
  GR_D3D_CHECK(r, "GR_D3D_Context->Map");
  // The staging texture must be released on this path too; it is not unmapped, since no usable
  // mapping was obtained.
  if (r != kGpuOk || mapped.data == nullptr) {
    staging->Release();
    return nullptr;
  }
  const size_t B = static_cast<size_t>(GR_Surface_BytesPerPixel(t->format));
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(w) * h * B, __FILE__, __LINE__, true));
  // The block keeps the layout of the request, so pixels cut off at the left or top shift the
  // destination. With x = -2, the texture's column 0 lands in column 2 of the block.
  const int32_t dx = x < 0 ? -x : 0, dy = y < 0 ? -y : 0;
  for (int32_t i = 0; i < c.ch; ++i) {
    // Mapped rows are rowPitch bytes apart, which can be more than width * B; the output rows are
    // exactly w * B.
    const uint8_t* src = static_cast<const uint8_t*>(mapped.data) + static_cast<size_t>(c.y0 + i) * mapped.rowPitch +
                         static_cast<size_t>(c.x0) * B;
    std::memcpy(out + (static_cast<size_t>(i + dy) * w + dx) * B, src, static_cast<size_t>(c.cw) * B);
  }
  GR_D3D_Context->Unmap(staging, 0);
  staging->Release();
  return out;
}

uint8_t* GR_Texture_ReadRect(GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  return GR_Texture_ReadPixels(t, x, y, w, h);
}

// The format is stored before the read, so it is set even when the read then returns null. Without
// a screen texture it is left as it was.
uint8_t* GR_Screen_ReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format) {
  VertexBuilder_Flush();
  if (format != nullptr && GR_ScreenTexture != nullptr) *format = GR_ScreenTexture->format;
  return GR_Texture_ReadPixels(GR_ScreenTexture, x, y, w, h);
}

// Writes a packed w x h block to the GPU texture, cropping whatever falls outside.
void GR_Texture_WriteRect(const uint8_t* pixels, GRTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  VertexBuilder_Flush();
  if (t == nullptr || pixels == nullptr || w <= 0 || h <= 0 || GR_D3D_Context == nullptr) return;
  const Clip c = ClipTo(t, x, y, w, h);
  if (c.cw <= 0 || c.ch <= 0) return;
  // The back buffer takes no pixels from memory: a screen drawn into it gets its own texture
  // again (until the next present has shown it).
  if (t == GR_ScreenTexture) GR_ScreenLeavesBackBuffer(true);
  Graphics::RealiseTexture(t, true, -1, nullptr, 0, 0);
  if (t->resources == nullptr || t->resources->texture == nullptr) return;
  const size_t B = static_cast<size_t>(GR_Surface_BytesPerPixel(t->format));
  // Nothing was clipped, so one upload covers the rectangle.
  if (x >= 0 && y >= 0 && c.cw == w && c.ch == h) {
    const GpuBox box{static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, static_cast<uint32_t>(x + w),
                     static_cast<uint32_t>(y + h), 1};
    GR_D3D_Context->UpdateSubresource(t->resources->texture, 0, &box, pixels, static_cast<uint32_t>(w * B));
    return;
  }
  // Clipped: one upload per visible row, each starting past the cropped source pixels while still
  // stepping by the full source width. With x = -2 and w = 10, a row starts at source pixel 2.
  const int32_t sx = x < 0 ? -x : 0, sy = y < 0 ? -y : 0;
  for (int32_t i = 0; i < c.ch; ++i) {
    const uint32_t row = static_cast<uint32_t>(c.y0 + i);
    const GpuBox box{static_cast<uint32_t>(c.x0), row, 0, static_cast<uint32_t>(c.x0 + c.cw), row + 1, 1};
    GR_D3D_Context->UpdateSubresource(t->resources->texture, 0, &box,
                                      pixels + (static_cast<size_t>(sy + i) * w + sx) * B, static_cast<uint32_t>(w * B));
  }
}

// Draws a source rectangle at (x, y) in a view the size of the destination. Only the destination's
// size is used here; nothing in this function binds it as the render target, so that has to be
// done beforehand.
void GR_Texture_CopyToTarget(GRTexture* destination, int32_t x, int32_t y, GRTexture* source, int32_t sx, int32_t sy,
                             int32_t w, int32_t h) {
  if (destination == nullptr || source == nullptr || source->width <= 0 || source->height <= 0) return;
  // Vertices already queued belong to the caller's matrices and must be drawn before the view
  // changes.
  VertexBuilder_Flush();
  float view[16], projection[16], world[16];
  std::copy(g_Matrices[kMatrixView], g_Matrices[kMatrixView] + 16, view);
  std::copy(g_Matrices[kMatrixProjection], g_Matrices[kMatrixProjection] + 16, projection);
  std::copy(g_Matrices[kMatrixWorld], g_Matrices[kMatrixWorld] + 16, world);
  GR_SetView(0, 0, static_cast<float>(destination->width), static_cast<float>(destination->height), 0);
  const float l = static_cast<float>(x), t = static_cast<float>(y), r = static_cast<float>(x + w),
              b = static_cast<float>(y + h);
  const float sw = static_cast<float>(source->width), sh = static_cast<float>(source->height);
  // Texture coordinates are fractions of the source size: with a source 256 wide, sx = 64 and w =
  // 128 run from 0.25 to 0.75.
  GR_Quad_Write(source, l, t, r, t, r, b, l, b, static_cast<float>(sx) / sw, static_cast<float>(sy) / sh,
                static_cast<float>(sx + w) / sw, static_cast<float>(sy + h) / sh, 0xFFFFFFFFu, 0xFFFFFFFFu,
                0xFFFFFFFFu, 0xFFFFFFFFu);
  // The quad must be drawn before the saved matrices come back, or it would be placed by them.
  VertexBuilder_Flush();
  GR_SetMatrix(kMatrixView, view);
  GR_SetMatrix(kMatrixProjection, projection);
  GR_SetMatrix(kMatrixWorld, world);
  GR_D3D_SetViewportRect(g_CurrentViewport.x, g_CurrentViewport.y, g_CurrentViewport.w, g_CurrentViewport.h);
}
