// Graphics_TextureGroups: the TGIN reader, group status, GR_Texture_Prepare and the texture and
// group requests of the TextureLoadManager.
#include "gfx/Graphics_TextureGroups.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/LoadSave.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Image_Decode.h"
#include "gfx/VertexBuilderM.h"

// Reads the texture groups from the game data and runs the requests that load their textures,
// either at once or step by step from Update. A draw reaches this through GR_Texture_Prepare,
// which asks the manager for a single texture or for its whole external group. A group request
// creates one request per texture; each goes through reading, optional decoding, creation and
// prefetching, and its end recomputes the group's flags, on which the group request waits. File
// and decode callbacks identify a request by id, and the request lists are shared under m_lock, so
// Init must run before the manager is used.
TextureLoadManager* g_TextureLoadManager = nullptr;

namespace {

// Eight 32-bit values: offsets of name, directory and extension, the load type, and the offsets of
// four lists.
constexpr uint32_t kGroupRecordBytes = 32;
constexpr uint32_t kTginVersion = 1;
// External file names are cut to this many characters.
constexpr size_t kFileNameMax = 259;
// Groups whose name starts with this are the runner's own.
constexpr const char kInternalPrefix[] = "__TD__";
// Must equal the length of kInternalPrefix, because IsInternalName compares exactly this many
// characters.
constexpr size_t kInternalPrefixLength = 6;

// TextureGroup_Get and the find functions return pointers into this vector, so loading the chunk
// again or TextureGroup_FreeAll makes them invalid.
std::vector<TextureGroupInfo> g_groups;

std::atomic<int32_t> g_textureRequestCounter{0};
std::atomic<int32_t> g_groupRequestCounter{0};

// Ids count from 0 and start again at 0 after the largest 32-bit value.
int32_t NextId(std::atomic<int32_t>* counter) {
  int32_t id = counter->load();
  // A failed exchange puts the counter's present value into id, so each retry computes from fresh
  // data and two threads do not receive the same id for one count.
  while (!counter->compare_exchange_weak(id, id == INT32_MAX ? 0 : id + 1)) {
  }
  return id;
}

bool IsInternalName(const char* name) {
  return name != nullptr && std::strncmp(name, kInternalPrefix, kInternalPrefixLength) == 0;
}

// Taking the pointer out by exchange leaves null behind, so a second call does nothing and the
// buffer is freed once.
void FreeData(TextureLoadRequest* r) {
  if (uint8_t* d = r->data.exchange(nullptr); d != nullptr) Code_Free(d);
  r->size.store(0);
}
void FreePixels(TextureLoadRequest* r) {
  if (uint8_t* p = r->pixels.exchange(nullptr); p != nullptr) Code_Free(p);
}

bool OwnsObject(const TextureEntry* e) { return e != nullptr && e->object != nullptr && e->borrowed == 0; }

// A group file name from the game data must stay inside the game folder: an absolute name or a
// ".." step is refused before the file layer sees it, whatever its access settings.
bool NameStaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  // Checks each step between slashes of either kind as a whole: "a/../b" is refused at its second
  // step, while a step such as "..a" passes. After the last step start lies past the end, which
  // stops the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The user value carries the request id and not a pointer, because the request may be freed before
// the read ends. Without a manager nobody would take the buffer, so it is freed here.
void ReadCallback(void* data, int32_t size, void* user) {
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
  if (g_TextureLoadManager != nullptr) g_TextureLoadManager->OnTextureFileRead(static_cast<uint8_t*>(data), size, id);
  else if (data != nullptr) Code_Free(data);
}

// Works like ReadCallback: the id finds the request again, and the pixels pass to the manager or
// are freed.
void DecodeCallback(uint8_t* pixels, int32_t width, int32_t height, void* user, bool) {
  const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
  if (g_TextureLoadManager != nullptr) g_TextureLoadManager->OnTextureDecoded(pixels, width, height, id);
  else if (pixels != nullptr) Code_Free(pixels);
}

}  // namespace

// ---- groups ----

bool TextureGroup_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  // Cleared first, so a chunk that is refused leaves no groups from an earlier load behind.
  g_groups.clear();
  const ChunkData chunk(GameData_Tag("TGIN"), data, size, image);
  if (!chunk.Has(0, 4, "texture group version")) return false;
  if (chunk.U32(0) > kTginVersion) return false;
  uint32_t count = 0;
  if (!chunk.Count(4, 4, "texture group", &count)) return false;
  // Groups are built aside and moved into g_groups at the end, so an error in a later record does
  // not leave half of them in use.
  std::vector<TextureGroupInfo> groups(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* rec = nullptr;
    // The offset table starts at byte 8, after version and count, so the offset of group 2 is read
    // at byte 16.
    if (!chunk.Record(chunk.U32(8 + uint64_t(i) * 4), kGroupRecordBytes, "texture group", &rec)) return false;
    TextureGroupInfo& g = groups[i];
    if (!chunk.Text(GameData_ReadU32(rec), "texture group name", &g.name) ||
        !chunk.Text(GameData_ReadU32(rec + 4), "texture group directory", &g.directory) ||
        !chunk.Text(GameData_ReadU32(rec + 8), "texture group extension", &g.extension))
      return false;
    // The name is compared and printed without a null test, so it must not be null. Directory and
    // extension may remain null, and TextureGroup_FileName checks them.
    if (g.name == nullptr) g.name = "";
    g.loadType = static_cast<int32_t>(GameData_ReadU32(rec + 12));
    const uint8_t* lists[4] = {};
    int32_t counts[4] = {};
    for (int l = 0; l < 4; ++l) {
      uint8_t* list = nullptr;
      // The count is checked and read first; only then is it known how many bytes of items have to
      // lie within the chunk.
      if (!chunk.Record(GameData_ReadU32(rec + 16 + l * 4), 4, "texture group list", &list)) return false;
      const uint32_t n = GameData_ReadU32(list);
      uint8_t* items = nullptr;
      if (n > 0 && !chunk.Record(GameData_ReadU32(rec + 16 + l * 4) + 4, uint64_t(n) * 4, "texture group list", &items))
        return false;
      // The sprite, font and tileset lists are not copied: the group keeps these pointers and
      // TextureGroup_AssetList reads through them later, so the chunk's memory must outlive the
      // groups.
      lists[l] = list + 4;
      counts[l] = static_cast<int32_t>(n);
    }
    g.textureCount = counts[0];
    for (int32_t t = 0; t < counts[0]; ++t)
      g.pageIndices.push_back(static_cast<int32_t>(GameData_ReadU32(lists[0] + t * 4)));
    // Page numbers serve as texture ids until TextureGroup_MapTextureIds replaces them. The
    // original numbers stay in pageIndices so that the mapping can be repeated.
    g.textures = g.pageIndices;
    g.spriteCount = counts[1];
    g.sprites = lists[1];
    g.fontCount = counts[2];
    g.fonts = lists[2];
    g.tilesetCount = counts[3];
    g.tilesets = lists[3];
    // Textures inside the game data need no file of their own, so their group starts as loaded;
    // others wait for a request.
    g.loaded = g.loadType == kGroupInGameData ? 1 : 0;
  }
  g_groups = std::move(groups);
  // The pages may have been read before the groups.
  if (!GR_Texture_PageTextureIds().empty()) {
    // The order matters: marking looks up entries by texture id, and those ids are right only
    // after the mapping.
    TextureGroup_MapTextureIds();
    TextureGroup_MarkEntries();
  }
  return true;
}

void TextureGroup_InstallLoader() { GameData_SetChunkReader(GameData_Tag("TGIN"), TextureGroup_Load); }
void TextureGroup_FreeAll() { g_groups.clear(); }
int32_t TextureGroup_Count() { return static_cast<int32_t>(g_groups.size()); }

TextureGroupInfo* TextureGroup_Get(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < g_groups.size() ? &g_groups[static_cast<size_t>(index)] : nullptr;
}

// The first group of that name wins. A null name skips the search and ends like an unknown one,
// with null returned and the index set to -1.
TextureGroupInfo* TextureGroup_Find(const char* name, int32_t* index) {
  for (size_t i = 0; name != nullptr && i < g_groups.size(); ++i) {
    if (std::strcmp(g_groups[i].name, name) == 0) {
      if (index != nullptr) *index = static_cast<int32_t>(i);
      return &g_groups[i];
    }
  }
  if (index != nullptr) *index = -1;
  return nullptr;
}

// Searches the groups in order and returns the first that lists the texture; the cost grows with
// all lists together.
TextureGroupInfo* TextureGroup_FindByTexture(int32_t textureId) {
  for (TextureGroupInfo& g : g_groups)
    for (int32_t t : g.textures)
      if (t == textureId) return &g;
  return nullptr;
}

void TextureGroup_MapTextureIds() {
  const std::vector<int32_t>& ids = GR_Texture_PageTextureIds();
  for (TextureGroupInfo& g : g_groups)
    for (size_t i = 0; i < g.pageIndices.size(); ++i) {
      const int32_t page = g.pageIndices[i];
      // A page number with no known texture id is kept as it is. With ids 10, 11, 12, page 2
      // becomes 12 while page 5 stays 5.
      g.textures[i] = page >= 0 && static_cast<size_t>(page) < ids.size() ? ids[static_cast<size_t>(page)] : page;
    }
}

// Writes the group index back into each texture entry, which is how a texture finds its group when
// it is prepared. If several groups list a texture, the last one stands.
void TextureGroup_MarkEntries() {
  for (size_t gi = 0; gi < g_groups.size(); ++gi) {
    const bool internal = IsInternalName(g_groups[gi].name);
    for (int32_t t : g_groups[gi].textures) {
      if (t < 0 || t >= GR_Texture_Count()) continue;
      if (TextureEntry* e = GR_Texture_GetEntry(t)) {
        e->group = static_cast<int32_t>(gi);
        if (internal) e->internalGroup = 1;
      }
    }
  }
}

// Recomputes the flags from the texture entries: they start as loaded and fetched, and any texture
// that falls short clears them. A group without textures therefore ends up loaded and fetched.
void TextureGroup_UpdateStatus(int32_t group) {
  TextureGroupInfo* g = TextureGroup_Get(group);
  if (g == nullptr) return;
  g->loaded = g->fetched = 1;
  g->error = 0;
  for (int32_t id : g->textures) {
    const TextureEntry* e = GR_Texture_GetEntry(id);
    if (e == nullptr) {
      g->loaded = g->fetched = 0;
      return;
    }
    // Tested before ownership, because a texture that failed to load has no object of its own and
    // would otherwise leave the loop before its error was noted.
    if (e->loadError != 0) g->error = 1;
    if (!OwnsObject(e)) {
      g->loaded = g->fetched = 0;
      return;
    }
    // Loaded needs an object for each texture; fetched also needs each of them to be resident, so
    // one that is not clears fetched alone.
    if ((e->object->flags & kTexResident) == 0) g->fetched = 0;
  }
}

int32_t TextureGroup_GetStatus(int32_t group) {
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (g == nullptr || g_TextureLoadManager == nullptr) return -1;
  // Fetched is the highest state and is answered first, without taking the manager's lock. A group
  // that is loaded but still queued for fetching reports loaded, not loading.
  if (g->fetched != 0) return kGroupFetched;
  if (g_TextureLoadManager->HasQueuedGroupRequest(group)) return g->loaded != 0 ? kGroupLoaded : kGroupLoading;
  return g->loaded != 0 ? kGroupLoaded : kGroupUnloaded;
}

void TextureGroup_ShowInfo(const TextureGroupInfoText& text) {
  constexpr float kLeft = 10, kTop = 100, kColumnGap = 10;
  constexpr int32_t kMinNameColumn = 200, kNamePadding = 20;
  const auto nameOf = [](const TextureGroupInfo& g) { return g.name != nullptr ? g.name : ""; };
  int32_t column = kMinNameColumn;
  // The status column starts to the right of the widest name, but at least 200 units are kept for
  // names; a name 230 wide gives a column of 250.
  for (const TextureGroupInfo& g : g_groups) column = std::max(column, text.width(nameOf(g)) + kNamePadding);
  const float statusX = float(column) + kColumnGap;
  text.draw(kLeft, kTop, "Texture Group Info");
  // One line stays empty below the title. With a line height of 16 the headings stand at 132 and
  // the first group at 148.
  float y = kTop + 2.0f * float(text.lineHeight);
  text.draw(kLeft, y, "Name:");
  text.draw(statusX, y, "Status:");
  for (size_t i = 0; i < g_groups.size(); ++i) {
    if (IsInternalName(g_groups[i].name)) continue;
    y += float(text.lineHeight);
    static constexpr const char* kStatusText[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    const int32_t status = TextureGroup_GetStatus(int32_t(i));
    text.draw(kLeft, y, nameOf(g_groups[i]));
    // The range test protects the table lookup: without a manager the status is -1 and reads as
    // "Unknown".
    text.draw(statusX, y, status >= kGroupUnloaded && status <= kGroupFetched ? kStatusText[status] : "Unknown");
  }
}

std::string TextureGroup_FileName(const TextureEntry* e) {
  char name[kFileNameMax + 1];
  const TextureGroupInfo* g = e != nullptr ? TextureGroup_Get(e->group) : nullptr;
  if (g != nullptr && g->directory != nullptr && g->directory[0] != '\0') {
    // Directory "textures", name "level1", index 2 and extension ".png" give
    // "textures/level1_2.png". The entry cannot be null here, since the group was found through
    // it.
    std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, g->name, e->indexWithinGroup,
                  g->extension != nullptr ? g->extension : "");
  } else if (g != nullptr) {
    std::snprintf(name, sizeof name, "%s_%d%s", g->name, e->indexWithinGroup, g->extension != nullptr ? g->extension : "");
  } else {
    // A texture without a group is named by its page number, and a null entry gives page -1. In
    // each case snprintf cuts a long name and still ends it with a zero.
    std::snprintf(name, sizeof name, "texture_%d.tdtex", e != nullptr ? e->pageIndex : -1);
  }
  return name;
}

std::vector<int32_t> TextureGroup_AssetList(int32_t group, int32_t which) {
  std::vector<int32_t> out;
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (g == nullptr) return out;
  // Selector 0 means sprites, 1 fonts and any other value tilesets; the count below must follow
  // the same choice.
  const uint8_t* list = which == 0 ? g->sprites : which == 1 ? g->fonts : g->tilesets;
  const int32_t n = which == 0 ? g->spriteCount : which == 1 ? g->fontCount : g->tilesetCount;
  for (int32_t i = 0; i < n; ++i) out.push_back(static_cast<int32_t>(GameData_ReadU32(list + i * 4)));
  return out;
}

// ---- readiness ----

// Mirrors GR_Texture_Prepare's answers for an entry that owns its object: only an external group
// that is not loaded makes the preparation ask the manager for something.
bool GR_Texture_ReadyInPlace(const TextureEntry* e) {
  if (!OwnsObject(e)) return false;
  const TextureLoadManager* m = g_TextureLoadManager;
  // The same conditions as in GR_Texture_Prepare: without a manager, or with implicit loading off
  // for a group that is not internal, nothing would be requested.
  if (m == nullptr || (e->internalGroup == 0 && m->implicitLoading == 0)) return true;
  const TextureGroupInfo* g = TextureGroup_Get(e->group);
  return g == nullptr || g->loadType != kGroupExternal || g->loaded != 0;
}

bool GR_Texture_Prepare(int32_t id, bool treatAsReady, bool force, bool synchronous, bool throughGroup) {
  TextureEntry* e = GR_Texture_GetEntry(id);
  if (e == nullptr) return false;
  // Computed again after a request has run, since a load done at once may have given the entry its
  // object. The lambda captures by reference and so sees the new value.
  bool ready = OwnsObject(e);
  auto answer = [&] { return treatAsReady || ready; };
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return answer();
  // With implicit loading off a draw does not start a load by itself, unless the caller forces it
  // or the texture is in one of the runner's internal groups.
  if (!force && e->internalGroup == 0 && m->implicitLoading == 0) return answer();
  const bool queue = synchronous ? false : m->asynchronous != 0;
  TextureGroupInfo* g = TextureGroup_Get(e->group);
  if (throughGroup && g != nullptr && g->loadType == kGroupExternal) {
    if (g->loaded != 0) return true;
    // A fetching request for the group is already on its way, so a second is not made; otherwise
    // each draw would queue another.
    if (m->FindGroupRequest(e->group, true) >= 0) return answer();
    auto* r = new GroupLoadRequest;
    r->id = GroupLoadRequest_NextId();
    r->group = e->group;
    r->fetch = true;
    m->ProcessGroupRequest(r, queue);
    ready = OwnsObject(e);
    // A queued request now belongs to the manager's list and is deleted by Update. One that ran at
    // once was not put in the list and is still owned here.
    if (!queue) delete r;
    return answer();
  }
  if (ready) return true;
  // Only a queued request that also realises the texture counts, as a plain load would stop before
  // the prefetch asked for here.
  if (m->HasQueuedTextureRequest(id, true)) return answer();
  auto* r = new TextureLoadRequest;
  r->id = TextureLoadRequest_NextId();
  r->textureId = id;
  r->realise = true;
  m->ProcessTextureRequest(r, queue);
  ready = OwnsObject(e);
  // The same ownership rule as for groups, but through the free function, because a texture
  // request can still hold file data or pixels.
  if (!queue) TextureLoadRequest_Free(r);
  return answer();
}

// ---- requests ----

int32_t TextureLoadRequest_NextId() { return NextId(&g_textureRequestCounter); }
int32_t GroupLoadRequest_NextId() { return NextId(&g_groupRequestCounter); }

// Releases the buffers along with the request. A request that is in the manager's list must be
// unlinked first.
void TextureLoadRequest_Free(TextureLoadRequest* request) {
  if (request == nullptr) return;
  FreeData(request);
  FreePixels(request);
  delete request;
}

TextureLoadManager::TextureLoadManager() = default;

// Each request is unlinked before it is freed, so that head moves on and does not point at freed
// memory. The mutex goes last, and only if Init created it.
TextureLoadManager::~TextureLoadManager() {
  while (m_textures.head != nullptr) {
    TextureLoadRequest* r = m_textures.head;
    m_textures.Unlink(r);
    TextureLoadRequest_Free(r);
  }
  while (m_groups.head != nullptr) {
    GroupLoadRequest* r = m_groups.head;
    m_groups.Unlink(r);
    delete r;
  }
  while (m_sprites.head != nullptr) {
    SpriteLoadRequest* r = m_sprites.head;
    m_sprites.Unlink(r);
    SpriteLoadRequest_Free(r);
  }
  if (m_initialised) Mutex_Destroy(&m_lock);
}

// May be called again without harm: the flag keeps the mutex from being created twice.
void TextureLoadManager::Init() {
  if (m_initialised) return;
  Mutex_Create(&m_lock, "TextureLoadMutex");
  m_initialised = true;
}

bool TextureLoadManager::HasQueuedGroupRequest(int32_t group) {
  MutexLock lock(&m_lock);
  for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next)
    if (r->group == group) return true;
  return false;
}

// With realise set, requests that merely load the texture are passed over; without it any request
// for the texture counts.
bool TextureLoadManager::HasQueuedTextureRequest(int32_t textureId, bool realise) {
  MutexLock lock(&m_lock);
  for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next)
    if (r->textureId == textureId && (!realise || r->realise)) return true;
  return false;
}

// The lock ends with the call, so the returned request stays valid only until Update or the
// destructor frees it.
TextureLoadRequest* TextureLoadManager::FindTextureRequest(int32_t id) {
  MutexLock lock(&m_lock);
  for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

// Returns the request's id, or -1 for none. Ids start at 0, so callers must test for >= 0 and not
// for non-zero.
int32_t TextureLoadManager::FindGroupRequest(int32_t group, bool fetch) {
  MutexLock lock(&m_lock);
  for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next)
    if (r->group == group && (!fetch || r->fetch)) return r->id;
  return -1;
}

void TextureLoadManager::CancelGroupRequest(GroupLoadRequest* request, bool alsoTextures) {
  // CancelGroup calls this while it holds the same lock, so the mutex must allow its thread to
  // lock it again.
  MutexLock lock(&m_lock);
  // Cancelling sets a flag and leaves the request in its list. The request's next active step sees
  // the flag and releases what it holds.
  request->cancelled = true;
  if (!alsoTextures) return;
  const TextureGroupInfo* g = TextureGroup_Get(request->group);
  if (g == nullptr) return;
  for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next)
    for (int32_t t : g->textures)
      if (r->textureId == t) r->cancelled = true;
}

void TextureLoadManager::CancelGroup(int32_t group, bool alsoTextures) {
  MutexLock lock(&m_lock);
  for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next)
    if (r->group == group) CancelGroupRequest(r, alsoTextures);
}

void TextureLoadManager::CancelTexture(int32_t textureId, bool alsoGroup) {
  MutexLock lock(&m_lock);
  for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next) {
    if (r->textureId != textureId) continue;
    r->cancelled = true;
    // The entry is known only after the request's first step, and the entry names the group whose
    // requests are to be cancelled too.
    if (!alsoGroup || r->entry == nullptr) continue;
    for (GroupLoadRequest* g = m_groups.head; g != nullptr; g = g->next)
      if (g->group == r->entry->group) g->cancelled = true;
  }
}

// Takes ownership of the buffer: it goes into the request, or is freed if the request has gone or
// the read gave no bytes.
void TextureLoadManager::OnTextureFileRead(uint8_t* data, int32_t size, int32_t requestId) {
  MutexLock lock(&m_lock);
  TextureLoadRequest* r = nullptr;
  for (r = m_textures.head; r != nullptr && r->id != requestId; r = r->next) {
  }
  if (r == nullptr) {
    if (data != nullptr) Code_Free(data);  // its request is gone
    return;
  }
  if (data != nullptr && size > 0) {
    r->data.exchange(data);
    r->size.exchange(size);
    // The state changes after data and size are in place, since it is what lets the next step use
    // them. A texture that will be realised is decoded first, any other goes straight to creation.
    r->state.exchange(r->realise ? kTexReqRead : kTexReqCreate);
  } else {
    if (data != nullptr) Code_Free(data);
    r->state.exchange(kTexReqNoFile);
  }
}

void TextureLoadManager::OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId) {
  MutexLock lock(&m_lock);
  TextureLoadRequest* r = nullptr;
  for (r = m_textures.head; r != nullptr && r->id != requestId; r = r->next) {
  }
  if (r == nullptr) {
    if (pixels != nullptr) Code_Free(pixels);
    return;
  }
  // The pixels and their size stay in the request for StepTexture, which uploads them on a later
  // Update. No pixels means that decoding failed.
  if (pixels != nullptr) {
    r->pixels.exchange(pixels);
    r->width = width;
    r->height = height;
    r->state.exchange(kTexReqDecoded);
  } else {
    r->state.exchange(kTexReqDecodeFailed);
  }
}

bool TextureLoadManager::CreateTextureObject(TextureLoadRequest* r) {
  // Takes the file data out of the request and frees it below, so after this call the request
  // holds no file data whether creation worked or not.
  uint8_t* data = r->data.exchange(nullptr);
  const int32_t size = r->size.exchange(0);
  DebugConsole->Output("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), size, static_cast<uint32_t>(size));
  ImageInfo info;
  GRTexture* object =
      Graphics::CreateTextureFromImage(data, static_cast<size_t>(size), &info, kSurfaceRGBA8, false, true);
  Code_Free(data);
  // A file that is no image the runner knows gives no object: the page failed to load.
  if (object == nullptr) return false;
  GR_Texture_SetObject(r->textureId, object);
  TextureEntry* e = r->entry;
  e->width = e->createdWidth = static_cast<int16_t>(info.width);
  e->height = e->createdHeight = static_cast<int16_t>(info.height);
  // The size of one pixel in texture coordinates, 1/256 for a width of 256. A zero size gives 1 in
  // place of a division by zero.
  e->texelWidth = info.width > 0 ? 1.0f / static_cast<float>(info.width) : 1.0f;
  e->texelHeight = info.height > 0 ? 1.0f / static_cast<float>(info.height) : 1.0f;
  e->loadError = 0;
  return true;
}

void TextureLoadManager::FinishTexture(TextureLoadRequest* r, int32_t state) {
  // Relies on the order of the state values: those from kTexReqNoFile upwards are failures.
  if (state >= kTexReqNoFile && r->entry != nullptr) r->entry->loadError = -1;
  // This is what moves a waiting group request on, as StepGroup looks only at the group's flags
  // and not at its texture requests.
  if (r->entry != nullptr) TextureGroup_UpdateStatus(r->entry->group);
  r->state.exchange(kTexReqFinished);
}

// One step; true when the request finished with success at this step.
bool TextureLoadManager::StepTexture(TextureLoadRequest* r, bool queue) {
  const int32_t state = r->state.load();
  // The id is looked up afresh at each step, because the entry may have been freed or replaced
  // while a queued request was waiting.
  auto entryGone = [&] { return r->entry == nullptr || GR_Texture_GetEntry(r->textureId) != r->entry; };
  // Something else loaded the texture in the meantime. The file data is dropped, and the request
  // continues with the prefetch or ends.
  auto alreadyLoaded = [&] {
    FreeData(r);
    r->state.exchange(r->realise ? kTexReqRealise : kTexReqDone);
  };
  auto fail = [&](int32_t s) {
    if (r->entry != nullptr) r->entry->loadError = -1;
    r->state.exchange(s);
  };
  switch (state) {
    case kTexReqNew:
      r->entry = GR_Texture_GetEntry(r->textureId);
      r->state.exchange(r->entry == nullptr ? kTexReqNoEntry : kTexReqStart);
      // A request with an unknown texture is appended as well, because Update is what finishes and
      // frees queued requests.
      if (queue) {
        MutexLock lock(&m_lock);
        m_textures.Append(r);
      }
      return false;
    case kTexReqStart: {
      if (r->cancelled) return r->state.exchange(kTexReqCancelled), false;
      if (entryGone()) return r->state.exchange(kTexReqNoEntry), false;
      if (OwnsObject(r->entry)) return alreadyLoaded(), false;
      r->fileName = TextureGroup_FileName(r->entry);
      if (!NameStaysInside(r->fileName)) {
        DebugConsole->Output("Texture file %s refused: it lies outside the game folder\n", r->fileName.c_str());
        return fail(kTexReqNoFile), false;
      }
      int32_t size = 0;
      void* data = nullptr;
      // A file in the save area takes the place of the one shipped with the game. It is read
      // directly, even for a queued request.
      if (LoadSave_SaveFileExists(r->fileName.c_str())) {
        data = LoadSave_ReadSaveFile(r->fileName.c_str(), &size);
      } else if (queue) {
        // Set before the read starts, because the callback may run at once and set the next state,
        // which this line would otherwise overwrite.
        r->state.exchange(kTexReqReading);
        if (!LoadSave_ReadBundleFileAsync(r->fileName.c_str(), ReadCallback,
                                          reinterpret_cast<void*>(static_cast<intptr_t>(r->id))))
          fail(kTexReqNoFile);
        return false;
      } else {
        data = LoadSave_ReadBundleFile(r->fileName.c_str(), &size);
      }
      if (data == nullptr || size <= 0) {
        if (data != nullptr) Code_Free(data);
        return fail(kTexReqNoFile), false;
      }
      r->data.exchange(static_cast<uint8_t*>(data));
      r->size.exchange(size);
      // The separate decode needs a later callback, so a request that runs at once goes straight
      // to creation, as does one that is not to be realised.
      r->state.exchange(!queue || !r->realise ? kTexReqCreate : kTexReqRead);
      return false;
    }
    // Nothing to do here: a callback moves the first two on, and a finished request waits for its
    // owner to free it.
    case kTexReqReading:
    case kTexReqDecoding:
    case kTexReqFinished:
      return false;
    case kTexReqRead: {
      if (r->cancelled) return FreeData(r), r->state.exchange(kTexReqCancelled), false;
      if (entryGone()) return r->state.exchange(kTexReqNoEntry), false;
      if (OwnsObject(r->entry)) return alreadyLoaded(), false;
      // Read but not taken out: the decoder works on this buffer, and the creation step needs the
      // file again afterwards.
      uint8_t* data = r->data.load();
      const int32_t size = r->size.load();
      if (data == nullptr) return fail(kTexReqNoFile), false;
      void* user = reinterpret_cast<void*>(static_cast<intptr_t>(r->id));
      bool started = false;
      r->state.exchange(kTexReqDecoding);
      switch (Image_Identify(data, static_cast<size_t>(size))) {
        case ImageKind::kPNG: r->decoder = 1; started = Image_DecodePNGAsync(data, size, DecodeCallback, user, -1, false); break;
        case ImageKind::kQOI: r->decoder = 2; started = Image_DecodeQOIAsync(data, size, DecodeCallback, user, -1, false); break;
        case ImageKind::kGIF: r->decoder = 3; started = Image_DecodeGIFAsync(data, size, DecodeCallback, user, -1, false); break;
        case ImageKind::kJPEG: r->decoder = 4; started = Image_DecodeJPEGAsync(data, size, DecodeCallback, user, -1, false); break;
        default: break;
      }
      // An unknown kind of image or a decoder that did not start is no failure yet; creation gets
      // the file itself and decides.
      if (!started) {
        r->decoder = -1;
        r->state.exchange(kTexReqCreate);
      }
      return false;
    }
    case kTexReqCreate:
    case kTexReqDecoded: {
      if (r->cancelled) return FreeData(r), FreePixels(r), r->state.exchange(kTexReqCancelled), false;
      // The file data may remain in the request, where TextureLoadRequest_Free releases it.
      if (entryGone()) return FreePixels(r), r->state.exchange(kTexReqNoEntry), false;
      if (OwnsObject(r->entry)) return FreePixels(r), alreadyLoaded(), false;
      if (r->data.load() == nullptr) return FreePixels(r), fail(kTexReqNoFile), false;
      if (!CreateTextureObject(r)) return FreePixels(r), fail(kTexReqDecodeFailed), false;
      // Decoded pixels are uploaded into the new object right away, so this path skips the
      // prefetch and goes straight to done.
      if (state == kTexReqDecoded) {
        uint8_t* pixels = r->pixels.exchange(nullptr);
        Graphics::UploadTexture(r->entry->object, pixels, r->width, r->height);
        Code_Free(pixels);
        r->state.exchange(kTexReqDone);
      } else {
        r->state.exchange(r->realise ? kTexReqRealise : kTexReqDone);
      }
      return false;
    }
    case kTexReqRealise:
      if (r->cancelled) return r->state.exchange(kTexReqCancelled), false;
      // The object may have gone since it was created, so entry and ownership are checked once
      // more before the prefetch.
      if (!entryGone() && OwnsObject(r->entry)) Graphics::PrefetchTexture(r->entry->object);
      r->state.exchange(kTexReqDone);
      return false;
    case kTexReqDone:
    case kTexReqCancelled:
      FinishTexture(r, state);
      return !entryGone();
    default:  // 11 to 14: failures
      FinishTexture(r, state);
      return false;
  }
}

bool TextureLoadManager::ProcessTextureRequest(TextureLoadRequest* request, bool queue) {
  if (queue) return StepTexture(request, true);
  // Run at once the request never waits for a worker: every step moves it on.
  bool result = false;
  // Run at once, a realising request goes from new through start, create, realise and done to
  // finished. The result is that of the last step.
  while (request->state.load() != kTexReqFinished) {
    const int32_t before = request->state.load();
    result = StepTexture(request, false);
    // Guards against an endless loop if a step leaves the state as it was.
    if (request->state.load() == before) break;  // a waiting state: nothing more happens here
  }
  return result;
}

bool TextureLoadManager::StepGroup(GroupLoadRequest* r, bool queue) {
  TextureGroupInfo* g = TextureGroup_Get(r->group);
  switch (r->state) {
    case kGroupReqNew:
      if (g == nullptr) {
        r->state = kGroupReqBadGroup;
      } else {
        for (int32_t id : g->textures) {
          if (id < 0 || id >= GR_Texture_Count()) continue;
          // Each texture gets its own request. A queued one passes to the manager's list, one run
          // at once has ended by the time it is freed here.
          auto* t = new TextureLoadRequest;
          t->id = TextureLoadRequest_NextId();
          t->textureId = id;
          t->realise = r->fetch;
          ProcessTextureRequest(t, queue);
          if (!queue) TextureLoadRequest_Free(t);
        }
        // A group without textures is loaded as it stands: its request ends at the next step.
        if (g->textures.empty()) TextureGroup_UpdateStatus(r->group);
        r->state = kGroupReqWaiting;
      }
      // A request with a bad group index is queued too, so that Update can finish and delete it.
      if (queue) {
        MutexLock lock(&m_lock);
        m_groups.Append(r);
      }
      return false;
    case kGroupReqWaiting:
      // The order sets the priority: cancelling comes first, and an error in one texture ends the
      // request even if the group counts as loaded. A fetching request also waits until each
      // texture is resident.
      if (r->cancelled) r->state = kGroupReqCancelled;
      else if (g == nullptr) r->state = kGroupReqBadGroup;
      else if (g->error != 0) r->state = kGroupReqError;
      else if (g->loaded != 0 && (!r->fetch || g->fetched != 0)) r->state = kGroupReqDone;
      return false;
    case kGroupReqDone:
    case kGroupReqCancelled:
      r->state = kGroupReqFinished;
      return true;
    case kGroupReqBadGroup:
    case kGroupReqError:
      r->state = kGroupReqFinished;
      return false;
    default:
      return false;
  }
}

bool TextureLoadManager::ProcessGroupRequest(GroupLoadRequest* request, bool queue) {
  if (queue) return StepGroup(request, true);
  bool result = false;
  while (request->state != kGroupReqFinished) {
    const int32_t before = request->state;
    result = StepGroup(request, false);
    if (request->state == before && before == kGroupReqWaiting) {
      // Run at once, every texture request has already run to its end: nothing more will come
      // (for example device resources on a display-less device), so the request ends here.
      const TextureGroupInfo* g = TextureGroup_Get(request->group);
      // Loaded is enough here even if fetching was asked for. The new state lets the loop take one
      // more step, which finishes the request.
      request->state = g != nullptr && g->loaded != 0 ? kGroupReqDone : kGroupReqError;
    }
  }
  return result;
}

void TextureLoadManager::Update() {
  {
    // The lock is held over the whole pass while the steps may lock it again, so it must be
    // re-entrant. Callbacks from other threads wait until the pass over this list ends.
    MutexLock lock(&m_lock);
    for (TextureLoadRequest* r = m_textures.head; r != nullptr;) {
      // The next request is remembered before the step, because this one may be unlinked and freed
      // below.
      TextureLoadRequest* next = r->next;
      // Each request takes one step per Update, so a queued texture needs several calls to finish.
      ProcessTextureRequest(r, true);
      if (r->state.load() == kTexReqFinished) {
        m_textures.Unlink(r);
        TextureLoadRequest_Free(r);
      }
      r = next;
    }
  }
  {
    MutexLock lock(&m_lock);
    for (SpriteLoadRequest* r = m_sprites.head; r != nullptr;) {
      SpriteLoadRequest* next = r->next;
      ProcessSpriteRequest(r, true);
      if (r->state.load() == kSprReqFinal) {
        m_sprites.Unlink(r);
        SpriteLoadRequest_Free(r);
      }
      r = next;
    }
  }
  {
    // Groups come after textures, so a group whose last texture finished in this same call already
    // sees its new flags.
    MutexLock lock(&m_lock);
    for (GroupLoadRequest* r = m_groups.head; r != nullptr;) {
      GroupLoadRequest* next = r->next;
      ProcessGroupRequest(r, true);
      if (r->state == kGroupReqFinished) {
        m_groups.Unlink(r);
        delete r;
      }
      r = next;
    }
  }
}

bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool queue) {
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (g == nullptr) {
    DebugConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  // False also means that there was nothing to do: the group is already in the wanted state, or
  // below, an equal request is still queued.
  if (g->loaded != 0 && (!prefetch || g->fetched != 0)) return false;
  if (FindGroupRequest(group, prefetch) >= 0) return false;
  auto* r = new GroupLoadRequest;
  r->id = GroupLoadRequest_NextId();
  r->group = group;
  r->fetch = prefetch;
  ProcessGroupRequest(r, queue);
  // A queued request has only begun, and the manager owns it now. True is thus returned just for a
  // load that ran at once and reached the wanted state.
  if (queue) return false;
  delete r;
  return g->loaded != 0 && (!prefetch || g->fetched != 0);
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (g == nullptr) {
    DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if (g->loadType == kGroupInGameData) {
    DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                         g->name);
    return false;
  }
  // Pending requests are cancelled first, or they could load the textures again after they are
  // freed.
  CancelGroup(group, true);
  // Vertices still in the batch may refer to these textures, so they are drawn before the textures
  // go.
  VertexBuilder_Flush();
  for (int32_t id : g->textures)
    if (GR_Texture_GetEntry(id) != nullptr) GR_Texture_Free(id);
  // Brings the group's flags in line with what is left, so that a later LoadGroup does not take it
  // for loaded.
  TextureGroup_UpdateStatus(group);
  return true;
}

// ---- trace lines ----

int32_t g_TextureDebugLevel = 0;

namespace {

// One trace line; a texture of no group only from level 2 on.
void TraceTexture(const GRTexture* texture, const char* what) {
  // Id -1 marks a texture that is tied to no entry, so there is nothing useful to report.
  if (texture == nullptr || texture->textureId == -1) return;
  // Each traced texture costs a search through the groups' lists, whatever the debug level.
  if (const TextureGroupInfo* g = TextureGroup_FindByTexture(texture->textureId)) {
    OutputConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what, g->name,
                          texture->textureId, texture->width, texture->height);
  } else if (g_TextureDebugLevel > 1) {
    OutputConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, texture->textureId,
                          texture->width, texture->height);
  }
}

}  // namespace

void Texture_TraceUnpacked(const GRTexture* texture) { TraceTexture(texture, "unpacked"); }
void Texture_TraceFlushed(const GRTexture* texture) { TraceTexture(texture, "flushed"); }
