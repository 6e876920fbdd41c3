// Graphics_SpriteLoad: asynchronous sprite loads (sprite_add from a URL or a file in the
// background): the request record, its starters and the Image Loaded event (sub-event 60) that
// tells the script how the load ended. The per-frame steps run in the TextureLoadManager.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The asynchronous Other event of sprite loads.
constexpr int32_t kEventImageLoaded = 60;

// Request states.
enum SpriteRequestState : int32_t {
  kSprReqNew = 0, kSprReqWaiting = 1, kSprReqReadPages = 2, kSprReqReadingPages = 3, kSprReqDecodePages = 4,
  kSprReqDecodingPages = 5, kSprReqBuild = 6, kSprReqSuccess = 7, kSprReqCancelled = 8, kSprReqQuiet = 9,
  kSprReqFailed = 10, kSprReqFinal = 11, kSprReqNothing = 12, kSprReqReadFailed = 13, kSprReqDecodeFailed = 14,
  kSprReqBuildFailed = 15,
};
// Statuses of the Image Loaded event.
constexpr int32_t kSpriteLoadOk = 0, kSpriteLoadCancelled = -2, kSpriteLoadNothing = -3, kSpriteLoadReadFailed = -4,
                  kSpriteLoadDecodeFailed = -5, kSpriteLoadBuildFailed = -6;

struct SpriteLoadRequest {
  int32_t id = 0;
  int32_t spriteIndex = -1;
  int32_t frameCount = 0;
  int32_t xOrigin = 0, yOrigin = 0;
  bool prefetch = false;
  std::string fileName;
  uint8_t* data = nullptr;  // the downloaded or read image (memory-manager memory)
  int32_t size = 0;
  std::atomic<int32_t> httpStatus{200};
  // The decoded main image (bounded decoders only), for the sprite code to cut into frames.
  uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  // Skeleton loads (the animation subsystem fills these): the skeleton record being filled (owned
  // until handed over), the folder, the atlas and skeleton texts (memory-manager memory) and per
  // atlas page its file path, the kit's page record, the read file and its decoded pixels. The
  // atlas read, which runs in one job, lists the pages; page slots are written only at their index.
  struct SkeletonPage {
    std::string path;
    std::string file;  // the file the path reads, the same for every spelling of it and every link to it
    void* kitPage = nullptr;
    uint8_t* data = nullptr;  // memory-manager memory
    int32_t size = 0;
    uint8_t* pixels = nullptr;  // memory-manager memory
    int32_t width = 0, height = 0;
  };
  void* skeleton = nullptr;
  std::string folder;
  std::atomic<uint8_t*> atlasText{nullptr}, jsonText{nullptr};
  std::atomic<int32_t> atlasLength{0}, jsonLength{0};
  std::vector<SkeletonPage> pages;
  // Pages whose file an earlier page already names: the kit's page, and the index in `pages` of the
  // page whose texture it shares (one file is read and decoded once).
  std::vector<std::pair<void*, int32_t>> pageAliases;
  int32_t pageCount = 0;
  int32_t taskToken = -1;
  std::atomic<int32_t> pendingReads{0};
  std::atomic<int32_t> state{kSprReqNew};
  bool quietEnd = false;
  bool cancelled = false;
  bool handedOver = false;
  SpriteLoadRequest* next = nullptr;
  SpriteLoadRequest* prev = nullptr;
};

// What the loads need of the sprites (the sprite module fills it): whether a sprite index still holds a
// sprite, and building the sprite's frames from the request's decoded image (true on success; the
// sprite then owns what it took and the request's handed-over flag is set by the caller).
struct SpriteLoadNeighbours {
  bool (*spriteExists)(int32_t sprite);
  bool (*buildSprite)(SpriteLoadRequest* request);
  // Skeleton loads (the animation subsystem fills these): reading the listed page files (state 2,
  // moving on to 3, then 4 or 6), decoding them (state 4, moving on to 5, then 6), and freeing a
  // skeleton record that was never handed over.
  void (*readSkeletonPages)(SpriteLoadRequest* request);
  void (*decodeSkeletonPages)(SpriteLoadRequest* request);
  void (*freeSkeleton)(void* skeleton);
};
extern SpriteLoadNeighbours g_SpriteLoadNeighbours;
const SpriteLoadNeighbours& SpriteLoadNeighbours_Defaults();

void SpriteLoadRequest_Init(SpriteLoadRequest* request, const char* fileName, int32_t sprite, int32_t frames,
                            int32_t xOrigin, int32_t yOrigin, bool prefetch);
void SpriteLoadRequest_Free(SpriteLoadRequest* request);
// Decodes the request's image data with the bounded decoders into its pixels; false when it
// gives none (unknown kind, damaged or oversized image).
bool SpriteLoadRequest_DecodeImage(SpriteLoadRequest* request);
// Posts the Image Loaded event ("filename", "id", "http_status", "status").
void SpriteLoadRequest_PostEvent(const SpriteLoadRequest* request, int32_t status);

// Starters: queue a request for the sprite and begin the download or file read that moves it on.
// They return the request id, or -1 when nothing was queued (no manager).
int32_t SpriteLoad_StartURL(const char* url, int32_t sprite, int32_t frames, int32_t xOrigin, int32_t yOrigin,
                            bool prefetch);
int32_t SpriteLoad_StartFile(const char* name, int32_t sprite, int32_t frames, int32_t xOrigin, int32_t yOrigin,
                             bool prefetch);
// A queued request that reads nothing yet: the skeleton loader fills and moves it on.
int32_t SpriteLoad_StartSkeleton(const char* name, int32_t sprite, int32_t xOrigin, int32_t yOrigin, bool prefetch);
