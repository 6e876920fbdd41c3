// Textures: the device texture objects (`GRTexture`), made lazily on the gpu layer, and the
// global texture table whose ids scripts and drawing code use.
//
// A texture object keeps what its pixels come from (a CPU copy or an encoded image blob) and the
// device resources made from it on first use; resources remember the device generation they
// were made under and are rebuilt when it changes. The table lends a fallback object to an entry
// whose own texture is not there yet; a lender that is freed takes its object back from every
// borrower, so no entry keeps a pointer to a freed object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gpu.h"

class CBitmap32;

// Surface formats scripts use (the ones the texture code needs by name).
constexpr int32_t kSurfaceRGBA8 = 6;
constexpr int32_t kSurfaceRGBA4 = 11;

// Creation flags of Graphics::CreateTexture.
constexpr uint32_t kTexCreateRenderTarget = 0x2, kTexCreateDepth = 0x4, kTexCreateMipmapped = 0x20,
                   kTexCreateKeep = 0x40;
// Object flags.
constexpr uint32_t kTexNoScale = 0x2, kTexMipmapped = 0x10, kTexResident = 0x80, kTexKeep = 0x100,
                   kTexHasDepth = 0x200;
// Resource state flags.
constexpr uint32_t kResUnresolved = 1, kResMultisampled = 2, kResMipCapable = 4, kResMipBuilt = 8;

constexpr int32_t kMaxTextureSide = 16384;

struct GRTextureResources {
  plat::GpuTexture2DDesc desc;
  plat::GpuResource* texture = nullptr;
  plat::GpuView* shaderView = nullptr;
  plat::GpuResource* msaaTexture = nullptr;
  plat::GpuView* targetView = nullptr;
  plat::GpuResource* depthTexture = nullptr;
  plat::GpuView* depthView = nullptr;
  uint32_t generation = 0;
  uint32_t state = 0;
};

struct GRTexture {
  int32_t format = kSurfaceRGBA8;
  int32_t width = 0, height = 0;
  int32_t mipLevels = 0;  // extra levels wanted beyond the first
  int32_t textureId = -1;
  uint32_t flags = 0;
  GRTextureResources* resources = nullptr;
  uint8_t* pixels = nullptr;  // CPU copy (width x height x bytes per pixel), owned
  const uint8_t* blob = nullptr;
  size_t blobSize = 0;
  bool ownsBlob = false;
  int32_t borrowers = 0;  // table entries currently borrowing this object
  GRTexture* next = nullptr;
};

struct ImageInfo {
  int32_t width = 0, height = 0, bitsPerPixel = 0, unused = 0, format = 0;
};

int32_t GR_Surface_BytesPerPixel(int32_t format);
plat::GpuFormat GR_FormatToDXGI(int32_t format);
bool GR_FormatIsRenderable(int32_t format);
// Full mip chain length of a side pair (1 + halvings of the larger side down to 1).
int32_t GR_Texture_FullMipCount(int32_t width, int32_t height);
// Builds the next mip level (truncated mean of 2 x 2 blocks, or pairs at a 1-pixel side) of
// RGBA8 pixels; the result has max(1, w / 2) x max(1, h / 2) pixels.
void GR_Texture_BuildMipLevel(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst);

namespace Graphics {
GRTexture* CreateTexture(int32_t width, int32_t height, int32_t mipLevels, uint32_t flags, int32_t format);
GRTexture* CreateTextureFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, ImageInfo* info,
                                   int32_t format);
GRTexture* CreateTextureFromImage(const void* blob, size_t size, ImageInfo* info, int32_t format, bool scale,
                                  bool copyBlob);
// Fills the CPU copy (and the device texture when it has one) with pixels of the format; a
// smaller image has its last column and row repeated once beyond its edge.
bool CopySurface(GRTexture* texture, int32_t width, int32_t height, const void* pixels, size_t bytes, int32_t format);
// Uploads a rectangle of the CPU copy; false without a CPU copy.
bool UpdateTextureRect(GRTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void RealiseTexture(GRTexture* texture, bool resolve, int32_t mipMode, const uint8_t* pixels, int32_t width,
                    int32_t height);
void PrefetchTexture(GRTexture* texture);
void UploadTexture(GRTexture* texture, const uint8_t* pixels, int32_t width, int32_t height);
void ReleaseTexture(GRTexture* texture);
void FlushTexture(GRTexture* texture);
// False (runtime error raised) when the texture is still a colour target.
bool FreeTexture(GRTexture* texture);
void FlushAllTextures(bool all);

bool PushRenderTarget();
bool PopRenderTarget();
bool SetRenderTarget(uint32_t slot, GRTexture* texture);
void ApplyRenderTargets();
int32_t RenderTargetLevel();

void SetTexture(uint32_t stage, GRTexture* texture);
void SetDeviceTexture(uint32_t stage, GRTexture* texture, bool force);
// Clears the bound render targets (the back buffer when none is bound): flag 1 the colour to the
// word (0xAABBGGRR), flag 2 depth and stencil to the values; write masks play no part. A viewport
// that is not the whole first target limits the clear to itself (drawn as a quad, which leaves the
// stencil alone).
constexpr uint32_t kClearColour = 1, kClearDepthStencil = 2;
void Clear(uint32_t colourWord, float depth, uint32_t stencil, uint32_t flags);
}  // namespace Graphics

extern GRTexture* GR_WhiteTexture;
extern GRTexture* GR_ScreenTexture;
void GR_CreateWhiteTexture();
void GR_CreateScreenTexture();
void GR_CreateDefaultTextures();
void GR_RecreateScreenTexture();
// Whether the screen texture's target is the back buffer itself (its pixels, depth and stencil),
// which the display allows when the back buffer keeps its pixels between presents, has the
// screen's size and no multisampling is asked for.
bool GR_ScreenInBackBuffer();
// Gives the screen texture resources of its own again, holding what the back buffer shows, and
// drops the back buffer's references (before the swap chain's buffers are resized or released).
void GR_ScreenLeavesBackBuffer(bool keepPixels);
// Makes the back buffer the screen texture's target when the display allows it; clear: the back
// buffer is cleared as a new texture starts, else it already shows the screen's pixels.
void GR_ScreenEntersBackBuffer(bool clear);
void GR_FreeDefaultTextures();
// The 1 x 1 white-pixel texture of the table, made at graphics start when there is none, freed
// at graphics shut-down; its id is -1 while there is none.
void GR_CreateWhitePixelTexture();
void GR_FreeWhitePixelTexture();
int32_t GR_WhitePixelTextureId();
void GR_ResetTextureStages();
int32_t GR_Texture_ObjectCount();

// Pixel transfer. Reads give a new block (Code_Free) of width x height pixels of the texture's
// format, rows top first, with the parts outside the texture left 0; null for an empty clip or a
// texture without device resources.
uint8_t* GR_Texture_ReadPixels(GRTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
uint8_t* GR_Texture_ReadRect(GRTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
uint8_t* GR_Screen_ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* format);
// Writes a rectangle of the device texture (the CPU copy is left alone).
void GR_Texture_WriteRect(const uint8_t* pixels, GRTexture* texture, int32_t x, int32_t y, int32_t width,
                          int32_t height);
// Draws the source rectangle 1:1 at (x, y) of the destination, which must be the current
// render target (the caller pushes it and sets the blending).
void GR_Texture_CopyToTarget(GRTexture* destination, int32_t x, int32_t y, GRTexture* source, int32_t sx, int32_t sy,
                             int32_t width, int32_t height);

// ---- the texture table ----

struct TextureEntry {
  GRTexture* object = nullptr;
  int16_t width = 0, height = 0;
  float texelWidth = 0, texelHeight = 0;
  int16_t createdWidth = 0, createdHeight = 0;
  int32_t mipLevels = 0;
  int32_t pageIndex = -1;
  int32_t indexWithinGroup = 0;
  int32_t group = -1;
  int32_t loadError = 0;
  uint8_t inUse = 0;
  uint8_t borrowed = 0;
  uint8_t internalGroup = 0;
};

// Region of a texture page (TPAG record, 22 bytes, used in place).
#pragma pack(push, 1)
struct TPageEntry {
  int16_t x, y, w, h;
  int16_t xOffset, yOffset, cropWidth, cropHeight;
  int16_t oWidth, oHeight;
  int16_t tp;  // texture id after loading
};
#pragma pack(pop)
static_assert(sizeof(TPageEntry) == 22);

// What the table needs of the sprites (filled by that module); the default knows of no fallback
// sprite.
struct TextureNeighbours {
  // Texture id of the load manager's fallback sprite's first frame; -1 when none.
  int32_t (*fallbackSpriteTexture)();
};
extern TextureNeighbours g_TextureNeighbours;
const TextureNeighbours& TextureNeighbours_Defaults();

int32_t GR_Texture_AllocEntry();
int32_t GR_Texture_AddObject(GRTexture* object, int32_t width, int32_t height);
int32_t GR_Texture_LoadPage(const void* blob, size_t size, bool scale);
int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const void* data, size_t size, int32_t format);
int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);
int32_t GR_Texture_CreateFromBlob(const void* blob, size_t size);
int32_t GR_Texture_CreateTarget(int32_t width, int32_t height, bool renderTarget, int32_t extraFlags, int32_t format);
int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* coverage);

bool GR_Texture_Exists(int32_t id);
bool GR_Texture_Prepare(int32_t id, bool treatAsReady, bool force, bool synchronous, bool throughGroup);
// True when the entry owns its object and preparing it through its group would ask the load manager
// for nothing: GR_Texture_Prepare(id, false, false, false, true) answers true at once, so
// GR_Texture_Get with its defaults gives the entry itself. The per-quad drawers test this first.
bool GR_Texture_ReadyInPlace(const TextureEntry* entry);
TextureEntry* GR_Texture_Get(int32_t id, bool treatAsReady = false, bool force = false, bool synchronous = false,
                             bool throughGroup = true);
TextureEntry* GR_Texture_GetEntry(int32_t id);
GRTexture* GR_Texture_GetObject(int32_t id);
void GR_Texture_Preload(int32_t id);
void GR_Texture_SetPriority(int32_t id, int32_t priority);
float GR_Texture_GetUVWidth(int64_t value);
float GR_Texture_GetUVHeight(int64_t value);
void GR_Texture_NoteRealised(int32_t id);
// Gives an entry its real object (the loader), ending any borrow.
void GR_Texture_SetObject(int32_t id, GRTexture* object);

void GR_Texture_Free(int32_t id);
void GR_Texture_FreeAll();
void GR_Texture_ClearTable();
int32_t GR_Texture_Count();

// Page entries the game data listed; a script's texture value that is not a table id is used
// as a page entry only when it is one of these.
void GR_Texture_RegisterPageEntry(const TPageEntry* entry);
// An entry about to be freed (entries that run-time sprites own) stops being one.
void GR_Texture_UnregisterPageEntry(const TPageEntry* entry);
void GR_Texture_ClearPageEntries();
const TPageEntry* GR_Texture_FindPageEntry(int64_t value);
// A script's texture value (id or page-entry address) to a table id; -1 when unknown.
int32_t GR_Texture_IdOfValue(int64_t value);

// The TXTR reader (installed for the chunk dispatch, with the EMBI reader, by
// Texture_InstallLoader) and the texture id made for each page index.
struct GameDataImage;
bool TXTR_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
void Texture_InstallLoader();
const std::vector<int32_t>& GR_Texture_PageTextureIds();
