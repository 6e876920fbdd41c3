// Graphics_TextureGroups: texture groups (the TGIN chunk) and the TextureLoadManager, which loads
// texture pages on demand: files are read and images decoded on job workers, device textures are
// made on the main thread, and every queued request advances one step per frame.
//
// Between calls: the three request lists are guarded by "TextureLoadMutex"; worker callbacks find
// their request by id under it and write only its data, size, pixels and state. Texture entries and
// texture objects are touched on the main thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "data/GameData_Image.h"

struct TextureEntry;
struct SpriteLoadRequest;

// Group load types.
constexpr int32_t kGroupInGameData = 0, kGroupExternal = 1;
// Group statuses (TextureGroup_GetStatus).
constexpr int32_t kGroupUnloaded = 0, kGroupLoading = 1, kGroupLoaded = 2, kGroupFetched = 3;

struct TextureGroupInfo {
  const char* name = nullptr;
  const char* directory = nullptr;
  const char* extension = nullptr;
  int32_t loadType = 0;
  uint8_t loaded = 0;
  uint8_t fetched = 0;
  uint8_t error = 0;
  int32_t textureCount = 0, spriteCount = 0, fontCount = 0, tilesetCount = 0;
  std::vector<int32_t> textures;     // texture ids once the pages are loaded
  std::vector<int32_t> pageIndices;  // the chunk's page indices, which `textures` is mapped from
  const uint8_t* sprites = nullptr;  // u32 asset indices inside the game data
  const uint8_t* fonts = nullptr;
  const uint8_t* tilesets = nullptr;
};

// Texture request states.
enum TextureRequestState : int32_t {
  kTexReqNew = 0, kTexReqStart = 1, kTexReqReading = 2, kTexReqRead = 3, kTexReqDecoding = 4,
  kTexReqCreate = 5, kTexReqDecoded = 6, kTexReqRealise = 7, kTexReqDone = 8, kTexReqCancelled = 9,
  kTexReqFinished = 10, kTexReqNoEntry = 11, kTexReqNoFile = 12, kTexReqDecodeFailed = 13, kTexReqFailed14 = 14,
};
// Group request states.
enum GroupRequestState : int32_t {
  kGroupReqNew = 0, kGroupReqWaiting = 1, kGroupReqDone = 2, kGroupReqCancelled = 3, kGroupReqFinished = 4,
  kGroupReqBadGroup = 5, kGroupReqError = 6,
};

struct TextureLoadRequest {
  int32_t id = 0;
  int32_t textureId = -1;
  bool realise = false;
  std::string fileName;
  std::atomic<uint8_t*> data{nullptr};  // memory-manager memory, owned until a texture takes a copy
  std::atomic<int32_t> size{0};
  std::atomic<uint8_t*> pixels{nullptr};
  int32_t width = 0, height = 0;
  int32_t decoder = -1;  // -1 none, 1 PNG, 2 QOI, 3 GIF, 4 JPEG
  std::atomic<int32_t> state{kTexReqNew};
  bool cancelled = false;
  TextureEntry* entry = nullptr;
  TextureLoadRequest* next = nullptr;
  TextureLoadRequest* prev = nullptr;
};

struct GroupLoadRequest {
  int32_t id = 0;
  int32_t group = -1;
  bool fetch = false;
  int32_t state = kGroupReqNew;
  bool cancelled = false;
  GroupLoadRequest* next = nullptr;
  GroupLoadRequest* prev = nullptr;
};

template <class T>
struct RequestList {
  T* head = nullptr;
  T* tail = nullptr;
  int32_t count = 0;
  void Append(T* r) {
    r->prev = tail;
    r->next = nullptr;
    if (tail != nullptr) tail->next = r;
    else head = r;
    tail = r;
    ++count;
  }
  void Unlink(T* r) {
    if (r->prev != nullptr) r->prev->next = r->next;
    else head = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    else tail = r->prev;
    r->next = r->prev = nullptr;
    --count;
  }
};

class TextureLoadManager {
 public:
  TextureLoadManager();
  ~TextureLoadManager();
  TextureLoadManager(const TextureLoadManager&) = delete;
  TextureLoadManager& operator=(const TextureLoadManager&) = delete;
  void Init();

  bool LoadGroup(int32_t group, bool prefetch, bool queue);
  bool UnloadGroup(int32_t group);
  void Update();
  bool ProcessTextureRequest(TextureLoadRequest* request, bool queue);
  bool ProcessGroupRequest(GroupLoadRequest* request, bool queue);
  bool ProcessSpriteRequest(SpriteLoadRequest* request, bool queue);
  TextureLoadRequest* FindTextureRequest(int32_t id);
  int32_t FindGroupRequest(int32_t group, bool fetch);
  SpriteLoadRequest* FindSpriteRequest(int32_t id);
  void CancelGroupRequest(GroupLoadRequest* request, bool alsoTextures);
  void CancelGroup(int32_t group, bool alsoTextures);
  void CancelTexture(int32_t textureId, bool alsoGroup);
  void CancelSpriteRequest(int32_t sprite);
  // Appends a sprite request made by its starter (the request's first step does this when queued).
  void QueueSpriteRequest(SpriteLoadRequest* request);

  // Worker callbacks.
  void OnTextureFileRead(uint8_t* data, int32_t size, int32_t requestId);
  void OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);

  Mutex* Lock() { return &m_lock; }
  int32_t TextureRequestCount() const { return m_textures.count; }
  int32_t GroupRequestCount() const { return m_groups.count; }
  int32_t SpriteRequestCount() const { return m_sprites.count; }
  bool HasQueuedGroupRequest(int32_t group);
  // A queued texture request for the id (with the realise flag when asked).
  bool HasQueuedTextureRequest(int32_t textureId, bool realise);

  uint8_t implicitLoading = 1;
  uint8_t debug = 0;
  uint8_t asynchronous = 1;
  int32_t fallbackSprite = -1;

 private:
  bool StepTexture(TextureLoadRequest* r, bool queue);
  bool StepGroup(GroupLoadRequest* r, bool queue);
  bool StepSprite(SpriteLoadRequest* r, bool queue);
  void FinishTexture(TextureLoadRequest* r, int32_t state);
  bool CreateTextureObject(TextureLoadRequest* r);

  RequestList<TextureLoadRequest> m_textures;
  RequestList<SpriteLoadRequest> m_sprites;
  RequestList<GroupLoadRequest> m_groups;
  Mutex m_lock;
  bool m_initialised = false;
};

// The manager made at start-up; null before (drawing then answers readiness only).
extern TextureLoadManager* g_TextureLoadManager;

// Frees a request's file name, data and pixels, then the record.
void TextureLoadRequest_Free(TextureLoadRequest* request);
int32_t TextureLoadRequest_NextId();
int32_t GroupLoadRequest_NextId();

// ---- groups ----
bool TextureGroup_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
void TextureGroup_InstallLoader();
void TextureGroup_FreeAll();
int32_t TextureGroup_Count();
TextureGroupInfo* TextureGroup_Get(int32_t index);
TextureGroupInfo* TextureGroup_Find(const char* name, int32_t* index);
TextureGroupInfo* TextureGroup_FindByTexture(int32_t textureId);
int32_t TextureGroup_GetStatus(int32_t group);
void TextureGroup_UpdateStatus(int32_t group);
void TextureGroup_MapTextureIds();
void TextureGroup_MarkEntries();
// The debug overlay's outlined text (black outline, white text), as the group display uses it.
struct TextureGroupInfoText {
  void (*draw)(float x, float y, const char* text);
  int32_t (*width)(const char* text);  // in pixels
  int32_t lineHeight;
};
// The texture-group information display: "Texture Group Info" at (10, 100), two lines down the
// "Name:" and "Status:" heads, then one line per group (not the internal "__TD__" ones) with its
// name and its status ("Fetched", "Loaded", "Loading", "Unloaded"; "Unknown" without a manager).
// The status column starts 10 past the wider of 200 and the widest group name + 20.
void TextureGroup_ShowInfo(const TextureGroupInfoText& text);
// The external file name of a texture entry (up to 259 characters), as the loader reads it.
std::string TextureGroup_FileName(const TextureEntry* entry);
// The asset indices of a group's list (0 sprites, 1 fonts, 2 tilesets).
std::vector<int32_t> TextureGroup_AssetList(int32_t group, int32_t which);

// ---- trace lines of texture creation and release ----
struct GRTexture;
// The level texture_debug_messages sets: 0 no lines, 1 textures of a group, above 1 every texture.
extern int32_t g_TextureDebugLevel;
// "Texture unpacked - ..." on the output console once a texture's device resources exist, and
// "Texture flushed - ..." once a loaded texture's are released (called while the level is not 0).
void Texture_TraceUnpacked(const GRTexture* texture);
void Texture_TraceFlushed(const GRTexture* texture);
