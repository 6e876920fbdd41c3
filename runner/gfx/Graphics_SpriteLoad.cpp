// Graphics_SpriteLoad: sprite-load requests, their per-frame steps in the TextureLoadManager, the
// download and file starters and the Image Loaded event.
#include "gfx/Graphics_SpriteLoad.h"

#include <climits>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Http_Request.h"
#include "data/LoadSave.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/Image_Decode.h"

namespace {

// Runs a background sprite load as a small state machine: a starter makes a request, links it into
// the manager's list and begins a download or file read, whose callback stores the bytes and sets
// the next state. StepSprite then checks for cancellation, decodes the image, has the sprite
// module build the frames and posts the Image Loaded event. Callbacks carry the request id rather
// than a pointer and look the request up again under the manager's lock, so a request must be in
// the list before its read begins. Each kind of failure has its own state, from which the event's
// status is worked out.
std::atomic<int32_t> g_spriteRequestCounter{0};

// While this default is in place no sprite index passes: a download with status 200 ends as a read
// failure (-4), and a file that was read ends as nothing (-3) at the build step.
bool NoSprite(int32_t) { return false; }
bool NoBuild(SpriteLoadRequest*) { return false; }
// Without the skeleton loader no request holds a skeleton: its page states end the load.
void NoPages(SpriteLoadRequest* r) { r->state.exchange(kSprReqNothing); }
void NoSkeleton(void*) {}
constexpr SpriteLoadNeighbours kSpriteLoadDefaults = {NoSprite, NoBuild, NoPages, NoPages, NoSkeleton};

// In these states a callback or the skeleton loader makes the next move, so ProcessSpriteRequest
// leaves its loop here instead of spinning until the state changes.
bool IsWaiting(int32_t state) {
  return state == kSprReqWaiting || state == kSprReqReadingPages || state == kSprReqDecodingPages;
}

intptr_t IdAsUser(int32_t id) { return static_cast<intptr_t>(id); }

// The download finished (main thread, asynchronous pass): the request keeps the status and the
// body, and moves on to building the sprite, or to the read failure.
int32_t OnDownloaded(HTTP_REQ_CONTEXT* record, void* user, int32_t* map) {
  *map = -1;
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return 0;
  MutexLock lock(m->Lock());
  // The request may have ended while the download ran; the lookup then gives null and the body is
  // dropped.
  SpriteLoadRequest* r = m->FindSpriteRequest(id);
  if (r == nullptr) return 0;
  const int32_t status = record->m_httpStatus.load();
  const int32_t received = record->m_received.load();
  const bool failed = static_cast<HTTP_REQ_CONTEXT_FULL*>(record)->m_failed;
  // A transfer that failed although the server answered 200 is stored as 0, so the script does not
  // take it for a success; any other status, such as 404, is kept.
  r->httpStatus.store(failed && status == 200 ? 0 : status);
  if (r->cancelled) {
    r->state.exchange(kSprReqBuild);  // its next step ends it as cancelled
  } else if (failed || status != 200 || record->m_data == nullptr || received <= 0 ||
             !g_SpriteLoadNeighbours.spriteExists(r->spriteIndex)) {
    r->state.exchange(kSprReqReadFailed);
  } else {
    // The body is copied because the request needs it after this callback, while the buffer is the
    // HTTP record's. The state changes last, since kSprReqBuild lets the next step decode data and
    // size.
    r->data = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(received), __FILE__, __LINE__, false));
    std::memcpy(r->data, record->m_data, static_cast<size_t>(received));
    r->size = received;
    r->state.exchange(kSprReqBuild);
  }
  return 0;  // no HTTP event: the load reports through Image Loaded
}

// The file read finished (a job worker).
void OnFileRead(void* data, int32_t size, void* user) {
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) {
    if (data != nullptr) Code_Free(data);
    return;
  }
  MutexLock lock(m->Lock());
  SpriteLoadRequest* r = m->FindSpriteRequest(id);
  // This callback owns data: it passes to the request, which frees it later, or it is freed here
  // when the request is gone or the size is 0.
  if (r == nullptr || data == nullptr || size <= 0) {
    if (data != nullptr) Code_Free(data);
    if (r != nullptr) r->state.exchange(kSprReqReadFailed);
    return;
  }
  r->data = static_cast<uint8_t*>(data);
  r->size = size;
  r->state.exchange(kSprReqBuild);
}

// Gives null without a manager. Queuing comes before any read because the callbacks search the
// list by id, and a save file is even read and delivered before its starter returns.
SpriteLoadRequest* NewQueued(const char* name, int32_t sprite, int32_t frames, int32_t xOrigin, int32_t yOrigin,
                             bool prefetch) {
  if (g_TextureLoadManager == nullptr) return nullptr;
  auto* r = new SpriteLoadRequest;
  SpriteLoadRequest_Init(r, name, sprite, frames, xOrigin, yOrigin, prefetch);
  g_TextureLoadManager->ProcessSpriteRequest(r, true);  // state 1, in the list
  return r;
}

}  // namespace

SpriteLoadNeighbours g_SpriteLoadNeighbours = kSpriteLoadDefaults;
const SpriteLoadNeighbours& SpriteLoadNeighbours_Defaults() { return kSpriteLoadDefaults; }

void SpriteLoadRequest_Init(SpriteLoadRequest* r, const char* fileName, int32_t sprite, int32_t frames,
                            int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  int32_t id = g_spriteRequestCounter.load();
  // A failed exchange reloads id and the loop tries again, so two threads cannot draw the same
  // number from one count. The request gets the value before the increment: the first id is 0, and
  // after INT32_MAX the count returns to 0, which keeps -1 free for a failed start.
  while (!g_spriteRequestCounter.compare_exchange_weak(id, id == INT32_MAX ? 0 : id + 1)) {
  }
  r->id = id;
  r->spriteIndex = sprite;
  r->frameCount = frames < 0 ? 0 : frames;
  r->xOrigin = xOrigin;
  r->yOrigin = yOrigin;
  r->prefetch = prefetch;
  r->fileName = fileName != nullptr ? fileName : "";
  r->taskToken = -1;
  r->pendingReads.store(0);
  r->state.store(kSprReqNew);
}

// After a hand-over the sprite owns data and pixels, so they are skipped. The skeleton pointer is
// not covered by that flag: whatever is still set here is freed. The request is not unlinked, so
// it must be out of the manager's list before this call.
void SpriteLoadRequest_Free(SpriteLoadRequest* r) {
  if (r == nullptr) return;
  if (!r->handedOver) {
    if (r->data != nullptr) Code_Free(r->data);
    if (r->pixels != nullptr) Code_Free(r->pixels);
  }
  if (r->skeleton != nullptr) g_SpriteLoadNeighbours.freeSkeleton(r->skeleton);
  Code_Free(r->atlasText.exchange(nullptr));
  Code_Free(r->jsonText.exchange(nullptr));
  for (SpriteLoadRequest::SkeletonPage& p : r->pages) {
    Code_Free(p.data);
    Code_Free(p.pixels);
  }
  delete r;
}

bool SpriteLoadRequest_DecodeImage(SpriteLoadRequest* r) {
  // An image that is already decoded is kept, so a repeated call costs nothing and leaks no
  // pixels.
  if (r->pixels != nullptr) return true;
  if (r->data == nullptr || r->size <= 0) return false;
  int32_t w = -1, h = -1;
  uint8_t* pixels = nullptr;
  const size_t size = static_cast<size_t>(r->size);
  // Only the bounded decoders read downloaded bytes: a damaged or oversized image gives nothing.
  // A damaged JPEG would raise the decoder's error in the middle of the frame; here it is the
  // load's failure (status -5), so reports are suppressed around the decode.
  const bool wasSuppressed = g_bErrorsSuppressed;
  g_bErrorsSuppressed = true;
  switch (Image_Identify(r->data, size)) {
    case ImageKind::kPNG: pixels = Image_DecodePNG(r->data, size, &w, &h, false); break;
    case ImageKind::kQOI: pixels = Image_DecodeQOI(r->data, size, &w, &h); break;
    case ImageKind::kGIF: pixels = ReadGIF(r->data, size, &w, &h, 0, false); break;
    case ImageKind::kJPEG: pixels = ReadJPEG(r->data, size, &w, &h); break;
    default: break;
  }
  g_bErrorsSuppressed = wasSuppressed;
  // The error flag is cleared only when this function began the suppression; under a caller's own
  // suppression it is left for that caller.
  if (!wasSuppressed) g_bErrorHappened = false;
  if (pixels == nullptr) return false;
  r->pixels = pixels;
  r->width = w;
  r->height = h;
  return true;
}

// The event's "id" is the sprite index, not the request id that the starters return. A file load
// reports http_status 200, the record's initial value, as only the download code changes it.
void SpriteLoadRequest_PostEvent(const SpriteLoadRequest* r, int32_t status) {
  const int32_t map = g_AsyncNeighbours.createMap();
  g_AsyncNeighbours.addString(map, "filename", r->fileName.c_str());
  g_AsyncNeighbours.addReal(map, "id", r->spriteIndex);
  g_AsyncNeighbours.addReal(map, "http_status", r->httpStatus.load());
  g_AsyncNeighbours.addReal(map, "status", status);
  Async_PostEvent(map, kEventImageLoaded);
}

// ---- the manager's sprite list ----

SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int32_t id) {
  // The lock ends with this call, so a caller that goes on using the pointer takes the manager's
  // lock itself first, as both read callbacks do.
  MutexLock lock(&m_lock);
  for (SpriteLoadRequest* r = m_sprites.head; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

// Only marks the requests, and every one for this sprite. A waiting request stays in the list
// until its read moves it on, and its next working step then ends it with status -2.
void TextureLoadManager::CancelSpriteRequest(int32_t sprite) {
  MutexLock lock(&m_lock);
  for (SpriteLoadRequest* r = m_sprites.head; r != nullptr; r = r->next)
    if (r->spriteIndex == sprite) r->cancelled = true;
}

void TextureLoadManager::QueueSpriteRequest(SpriteLoadRequest* request) {
  MutexLock lock(&m_lock);
  m_sprites.Append(request);
}

// One step; true when the request ended (success, cancelled or quiet) at this step.
bool TextureLoadManager::StepSprite(SpriteLoadRequest* r, bool queue) {
  const int32_t state = r->state.load();
  // The check of the working states: a quiet end or a cancellation stops the load first.
  auto check = [&] {
    // The quiet end is tested first, so a request with both flags set ends without an event.
    if (r->quietEnd) return r->state.exchange(kSprReqQuiet), false;
    if (r->cancelled) return r->state.exchange(kSprReqCancelled), false;
    return true;
  };
  switch (state) {
    case kSprReqNew:
      r->state.exchange(kSprReqWaiting);
      if (queue) QueueSpriteRequest(r);
      return false;
    case kSprReqReadPages:
      // A request without a skeleton has no pages to read.
      if (!check()) return false;
      if (r->skeleton == nullptr) r->state.exchange(kSprReqNothing);
      else g_SpriteLoadNeighbours.readSkeletonPages(r);
      return false;
    case kSprReqDecodePages:
      if (!check()) return false;
      if (r->skeleton == nullptr) r->state.exchange(kSprReqNothing);
      else g_SpriteLoadNeighbours.decodeSkeletonPages(r);
      return false;
    case kSprReqBuild:
      if (!check()) return false;
      // The sprite may have gone while its image was loading; testing this before the decode saves
      // work on an image nobody can use.
      if (!g_SpriteLoadNeighbours.spriteExists(r->spriteIndex)) {
        r->state.exchange(kSprReqNothing);
      } else if (r->skeleton == nullptr && !SpriteLoadRequest_DecodeImage(r)) {
        r->state.exchange(kSprReqDecodeFailed);
      } else {
        r->state.exchange(g_SpriteLoadNeighbours.buildSprite(r) ? kSprReqSuccess : kSprReqBuildFailed);
      }
      return false;
    case kSprReqSuccess:
      SpriteLoadRequest_PostEvent(r, kSpriteLoadOk);
      // From here on SpriteLoadRequest_Free leaves data and pixels to the sprite.
      r->handedOver = true;
      r->state.exchange(kSprReqFinal);
      return true;
    case kSprReqCancelled:
      SpriteLoadRequest_PostEvent(r, kSpriteLoadCancelled);
      r->state.exchange(kSprReqFinal);
      return true;
    case kSprReqQuiet:
      r->state.exchange(kSprReqFinal);
      return true;
    case kSprReqFailed:
      r->state.exchange(kSprReqFinal);
      return false;
    case kSprReqNothing:
    case kSprReqReadFailed:
    case kSprReqDecodeFailed:
    case kSprReqBuildFailed:
      // The failure states and statuses run in step: kSprReqNothing (12) gives -3,
      // kSprReqReadFailed (13) gives -3 - 1 = -4, and kSprReqBuildFailed (15) gives -6. Reordering
      // either list breaks this.
      SpriteLoadRequest_PostEvent(r, kSpriteLoadNothing - (state - kSprReqNothing));
      r->state.exchange(kSprReqFailed);
      return false;
    default:  // waiting states and the final one
      return false;
  }
}

// With queue set it takes one step, which links a new request. Otherwise it steps until the
// request waits or is final, and returns the last step's result, so a failed load ends with false.
// The page functions must move the state on from 2 or 4, or this loop calls them again at once.
bool TextureLoadManager::ProcessSpriteRequest(SpriteLoadRequest* request, bool queue) {
  if (queue) return StepSprite(request, true);
  bool result = false;
  for (int32_t s = request->state.load(); s != kSprReqFinal; s = request->state.load()) {
    if (IsWaiting(s) && s != kSprReqNew) break;
    result = StepSprite(request, false);
  }
  return result;
}

// ---- starters ----

int32_t SpriteLoad_StartURL(const char* url, int32_t sprite, int32_t frames, int32_t xOrigin, int32_t yOrigin,
                            bool prefetch) {
  SpriteLoadRequest* r = NewQueued(url, sprite, frames, xOrigin, yOrigin, prefetch);
  if (r == nullptr) return -1;
  const int32_t id = r->id;
  // Once the download has started the request is touched only through its callback; the id was
  // copied before, so the return value does not depend on the request still existing.
  if (HttpGet(url, OnDownloaded, nullptr, reinterpret_cast<void*>(IdAsUser(id))) < 0) {
    r->httpStatus.store(0);
    r->state.exchange(kSprReqReadFailed);
  }
  return id;
}

int32_t SpriteLoad_StartSkeleton(const char* name, int32_t sprite, int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  SpriteLoadRequest* r = NewQueued(name, sprite, 0, xOrigin, yOrigin, prefetch);
  return r != nullptr ? r->id : -1;
}

int32_t SpriteLoad_StartFile(const char* name, int32_t sprite, int32_t frames, int32_t xOrigin, int32_t yOrigin,
                             bool prefetch) {
  SpriteLoadRequest* r = NewQueued(name, sprite, frames, xOrigin, yOrigin, prefetch);
  if (r == nullptr) return -1;
  const int32_t id = r->id;
  void* user = reinterpret_cast<void*>(IdAsUser(id));
  // A save file wins over a bundle file of the same name and is read at once, through the same
  // callback as the asynchronous bundle read.
  if (LoadSave_SaveFileExists(name)) {
    int32_t size = 0;
    void* data = LoadSave_ReadSaveFile(name, &size);
    OnFileRead(data, size, user);
  } else if (!LoadSave_BundleFileExists(name)) {
    r->state.exchange(kSprReqNothing);  // nothing to read
  } else if (!LoadSave_ReadBundleFileAsync(name, OnFileRead, user)) {
    r->state.exchange(kSprReqReadFailed);
  }
  return id;
}
