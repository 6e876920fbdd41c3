// Sprite_Load: sprites added at run time from image files, vector sprite files and web addresses;
// the strip cutter, the sprite_add download completions, the builder of background loads, and the
// table operations that copy and reload slots.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Http_Request.h"
#include "data/LoadSave.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "draw/Sprite_Runtime.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/Image_Decode.h"

namespace {

// The placeholder disc: a square surface of this side with a disc of half of it.
constexpr int32_t kPlaceholderSide = 64;

bool IsAddress(const char* name) {
  return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

bool EndsWith(const char* name, const char* ext) {
  const size_t n = std::strlen(name), e = std::strlen(ext);
  return n >= e && strcasecmp(name + n - e, ext) == 0;
}

bool LocalExists(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

// The whole file, from the save area first, then the bundle (Code_Free); null when neither reads.
uint8_t* ReadLocal(const char* name, int32_t* size) {
  void* data = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, size) : nullptr;
  if (data == nullptr && LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, size);
  return static_cast<uint8_t*>(data);
}

// Decodes by the first bytes (JPEG, GIF, PNG; a decoder that fails lets the next test run) into new
// RGBA pixels (Code_Free); null when none succeeds. Damaged images report nothing.
uint8_t* DecodeImage(const uint8_t* data, int32_t size, int32_t* w, int32_t* h) {
  if (data == nullptr || size <= 0) return nullptr;
  const bool wasSuppressed = g_bErrorsSuppressed;
  g_bErrorsSuppressed = true;
  uint8_t* pixels = nullptr;
  const auto n = size_t(size);
  if (n >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) pixels = ReadJPEG(data, n, w, h);
  if (pixels == nullptr && n >= 4 && std::memcmp(data, "GIF8", 4) == 0) pixels = ReadGIF(data, n, w, h, 0, false);
  if (pixels == nullptr && n >= 4 && data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0)
    pixels = Image_DecodePNG(data, n, w, h, false);
  g_bErrorsSuppressed = wasSuppressed;
  if (!wasSuppressed) g_bErrorHappened = false;
  return pixels;
}

// A sprite rebuilt in place keeps its slot's name and index.
struct KeepIdentity {
  explicit KeepIdentity(CSprite* s) : sprite(s), name(s->name), index(s->index) {}
  ~KeepIdentity() { sprite->name = name, sprite->index = index; }
  CSprite* sprite;
  const char* name;
  int32_t index;
};

// Drops the newest slot again (a load that did not keep it).
void DropSlot(int32_t index) { Sprite_DropNewest(index); }

// An Image Loaded event that is not tied to a request (no slot was kept, unless `index` says).
void PostImmediate(const char* name, int32_t status, int32_t index = -1) {
  SpriteLoadRequest r;
  r.fileName = name;
  r.spriteIndex = index;
  r.httpStatus.store(0);
  SpriteLoadRequest_PostEvent(&r, status);
}

bool LoadVectorFile(CSprite* sprite, const char* name, int32_t xo, int32_t yo) {
  int32_t size = 0;
  uint8_t* data = ReadLocal(name, &size);
  if (data == nullptr) return false;
  KeepIdentity keep(sprite);
  const bool ok = sprite->LoadVectorShapes(data, uint64_t(size), xo, yo);
  Code_Free(data);
  if (ok) sprite->type = kSpriteVector;
  return ok;
}

// A ".json" skeleton file with its ".atlas" beside it: the sprite becomes a skeleton sprite.
bool LoadSkeletonFile(CSprite* sprite, const char* name, int32_t xo, int32_t yo) {
  CSkeletonSprite* skeleton = g_SpriteNeighbours.loadSkeletonFile(name);
  if (skeleton == nullptr) return false;
  KeepIdentity keep(sprite);
  sprite->Free();
  sprite->skeleton = skeleton;
  sprite->type = kSpriteSkeleton;
  sprite->frameCount = kSkeletonFrameCount;
  sprite->xOrigin = xo, sprite->yOrigin = yo;
  return true;
}

bool LoadLocal(CSprite* sprite, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
               bool preload, int32_t xo, int32_t yo) {
  if (EndsWith(name, ".tds")) return LoadVectorFile(sprite, name, xo, yo);
  if (EndsWith(name, ".json")) return LoadSkeletonFile(sprite, name, xo, yo);
  return sprite->LoadFromFile(name, frames, precise, removeBack, smooth, preload, xo, yo, !removeBack);
}

void DeleteAddRequest(HTTP_REQ_CONTEXT* record) { delete static_cast<SpriteAddRequest*>(record->m_user); }

// The download of sprite_add or sprite_replace ended: the map of its Image Loaded event, and the
// slot filled when the reply is an image. `decoded` says whether it was.
int32_t AddCompleted(HTTP_REQ_CONTEXT* record, SpriteAddRequest* r, int32_t* map, bool* ok) {
  const int32_t status = record->m_httpStatus.load();
  const int32_t received = record->m_received.load();
  const bool failed = static_cast<HTTP_REQ_CONTEXT_FULL*>(record)->m_failed;
  CSprite* sprite = Sprite_Data(r->spriteIndex);
  *ok = false;
  if (!failed && status == 200 && record->m_data != nullptr && received > 0 && sprite != nullptr) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = DecodeImage(record->m_data, received, &w, &h);
    if (pixels == nullptr) {
      DebugConsole->Output("Failed to decode data in Sprite_Add %s\n", record->m_url);
    } else {
      KeepIdentity keep(sprite);
      *ok = sprite->LoadFromPixels(pixels, w, h, r->frameCount, (r->flags & kSpriteAddPrecise) != 0,
                                   (r->flags & kSpriteAddRemoveBack) != 0, (r->flags & kSpriteAddSmooth) != 0,
                                   r->xOrigin, r->yOrigin, (r->flags & kSpriteAddRemoveBack) == 0);
      Code_Free(pixels);
    }
  }
  if (*ok) Sprite_RefreshInstances(r->spriteIndex);
  // A reply that is no image reports failure (-1), not success.
  *map = g_AsyncNeighbours.createMap();
  g_AsyncNeighbours.addString(*map, "filename", record->m_url != nullptr ? record->m_url : "");
  g_AsyncNeighbours.addReal(*map, "id", r->spriteIndex);
  g_AsyncNeighbours.addReal(*map, "http_status", failed && status == 200 ? 0 : status);
  g_AsyncNeighbours.addReal(*map, "status", *ok ? 0 : -1);
  return kEventImageLoaded;
}

int32_t StartDownload(const char* url, int32_t index, int32_t frames, bool precise, bool removeBack, bool smooth,
                      bool preload, int32_t xo, int32_t yo, bool placeholder) {
  auto* r = new SpriteAddRequest{index, frames, xo, yo,
                                 (precise ? kSpriteAddPrecise : 0) | (removeBack ? kSpriteAddRemoveBack : 0) |
                                     (smooth ? kSpriteAddSmooth : 0) | (preload ? kSpriteAddPreload : 0)};
  const int32_t id =
      HttpGet(url, placeholder ? Sprite_Add_HttpCallbackPlaceholder : Sprite_Add_HttpCallback, DeleteAddRequest, r);
  if (id >= 0) return id;
  // No request was made (the HTTP session could not be opened, which the HTTP client reported): the
  // download fails at once, as one that got no answer does.
  delete r;
  DebugConsole->Output("Sprite_Add: %s cannot be downloaded\n", url);
  if (placeholder)
    Sprite_MakePlaceholder(index);
  else
    PostImmediate(url, -1, index);
  return -1;
}

// Per-frame entries of a background load: frame k's entry covers its opaque pixels; a frame without
// any gets a 1 x 1 entry of its first (transparent) pixel. The union box is that of all entries.
struct FrameCut {
  std::vector<TPageEntry> entries;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
FrameCut CutFrames(const uint8_t* rgba, int32_t w, int32_t h, int32_t frames) {
  FrameCut cut;
  const int32_t fw = w / frames;
  bool any = false;
  for (int32_t k = 0; k < frames; ++k) {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = k * fw; x < (k + 1) * fw; ++x)
        if (rgba[(int64_t(y) * w + x) * 4 + 3] != 0)
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    TPageEntry e{};
    if (x1 < 0) {
      e = TPageEntry{int16_t(k * fw), 0, 1, 1, 0, 0, 1, 1, int16_t(fw), int16_t(h), -1};
    } else {
      const auto sw = int16_t(x1 - x0 + 1), sh = int16_t(y1 - y0 + 1);
      e = TPageEntry{int16_t(x0), int16_t(y0), sw, sh, int16_t(x0 - k * fw), int16_t(y0), sw, sh, int16_t(fw),
                     int16_t(h), -1};
      if (!any) cut.left = x0 - k * fw, cut.right = x1 - k * fw, cut.top = y0, cut.bottom = y1;
      cut.left = std::min(cut.left, x0 - k * fw), cut.right = std::max(cut.right, x1 - k * fw);
      cut.top = std::min(cut.top, y0), cut.bottom = std::max(cut.bottom, y1);
      any = true;
    }
    cut.entries.push_back(e);
  }
  return cut;
}

// The builder of background loads (main thread): the decoded image becomes one texture and the
// frames owned entries over it. The request's bytes and pixels are the sprite's to free.
// A skeleton load that completed: the sprite becomes its skeleton sprite.
bool FinishSkeletonLoad(SpriteLoadRequest* r) {
  CSprite* s = Sprite_Data(r->spriteIndex);
  if (s == nullptr) return false;
  CSkeletonSprite* skeleton = g_SpriteNeighbours.takeLoadedSkeleton(r);
  if (skeleton == nullptr) return false;
  KeepIdentity keep(s);
  s->Free();
  s->skeleton = skeleton;
  s->type = kSpriteSkeleton;
  s->frameCount = kSkeletonFrameCount;
  s->xOrigin = r->xOrigin, s->yOrigin = r->yOrigin;
  return true;
}

bool FinishAsyncLoad(SpriteLoadRequest* r) {
  if (r->skeleton != nullptr) return FinishSkeletonLoad(r);
  CSprite* s = Sprite_Data(r->spriteIndex);
  if (s == nullptr || r->pixels == nullptr) return false;
  const int32_t frames = std::max(r->frameCount, 1);
  // Entries hold 16-bit sizes: larger images and frames narrower than a pixel cannot be cut.
  if (r->width / frames < 1 || r->width > INT16_MAX || r->height > INT16_MAX) return false;
  const int32_t id = GR_Texture_CreateFromData(r->width, r->height, r->pixels,
                                               size_t(r->width) * size_t(r->height) * 4, kSurfaceRGBA8);
  if (id < 0) return false;
  const FrameCut cut = CutFrames(r->pixels, r->width, r->height, frames);
  {
    KeepIdentity keep(s);
    s->Free();
  }
  s->transparent = false, s->smooth = false;
  s->frameCount = frames;
  s->width = r->width / frames, s->height = r->height;
  s->bboxMode = kBBoxAutomatic, s->preload = true, s->collisionKind = kCollisionBox;
  s->xOrigin = r->xOrigin, s->yOrigin = r->yOrigin;
  if (r->prefetch) GR_Texture_Preload(id);
  s->textures = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t), __FILE__, __LINE__, false));
  s->textures[0] = id;
  s->textureCount = 1;
  s->frameTpes =
      static_cast<TPageEntry**>(MemoryManager::Alloc(sizeof(TPageEntry*) * size_t(frames), __FILE__, __LINE__, true));
  for (int32_t k = 0; k < frames; ++k) {
    auto* e = static_cast<TPageEntry*>(MemoryManager::Alloc(sizeof(TPageEntry), __FILE__, __LINE__, false));
    *e = cut.entries[size_t(k)];
    e->tp = int16_t(id);
    s->frameTpes[k] = e;
    GR_Texture_RegisterPageEntry(e);
  }
  s->ownsTpes = true;
  s->tpeCount = frames;
  s->ComputeCullRadius();
  s->bboxLeft = float(cut.left), s->bboxTop = float(cut.top), s->bboxRight = float(cut.right),
  s->bboxBottom = float(cut.bottom);
  Code_Free(r->pixels);
  r->pixels = nullptr;
  if (r->data != nullptr) Code_Free(r->data);
  r->data = nullptr;
  Sprite_RefreshInstances(r->spriteIndex);
  return true;
}

}  // namespace

// ---- CSprite loaders ----

bool CSprite::LoadStrip(const uint8_t* rgba, int32_t w, int32_t h, bool removeBackground, bool smoothEdges,
                        int32_t frames, bool keepBackground) {
  Free();
  transparent = removeBackground;
  smooth = smoothEdges;
  frameCount = frames > 0 ? frames : 1;
  BitmapLoader* loader = rgba != nullptr && w / frameCount >= 1 ? BitmapLoader_Create(rgba, w, h) : nullptr;
  TBitmap* t = loader != nullptr ? loader->MakeBitmap(0) : nullptr;
  delete loader;
  if (t == nullptr) {
    DebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    frameCount = 0;
    return false;
  }
  width = w / frameCount;  // columns past frameCount x width are dropped
  height = h;
  CBitmap32 whole;
  const bool remove = removeBackground && !keepBackground;
  whole.FromTBitmapRows(t, remove, remove && smoothEdges);  // rows as they are: the image's alpha stays
  delete t;
  bitmaps = static_cast<CBitmap32**>(
      MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(frameCount), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < frameCount; ++i) {
    bitmaps[i] = new CBitmap32();
    bitmaps[i]->SubRect(whole, i * width, 0, width, height);
  }
  bitmapCount = frameCount;
  return true;
}

bool CSprite::LoadFromPixels(const uint8_t* rgba, int32_t w, int32_t h, int32_t frames, bool precise,
                             bool removeBackground, bool smoothEdges, int32_t xo, int32_t yo, bool keepBackground) {
  if (!LoadStrip(rgba, w, h, removeBackground, smoothEdges, frames, keepBackground)) return false;
  bboxMode = kBBoxAutomatic;
  preload = true;
  collisionKind = precise ? kCollisionPrecise : kCollisionBox;
  xOrigin = xo, yOrigin = yo;
  CreateTextures();
  BuildTPEs();
  ComputeBBox();
  BuildMasks();
  return true;
}

bool CSprite::LoadFromFile(const char* path, int32_t frames, bool precise, bool removeBackground, bool smoothEdges,
                           bool preloadTextures, int32_t xo, int32_t yo, bool keepBackground) {
  int32_t size = 0;
  uint8_t* data = ReadLocal(path, &size);
  if (data == nullptr) return false;
  int32_t w = 0, h = 0;
  uint8_t* pixels = DecodeImage(data, size, &w, &h);
  Code_Free(data);
  if (pixels == nullptr) return false;
  const bool ok = LoadFromPixels(pixels, w, h, frames, precise, removeBackground, smoothEdges, xo, yo, keepBackground);
  (void)preloadTextures;  // run-time frames are always preloaded (LoadFromPixels)
  Code_Free(pixels);
  return ok;
}

// ---- the table's run-time operations ----

int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool preload,
                   int32_t xo, int32_t yo, bool placeholder) {
  if (name == nullptr) return -1;
  const int32_t index = Sprite_CreateNew();
  if (IsAddress(name)) {
    StartDownload(name, index, frames, precise, removeBack, smooth, preload, xo, yo, placeholder);
    return index;
  }
  CSprite* sprite = Sprite_Data(index);
  bool ok = LocalExists(name);
  if (ok) {
    KeepIdentity keep(sprite);
    ok = LoadLocal(sprite, name, frames, precise, removeBack, smooth, preload, xo, yo);
  }
  if (!ok) {
    DropSlot(index);
    return -1;
  }
  return index;
}

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xo, int32_t yo, bool prefetch) {
  if (name == nullptr) return -1;
  const int32_t index = Sprite_CreateNew();
  if (IsAddress(name)) {
    SpriteLoad_StartURL(name, index, frames, xo, yo, prefetch);
    return index;
  }
  if (!LocalExists(name)) {
    PostImmediate(name, kSpriteLoadNothing);
    DropSlot(index);
    return -1;
  }
  bool ok = false;
  if (EndsWith(name, ".tds")) {
    ok = LoadVectorFile(Sprite_Data(index), name, xo, yo);
  } else if (EndsWith(name, ".json")) {
    ok = g_SpriteNeighbours.startSkeletonLoad(name, index, xo, yo, prefetch);
  } else {
    ok = SpriteLoad_StartFile(name, index, frames, xo, yo, prefetch) >= 0;
  }
  if (!ok) {
    PostImmediate(name, kSpriteLoadReadFailed);
    DropSlot(index);
    return -1;
  }
  return index;
}

bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                    bool preload, int32_t xo, int32_t yo) {
  if (index < 0 || index >= Sprite_Count() || name == nullptr) return false;
  if (IsAddress(name)) {
    Sprite_EnsureSlot(index);
    StartDownload(name, index, frames, precise, removeBack, smooth, preload, xo, yo, false);
    return false;
  }
  if (!LocalExists(name)) return false;
  CSprite* sprite = Sprite_EnsureSlot(index);
  bool ok = false;
  {
    KeepIdentity keep(sprite);
    ok = LoadLocal(sprite, name, frames, precise, removeBack, smooth, preload, xo, yo);
  }
  Sprite_RefreshInstances(index);
  return ok;
}

int32_t Sprite_Duplicate(int32_t index) {
  const CSprite* source = Sprite_Data(index);
  if (source == nullptr) return -1;
  const int32_t copyIndex = Sprite_CreateNew();
  CSprite* copy = Sprite_Data(copyIndex);
  source = Sprite_Data(index);  // the table may have moved
  copy->Assign(source);
  if (copy->bitmapCount == 0 && copy->type == kSpriteBitmap && copy->frameCount > 0 && copy->GenerateBitmaps()) {
    // The copy gets its own textures and entries sized to the frames read back; a page stored at a
    // reduced scale keeps its drawn size.
    std::vector<TPageEntry> old;
    for (int32_t f = 0; f < copy->frameCount; ++f) {
      const TPageEntry* e = copy->FrameEntry(f);
      old.push_back(e != nullptr ? *e : TPageEntry{});
    }
    if (copy->frameTpes != nullptr && !copy->ownsTpes) {
      MemoryManager::Free(copy->frameTpes);
      copy->frameTpes = nullptr;
    }
    copy->CreateTextures();
    copy->BuildTPEs();
    for (int32_t f = 0; f < copy->tpeCount && f < int32_t(old.size()); ++f) {
      const TPageEntry& o = old[size_t(f)];
      const int32_t scale = o.w > 0 ? o.cropWidth / o.w : 1;
      if (scale <= 1) continue;
      TPageEntry* e = copy->frameTpes[f];
      e->cropWidth = int16_t(e->cropWidth * scale), e->cropHeight = int16_t(e->cropHeight * scale);
      e->oWidth = e->cropWidth, e->oHeight = e->cropHeight;
    }
    copy->BuildMasks();
  } else if (copy->bitmapCount < copy->frameCount && copy->bitmapCount > 0) {
    // A partial read-back keeps sharing the source's frames.
    for (int32_t i = 0; i < copy->bitmapCount; ++i) delete copy->bitmaps[i];
    MemoryManager::Free(copy->bitmaps);
    copy->bitmaps = nullptr;
    copy->bitmapCount = 0;
  }
  return copyIndex;
}

bool Sprite_Assign(int32_t destination, int32_t source) {
  if (destination < 0 || destination >= Sprite_Count()) return false;
  const CSprite* s = Sprite_Data(source);
  if (s == nullptr) return false;
  CSprite* d = Sprite_EnsureSlot(destination);
  if (d == s) return true;
  KeepIdentity keep(d);
  d->Assign(s);
  return true;
}

void Sprite_RefreshInstances(int32_t sprite) { g_DrawInstanceNeighbours.refreshSpriteInstances(sprite); }

int32_t Sprite_MakePlaceholder(int32_t index) {
  CSprite* sprite = Sprite_Data(index);
  if (sprite == nullptr) return index;
  const int32_t surface = GR_Surface_Create(kPlaceholderSide, kPlaceholderSide, -1, kSurfaceRGBA8);
  if (surface < 0) return index;
  if (!GR_Surface_PushTarget(0, surface)) {
    GR_Surface_Free(surface, true);
    return index;
  }
  Draw_Circle(kPlaceholderSide / 2, kPlaceholderSide / 2, kPlaceholderSide / 2, false);
  CBitmap32* bitmap = GR_Surface_Screenshot_Part(surface, 0, 0, kPlaceholderSide, kPlaceholderSide);
  GR_Surface_PopTarget();
  GR_Surface_Free(surface, true);
  if (bitmap != nullptr) {
    sprite->CreateFromBitmap(bitmap, true, true, true, false, 0, 0, false);
    delete bitmap;
  }
  return index;
}

int32_t Sprite_Add_HttpCallback(HTTP_REQ_CONTEXT* record, void* request, int32_t* map) {
  bool ok = false;
  return AddCompleted(record, static_cast<SpriteAddRequest*>(request), map, &ok);
}

int32_t Sprite_Add_HttpCallbackPlaceholder(HTTP_REQ_CONTEXT* record, void* request, int32_t* map) {
  auto* r = static_cast<SpriteAddRequest*>(request);
  if (record->m_httpStatus.load() == 200 && !static_cast<HTTP_REQ_CONTEXT_FULL*>(record)->m_failed)
    return Sprite_Add_HttpCallback(record, request, map);
  Sprite_MakePlaceholder(r->spriteIndex);
  *map = -1;
  return 0;
}

void Sprite_InstallRuntimeLoads() {
  g_SpriteLoadNeighbours.spriteExists = [](int32_t sprite) { return Sprite_Exists(sprite); };
  g_SpriteLoadNeighbours.buildSprite = FinishAsyncLoad;
}
