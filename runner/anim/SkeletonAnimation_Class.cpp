// SkeletonAnimation_Class: skeleton sprites loaded from the game data or from files, and their
// atlas pages' textures.
#include "anim/SkeletonAnimation_Class.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Scramble.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Clipper.h"
#include "anim/Skel_Json.h"
#include "core/Code_Args.h"
#include "core/Console.h"
#include "data/LoadSave.h"
#include "draw/Sprite_Class.h"
#include "core/JobManager.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/Image_Decode.h"

namespace {

constexpr int32_t kTextureFormatRGBA8 = 6;  // "surface_rgba8unorm"
constexpr uint64_t kPageRecordBytes = 12;   // width, height and a word that is not read

// Page facts carried from the game data to the page callback while the kit reads an atlas. Count 0:
// the file route. Rows grow to the largest count seen and are never shrunk.
struct SkeletonPageTable {
  int32_t count = 0;
  int32_t position = 0;
  std::vector<int32_t> width, height;
  std::vector<TPageEntry*> entry;
  // Versions 0 and 1: the page image after the atlas text.
  const uint8_t* image = nullptr;
  uint64_t imageBytes = 0;
};
SkeletonPageTable g_pageTable;
// Set while a record frees its atlas: only then are page textures disposed.
bool g_disposingPages = false;

std::string g_lastError = "skeleton sprites need the skeleton runtime";
int32_t g_errorCount = 0;  // failed skeleton reads since the count was last reset

// A failed read: its text becomes the last error, and it counts.
void RecordError(const std::string& text) {
  g_lastError = text;
  ++g_errorCount;
}

uint32_t U32At(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A texture from an image file's bytes, by their first bytes; -1 when they are no image this runner
// decodes. The decoded size is given back.
int32_t TextureFromImage(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  bool fromPNG = false;
  switch (Image_Identify(data, size)) {
    case ImageKind::kRaw: {
      RawImage raw{};
      // Image_ReadRaw refuses a header whose pixels run past the data.
      if (!Image_ReadRaw(data, size, &raw) || raw.kind == 1) return -1;
      const int32_t id = GR_Texture_CreateFromData(raw.width, raw.height, raw.pixels,
                                                   size_t(raw.width) * size_t(raw.height) * 4, kTextureFormatRGBA8);
      *width = raw.width, *height = raw.height;
      return id;
    }
    case ImageKind::kGIF: pixels = ReadGIF(data, size, &w, &h, 0, false); break;
    case ImageKind::kPNG:
      pixels = Image_LoadPNG(data, size, &w, &h, false);
      fromPNG = true;
      break;
    case ImageKind::kQOI: pixels = Image_DecodeQOI(data, size, &w, &h); break;
    case ImageKind::kJPEG: pixels = ReadJPEG(data, size, &w, &h); break;
    default: return -1;
  }
  int32_t id = -1;
  if (pixels != nullptr && w > 0 && h > 0) {
    id = GR_Texture_CreateFromData(w, h, pixels, size_t(w) * size_t(h) * 4, kTextureFormatRGBA8);
    *width = w, *height = h;
  }
  if (fromPNG) ReadPNG_Free();
  else Code_Free(pixels);
  return id;
}

// The whole file from the save area when it is there, else from the bundle; null when missing.
uint8_t* ReadLocalFile(const std::string& name, int32_t* size) {
  void* data = nullptr;
  if (LoadSave_SaveFileExists(name.c_str())) data = LoadSave_ReadSaveFile(name.c_str(), size);
  else if (LoadSave_BundleFileExists(name.c_str())) data = LoadSave_ReadBundleFile(name.c_str(), size);
  return static_cast<uint8_t*>(data);
}

// What one skeleton's atlas pages may decode in all: 2^27 pixels, 512 MB of RGBA (eight pages of
// 4096 x 4096). A page's size comes from its file's header, read before the page is decoded.
constexpr int64_t kSkeletonPagePixels = int64_t(1) << 27;

// The size an image file's header gives; false when the bytes are no image this runner decodes.
bool ProbeImageSize(const uint8_t* data, size_t size, int32_t* w, int32_t* h) {
  switch (Image_Identify(data, size)) {
    case ImageKind::kRaw: {
      RawImage raw{};
      if (!Image_ReadRaw(data, size, &raw)) return false;
      *w = raw.width, *h = raw.height;
      return true;
    }
    case ImageKind::kPNG: return Image_PNGHeaderSize(data, size, w, h);
    case ImageKind::kQOI: return Image_ProbeQOISize(data, size, w, h);
    case ImageKind::kGIF: return Image_ProbeGIFSize(data, size, w, h);
    case ImageKind::kJPEG: return Image_ProbeJPEGSize(data, size, w, h);
    default: return false;
  }
}

// Counts a page of w x h against what its skeleton's pages may decode; past it, the refusal names the
// page as the atlas reader names its own mistakes (its line and name).
bool ChargePagePixels(const SkelAtlasPage* page, int32_t w, int32_t h, int64_t* used, std::string* refusal) {
  *used += int64_t(w) * int64_t(h);
  if (*used <= kSkeletonPagePixels) return true;
  *refusal = "line " + std::to_string(page->line) + ": page \"" + page->name.c_str() + "\": the atlas's pages would decode more than " +
             std::to_string(kSkeletonPagePixels) + " pixels";
  return false;
}

// The atlas the file route is reading: its pages' files so far (one file is decoded once, whatever
// the spelling of its name or the links to it), the pixels they decode, and a page past the budget.
struct FileRoute {
  const SkelAtlas* atlas = nullptr;
  std::vector<std::pair<std::string, const SkelAtlasPage*>> files;
  int64_t pixels = 0;
  std::string refusal;
};
FileRoute g_fileRoute;

void FilePage(SkelAtlasPage* page, const char* path) {
  FileRoute& route = g_fileRoute;
  if (route.atlas != page->atlas) route = {page->atlas, {}, 0, {}};
  if (!route.refusal.empty()) return;
  const std::string file = LoadSave_LocalFileIdentity(path);
  if (file.empty()) return;
  for (const auto& [known, earlier] : route.files) {
    if (known != file) continue;
    // The file was read for an earlier page: this one shares its texture, or has none as it has none.
    if (const auto* texture = static_cast<const SkeletonPageTexture*>(earlier->rendererObject)) {
      page->rendererObject = new SkeletonPageTexture{nullptr, texture->textureId, true};
      page->width = earlier->width;
      page->height = earlier->height;
    }
    return;
  }
  route.files.emplace_back(file, page);
  int32_t size = 0;
  uint8_t* data = ReadLocalFile(path, &size);
  if (data == nullptr) return;
  int32_t w = 0, h = 0;
  int32_t id = -1;
  if (size > 0 && ProbeImageSize(data, size_t(size), &w, &h) &&
      ChargePagePixels(page, w, h, &route.pixels, &route.refusal))
    id = TextureFromImage(data, size_t(size), &w, &h);
  Code_Free(data);
  if (id < 0) return;
  page->rendererObject = new SkeletonPageTexture{nullptr, id, false};
  page->width = w;
  page->height = h;
}

void TablePage(SkelAtlasPage* page) {
  SkeletonPageTable& t = g_pageTable;
  auto* texture = new SkeletonPageTexture{t.entry[size_t(t.position)], -1, false};
  page->width = t.width[size_t(t.position)];
  page->height = t.height[size_t(t.position)];
  if (t.image != nullptr && t.position == 0) {
    int32_t w = 0, h = 0;
    texture->textureId = TextureFromImage(t.image, size_t(t.imageBytes), &w, &h);
  }
  page->rendererObject = texture;
  if (t.position < t.count - 1) ++t.position;
}

void SetTable(int32_t count) {
  SkeletonPageTable& t = g_pageTable;
  t.count = count;
  t.position = 0;
  t.image = nullptr;
  t.imageBytes = 0;
  if (t.width.size() < size_t(count)) {
    t.width.resize(size_t(count));
    t.height.resize(size_t(count));
    t.entry.resize(size_t(count));
  }
}

// Unscrambles both texts into a copy and lets the kit read them; the page table is in place.
CSkeletonSprite* ReadTexts(CSkeletonSprite* record, const SpriteSkeletonBlock& block) {
  std::vector<uint8_t> json(block.jsonLength), atlas(block.atlasLength);
  SkeletonText_Unscramble(block.json, json.data(), json.size());
  SkeletonText_Unscramble(block.atlas, atlas.data(), atlas.size());
  SkelString error;
  record->atlas = Skel_ReadAtlas(reinterpret_cast<const char*>(atlas.data()), atlas.size(), "", nullptr, &error);
  g_pageTable.count = 0;
  g_pageTable.image = nullptr;
  if (record->atlas == nullptr) {
    RecordError("atlas: " + std::string(error.c_str()));
    return record;
  }
  record->reader = Skel_NewJsonReader(record->atlas);
  record->data = Skel_ReadSkeletonData(record->reader, reinterpret_cast<const char*>(json.data()), json.size());
  if (record->data == nullptr) RecordError("skeleton: " + std::string(record->reader->error.c_str()));
  return record;
}

}  // namespace

const char* Skeleton_LastError() { return g_lastError.c_str(); }
void Skeleton_SetLastError(const char* text) { g_lastError = text != nullptr ? text : ""; }
int32_t Skeleton_ErrorCount() { return g_errorCount; }
void Skeleton_ResetErrorCount() { g_errorCount = 0; }

void Skeleton_CreatePageTexture(SkelAtlasPage* page, const char* path) {
  // An atlas read for a request lists its pages there; their textures come when it completes.
  if (auto* request = static_cast<SpriteLoadRequest*>(page->atlas->rendererObject)) {
    // A file an earlier page names is read and decoded once: this page shares that page's texture.
    const std::string file = LoadSave_LocalFileIdentity(path);
    for (size_t k = 0; k < request->pages.size(); ++k)
      if (request->pages[k].file == (file.empty() ? path : file)) {
        request->pageAliases.emplace_back(page, int32_t(k));
        return;
      }
    SpriteLoadRequest::SkeletonPage listed;
    listed.path = path;
    listed.file = file.empty() ? path : file;
    listed.kitPage = page;
    request->pages.push_back(std::move(listed));
    request->pageCount = int32_t(request->pages.size());
    return;
  }
  if (g_pageTable.count == 0) {
    FilePage(page, path);
  } else {
    TablePage(page);
  }
}

void Skeleton_DisposePageTexture(SkelAtlasPage* page) {
  if (!g_disposingPages) return;
  auto* texture = static_cast<SkeletonPageTexture*>(page->rendererObject);
  if (texture == nullptr) return;
  if (texture->textureId != -1 && !texture->shared) GR_Texture_Free(texture->textureId);
  delete texture;
  page->rendererObject = nullptr;
}

CSkeletonSprite* CSkeletonSprite::Load(CSkeletonSprite* record, const char* path, int32_t request) {
  record->Free();
  // Scanned from the end: the last dot before any separator ends the base name; the first
  // separator ends the folder. Without a separator the folder is the current one.
  const size_t n = std::strlen(path);
  size_t end = n, start = 0;
  for (size_t i = n; i-- > 0;) {
    if (path[i] == '/' || path[i] == '\\') {
      start = i + 1;
      break;
    }
    if (path[i] == '.' && end == n) end = i;
  }
  const std::string folder(path, start), name(path + start, end - start);
  g_pageTable.count = 0;
  if (request < 0) LoadFiles(record, folder.c_str(), name.c_str());
  else LoadFilesAsync(name.c_str(), folder.c_str(), request);
  return record;
}

bool CSkeletonSprite::LoadFiles(CSkeletonSprite* record, const char* folder, const char* name) {
  const std::string base = std::string(folder) + name;
  int32_t atlasSize = 0, jsonSize = 0;
  uint8_t* atlasText = ReadLocalFile(base + ".atlas", &atlasSize);
  uint8_t* jsonText = ReadLocalFile(base + ".json", &jsonSize);
  bool ok = false;
  if (atlasText == nullptr || jsonText == nullptr) {
    RecordError("missing " + base + (atlasText == nullptr ? ".atlas" : ".json"));
  } else {
    SkelString error;
    record->atlas = Skel_ReadAtlas(reinterpret_cast<const char*>(atlasText), size_t(atlasSize), folder, nullptr, &error);
    // A page past the pixel budget refuses the atlas whole, its decoded pages with it.
    if (record->atlas != nullptr && g_fileRoute.atlas == record->atlas && !g_fileRoute.refusal.empty()) {
      error = g_fileRoute.refusal.c_str();
      record->Free();
    }
    g_fileRoute = {};
    if (record->atlas == nullptr) {
      DebugConsole->Output("Error: %s\n", error.c_str());
      RecordError(base + ".atlas: " + error.c_str());
    } else {
      if (!record->atlas->regions.empty()) {
        const SkelAtlasRegion* r = record->atlas->regions[0];
        DebugConsole->Output("First region name: %s, x: %d, y: %d\n", r->name.c_str(), r->x, r->y);
      }
      if (!record->atlas->pages.empty()) {
        const SkelAtlasPage* p = record->atlas->pages[0];
        DebugConsole->Output("First page name: %s, size: %d, %d\n", p->name.c_str(), p->width, p->height);
      }
      record->reader = Skel_NewJsonReader(record->atlas);
      record->data = Skel_ReadSkeletonData(record->reader, reinterpret_cast<const char*>(jsonText), size_t(jsonSize));
      if (record->data != nullptr) {
        const SkelSkin* skin = record->data->defaultSkin;
        DebugConsole->Output("Default skin name: %s\n", skin != nullptr ? skin->name.c_str() : "");
        ok = true;
      } else {
        DebugConsole->Output("Error: %s\n", record->reader->error.c_str());
        RecordError(base + ".json: " + record->reader->error.c_str());
      }
    }
  }
  Code_Free(atlasText);
  Code_Free(jsonText);
  return ok;
}

CSkeletonSprite* CSkeletonSprite::LoadFromData(CSkeletonSprite* record, const SpriteSkeletonBlock& block) {
  SetTable(1);
  g_pageTable.width[0] = int32_t(block.imageWidth);
  g_pageTable.height[0] = int32_t(block.imageHeight);
  g_pageTable.entry[0] = nullptr;
  g_pageTable.image = block.image;
  g_pageTable.imageBytes = block.imageBytes;
  return ReadTexts(record, block);
}

CSkeletonSprite* CSkeletonSprite::LoadFromDataPages(CSkeletonSprite* record, const SpriteSkeletonBlock& block,
                                                    CSprite* sprite) {
  const int32_t count = int32_t(block.pageCount);
  SetTable(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* row = block.pageSizes + uint64_t(i) * kPageRecordBytes;
    g_pageTable.width[size_t(i)] = int32_t(U32At(row));
    g_pageTable.height[size_t(i)] = int32_t(U32At(row + 4));
    g_pageTable.entry[size_t(i)] = i < sprite->tpeCount && sprite->frameTpes != nullptr ? sprite->frameTpes[i] : nullptr;
  }
  // An atlas text with pages but no page records has no row to hand out: the file route would
  // then read files named by game content, so the table keeps one empty row.
  if (count == 0) {
    SetTable(1);
    g_pageTable.width[0] = g_pageTable.height[0] = 0;
    g_pageTable.entry[0] = nullptr;
  }
  return ReadTexts(record, block);
}

void CSkeletonSprite::Free() {
  if (data != nullptr) Skel_DisposeSkeletonData(data);
  if (reader != nullptr) Skel_DisposeJsonReader(reader);
  if (clipper != nullptr) Skel_DisposeClipper(clipper);
  data = nullptr, reader = nullptr, clipper = nullptr;
  if (atlas != nullptr) {
    g_disposingPages = true;
    Skel_DisposeAtlas(atlas);
    g_disposingPages = false;
    atlas = nullptr;
  }
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return atlas != nullptr ? int32_t(atlas->pages.size()) : 0; }

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t n) const {
  if (atlas == nullptr || atlas->pages.empty()) return -1;
  if (n <= 0 || n >= int32_t(atlas->pages.size())) n = 0;
  const auto* texture = static_cast<const SkeletonPageTexture*>(atlas->pages[size_t(n)]->rendererObject);
  if (texture == nullptr) return -1;
  if (texture->entry != nullptr) return int32_t(texture->entry->tp);
  return texture->textureId;
}

// ---- asynchronous loads ----
//
// The request is looked up by id under the load manager's lock at every step: a request deleted
// meanwhile frees what reaches it and ends the step. Jobs never block: while work is pending they
// queue themselves again.

namespace {

intptr_t IdAsUser(int32_t id) { return intptr_t(id); }
int32_t IdOf(void* user) { return int32_t(reinterpret_cast<intptr_t>(user)); }

// {request id, page index} of a page read or decode; the completion routine frees it first.
struct PageJob {
  int32_t id;
  int32_t page;
};

void QueueJob(JobRoutine routine, int32_t id) {
  g_pJobManager->AddJob(routine, 0, reinterpret_cast<void*>(IdAsUser(id)), -1, nullptr, 0, false);
}

// Stores a text read for the request (its id in user), or frees it when the request is gone.
void StoreText(void* data, int32_t size, void* user, bool atlas) {
  TextureLoadManager* m = g_TextureLoadManager;
  SpriteLoadRequest* r = nullptr;
  if (m != nullptr) {
    MutexLock lock(m->Lock());
    r = m->FindSpriteRequest(IdOf(user));
    if (r != nullptr) {
      if (data != nullptr && size > 0) {
        Code_Free((atlas ? r->atlasText : r->jsonText).exchange(static_cast<uint8_t*>(data)));
        (atlas ? r->atlasLength : r->jsonLength).exchange(size);
        data = nullptr;
      }
      r->pendingReads.fetch_sub(1);
    }
  }
  Code_Free(data);
}

// Reads one file for a request: the save area's at once, the bundle's in the background; a file in
// neither area, or whose read does not start, counts as read without data.
void StartRead(const std::string& name, LoadSaveReadCallback done, void* user) {
  if (LoadSave_SaveFileExists(name.c_str())) {
    int32_t size = 0;
    void* data = LoadSave_ReadSaveFile(name.c_str(), &size);
    done(data, size, user);
  } else if (!LoadSave_BundleFileExists(name.c_str()) ||
             !LoadSave_ReadBundleFileAsync(name.c_str(), done, user)) {
    done(nullptr, 0, user);
  }
}

void OnPageDecodedJob(void* data);

}  // namespace

void Skeleton_OnAtlasFileRead(void* data, int32_t size, void* user) { StoreText(data, size, user, true); }
void Skeleton_OnJsonFileRead(void* data, int32_t size, void* user) { StoreText(data, size, user, false); }

bool CSkeletonSprite::LoadFilesAsync(const char* name, const char* folder, int32_t request) {
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr || g_pJobManager == nullptr) return false;
  {
    MutexLock lock(m->Lock());
    SpriteLoadRequest* r = m->FindSpriteRequest(request);
    if (r == nullptr) return false;
    r->folder = folder;
    r->pendingReads.store(2);
  }
  const std::string base = std::string(folder) + name;
  void* user = reinterpret_cast<void*>(IdAsUser(request));
  StartRead(base + ".atlas", Skeleton_OnAtlasFileRead, user);
  StartRead(base + ".json", Skeleton_OnJsonFileRead, user);
  QueueJob(Skeleton_FinishAsyncLoad, request);
  return true;
}

void Skeleton_FinishAsyncLoad(void* data) {
  const int32_t id = IdOf(data);
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return;
  MutexLock lock(m->Lock());
  SpriteLoadRequest* r = m->FindSpriteRequest(id);
  if (r == nullptr) return;
  if (r->pendingReads.load() > 0) {
    QueueJob(Skeleton_FinishAsyncLoad, id);
    return;
  }
  uint8_t* atlasText = r->atlasText.load();
  uint8_t* jsonText = r->jsonText.load();
  if (atlasText == nullptr || jsonText == nullptr) {
    r->state.exchange(kSprReqReadFailed);
    return;
  }
  auto* record = static_cast<CSkeletonSprite*>(r->skeleton);
  if (record == nullptr) {
    r->state.exchange(kSprReqNothing);
    return;
  }
  SkelString error;
  record->atlas = Skel_ReadAtlas(reinterpret_cast<const char*>(atlasText), size_t(r->atlasLength.load()),
                                 r->folder.c_str(), r, &error);
  if (record->atlas != nullptr) {
    record->reader = Skel_NewJsonReader(record->atlas);
    record->data = Skel_ReadSkeletonData(record->reader, reinterpret_cast<const char*>(jsonText),
                                         size_t(r->jsonLength.load()));
    if (record->data == nullptr) error = record->reader->error;
  }
  if (record->data == nullptr) {
    DebugConsole->Output("Error: %s\n", error.c_str());
    r->state.exchange(kSprReqReadFailed);
    return;
  }
  r->state.exchange(kSprReqReadPages);
}

void Skeleton_OnPageFileRead(void* data, int32_t size, void* user) {
  const PageJob job = *static_cast<PageJob*>(user);
  delete static_cast<PageJob*>(user);
  TextureLoadManager* m = g_TextureLoadManager;
  if (m != nullptr) {
    MutexLock lock(m->Lock());
    if (SpriteLoadRequest* r = m->FindSpriteRequest(job.id)) {
      if (data != nullptr && size > 0 && size_t(job.page) < r->pages.size()) {
        r->pages[size_t(job.page)].data = static_cast<uint8_t*>(data);
        r->pages[size_t(job.page)].size = size;
        data = nullptr;
      }
      r->pendingReads.fetch_sub(1);
    }
  }
  Code_Free(data);
}

namespace {

// True when the request's page files, read but not yet decoded, stay within what one skeleton's pages
// may decode; else says which page went past it, naming the atlas file and the page's line.
bool PagesWithinBudget(const SpriteLoadRequest* r) {
  int64_t used = 0;
  std::string refusal;
  for (const SpriteLoadRequest::SkeletonPage& p : r->pages) {
    int32_t w = 0, h = 0;
    if (p.data == nullptr || !ProbeImageSize(p.data, size_t(p.size), &w, &h)) continue;
    if (ChargePagePixels(static_cast<const SkelAtlasPage*>(p.kitPage), w, h, &used, &refusal)) continue;
    const std::string& path = r->fileName;
    const size_t slash = path.find_last_of("/\\"), dot = path.find_last_of('.');
    const std::string atlas = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path) + ".atlas";
    DebugConsole->Output("Error: %s: %s\n", atlas.c_str(), refusal.c_str());
    return false;
  }
  return true;
}

// Queues `again` for the request while its page jobs are outstanding; then moves the request on:
// to decoding its pages when `decodeNext` and the request prefetches, else to building.
void AfterPageJobs(void* data, void (*again)(void*), bool decodeNext) {
  const int32_t id = IdOf(data);
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return;
  MutexLock lock(m->Lock());
  SpriteLoadRequest* r = m->FindSpriteRequest(id);
  if (r == nullptr) return;
  if (r->pendingReads.load() > 0) {
    QueueJob(again, id);
    return;
  }
  if (decodeNext && !PagesWithinBudget(r)) {
    r->state.exchange(kSprReqReadFailed);
    return;
  }
  r->state.exchange(decodeNext && r->prefetch ? kSprReqDecodePages : kSprReqBuild);
}

}  // namespace

void Skeleton_FinishPageLoad(void* data) { AfterPageJobs(data, Skeleton_FinishPageLoad, true); }

void Skeleton_OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
  const PageJob job = *static_cast<PageJob*>(user);
  delete static_cast<PageJob*>(user);
  TextureLoadManager* m = g_TextureLoadManager;
  if (m != nullptr) {
    MutexLock lock(m->Lock());
    if (SpriteLoadRequest* r = m->FindSpriteRequest(job.id)) {
      if (pixels != nullptr && size_t(job.page) < r->pages.size()) {
        SpriteLoadRequest::SkeletonPage& p = r->pages[size_t(job.page)];
        Code_Free(p.pixels);
        p.pixels = pixels, p.width = width, p.height = height;
        pixels = nullptr;
      }
      r->pendingReads.fetch_sub(1);
    }
  }
  Code_Free(pixels);
}

void Skeleton_FinishPageDecode(void* data) { AfterPageJobs(data, Skeleton_FinishPageDecode, false); }

namespace {

// A page decode on the job pool: the file bytes are copied out under the lock, decoded without it.
void OnPageDecodedJob(void* data) {
  auto* job = static_cast<PageJob*>(data);
  std::vector<uint8_t> bytes;
  if (TextureLoadManager* m = g_TextureLoadManager) {
    MutexLock lock(m->Lock());
    SpriteLoadRequest* r = m->FindSpriteRequest(job->id);
    if (r != nullptr && size_t(job->page) < r->pages.size() && r->pages[size_t(job->page)].data != nullptr)
      bytes.assign(r->pages[size_t(job->page)].data, r->pages[size_t(job->page)].data + r->pages[size_t(job->page)].size);
  }
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  switch (Image_Identify(bytes.data(), bytes.size())) {
    case ImageKind::kPNG: pixels = Image_DecodePNG(bytes.data(), bytes.size(), &w, &h, false); break;
    case ImageKind::kQOI: pixels = Image_DecodeQOI(bytes.data(), bytes.size(), &w, &h); break;
    case ImageKind::kGIF: pixels = ReadGIF(bytes.data(), bytes.size(), &w, &h, 0, false); break;
    case ImageKind::kJPEG: pixels = ReadJPEG(bytes.data(), bytes.size(), &w, &h); break;
    default: break;
  }
  Skeleton_OnPageDecoded(pixels, w, h, job);
}

}  // namespace

void Skeleton_ReadPages(SpriteLoadRequest* r) {
  r->state.exchange(kSprReqReadingPages);
  const int32_t id = r->id;
  const int32_t count = int32_t(r->pages.size());
  r->pendingReads.store(count);
  std::vector<std::string> paths;
  for (const SpriteLoadRequest::SkeletonPage& p : r->pages) paths.push_back(p.path);
  for (int32_t i = 0; i < count; ++i) StartRead(paths[size_t(i)], Skeleton_OnPageFileRead, new PageJob{id, i});
  QueueJob(Skeleton_FinishPageLoad, id);
}

void Skeleton_DecodePages(SpriteLoadRequest* r) {
  r->state.exchange(kSprReqDecodingPages);
  const int32_t id = r->id;
  const int32_t count = int32_t(r->pages.size());
  r->pendingReads.store(count);
  for (int32_t i = 0; i < count; ++i)
    g_pJobManager->AddJob(OnPageDecodedJob, 0, new PageJob{id, i}, -1, nullptr, 0, false);
  QueueJob(Skeleton_FinishPageDecode, id);
}

bool SkeletonSprite_CreatePageTextures(int32_t request) {
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return false;
  MutexLock lock(m->Lock());
  SpriteLoadRequest* r = m->FindSpriteRequest(request);
  auto* record = r != nullptr ? static_cast<CSkeletonSprite*>(r->skeleton) : nullptr;
  if (record == nullptr || record->atlas == nullptr || record->atlas->rendererObject != r) return false;
  for (SpriteLoadRequest::SkeletonPage& p : r->pages) {
    auto* page = static_cast<SkelAtlasPage*>(p.kitPage);
    const int32_t id = p.data != nullptr ? GR_Texture_CreateFromBlob(p.data, size_t(p.size)) : -1;
    page->rendererObject = new SkeletonPageTexture{nullptr, id, false};
    if (r->prefetch && p.pixels != nullptr && id >= 0)
      if (TextureEntry* entry = GR_Texture_Get(id); entry != nullptr && entry->object != nullptr)
        Graphics::UploadTexture(entry->object, p.pixels, p.width, p.height);
  }
  for (const auto& [kitPage, shared] : r->pageAliases) {
    const auto* texture = static_cast<const SkeletonPageTexture*>(static_cast<SkelAtlasPage*>(r->pages[size_t(shared)].kitPage)->rendererObject);
    static_cast<SkelAtlasPage*>(kitPage)->rendererObject = new SkeletonPageTexture{nullptr, texture->textureId, true};
  }
  record->atlas->rendererObject = nullptr;
  return true;
}
