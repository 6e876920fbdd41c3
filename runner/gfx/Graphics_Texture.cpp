// Texture objects on the gpu layer, the render-target stack, the texture stages and the texture
// table.
#include "gfx/Graphics_Texture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "gfx/Bitmap.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/Image_Decode.h"
#include "gfx/Shader.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"

using namespace plat;

// Stands in on a texture stage that has no texture of its own: SetDeviceTexture and
// GR_ResetTextureStages bind its view instead of leaving the stage empty.
GRTexture* GR_WhiteTexture = nullptr;
// Either owns its GPU resources or holds references to the back buffer's; GR_ScreenInBackBuffer
// tells which. FreeTexture sets this pointer and GR_WhiteTexture to null when their object goes.
GRTexture* GR_ScreenTexture = nullptr;

namespace {

constexpr uint32_t kStageCount = 8;
// Level 0 is the base, so PushRenderTarget succeeds eight times before it answers false.
constexpr int32_t kTargetLevels = 9;
constexpr uint32_t kColourSlots = 4;
// The fifth column of g_targets holds the texture whose depth buffer is in use, not a fifth colour
// target.
constexpr uint32_t kDepthSlot = 4;
constexpr uint32_t kMipModeKind = 9;

GRTexture* g_objects = nullptr;  // newest first
// What each stage samples from; null means the white texture is bound there. SetDeviceTexture
// skips a bind when the texture is already recorded here.
GRTexture* g_stages[kStageCount] = {};
// Borrowed pointers, indexed by level and then slot. FreeTexture must clear an object out of here
// before deleting it, or a later pop would bind a dead texture.
GRTexture* g_targets[kTargetLevels][5] = {};
int32_t g_targetLevel = 0;

void Trace(const char* text) {
  if (DebugConsole != nullptr) DebugConsole->Output("%s", text);
}

// The device's limit once it is known, and 2048 until then.
int32_t LargestSide() { return g_Display.maxTextureSize > 0 ? g_Display.maxTextureSize : 2048; }

void Unlink(GRTexture* texture) {
  for (GRTexture** p = &g_objects; *p != nullptr; p = &(*p)->next) {
    if (*p == texture) {
      *p = texture->next;
      return;
    }
  }
}

bool IsCurrentColourTarget(const GRTexture* texture) {
  for (uint32_t s = 0; s < kColourSlots; ++s)
    if (g_targets[g_targetLevel][s] == texture) return true;
  return false;
}

// Looks at the saved levels as well, since a pop makes them current again. Levels above the
// current one hold leftovers that the next push overwrites, so they do not count. The depth slot
// is not looked at.
bool IsColourTargetUpToCurrent(const GRTexture* texture) {
  for (int32_t l = 0; l <= g_targetLevel; ++l)
    for (uint32_t s = 0; s < kColourSlots; ++s)
      if (g_targets[l][s] == texture) return true;
  return false;
}

void RemoveFromTargets(const GRTexture* texture, bool depthToo) {
  for (int32_t l = 0; l <= g_targetLevel; ++l)
    for (uint32_t s = 0; s < (depthToo ? 5u : kColourSlots); ++s)
      if (g_targets[l][s] == texture) g_targets[l][s] = nullptr;
}

// As RealiseTexture reads it: 0 wants no mip levels, 1 wants them on every capable texture, 2 only
// on textures flagged kTexMipmapped. Callers that do not care pass -1 instead, which leaves a
// built texture's levels alone.
int32_t StageMipMode(uint32_t stage) {
  return static_cast<int32_t>(g_RenderStateManager.GetSamplerState(stage, kMipModeKind));
}

// Decoded source pixels of an image-backed object; `owned` when the caller must free them.
const uint8_t* BlobPixels(GRTexture* texture, int32_t* w, int32_t* h, bool* owned) {
  *owned = false;
  const bool downscale = (texture->flags & kTexNoScale) == 0;
  uint8_t* pixels = nullptr;
  switch (Image_Identify(texture->blob, texture->blobSize)) {
    case ImageKind::kRaw: {
      RawImage raw{};
      if (!Image_ReadRaw(texture->blob, texture->blobSize, &raw)) return nullptr;
      *w = raw.width;
      *h = raw.height;
      // Nothing was decoded or allocated here, so owned stays false and the caller must not free
      // this pointer.
      return raw.pixels;
    }
    case ImageKind::kPNG: pixels = Image_DecodePNG(texture->blob, texture->blobSize, w, h, downscale); break;
    case ImageKind::kQOI: pixels = Image_DecodeQOI(texture->blob, texture->blobSize, w, h); break;
    case ImageKind::kGIF: pixels = ReadGIF(texture->blob, texture->blobSize, w, h, 0, false); break;
    case ImageKind::kJPEG: pixels = ReadJPEG(texture->blob, texture->blobSize, w, h); break;
    default: return nullptr;
  }
  if (pixels == nullptr) return nullptr;
  // The PNG decoder was already given the downscale flag; the other decoded kinds are halved here,
  // so no image is reduced twice.
  if (Image_Identify(texture->blob, texture->blobSize) != ImageKind::kPNG) Image_Downscale2x2(pixels, w, h, downscale);
  *owned = true;
  return pixels;
}

// Builds the GPU side of an object. The pixels come from the blob (given pixels replace its
// decoding), else from the object's own pixels, else from the given ones. An object with none of
// these is a render target. On a size out of range the resources stay null, and callers test for
// that.
void SetupD3DTexture(GRTexture* texture, int32_t mipMode, const uint8_t* given, int32_t givenW, int32_t givenH) {
  if (GR_D3D_Device == nullptr) return;
  const uint8_t* src = nullptr;
  int32_t w = texture->width, h = texture->height;
  bool owned = false;
  if (texture->blob != nullptr) {
    if (given != nullptr) {
      src = given;
      w = givenW;
      h = givenH;
    } else {
      src = BlobPixels(texture, &w, &h, &owned);
    }
  } else if (texture->pixels != nullptr) {
    src = texture->pixels;
  } else if (given != nullptr) {
    src = given;
    w = givenW;
    h = givenH;
  }
  // A blob that fails to decode also leaves src null, but it must not turn into a render target,
  // hence the tests on blob and pixels.
  const bool renderTarget = src == nullptr && texture->blob == nullptr && texture->pixels == nullptr;
  if (w > kMaxTextureSide || h > kMaxTextureSide || w <= 0 || h <= 0) {
    if (w > kMaxTextureSide || h > kMaxTextureSide) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                    "maximum allowable dimension (%d)\n",
                    texture->width, texture->height, kMaxTextureSide);
      Trace(text);
    }
    // Decoded pixels belong to this function, so each way out after decoding has to free them.
    if (owned) Code_Free(const_cast<uint8_t*>(src));
    return;
  }
  const GpuFormat format = GR_FormatToDXGI(texture->format);
  const int32_t bpp = GR_Surface_BytesPerPixel(texture->format);
  auto* res = new GRTextureResources;
  // Only four-byte RGBA textures with source pixels qualify, because GR_Texture_BuildMipLevel
  // averages four separate byte channels.
  if (format == kGpuFormatR8G8B8A8Unorm && !renderTarget && src != nullptr) res->state |= kResMipCapable;
  int32_t levels = 1;
  if ((res->state & kResMipCapable) != 0 && (mipMode == 1 || (mipMode == 2 && (texture->flags & kTexMipmapped) != 0))) {
    const int32_t full = GR_Texture_FullMipCount(w, h);
    // The requested count excludes the base level. For 256 x 64 the full chain is 9 levels:
    // mipLevels 3 gives 4 levels, while 0 or 9 gives the full 9.
    levels = texture->mipLevels >= 1 && full >= texture->mipLevels + 1 ? texture->mipLevels + 1 : full;
  }
  GpuTexture2DDesc& d = res->desc;
  d.width = static_cast<uint32_t>(w);
  d.height = static_cast<uint32_t>(h);
  d.mipLevels = static_cast<uint32_t>(levels);
  d.format = format;
  d.bindFlags = kGpuBindShaderResource;
  if (renderTarget) {
    uint32_t quality = 0;
    if (g_Display.msaaLevel > 0) {
      GR_D3D_CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(format, static_cast<uint32_t>(g_Display.msaaLevel),
                                                                &quality),
                   "GR_D3D_Device->CheckMultisampleQualityLevels");
    }
    // With multisampling the object gets two textures: drawing goes to the multisampled one, and
    // RealiseTexture resolves it into the plain one that shaders read. When the device reports no
    // quality level for the format, the plain texture is drawn into directly.
    if (quality > 0) {
      GpuTexture2DDesc ms = d;
      ms.sampleCount = static_cast<uint32_t>(g_Display.msaaLevel);
      ms.bindFlags = kGpuBindRenderTarget;
      GR_D3D_CHECK(GR_D3D_Device->CreateTexture2D(ms, nullptr, &res->msaaTexture), "GR_D3D_Device->CreateTexture2D");
      res->state |= kResMultisampled;
    } else {
      d.bindFlags |= kGpuBindRenderTarget;
    }
  }
  GR_D3D_CHECK(GR_D3D_Device->CreateTexture2D(d, nullptr, &res->texture), "GR_D3D_Device->CreateTexture2D");
  if (src != nullptr && res->texture != nullptr) {
    const GpuBox box{0, 0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    GR_D3D_Context->UpdateSubresource(res->texture, 0, &box, src, static_cast<uint32_t>(w * bpp));
    if (levels > 1) {
      // Each level is made from the one before it, so prev and next swap after every upload. Four
      // bytes per pixel is right here because more than one level is only asked for on mip-capable
      // RGBA textures.
      std::vector<uint8_t> prev(src, src + static_cast<size_t>(w) * h * 4), next;
      int32_t lw = w, lh = h;
      for (int32_t level = 1; level < levels && (lw > 1 || lh > 1); ++level) {
        const int32_t nw = std::max(1, lw / 2), nh = std::max(1, lh / 2);
        next.resize(static_cast<size_t>(nw) * nh * 4);
        GR_Texture_BuildMipLevel(prev.data(), lw, lh, next.data());
        const GpuBox lbox{0, 0, 0, static_cast<uint32_t>(nw), static_cast<uint32_t>(nh), 1};
        GR_D3D_Context->UpdateSubresource(res->texture, static_cast<uint32_t>(level), &lbox, next.data(),
                                          static_cast<uint32_t>(nw * 4));
        prev.swap(next);
        lw = nw;
        lh = nh;
      }
      res->state |= kResMipBuilt;
    }
  }
  if (res->texture != nullptr)
    GR_D3D_CHECK(GR_D3D_Device->CreateShaderResourceView(res->texture, 0, static_cast<uint32_t>(levels), &res->shaderView),
                 "GR_D3D_Device->CreateShaderResourceView");
  if (renderTarget) {
    // The view must be on the texture that is drawn into, which is the multisampled one when it
    // exists.
    GpuResource* rt = res->msaaTexture != nullptr ? res->msaaTexture : res->texture;
    if (rt != nullptr)
      GR_D3D_CHECK(GR_D3D_Device->CreateRenderTargetView(rt, 0, &res->targetView), "GR_D3D_Device->CreateRenderTargetView");
    if ((texture->flags & kTexHasDepth) != 0) {
      GpuTexture2DDesc dd = d;
      dd.mipLevels = 1;
      dd.format = kGpuFormatD24UnormS8Uint;
      dd.bindFlags = kGpuBindDepthStencil;
      if (res->msaaTexture != nullptr) {
        uint32_t q = 0;
        GR_D3D_CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(dd.format, res->msaaTexture->textureDesc.sampleCount, &q),
                     "GR_D3D_Device->CheckMultisampleQualityLevels");
        // Direct3D wants the depth buffer to have the same sample count as the colour target it is
        // bound with, so the count is copied from the texture actually made.
        dd.sampleCount = res->msaaTexture->textureDesc.sampleCount;
      }
      GR_D3D_CHECK(GR_D3D_Device->CreateTexture2D(dd, nullptr, &res->depthTexture), "GR_D3D_Device->CreateTexture2D");
      if (res->depthTexture != nullptr)
        GR_D3D_CHECK(GR_D3D_Device->CreateDepthStencilView(res->depthTexture, &res->depthView),
                     "GR_D3D_Device->CreateDepthStencilView");
    }
  }
  // Ties the resources to the current device. Once the device generation moves on, RealiseTexture
  // and ApplyRenderTargets treat them as stale and build them again.
  res->generation = g_Display.deviceGeneration;
  texture->resources = res;
  if (owned) Code_Free(const_cast<uint8_t*>(src));
  // The texture's group is told only when the object goes from not resident to resident;
  // ReleaseTexture reports the opposite change.
  if ((texture->flags & kTexResident) == 0) {
    texture->flags |= kTexResident;
    GR_Texture_NoteRealised(texture->textureId);
    if (g_TextureDebugLevel != 0) Texture_TraceUnpacked(texture);
  }
}

void ReleaseObject(GpuObject*& o) {
  if (o != nullptr) o->Release();
  o = nullptr;
}

}  // namespace

// Sizes both the CPU pixel buffers and the upload row pitch. The default of 1 covers format 12 as
// well as unknown formats.
int32_t GR_Surface_BytesPerPixel(int32_t format) {
  switch (format) {
    case 6: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

GpuFormat GR_FormatToDXGI(int32_t format) {
  switch (format) {
    case 6: return kGpuFormatR8G8B8A8Unorm;
    case 10: return kGpuFormatR32Float;
    case 12: return kGpuFormatR8Unorm;
    case 14: return kGpuFormatR16G16B16A16Float;
    case 15: return kGpuFormatR32G32B32A32Float;
    case 9: return kGpuFormatR16Float;
    case 11: return kGpuFormatB4G4R4A4Unorm;
    case 13: return kGpuFormatR8G8Unorm;
    default: return kGpuFormatUnknown;
  }
}

// Without a device a fixed list answers, which leaves out format 11. With one, every bit of the
// support mask has to be present; having some of them is not enough.
bool GR_FormatIsRenderable(int32_t format) {
  if (GR_D3D_Device == nullptr) {
    return format == 6 || format == 9 || format == 10 || format == 12 || format == 13 || format == 14 || format == 15;
  }
  uint32_t support = 0;
  const GpuFormat f = GR_FormatToDXGI(format);
  if (f == kGpuFormatUnknown || GR_D3D_Device->CheckFormatSupport(f, &support) != kGpuOk) return false;
  return (support & 0xC220u) == 0xC220u;
}

// Counts the base level and halves the longer side, rounding down: 100, 50, 25, 12, 6, 3, 1 gives
// 7.
int32_t GR_Texture_FullMipCount(int32_t width, int32_t height) {
  int32_t side = std::max(width, height), n = 1;
  while (side > 1) {
    side /= 2;
    ++n;
  }
  return n;
}

void GR_Texture_BuildMipLevel(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst) {
  // Halves each side, rounding down but never below 1. The last column or row of an odd side is
  // dropped: a width of 5 gives 2 pixels, made from columns 0 to 3.
  const int32_t nw = std::max(1, w / 2), nh = std::max(1, h / 2);
  for (int32_t y = 0; y < nh; ++y) {
    for (int32_t x = 0; x < nw; ++x) {
      const int32_t sx = std::min(x * 2, w - 1), sy = std::min(y * 2, h - 1);
      // On a side of length 1 the second sample falls back on the first, so nothing is read beyond
      // the image.
      const int32_t sx2 = w > 1 ? std::min(sx + 1, w - 1) : sx, sy2 = h > 1 ? std::min(sy + 1, h - 1) : sy;
      const uint8_t* p[4] = {src + (static_cast<size_t>(sy) * w + sx) * 4, src + (static_cast<size_t>(sy) * w + sx2) * 4,
                             src + (static_cast<size_t>(sy2) * w + sx) * 4, src + (static_cast<size_t>(sy2) * w + sx2) * 4};
      uint8_t* o = dst + (static_cast<size_t>(y) * nw + x) * 4;
      // When one side is 1, the first and last samples are the two neighbours along the other
      // side, so averaging those two is enough. Division rounds down: 1 and 2 give 1.
      const bool pair = w == 1 || h == 1;
      for (int c = 0; c < 4; ++c) {
        if (pair) o[c] = static_cast<uint8_t>((p[0][c] + p[3][c]) / 2);
        else o[c] = static_cast<uint8_t>((p[0][c] + p[1][c] + p[2][c] + p[3][c]) / 4);
      }
    }
  }
}

// ---- texture objects ----

GRTexture* Graphics::CreateTexture(int32_t width, int32_t height, int32_t mipLevels, uint32_t flags, int32_t format) {
  // Makes only the CPU side: the GPU resources are built when RealiseTexture first needs them. The
  // pixel buffer is not initialised, so the caller has to fill it, normally through CopySurface.
  auto* t = new GRTexture;
  t->format = format;
  const bool renderTarget = (flags & kTexCreateRenderTarget) != 0;
  if (width <= 0 || height <= 0) {
    // A zero or negative side gives a 0 x 0 object without pixels, for which SetupD3DTexture makes
    // no resources.
    width = height = 0;
  } else if (!renderTarget) {
    // Only ordinary textures are clamped to the device limit; a render target keeps the size asked
    // for. Callers should read the size back from the object.
    width = std::min(width, LargestSide());
    height = std::min(height, LargestSide());
  }
  t->width = width;
  t->height = height;
  t->mipLevels = renderTarget ? 0 : mipLevels;
  t->next = g_objects;
  g_objects = t;
  if (!renderTarget) {
    if (width > 0) t->pixels = new uint8_t[static_cast<size_t>(width) * height * GR_Surface_BytesPerPixel(format)];
  } else if ((flags & kTexCreateDepth) != 0) {
    t->flags |= kTexHasDepth;
  }
  if ((flags & kTexCreateMipmapped) != 0) t->flags |= kTexMipmapped;
  if ((flags & kTexCreateKeep) != 0) t->flags |= kTexKeep;
  return t;
}

GRTexture* Graphics::CreateTextureFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height,
                                             ImageInfo* info, int32_t format) {
  // Applies the same clamp as CreateTexture, so for positive sizes info matches the object. The
  // third value is bits per pixel: 8 * 4 = 32 for format 6.
  if (info != nullptr)
    *info = ImageInfo{std::min(width, LargestSide()), std::min(height, LargestSide()),
                      8 * GR_Surface_BytesPerPixel(format), 0, format};
  GRTexture* t = CreateTexture(width, height, 0, 0, format);
  CopySurface(t, t->width, t->height, pixels, bytes, format);
  return t;
}

GRTexture* Graphics::CreateTextureFromImage(const void* blob, size_t size, ImageInfo* info, int32_t format, bool scale,
                                            bool copyBlob) {
  (void)format;
  // Reads only the image's size here; the pixels are decoded when the texture is realised, and
  // again each time it is realised after a release. That is why the blob stays attached to the
  // object.
  const ImageKind kind = Image_Identify(blob, size);
  if (blob == nullptr || kind == ImageKind::kUnknown) return nullptr;
  auto* t = new GRTexture;
  t->width = t->height = 1;
  if (copyBlob) {
    auto* copy = new uint8_t[size];
    std::memcpy(copy, blob, size);
    t->blob = copy;
    t->ownsBlob = true;
  } else {
    // Without a copy the blob remains the caller's, and it has to outlive the object.
    t->blob = static_cast<const uint8_t*>(blob);
  }
  t->blobSize = size;
  if (kind == ImageKind::kRaw) {
    RawImage raw{};
    if (Image_ReadRaw(blob, size, &raw)) {
      t->width = raw.width;
      t->height = raw.height;
      t->format = raw.kind == 1 ? kSurfaceRGBA4 : kSurfaceRGBA8;
    } else {
      // The object is still created and returned, keeping the 1 x 1 size set above.
      Trace("an error occured");
    }
  } else {
    if (!scale) t->flags |= kTexNoScale;
    int32_t w = 0, h = 0;
    bool ok = false;
    switch (kind) {
      case ImageKind::kPNG: ok = Image_ProbePNGSize(blob, size, &w, &h); break;
      case ImageKind::kQOI: ok = Image_ProbeQOISize(blob, size, &w, &h); break;
      case ImageKind::kGIF: ok = Image_ProbeGIFSize(blob, size, &w, &h); break;
      case ImageKind::kJPEG: ok = Image_ProbeJPEGSize(blob, size, &w, &h); break;
      default: break;
    }
    if (ok) {
      t->width = w;
      t->height = h;
    } else {
      Trace("an error occured");
    }
  }
  t->next = g_objects;
  g_objects = t;
  if (info != nullptr) *info = ImageInfo{t->width, t->height, t->format == kSurfaceRGBA8 ? 32 : 16, 0, t->format};
  return t;
}

void Graphics::RealiseTexture(GRTexture* texture, bool resolve, int32_t mipMode, const uint8_t* pixels, int32_t width,
                              int32_t height) {
  if (texture == nullptr) return;
  GRTextureResources* res = texture->resources;
  // Resources are stale when there are none or when they were made for an earlier device.
  const bool stale = res == nullptr || res->generation != g_Display.deviceGeneration;
  bool rebuild = false;
  if (res != nullptr) {
    const bool built = (res->state & kResMipBuilt) != 0;
    // Rebuilds when the mip levels present do not fit the mode: mode 1 wants them where the
    // texture is capable, mode 0 wants none, and mode 2 wants them exactly when the texture is
    // flagged. Mode -1 matches no test, so binding a target never rebuilds it for its mip levels.
    if (mipMode == 1 && (res->state & kResMipCapable) != 0 && !built) rebuild = true;
    if (mipMode == 0 && built) rebuild = true;
    if (mipMode == 2 && ((texture->flags & kTexMipmapped) != 0) != built) rebuild = true;
  }
  if (rebuild || stale) {
    // The old resources go first, because SetupD3DTexture simply stores new ones over the pointer.
    ReleaseTexture(texture);
    SetupD3DTexture(texture, mipMode, pixels, width, height);
    return;
  }
  // Needs both bits: the texture is multisampled and has been bound as a target since the last
  // resolve. Clearing the bit avoids repeated resolves until ApplyRenderTargets sets it again.
  if (resolve && (res->state & (kResUnresolved | kResMultisampled)) == (kResUnresolved | kResMultisampled)) {
    GR_D3D_Context->ResolveSubresource(res->texture, res->msaaTexture, res->desc.format);
    res->state &= ~kResUnresolved;
  }
}

// Uses the mip mode of stage 0, so a later bind on that stage with the same mode finds the texture
// as it wants it.
void Graphics::PrefetchTexture(GRTexture* texture) { RealiseTexture(texture, true, StageMipMode(0), nullptr, 0, 0); }

// The pixels are used only if RealiseTexture has to build the resources; an object already built
// in the right form keeps what it has. Pixels the object holds itself, when it has no blob, come
// before the given ones.
void Graphics::UploadTexture(GRTexture* texture, const uint8_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr) return;
  RealiseTexture(texture, true, StageMipMode(0), pixels, width, height);
}

// Drops only the GPU side. The blob or pixels stay, so RealiseTexture can build the texture again;
// what was drawn into a render target is lost.
void Graphics::ReleaseTexture(GRTexture* texture) {
  if (texture == nullptr || texture->resources == nullptr) return;
  if ((texture->flags & kTexResident) != 0) {
    // The flag changes before the group is told, so the status is worked out from the new state.
    texture->flags &= ~kTexResident;
    GR_Texture_NoteRealised(texture->textureId);
    if (g_TextureDebugLevel != 0) Texture_TraceFlushed(texture);
  }
  GRTextureResources* r = texture->resources;
  GpuObject* objects[] = {r->targetView, r->shaderView, r->texture, r->depthView, r->depthTexture, r->msaaTexture};
  for (GpuObject*& o : objects) ReleaseObject(o);
  delete r;
  texture->resources = nullptr;
}

void Graphics::FlushTexture(GRTexture* texture) {
  VertexBuilder_ForgetTexture(texture);
  // Takes the object out of the colour slots at every level up to the current one but leaves the
  // depth slot, whose owner ApplyRenderTargets realises again when needed.
  RemoveFromTargets(texture, false);
  ReleaseTexture(texture);
}

// Answers false, with the object still alive, when it is a colour target at the current or a saved
// level. The caller must then keep its pointer, as GR_Texture_Free does. Null counts as freed.
bool Graphics::FreeTexture(GRTexture* texture) {
  if (texture == nullptr) return true;
  g_RenderStateManager.ForgetTexture(texture);
  VertexBuilder_ForgetTexture(texture);
  // The screen texture is exempt: it may be freed while bound, and its target slots are emptied
  // below.
  if (texture != GR_ScreenTexture && IsColourTargetUpToCurrent(texture)) {
    Code_RaiseError("Cannot free this surface - call surface_reset_target before calling surface_free\n", false, true);
    return false;
  }
  RemoveFromTargets(texture, true);
  for (uint32_t s = 0; s < kStageCount; ++s) {
    if (g_stages[s] == texture) {
      g_RenderStateManager.SetTexture(s, nullptr);
      // Binds white on the stage, so the device no longer refers to the view about to be released.
      SetDeviceTexture(s, nullptr, false);
    }
  }
  ReleaseTexture(texture);
  // A blob that was not copied belongs to someone else and is left alone.
  if (texture->ownsBlob) delete[] texture->blob;
  delete[] texture->pixels;
  // Has to come before the delete, or FlushAllTextures and GR_Texture_ObjectCount would walk into
  // freed memory.
  Unlink(texture);
  if (texture == GR_WhiteTexture) GR_WhiteTexture = nullptr;
  if (texture == GR_ScreenTexture) GR_ScreenTexture = nullptr;
  delete texture;
  return true;
}

// Flushing leaves objects in the list, so following next stays valid during the walk. Objects
// flagged kTexKeep are passed over unless all is set.
void Graphics::FlushAllTextures(bool all) {
  for (GRTexture* t = g_objects; t != nullptr; t = t->next)
    if (all || (t->flags & kTexKeep) == 0) FlushTexture(t);
}

int32_t GR_Texture_ObjectCount() {
  int32_t n = 0;
  for (GRTexture* t = g_objects; t != nullptr; t = t->next) ++n;
  return n;
}

// ---- render targets ----

bool Graphics::PushRenderTarget() {
  // The new level starts as a copy of the five slots below it, so the device's targets are
  // unchanged and nothing needs applying yet.
  if (g_targetLevel >= kTargetLevels - 1) return false;
  ++g_targetLevel;
  std::copy(g_targets[g_targetLevel - 1], g_targets[g_targetLevel - 1] + 5, g_targets[g_targetLevel]);
  return true;
}

bool Graphics::PopRenderTarget() {
  // Queued vertices were meant for the targets being left, so they are drawn before the level
  // changes. At level 0 nothing is popped and the current targets are just applied again.
  VertexBuilder_Flush();
  if (g_targetLevel > 0) --g_targetLevel;
  ApplyRenderTargets();
  return true;
}

bool Graphics::SetRenderTarget(uint32_t slot, GRTexture* texture) {
  VertexBuilder_Flush();
  if (slot >= kColourSlots) return false;
  g_targets[g_targetLevel][slot] = texture;
  // The texture in slot 0 also provides the depth buffer, so replacing it switches depth as well.
  // Slots 1 to 3 never change the depth owner.
  if (slot == 0) g_targets[g_targetLevel][kDepthSlot] = texture;
  ApplyRenderTargets();
  return true;
}

int32_t Graphics::RenderTargetLevel() { return g_targetLevel; }

void Graphics::ApplyRenderTargets() {
  if (GR_D3D_Device == nullptr) return;
  // The back buffer takes no other colour target beside it: a screen drawn into the back buffer
  // that is bound with more targets gets its own texture again.
  if (GR_ScreenInBackBuffer()) {
    bool screen = false, others = false;
    for (uint32_t s = 0; s < kColourSlots; ++s) {
      GRTexture* t = g_targets[g_targetLevel][s];
      screen = screen || t == GR_ScreenTexture;
      others = others || (t != nullptr && t != GR_ScreenTexture);
    }
    // This calls ApplyRenderTargets itself, but by then the screen no longer uses the back
    // buffer's texture, so the nested call does not get here again.
    if (screen && others) GR_ScreenLeavesBackBuffer(true);
  }
  GpuView* views[kColourSlots] = {};
  bool any = false;
  for (uint32_t s = 0; s < kColourSlots; ++s) {
    GRTexture* t = g_targets[g_targetLevel][s];
    if (t == nullptr) continue;
    // A target is realised without resolving and with mip mode -1: it is about to be drawn into,
    // not sampled.
    if (t->resources == nullptr || t->resources->generation != g_Display.deviceGeneration)
      RealiseTexture(t, false, -1, nullptr, 0, 0);
    if (t->resources == nullptr) continue;
    // From here on the multisampled contents may differ from the resolved copy, so the next
    // RealiseTexture that asks for it resolves again.
    if ((t->resources->state & kResMultisampled) != 0) t->resources->state |= kResUnresolved;
    views[s] = t->resources->targetView;
    any = any || views[s] != nullptr;
    // Direct3D does not allow a resource to be read and drawn into at once, so stages sampling the
    // new target get white. The force flag skips the checks in SetDeviceTexture.
    for (uint32_t st = 0; st < kStageCount; ++st)
      if (g_stages[st] == t) SetDeviceTexture(st, nullptr, true);
  }
  GpuView* depth = nullptr;
  if (GRTexture* owner = g_targets[g_targetLevel][kDepthSlot]; owner != nullptr) {
    if (owner->resources == nullptr || owner->resources->generation != g_Display.deviceGeneration)
      RealiseTexture(owner, false, -1, nullptr, 0, 0);
    if (owner->resources != nullptr) depth = owner->resources->depthView;
  }
  // With neither a colour view nor a depth view, drawing goes to the back buffer without depth.
  if (!any && depth == nullptr) {
    views[0] = g_Display.backBufferView;
    depth = nullptr;
  }
  // Passes all four slots, empty ones included, so targets left from an earlier call are unbound.
  GR_D3D_Context->OMSetRenderTargets(kColourSlots, views, depth);
}

namespace {

// One corner of the clearing quad, 16 bytes in all. The quad asks for its vertices by
// kVertexFormatColour, which must equal this size.
struct ClearVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(ClearVertex) == kVertexFormatColour);

// A clear of part of the target: the viewport covered by one quad in clip space, with blending,
// culling and alpha test off and the colour (or only depth) written whatever the write mask, and
// no user shader. Each colour target is covered alone.
void ClearViewport(GRTexture* const* targets, uint32_t colourWord, float depth, uint32_t flags) {
  float saved[3][16], identity[16];
  GR_GetMatrix(kMatrixWorld, saved[0]);
  GR_GetMatrix(kMatrixView, saved[1]);
  GR_GetMatrix(kMatrixProjection, saved[2]);
  Matrix_Identity(identity);
  // With identity matrices the corners at -1 and 1 are already clip coordinates, so the quad fills
  // the viewport exactly.
  GR_SetMatrices(identity, identity, identity);
  StateBlock_Save();
  StateBlock_SetRenderState(kRsCullMode, 0);
  StateBlock_SetRenderState(kRsAlphaTestEnable, 0);
  StateBlock_SetRenderState(kRsBlendEnable, 0);
  // A clear of depth alone still draws the quad but masks out all four colour channels.
  StateBlock_SetRenderState(kRsColourWriteEnable, (flags & Graphics::kClearColour) != 0 ? 15 : 0);
  if ((flags & Graphics::kClearDepthStencil) != 0) {
    // Depth testing must be on for depth to be written; the function 8 then lets every pixel
    // through whatever depth is there.
    StateBlock_SetRenderState(kRsZEnable, 1);
    StateBlock_SetRenderState(kRsZFunc, 8);  // always
    StateBlock_SetRenderState(kRsZWriteEnable, 1);
  } else {
    StateBlock_SetRenderState(kRsZEnable, 0);
  }
  // Remembers the user's shader, so it can be made pending and applied again after the quads.
  ShaderEntry* const shader = Shader_Current();
  Shader_SetPending(nullptr);
  if (Shader_PendingDiffers()) Shader_Apply();
  uint32_t colourTargets = 0;
  for (uint32_t s = 0; s < kColourSlots; ++s) colourTargets += targets[s] != nullptr ? 1 : 0;
  const bool several = colourTargets > 1;
  // The passes below rebind the slots on a level of their own, so the caller's set comes back with
  // the pop.
  if (several) Graphics::PushRenderTarget();
  auto quad = [&] {
    if (auto* v = static_cast<ClearVertex*>(
            VertexBuilder_AllocVerts(kPrTriangleStrip, GR_WhiteTexture, kVertexFormatColour, 4))) {
      v[0] = {-1, -1, depth, colourWord};
      v[1] = {-1, 1, depth, colourWord};
      v[2] = {1, -1, depth, colourWord};
      v[3] = {1, 1, depth, colourWord};
    }
    // Vertices are only queued until flushed, so each quad must be drawn before the target changes
    // or the states are restored.
    VertexBuilder_Flush();
  };
  if (several) {
    GRTexture* bound[kColourSlots];
    std::copy(targets, targets + kColourSlots, bound);
    for (uint32_t s = 0; s < kColourSlots; ++s) {
      if (bound[s] == nullptr) continue;
      // Slot 0 also sets the depth owner, so each pass writes the depth of the target it covers.
      // With targets A and B bound, the first pass has only A and the second only B.
      for (uint32_t k = 0; k < kColourSlots; ++k) Graphics::SetRenderTarget(k, k == 0 ? bound[s] : nullptr);
      quad();
    }
    Graphics::PopRenderTarget();
  } else {
    quad();
  }
  GR_SetMatrices(saved[0], saved[1], saved[2]);
  StateBlock_Restore();
  Shader_SetPending(shader);
  if (Shader_PendingDiffers()) Shader_Apply();
}

}  // namespace

void Graphics::Clear(uint32_t colourWord, float depth, uint32_t stencil, uint32_t flags) {
  if (GR_D3D_Context == nullptr || (flags & (kClearColour | kClearDepthStencil)) == 0) return;
  // Drawing queued before the clear must reach the target first, or it would appear on top of the
  // cleared area.
  VertexBuilder_Flush();
  GRTexture* const* targets = g_targets[g_targetLevel];
  // The first colour target's size, or the back buffer's with none bound.
  int32_t width = g_Display.backBufferWidth, height = g_Display.backBufferHeight;
  for (uint32_t s = 0; s < kColourSlots; ++s)
    if (targets[s] != nullptr) {
      width = targets[s]->width;
      height = targets[s]->height;
      break;
    }
  const GR_Rect& vp = g_CurrentViewport;
  // The device's clear calls ignore the viewport and would wipe the whole target. A 640 x 360
  // target with a viewport 320 wide therefore goes through ClearViewport.
  if (vp.x != 0 || vp.y != 0 || vp.w != width || vp.h != height) {
    ClearViewport(targets, colourWord, depth, flags);
    return;
  }
  // Red is in the lowest byte and alpha in the highest: 0xFF0000FF gives red 1, green 0, blue 0,
  // alpha 1.
  const float colour[4] = {float(colourWord & 0xFF) / 255.0f, float((colourWord >> 8) & 0xFF) / 255.0f,
                           float((colourWord >> 16) & 0xFF) / 255.0f, float(colourWord >> 24) / 255.0f};
  bool any = false;
  for (uint32_t s = 0; s < kColourSlots; ++s) {
    GRTexture* t = targets[s];
    if (t == nullptr || t->resources == nullptr || t->resources->targetView == nullptr) continue;
    any = true;
    if ((flags & kClearColour) != 0) GR_D3D_Context->ClearRenderTargetView(t->resources->targetView, colour);
  }
  GRTexture* owner = targets[kDepthSlot];
  GpuView* depthView = owner != nullptr && owner->resources != nullptr ? owner->resources->depthView : nullptr;
  // Mirrors the fallback in ApplyRenderTargets: with no target view and no depth view, the back
  // buffer is what is being drawn into.
  if (!any && depthView == nullptr && (flags & kClearColour) != 0 && g_Display.backBufferView != nullptr)
    GR_D3D_Context->ClearRenderTargetView(g_Display.backBufferView, colour);
  if ((flags & kClearDepthStencil) != 0 && depthView != nullptr)
    GR_D3D_Context->ClearDepthStencilView(depthView, kGpuClearDepth | kGpuClearStencil, depth, uint8_t(stencil));
}

// ---- stages ----

void Graphics::SetTexture(uint32_t stage, GRTexture* texture) {
  // Records the choice in the state manager as well as binding it now. SetDeviceTexture alone
  // changes only the device side.
  g_RenderStateManager.SetTexture(stage, texture);
  SetDeviceTexture(stage, texture, false);
}

void Graphics::SetDeviceTexture(uint32_t stage, GRTexture* texture, bool force) {
  if (stage >= kStageCount) return;
  if (!force) {
    // A repeated bind is skipped, but null always goes through, so white is bound again.
    if (g_stages[stage] == texture && texture != nullptr) return;
    if (texture != nullptr && g_targetLevel > 0) {
      // Above level 0 a texture being drawn into is refused and the stage keeps what it had. The
      // texture in slot 0 normally owns the depth slot too, so it gets this message rather than
      // the one below.
      if (g_targets[g_targetLevel][kDepthSlot] == texture) {
        Trace("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
      if (IsCurrentColourTarget(texture)) {
        Trace("Trying to set texture that is also bound as surface - bailing...\n");
        return;
      }
    }
  }
  if (GR_D3D_Device == nullptr) return;
  // Marks the stage as empty in both g_stages and the state block, then binds the white texture,
  // or a null view when there is none.
  auto bindWhite = [stage] {
    g_stages[stage] = nullptr;
    StateBlock_SetStageTexture(stage, false);
    GpuView* view = nullptr;
    if (GR_WhiteTexture != nullptr) {
      RealiseTexture(GR_WhiteTexture, true, -1, nullptr, 0, 0);
      if (GR_WhiteTexture->resources != nullptr) view = GR_WhiteTexture->resources->shaderView;
    }
    GR_D3D_Context->PSSetShaderResources(stage, 1, &view);
    ++DebugOverlay_TextureSwaps;
  };
  if (texture == nullptr) {
    bindWhite();
    return;
  }
  // The back buffer is no texture: a screen sampled from gets its own texture again.
  if (texture == GR_ScreenTexture && GR_ScreenInBackBuffer()) GR_ScreenLeavesBackBuffer(true);
  const bool wasEmpty = g_stages[stage] == nullptr;
  g_stages[stage] = texture;
  // The state block hears only of changes between empty and textured, not of one texture replacing
  // another.
  if (wasEmpty) StateBlock_SetStageTexture(stage, true);
  // Resolves first, because a multisampled surface is sampled through its plain copy. The stage's
  // own mip mode decides whether the levels have to be rebuilt.
  RealiseTexture(texture, true, StageMipMode(stage), nullptr, 0, 0);
  if (texture->resources == nullptr || texture->resources->shaderView == nullptr) {
    bindWhite();
    return;
  }
  GpuView* view = texture->resources->shaderView;
  GR_D3D_Context->PSSetShaderResources(stage, 1, &view);
  ++DebugOverlay_TextureSwaps;
}

// Puts white on every stage and forgets what was bound, so the next SetDeviceTexture cannot skip a
// bind because of an old record.
void GR_ResetTextureStages() {
  if (GR_D3D_Device == nullptr) return;
  for (uint32_t s = 0; s < kStageCount; ++s) {
    g_stages[s] = nullptr;
    GpuView* view = nullptr;
    if (GR_WhiteTexture != nullptr) {
      Graphics::RealiseTexture(GR_WhiteTexture, true, -1, nullptr, 0, 0);
      if (GR_WhiteTexture->resources != nullptr) view = GR_WhiteTexture->resources->shaderView;
    }
    GR_D3D_Context->PSSetShaderResources(s, 1, &view);
    ++DebugOverlay_TextureSwaps;
  }
}

void GR_CreateWhiteTexture() {
  GR_WhiteTexture = Graphics::CreateTexture(16, 16, 1, 0, kSurfaceRGBA8);
  // 16 x 16 pixels of 4 bytes make the 1024 bytes of 0xFF.
  std::vector<uint8_t> white(1024, 0xFF);
  Graphics::CopySurface(GR_WhiteTexture, 16, 16, white.data(), white.size(), kSurfaceRGBA8);
}

void GR_CreateScreenTexture() {
  // At least 1 x 1, because a 0 x 0 texture would get no resources.
  GR_ScreenTexture = Graphics::CreateTexture(std::max(1, g_Display.backBufferWidth),
                                             std::max(1, g_Display.backBufferHeight), 1, 0x46, kSurfaceRGBA8);
  // Realised at once, since GR_ScreenEntersBackBuffer compares the size of the real texture with
  // the back buffer's.
  Graphics::RealiseTexture(GR_ScreenTexture, false, -1, nullptr, 0, 0);
  GR_ScreenEntersBackBuffer(true);
}

void GR_ScreenEntersBackBuffer(bool clear) {
  // The screen drawn straight into the back buffer: its texture's resources are the back buffer's,
  // so targets, clears and read-backs of the screen reach the back buffer and Present copies
  // nothing.
  if (GR_ScreenTexture == nullptr || GR_ScreenInBackBuffer()) return;
  GRTextureResources* res = GR_ScreenTexture->resources;
  GpuResource* back = g_Display.backBuffer;
  // Any mismatch leaves the screen in its own texture: the sizes must be equal, the screen must
  // not be multisampled, and the back buffer needs both a colour and a depth view.
  if (res == nullptr || back == nullptr || g_Display.backBufferView == nullptr ||
      g_Display.backBufferDepthView == nullptr || res->msaaTexture != nullptr || res->texture == nullptr ||
      back->textureDesc.width != res->texture->textureDesc.width ||
      back->textureDesc.height != res->texture->textureDesc.height)
    return;
  VertexBuilder_Flush();
  GpuObject* own[] = {res->targetView, res->shaderView, res->texture, res->depthView, res->depthTexture};
  for (GpuObject*& o : own) ReleaseObject(o);
  // Takes a reference for the screen, so that ReleaseTexture can later release these like its own
  // objects without taking the display's reference.
  auto hold = [](auto* object) {
    object->AddRef();
    return object;
  };
  res->texture = hold(back);
  res->targetView = hold(g_Display.backBufferView);
  res->depthTexture = hold(g_Display.backBufferDepth);
  res->depthView = hold(g_Display.backBufferDepthView);
  // The screen has no view to sample from while it is the back buffer; SetDeviceTexture moves it
  // to its own texture before binding it.
  res->shaderView = nullptr;
  // A new screen starts all zero, as a new texture does.
  const float zero[4] = {0, 0, 0, 0};
  if (clear) GR_D3D_Context->ClearRenderTargetView(res->targetView, zero);
  Graphics::ApplyRenderTargets();
}

// Compares the texture pointers themselves, so there is no separate flag to keep in step when
// either side is recreated.
bool GR_ScreenInBackBuffer() {
  return GR_ScreenTexture != nullptr && GR_ScreenTexture->resources != nullptr &&
         GR_ScreenTexture->resources->texture != nullptr && GR_ScreenTexture->resources->texture == g_Display.backBuffer;
}

void GR_ScreenLeavesBackBuffer(bool keepPixels) {
  if (!GR_ScreenInBackBuffer()) return;
  VertexBuilder_Flush();
  GRTexture* screen = GR_ScreenTexture;
  GpuResource* back = screen->resources->texture;
  // ReleaseTexture drops the screen's reference, so this one keeps the back buffer alive until its
  // pixels are copied.
  back->AddRef();
  Graphics::ReleaseTexture(screen);
  Graphics::RealiseTexture(screen, false, -1, nullptr, 0, 0);
  if (keepPixels && screen->resources != nullptr && screen->resources->texture != nullptr)
    GR_D3D_Context->CopyResource(screen->resources->texture, back);
  back->Release();
  // The views bound until now were the back buffer's, so the targets are applied again to draw
  // into the screen's new texture.
  Graphics::ApplyRenderTargets();
}

void GR_FreeDefaultTextures() {
  Graphics::FreeTexture(GR_WhiteTexture);
  GR_WhiteTexture = nullptr;
  Graphics::FreeTexture(GR_ScreenTexture);
  GR_ScreenTexture = nullptr;
}

void GR_CreateDefaultTextures() {
  GR_FreeDefaultTextures();
  GR_CreateWhiteTexture();
  GR_CreateScreenTexture();
}

namespace {
// Table id of the 1 x 1 white texture, or -1. GR_Texture_FreeAll and GR_Texture_ClearTable reset
// it, since the id would otherwise name a different entry later.
int32_t g_whitePixelId = -1;
}  // namespace

void GR_CreateWhitePixelTexture() {
  if (g_whitePixelId != -1) return;
  const uint32_t white = 0xFFFFFFFFu;
  g_whitePixelId = GR_Texture_CreateFromData(1, 1, &white, sizeof white, kSurfaceRGBA8);
}

void GR_FreeWhitePixelTexture() {
  if (g_whitePixelId == -1) return;
  GR_Texture_Free(g_whitePixelId);
  g_whitePixelId = -1;
}

int32_t GR_WhitePixelTextureId() { return g_whitePixelId; }

void GR_RecreateScreenTexture() {
  Graphics::FreeTexture(GR_ScreenTexture);
  GR_ScreenTexture = nullptr;
  GR_CreateScreenTexture();
}

// ---- the texture table ----

namespace {

// With -1 Lend fails at once, and GR_Texture_Get goes on to the embedded fallback.
int32_t NoFallback() { return -1; }
constexpr TextureNeighbours kTextureDefaults = {NoFallback};

// The table owns its entry records: a freed entry keeps its record for reuse, GR_Texture_FreeAll and
// GR_Texture_ClearTable delete them, and whatever is left when the process ends goes with the table.
std::vector<std::unique_ptr<TextureEntry>> g_table;
// Addresses of known page entries. A script value is treated as a pointer only after it is found
// here.
std::unordered_set<const TPageEntry*> g_pageEntries;

// Gives null for an id out of range and for a free entry awaiting reuse.
TextureEntry* Valid(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_table.size()) return nullptr;
  TextureEntry* e = g_table[static_cast<size_t>(id)].get();
  return e->inUse != 0 ? e : nullptr;
}

void ClearEntry(TextureEntry* e) {
  *e = TextureEntry{};
  e->group = -1;
  e->pageIndex = -1;
}

// Hands a lent object back by lowering its count; the object itself belongs to the lender and is
// not freed. Entries that own their object must not come here, as the pointer is dropped.
void EndBorrow(TextureEntry* e) {
  if (e->borrowed != 0 && e->object != nullptr) --e->object->borrowers;
  e->borrowed = 0;
  e->object = nullptr;
}

int32_t FillEntry(GRTexture* object, int32_t width, int32_t height, int32_t texelW, int32_t texelH, int32_t createdW,
                  int32_t createdH) {
  const int32_t id = GR_Texture_AllocEntry();
  TextureEntry* e = g_table[static_cast<size_t>(id)].get();
  e->object = object;
  // Sizes are kept as 16-bit values, so they must not exceed 32767. The width is the one asked
  // for, while the texel size comes from the real texture: one 256 wide gives 1/256.
  e->width = static_cast<int16_t>(width);
  e->height = static_cast<int16_t>(height);
  e->texelWidth = texelW > 0 ? 1.0f / static_cast<float>(texelW) : 1.0f;
  e->texelHeight = texelH > 0 ? 1.0f / static_cast<float>(texelH) : 1.0f;
  e->createdWidth = static_cast<int16_t>(createdW);
  e->createdHeight = static_cast<int16_t>(createdH);
  e->inUse = 1;
  e->borrowed = 0;
  // The link back lets GR_Texture_NoteRealised find the entry, and through it the group, when the
  // object's residency changes.
  if (object != nullptr) object->textureId = id;
  return id;
}

bool Lend(TextureEntry* e, int32_t lenderId, bool sprite) {
  if (lenderId < 0) return false;
  if (!GR_Texture_Prepare(lenderId, sprite, true, false, false)) return false;
  TextureEntry* lender = Valid(lenderId);
  // An entry cannot borrow from itself or from another borrower, so the lender is always the
  // object's owner.
  if (lender == nullptr || lender == e || lender->object == nullptr || lender->borrowed != 0) return false;
  e->object = lender->object;
  e->borrowed = 1;
  // GR_Texture_Free uses this count to find the entries that must give the object back.
  ++e->object->borrowers;
  return true;
}

}  // namespace

TextureNeighbours g_TextureNeighbours = kTextureDefaults;
const TextureNeighbours& TextureNeighbours_Defaults() { return kTextureDefaults; }

// Takes the lowest free entry before growing the table. It does not mark the entry in use, so the
// caller has to before asking again, or it gets the same id. Entry pointers survive growth because
// the table holds them by pointer.
int32_t GR_Texture_AllocEntry() {
  for (size_t i = 0; i < g_table.size(); ++i) {
    if (g_table[i]->inUse == 0) {
      ClearEntry(g_table[i].get());
      return static_cast<int32_t>(i);
    }
  }
  auto e = std::make_unique<TextureEntry>();
  ClearEntry(e.get());
  g_table.push_back(std::move(e));
  return static_cast<int32_t>(g_table.size() - 1);
}

// Includes free entries awaiting reuse, so it bounds the ids rather than counting live textures.
int32_t GR_Texture_Count() { return static_cast<int32_t>(g_table.size()); }

int32_t GR_Texture_AddObject(GRTexture* object, int32_t width, int32_t height) {
  return FillEntry(object, width, height, width, height, width, height);
}

int32_t GR_Texture_LoadPage(const void* blob, size_t size, bool scale) {
  ImageInfo info;
  GRTexture* t = blob != nullptr ? Graphics::CreateTextureFromImage(blob, size, &info, kSurfaceRGBA8, scale, false) : nullptr;
  // A page that cannot be read still gets an id, with no object and a size of 1 x 1;
  // GR_Texture_Get may lend it a fallback. A readable blob is not copied and has to stay in
  // memory.
  if (t == nullptr) return FillEntry(nullptr, 1, 1, 1, 1, 1, 1);
  return FillEntry(t, t->width, t->height, t->width, t->height, t->width, t->height);
}

int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const void* data, size_t size, int32_t format) {
  GRTexture* t = nullptr;
  ImageInfo info;
  if (width > 0 && height > 0 &&
      size == static_cast<size_t>(width) * height * static_cast<size_t>(GR_Surface_BytesPerPixel(format))) {
    t = Graphics::CreateTextureFromPixels(data, size, width, height, &info, format);
  } else {
    t = Graphics::CreateTextureFromImage(data, size, &info, kSurfaceRGBA8, false, true);
  }
  if (t == nullptr) return -1;
  return FillEntry(t, width, height, t->width, t->height, t->width, t->height);
}

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
  if (bitmap == nullptr) return -1;
  int32_t bytes = 0;
  const uint32_t* pixels = bitmap->GetData(&bytes);
  return GR_Texture_CreateFromData(bitmap->GetWidth(), bitmap->GetHeight(), pixels,
                                   static_cast<size_t>(bitmap->GetWidth()) * bitmap->GetHeight() * 4, kSurfaceRGBA8);
}

int32_t GR_Texture_CreateFromBlob(const void* blob, size_t size) {
  ImageInfo info;
  GRTexture* t = Graphics::CreateTextureFromImage(blob, size, &info, kSurfaceRGBA8, false, true);
  if (t == nullptr) return -1;
  return FillEntry(t, t->width, t->height, t->width, t->height, t->width, t->height);
}

int32_t GR_Texture_CreateTarget(int32_t width, int32_t height, bool renderTarget, int32_t extraFlags, int32_t format) {
  uint32_t flags = 0;
  if (renderTarget)
    flags = kTexCreateRenderTarget | (g_SurfaceDepthBuffers ? kTexCreateDepth : 0u) |
            static_cast<uint32_t>(extraFlags) * 8u;
  GRTexture* t = Graphics::CreateTexture(width, height, 0, flags, format);
  return FillEntry(t, width, height, t->width, t->height, t->width, t->height);
}

int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* coverage) {
  if (width <= 0 || height <= 0 || coverage == nullptr) return -1;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  // White with the coverage as alpha: coverage 0x80 becomes 0x80FFFFFF.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFFFFFFu | (uint32_t{coverage[i]} << 24);
  GRTexture* t = Graphics::CreateTexture(width, height, 0, 0, kSurfaceRGBA8);
  const int32_t id = FillEntry(t, width, height, t->width, t->height, t->width, t->height);
  TextureEntry* e = GR_Texture_Get(id, false, true, true, true);
  // A borrowed object is refused, because copying would write these pixels into the fallback
  // texture that other entries share. On failure the new entry is freed again.
  if (e != nullptr && e->object != nullptr && e->borrowed == 0 &&
      Graphics::CopySurface(e->object, e->width, e->height, pixels.data(), pixels.size() * 4, kSurfaceRGBA8))
    return id;
  GR_Texture_Free(id);
  return -1;
}

bool GR_Texture_Exists(int32_t id) { return Valid(id) != nullptr; }

// Tries the entry's own texture first, then an object already borrowed, then the fallback sprite,
// then the embedded image. The result may therefore hold another entry's object, so callers that
// need the entry's own must check borrowed.
TextureEntry* GR_Texture_Get(int32_t id, bool treatAsReady, bool force, bool synchronous, bool throughGroup) {
  TextureEntry* e = Valid(id);
  if (e == nullptr) return nullptr;
  if (GR_Texture_Prepare(id, treatAsReady, force, synchronous, throughGroup)) return e;
  if (e->borrowed != 0 && e->object != nullptr) return e;
  if (Lend(e, g_TextureNeighbours.fallbackSpriteTexture(), true)) return e;
  if (Lend(e, EmbeddedImage_FallbackTexture(), false)) return e;
  return nullptr;
}

TextureEntry* GR_Texture_GetEntry(int32_t id) { return Valid(id); }

GRTexture* GR_Texture_GetObject(int32_t id) {
  TextureEntry* e = GR_Texture_Get(id, false, false, false, true);
  // Passes over borrowed objects, so a caller never gets a fallback in place of the texture it
  // named.
  return e != nullptr && e->borrowed == 0 ? e->object : nullptr;
}

void GR_Texture_Preload(int32_t id) {
  // The forced request is made only when the first, unforced one succeeds.
  if (GR_Texture_Prepare(id, false, false, false, true)) GR_Texture_Get(id, false, true, false, true);
}

// The priority value is ignored; the call only runs an unforced GR_Texture_Get.
void GR_Texture_SetPriority(int32_t id, int32_t) { GR_Texture_Get(id, false, false, false, true); }

void GR_Texture_RegisterPageEntry(const TPageEntry* entry) { g_pageEntries.insert(entry); }
void GR_Texture_UnregisterPageEntry(const TPageEntry* entry) { g_pageEntries.erase(entry); }
void GR_Texture_ClearPageEntries() { g_pageEntries.clear(); }

const TPageEntry* GR_Texture_FindPageEntry(int64_t value) {
  // Values below the table size are plain ids, not addresses. Anything else is only compared with
  // the registered entries and is not read through unless it is one of them.
  if (value < 0 || value < static_cast<int64_t>(g_table.size())) return nullptr;
  const auto* p = reinterpret_cast<const TPageEntry*>(static_cast<uintptr_t>(value));
  return g_pageEntries.count(p) != 0 ? p : nullptr;
}

int32_t GR_Texture_IdOfValue(int64_t value) {
  // Ids win over addresses: with 40 entries in the table, 7 gives 7, while 40 and above are looked
  // up as page entries and give that entry's tp, or -1.
  if (value >= 0 && value < static_cast<int64_t>(g_table.size())) return static_cast<int32_t>(value);
  const TPageEntry* p = GR_Texture_FindPageEntry(value);
  return p != nullptr ? p->tp : -1;
}

namespace {
float UVSize(int64_t value, bool width) {
  if (value == -1) return 1.0f;
  const int32_t id = GR_Texture_IdOfValue(value);
  if (id < 0) return 1.0f;
  TextureEntry* e = GR_Texture_Get(id, true, false, false, true);
  if (e == nullptr) return 1.0f;
  // The share of the texture the entry covers: a width of 100 at a texel width of 1/128 gives
  // 0.78125. Whatever cannot be resolved counts as the full 1.
  return width ? e->width * e->texelWidth : e->height * e->texelHeight;
}
}  // namespace

float GR_Texture_GetUVWidth(int64_t value) { return UVSize(value, true); }
float GR_Texture_GetUVHeight(int64_t value) { return UVSize(value, false); }

void GR_Texture_NoteRealised(int32_t id) {
  if (TextureEntry* e = Valid(id); e != nullptr) TextureGroup_UpdateStatus(e->group);
}

// Replaces the object without freeing one the entry owned, so the caller has to deal with that
// first. A borrowed object is handed back to keep its lender's count right.
void GR_Texture_SetObject(int32_t id, GRTexture* object) {
  TextureEntry* e = Valid(id);
  if (e == nullptr) return;
  if (e->borrowed != 0) EndBorrow(e);
  e->object = object;
  if (object != nullptr) object->textureId = id;
}

void GR_Texture_Free(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_table.size()) return;
  TextureEntry* e = g_table[static_cast<size_t>(id)].get();
  if (e->borrowed != 0) {
    EndBorrow(e);
  } else if (e->object != nullptr) {
    GRTexture* object = e->object;
    // Entries borrowing this object give it back before it goes.
    for (const auto& other : g_table) {
      // Stops the scan once every borrower is dealt with; most importantly, nothing may still
      // point at the object when it is deleted below.
      if (object->borrowers == 0) break;
      if (other->borrowed != 0 && other->object == object) EndBorrow(other.get());
    }
    // A texture still drawn into is refused (the error is raised) and its id kept.
    if (!Graphics::FreeTexture(object)) return;
    e->object = nullptr;
  }
  if (TextureGroupInfo* g = TextureGroup_Get(e->group); g != nullptr) g->loaded = 0;
  // An entry tied to a page stays in use without an object, so its id is not given to another
  // texture. Other entries become free for reuse.
  if (e->pageIndex == -1) e->inUse = 0;
}

void GR_Texture_FreeAll() {
  for (size_t i = 0; i < g_table.size(); ++i) GR_Texture_Free(static_cast<int32_t>(i));
  g_table.clear();
  g_table.shrink_to_fit();
  g_pageEntries.clear();
  g_whitePixelId = -1;
  // Surface records name texture ids, which mean nothing once the table is emptied.
  GR_Surface_ClearTable();
}

// Forgets the entries without freeing their texture objects, unlike GR_Texture_FreeAll; the
// objects stay in the g_objects list.
void GR_Texture_ClearTable() {
  g_table.clear();
  g_pageEntries.clear();
  g_whitePixelId = -1;
}
