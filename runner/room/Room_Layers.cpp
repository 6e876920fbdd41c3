// Room_Layers: layers, their elements, pools, ids, lookup maps and depth order.
#include "room/Room_Layers.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Hash.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "data/GameData_Header.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "room/Room_Run.h"

// Keeps the layers of a room and the elements on them: linked lists give the order, and the hash
// maps, made on first use, find layers and elements by id and instance elements by instance id.
// Records come from growing pools, receive an id, are linked into a list and entered in the maps,
// and elements may then have run-time data built. Removal undoes this before the record goes back
// to its pool, because the pool resets it. Lists, maps, the room's last-element cache and the
// instance's layer id and flag describe the same state, so a change to one usually needs the
// others.
struct RoomLayerMaps {
  COpenHashMap<COpenHashIntKey, CLayer> layers;
  COpenHashMap<COpenHashIntKey, CLayerElement> elements;
  COpenHashMap<COpenHashIntKey, CLayerElement> instanceElements;
};

uint32_t g_TileGlobalMask = kTileDefaultMask;
// Room index the layer lookups aim at; -1 means none is set, and Layer_FindTargetRoom then answers
// Run_Room.
int32_t g_LayerTargetRoom = -1;

namespace {

// A free list that only grows: an empty pool takes a batch of its batch size, then doubles it.
// Records are never given back to the memory manager while the game runs.
// The free list lives on the heap and is never destroyed, so that the records stay reachable to the
// end of the process.
template <class T>
struct RecordPool {
  std::vector<T*>& free = *new std::vector<T*>();
  int32_t batch;
  explicit RecordPool(int32_t firstBatch) : batch(firstBatch) {}
  // With a first batch of 32 the pool receives 32 records, then 64 when those run out, then 128,
  // which makes 224 after three calls.
  void Grow() {
    for (int32_t k = 0; k < batch; ++k) free.push_back(new T());
    batch *= 2;
  }
  // The record given back last is handed out first, so a pointer kept after Give may soon refer to
  // a record in new use.
  T* Take() {
    if (free.empty()) Grow();
    T* record = free.back();
    free.pop_back();
    return record;
  }
  // The reset wipes links, ids and owned pointers alike. Callers must free what the record owns
  // and read its next link before giving it back.
  void Give(T* record) {
    *record = T();
    free.push_back(record);
  }
};

// First batch sizes of the pools (the counts a typical room needs without growing).
RecordPool<CLayer> g_layerPool(32);
RecordPool<CLayerBackgroundElement> g_backgroundPool(32);
RecordPool<CLayerInstanceElement> g_instancePool(256);
RecordPool<CLayerOldTilemapElement> g_oldTilemapPool(32);
RecordPool<CLayerSpriteElement> g_spritePool(64);
RecordPool<CLayerTilemapElement> g_tilemapPool(32);
RecordPool<CLayerParticleElement> g_particlePool(32);
RecordPool<CLayerTileElement> g_tilePool(1024);
RecordPool<CLayerSequenceElement> g_sequencePool(32);
RecordPool<OldTileBlock> g_blockPool(32);
// Set by the first Layer_InitPools, so that later calls do not grow the pools again.
bool g_poolsReady = false;

int32_t g_elementIdCounter = 0;
int32_t g_layerIdCounter = 0;
// Highest id reported through Layer_SetMaxLoadedId; ids made at run time start above it.
int32_t g_maxLoadedLayerId = 0;

void NoDestroy(int32_t) {}
// Answers -1, the same value Layer_BuildElementRuntime reads as an element that has no system yet.
int32_t NoParticleSystem(int32_t, CLayerParticleElement*) { return -1; }
int32_t NoFrameKeys(int32_t) { return 0; }
void NoFrameKey(int32_t, int32_t, float* time, float* length) { *time = *length = 0; }
void NoRoomSequences(CRoom*, const int32_t*, int32_t) {}
bool NoSpriteSequence(int32_t, float, double, int32_t, float*, float*, float*, bool*) { return false; }
// The sequence entries are the sequence playback's (Sequence_InstallPlayback): until it fills them,
// sequence elements stay unbuilt and the layer_sequence_* builtins find no instance.
constexpr LayerNeighbours kLayerDefaults = {NoDestroy,   NoParticleSystem, nullptr, nullptr,
                                            NoFrameKeys, NoFrameKey,       NoSpriteSequence, NoRoomSequences, {}};

// Instance id that instance destruction is never asked for.
constexpr int32_t kNoDestroyInstanceId = -14;

bool SecondGeneration() { return GameData_Header().secondGeneration; }

// Creates the maps on first need, for code that is about to write to them. Layer_Find and the
// other plain lookups test the pointer themselves, so that a search does not allocate.
RoomLayerMaps* Maps(CRoom* room) {
  if (room->m_pLayerMaps == nullptr) room->m_pLayerMaps = new RoomLayerMaps();
  return room->m_pLayerMaps;
}

// Accepts null, so it can be applied straight to the first element of a list that may be empty.
CLayerInstanceElement* AsInstance(CLayerElement* e) {
  return e != nullptr && e->type == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e) : nullptr;
}

// ---- element list links ----
void Unlink(CLayer* layer, CLayerElement* e) {
  // The element must be in this layer's list, since a missing neighbour is taken to mean that it
  // is the first or last one. The maps and e->layer are left as they are.
  if (e->prev != nullptr) e->prev->next = e->next;
  else layer->elements.first = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  else layer->elements.last = e->prev;
  e->next = e->prev = nullptr;
  --layer->elements.count;
}

// A null `after` puts the element at the front. On an empty list both neighbours come out null, so
// the element becomes first and last at once.
void LinkAfter(CLayer* layer, CLayerElement* after, CLayerElement* e) {
  e->prev = after;
  // The old neighbour has to be read here, before after->next or the list's first pointer is
  // overwritten below.
  e->next = after != nullptr ? after->next : layer->elements.first;
  if (e->next != nullptr) e->next->prev = e;
  else layer->elements.last = e;
  if (after != nullptr) after->next = e;
  else layer->elements.first = e;
  ++layer->elements.count;
}

// A null `before` appends at the end. When `before` is the first element its prev is null, which
// LinkAfter takes as the front.
void LinkBefore(CLayer* layer, CLayerElement* before, CLayerElement* e) {
  LinkAfter(layer, before != nullptr ? before->prev : layer->elements.last, e);
}

// ---- depth list links ----
void UnlinkLayer(CRoom* room, CLayer* layer) {
  // Same scheme as the element links, on the room's list. The id map is not touched, so callers
  // that drop a layer for good also remove its id or delete the maps.
  RoomLayerList& list = room->m_layers;
  if (layer->prev != nullptr) layer->prev->next = layer->next;
  else list.first = layer->next;
  if (layer->next != nullptr) layer->next->prev = layer->prev;
  else list.last = layer->prev;
  layer->next = layer->prev = nullptr;
  --list.count;
}

// Links where it is told without looking at depths; choosing a place that keeps the order is the
// caller's part. A null `after` means the front.
void LinkLayerAfter(CRoom* room, CLayer* after, CLayer* layer) {
  RoomLayerList& list = room->m_layers;
  layer->prev = after;
  layer->next = after != nullptr ? after->next : list.first;
  if (layer->next != nullptr) layer->next->prev = layer;
  else list.last = layer;
  if (after != nullptr) after->next = layer;
  else list.first = layer;
  ++list.count;
}

bool InDeactivatedList(const CInstance* i) { return (i->m_Instflags & kInstInDeactivatedList) != 0; }

// Releases what an element owns on the heap or in the block pool, and nulls the pointers so that a
// second call finds nothing to free. It has to run before the record's Give, which would overwrite
// them.
void FreeOwnedElementData(CLayerElement* e) {
  switch (e->type) {
    case eLayerElementType_Background: {
      auto* b = static_cast<CLayerBackgroundElement*>(e);
      delete b->background;
      b->background = nullptr;
      break;
    }
    case eLayerElementType_OldTilemap: {
      auto* t = static_cast<CLayerOldTilemapElement*>(e);
      MemoryManager::Free(t->tiles);
      t->tiles = nullptr;
      for (OldTileBlock* b = t->firstBlock; b != nullptr;) {
        // Read before Give, which resets the block together with its next link.
        OldTileBlock* next = b->next;
        g_blockPool.Give(b);
        b = next;
      }
      t->firstBlock = t->lastBlock = nullptr;
      break;
    }
    case eLayerElementType_Tilemap: {
      auto* t = static_cast<CLayerTilemapElement*>(e);
      // Cells that lie in the game data are not owned by the element; just the pointer is dropped.
      // Resize turns them into an owned copy.
      if (!t->cellsInGameData) MemoryManager::Free(t->cells);
      t->cells = nullptr;
      break;
    }
    default:
      break;
  }
}

// Frees the layer's owned data: its name copy, scripts, effect and effect info.
void FreeLayerData(CLayer* layer) {
  // Detached first, so that a proxy which outlives the layer no longer reaches the values released
  // below.
  Layer_FreeGCProxy(layer);
  // A name that is not owned belongs to someone else's memory and is merely forgotten.
  if (layer->ownsName) MemoryManager::Free(const_cast<char*>(layer->name));
  layer->name = nullptr;
  layer->ownsName = false;
  RValue_FreeIfManaged(&layer->beginScript);
  RValue_FreeIfManaged(&layer->endScript);
  RValue_FreeIfManaged(&layer->effect);
  if (layer->effectInfo != nullptr) {
    LayerEffectInfo_Free(layer->effectInfo);
    delete layer->effectInfo;
    layer->effectInfo = nullptr;
  }
}

char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  // The extra byte carries the terminating zero along in the copy.
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

LayerNeighbours g_LayerNeighbours = kLayerDefaults;
const LayerNeighbours& LayerNeighbours_Defaults() { return kLayerDefaults; }

// The value -1 stands for no script, which IsScript reports as false. Pool resets run this
// constructor too, so reused layers start the same way.
CLayer::CLayer() {
  RValue_InitReal(&beginScript, -1);
  RValue_InitReal(&endScript, -1);
  RValue_InitUndefined(&effect);
}

namespace {
// A struct counts if it is a method, a number if it is zero or more. Index 0 is therefore a script
// and the initial -1 is not; other kinds are not scripts.
bool IsScript(const RValue& v) {
  const uint32_t kind = RValue_GetKind(&v);
  if (kind == kKindStruct) return v.pObj != nullptr && v.pObj->IsMethod();
  if (kind == kKindNumber) return v.val >= 0;
  if (kind == kKindInt32) return v.v32 >= 0;
  if (kind == kKindInt64) return v.v64 >= 0;
  return false;
}
}  // namespace

bool CLayer::HasBeginScript() const { return IsScript(beginScript); }
bool CLayer::HasEndScript() const { return IsScript(endScript); }

// ---- Layer_GCProxy ----

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : TdObjectBase(0, kKindUnset), m_layer(layer) {
  // A layer is not itself a collected object, so this proxy enters the collector's container in
  // its place and marks the layer's values for it.
  Register();
  m_kind = kObjContainer;
  GCObjectContainer::Add(this);
}

Layer_GCProxy::~Layer_GCProxy() = default;

// When the base class answers false, the layer's values are not visited and the answer is passed
// on.
bool Layer_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // Null once Layer_FreeGCProxy has cut the link; the proxy then marks nothing of the layer.
  if (m_layer != nullptr) {
    GC_MarkValue(&m_layer->beginScript, this);
    GC_MarkValue(&m_layer->endScript, this);
    GC_MarkValue(&m_layer->effect, this);
  }
  return true;
}

// Ends with `delete this`, so nothing may touch the proxy after the call.
void Layer_GCProxy::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// Differs from Free in handing the release list to FreeMembers and in not releasing weak
// references here.
void Layer_GCProxy::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// Cuts the link in both directions and takes the proxy out of the collector's container. The proxy
// is not deleted here: Free and ThreadFree do that.
void Layer_FreeGCProxy(CLayer* layer) {
  if (layer->gcProxy == nullptr) return;
  layer->gcProxy->m_layer = nullptr;
  GCObjectContainer::Remove(layer->gcProxy);
  layer->gcProxy = nullptr;
}

namespace {
// A value the collector must reach through the layer: a struct (methods included).
bool NeedsProxy(const RValue* value) { return RValue_GetKind(value) == kKindStruct && value->pObj != nullptr; }

// Replaces a slot's value with the proxy on the root stack, so that nothing the old or new value
// holds is collected between the release and the copy.
void StoreThroughProxy(CLayer* layer, RValue* slot, const RValue* value) {
  // The proxy is made when the layer first receives a struct, and it stays when a plain number
  // later replaces that value.
  if (NeedsProxy(value) && layer->gcProxy == nullptr) layer->gcProxy = new Layer_GCProxy(layer);
  // The push below is conditional, so the number of roots to pop is taken from the difference: one
  // with a proxy, none without.
  const int32_t roots = g_GCHolderStack.count;
  if (layer->gcProxy != nullptr) GC_PushRoot(layer->gcProxy);
  RValue copy;
  RValue_InitCopy(&copy, value);  // the value may live in the slot itself
  RValue_FreeIfManaged(slot);
  *slot = copy;
  GC_PopRoots(g_GCHolderStack.count - roots);
}
}  // namespace

// The member pointer chooses the slot, so the begin and end scripts share one path.
void CLayer::SetScript(RValue CLayer::*field, const RValue* value) { StoreThroughProxy(this, &(this->*field), value); }

void CLayer::SetEffect(const RValue* value) { StoreThroughProxy(this, &effect, value); }

// Frees what the info holds but not the info itself, which FreeLayerData deletes afterwards.
// Pointers and count are cleared, so a second call does no harm.
void LayerEffectInfo_Free(LayerEffectInfo* info) {
  MemoryManager::Free(info->effectType);
  info->effectType = nullptr;
  for (int32_t p = 0; p < info->paramCount && info->params != nullptr; ++p) {
    LayerEffectParam& param = info->params[p];
    MemoryManager::Free(param.name);
    // For kind 4 the values are pointers to separately allocated texts, which must go before the
    // array that holds them. For other kinds the array is the one block to free.
    if (param.kind == 4 && param.values != nullptr)
      for (int32_t v = 0; v < param.valueCount; ++v) MemoryManager::Free(static_cast<char**>(param.values)[v]);
    MemoryManager::Free(param.values);
  }
  MemoryManager::Free(info->params);
  info->params = nullptr;
  info->paramCount = 0;
}

// Keeps the overlapping cells at the same column and row and fills the rest with zero. Going from
// 4x3 to 6x2 copies 4 cells of 2 rows; columns 4 and 5 become zero and the third row is lost.
void CLayerTilemapElement::Resize(int32_t newWidth, int32_t newHeight) {
  if (newWidth == width && newHeight == height) return;
  // Zero and negative sizes become 1, so a tilemap keeps at least one cell in each direction.
  if (newWidth < 2) newWidth = 1;
  if (newHeight < 2) newHeight = 1;
  // Widened before multiplying, so that the product is not computed in 32-bit int.
  const size_t bytes = size_t(newWidth) * size_t(newHeight) * sizeof(uint32_t);
  auto* fresh = static_cast<uint32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
  std::memset(fresh, 0, bytes);
  const int32_t w = newWidth < width ? newWidth : width;
  const int32_t h = newHeight < height ? newHeight : height;
  // The two strides differ: in the 4x3 to 6x2 case row 1 is read from cell 4 and written to cell
  // 6.
  if (cells != nullptr)
    for (int32_t row = 0; row < h; ++row)
      std::memcpy(fresh + size_t(row) * size_t(newWidth), cells + size_t(row) * size_t(width), size_t(w) * sizeof(uint32_t));
  // The old block is freed after the copy, and just if the element owned it. From here on the
  // element owns its cells, and the flag below records that.
  if (!cellsInGameData) MemoryManager::Free(cells);
  cells = fresh;
  cellsInGameData = false;
  width = newWidth;
  height = newHeight;
}

// ---- pools, ids ----

void Layer_InitPools() {
  // The mask is reset on every call, the pools are filled once.
  g_TileGlobalMask = kTileDefaultMask;
  if (g_poolsReady) return;
  g_poolsReady = true;
  g_layerPool.Grow();
  g_backgroundPool.Grow();
  g_instancePool.Grow();
  g_oldTilemapPool.Grow();
  g_spritePool.Grow();
  g_tilemapPool.Grow();
  g_particlePool.Grow();
  g_tilePool.Grow();
  g_sequencePool.Grow();
  g_blockPool.Grow();
}

CLayer* Layer_NewLayer() { return g_layerPool.Take(); }

// The record comes without an id and in no list or map; Layer_AddElement or the caller supplies
// those. A type outside the list gives null.
CLayerElement* Layer_NewElement(LayerElementType type) {
  switch (type) {
    case eLayerElementType_Background: return g_backgroundPool.Take();
    case eLayerElementType_Instance: return g_instancePool.Take();
    case eLayerElementType_OldTilemap: return g_oldTilemapPool.Take();
    case eLayerElementType_Sprite: return g_spritePool.Take();
    case eLayerElementType_Tilemap: return g_tilemapPool.Take();
    case eLayerElementType_ParticleSystem: return g_particlePool.Take();
    case eLayerElementType_Tile: return g_tilePool.Take();
    case eLayerElementType_Sequence: return g_sequencePool.Take();
    default: return nullptr;
  }
}

// Expects the element to be already out of its layer's list, the maps and the last-element cache,
// since none of them is corrected here.
void Layer_FreeElementRecord(CLayerElement* e) {
  FreeOwnedElementData(e);
  switch (e->type) {
    case eLayerElementType_Background: g_backgroundPool.Give(static_cast<CLayerBackgroundElement*>(e)); break;
    case eLayerElementType_Instance: g_instancePool.Give(static_cast<CLayerInstanceElement*>(e)); break;
    case eLayerElementType_OldTilemap: g_oldTilemapPool.Give(static_cast<CLayerOldTilemapElement*>(e)); break;
    case eLayerElementType_Sprite: g_spritePool.Give(static_cast<CLayerSpriteElement*>(e)); break;
    case eLayerElementType_Tilemap: g_tilemapPool.Give(static_cast<CLayerTilemapElement*>(e)); break;
    case eLayerElementType_ParticleSystem: g_particlePool.Give(static_cast<CLayerParticleElement*>(e)); break;
    case eLayerElementType_Tile: g_tilePool.Give(static_cast<CLayerTileElement*>(e)); break;
    case eLayerElementType_Sequence: g_sequencePool.Give(static_cast<CLayerSequenceElement*>(e)); break;
    default: break;
  }
}

// Expects a layer already unlinked from its room. Elements still on it are given back without
// freeing their run-time data or clearing map entries, so Layer_Destroy and Layer_DestroyAll empty
// the layer first.
void Layer_FreeLayerRecord(CLayer* layer) {
  for (CLayerElement* e = layer->elements.first; e != nullptr;) {
    CLayerElement* next = e->next;
    Layer_FreeElementRecord(e);
    e = next;
  }
  layer->elements = LayerElementList{};
  FreeLayerData(layer);
  g_layerPool.Give(layer);
}

// The first id after a reset is 0, whereas layer ids begin at 1.
int32_t Layer_NextElementId() { return g_elementIdCounter++; }

int32_t Layer_NextLayerId() {
  // Continues from the higher of the two counters. With a counter of 3 and a highest loaded id of
  // 10 the result is 11, and the next call gives 12.
  const int32_t base = g_layerIdCounter > g_maxLoadedLayerId ? g_layerIdCounter : g_maxLoadedLayerId;
  g_layerIdCounter = base + 1;
  return g_layerIdCounter;
}

void Layer_SetMaxLoadedId(int32_t id) {
  if (id > g_maxLoadedLayerId) g_maxLoadedLayerId = id;
}

namespace {
// The lines Layer_SayOnce said since the game started.
std::unordered_set<std::string> g_saidLines;
// Bounded: a script that names a new missing thing every step cannot grow it without end.
constexpr size_t kMostSaidLines = 4096;
}  // namespace

// Once the set is full, new lines are still printed but no longer remembered, so those can appear
// repeatedly.
void Layer_SayOnce(const std::string& line) {
  if (g_saidLines.count(line) != 0) return;
  if (g_saidLines.size() < kMostSaidLines) g_saidLines.insert(line);
  DebugConsole->Output("%s", line.c_str());
}

// Ids start over, so a number handed out before the reset can come up again for a different layer
// or element.
void Layer_ResetIds() {
  g_saidLines.clear();
  g_elementIdCounter = 0;
  g_layerIdCounter = 0;
  g_maxLoadedLayerId = 0;
  // The layer builtins' target room is theirs alone: restarts and room changes keep it.
}

// ---- lookups ----

CLayer* Layer_Find(CRoom* room, int32_t id) {
  if (room == nullptr || room->m_pLayerMaps == nullptr) return nullptr;
  return room->m_pLayerMaps->layers.Get(id);
}

// Ignores case. When several layers share a name, the first in the room's list is returned.
CLayer* Layer_FindByName(CRoom* room, const char* name) {
  if (room == nullptr || name == nullptr) return nullptr;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    if (l->name != nullptr && strcasecmp(l->name, name) == 0) return l;
  return nullptr;
}

// Tries the room's last found element before the map. Whoever frees an element must clear that
// cache if it points there, or a pooled record could be returned under its old id.
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer) {
  if (room == nullptr) return nullptr;
  CLayerElement* e = room->m_lastElement;
  if (e == nullptr || e->id != elementId) {
    e = room->m_pLayerMaps != nullptr ? room->m_pLayerMaps->elements.Get(elementId) : nullptr;
    // A failed search leaves the cache alone, so the last hit remains usable.
    if (e != nullptr) room->m_lastElement = e;
  }
  // Set to null when the element is missing. With a null room the function returns earlier and
  // leaves it unwritten, so callers should initialise their variable.
  if (layer != nullptr) *layer = e != nullptr ? e->layer : nullptr;
  return e;
}

int32_t Layer_FindInstanceLayerID(CRoom* room, int32_t instanceId) {
  if (room == nullptr || room->m_pLayerMaps == nullptr) return -1;
  CLayerElement* e = room->m_pLayerMaps->instanceElements.Get(instanceId);
  return e != nullptr && e->layer != nullptr ? e->layer->id : -1;
}

CLayerElement* Layer_FindElementOfInstance(CRoom* room, int32_t instanceId) {
  if (room == nullptr || room->m_pLayerMaps == nullptr) return nullptr;
  return room->m_pLayerMaps->instanceElements.Get(instanceId);
}

// Prefers the running room of the target index, then the room asset of that index, and falls back
// to Run_Room when neither exists.
CRoom* Layer_FindTargetRoom() {
  if (g_LayerTargetRoom != -1) {
    CRoom* running = Run_GetRunningRoom(g_LayerTargetRoom);
    if (running != nullptr) return running;
    CRoom* asset = Room_Get(g_LayerTargetRoom);
    if (asset != nullptr) return asset;
  }
  return Run_Room;
}

void Layer_SetTargetRoom(int32_t roomIndex) { g_LayerTargetRoom = roomIndex; }

// ---- creation and insertion ----

void Layer_LinkIntoRoom(CRoom* room, CLayer* layer) {
  // The default place is the end, for a layer at least as deep as all others.
  CLayer* after = room->m_layers.last;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    if (l->depth > layer->depth) {
      // Stops at the first greater depth, so a layer goes behind those of equal depth. Adding 100
      // to 0, 100, 200 places it between 100 and 200. If the very first layer is deeper, prev is
      // null and the new layer goes to the front.
      after = l->prev;
      break;
    }
  LinkLayerAfter(room, after, layer);
  Maps(room)->layers.Insert(layer->id, layer);
}

// Does not compare depths; the caller has to append in depth order if the list is to stay sorted.
void Layer_AppendToRoom(CRoom* room, CLayer* layer) {
  LinkLayerAfter(room, room->m_layers.last, layer);
  Maps(room)->layers.Insert(layer->id, layer);
}

void Layer_MoveElementToEnd(CLayer* layer, CLayerElement* e) {
  Unlink(layer, e);
  LinkAfter(layer, layer->elements.last, e);
}

// With a null room the layer gets its id, depth and name but enters no list or map. Linking comes
// last because it reads the depth and the id.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
  CLayer* layer = Layer_NewLayer();
  layer->id = Layer_NextLayerId();
  layer->depth = depth;
  if (name != nullptr) {
    layer->name = CopyText(name);
    layer->ownsName = true;
  }
  if (room != nullptr) Layer_LinkIntoRoom(room, layer);
  return layer;
}

void Layer_SetName(CLayer* layer, const char* name) {
  // Copied before the old name is freed, since the caller may pass the layer's own name. A null
  // name leaves the layer unnamed.
  char* copy = CopyText(name);
  if (layer->ownsName) MemoryManager::Free(const_cast<char*>(layer->name));
  layer->name = copy;
  layer->ownsName = copy != nullptr;
}

// The dynamic flag marks a layer that is destroyed when its last instance leaves and that may be
// merged with another of the same depth.
CLayer* Layer_CreateManaged(CRoom* room, int32_t depth) {
  CLayer* layer = Layer_Create(room, depth, nullptr);
  layer->dynamic = true;
  return layer;
}

// The id, and for an instance element its instanceId, must be set beforehand because they become
// the map keys. Without `append`, instances go to the front and other kinds behind the leading
// active instances.
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* e, bool append) {
  if (append) {
    LinkAfter(layer, layer->elements.last, e);
  } else if (e->type == eLayerElementType_Instance) {
    LinkAfter(layer, nullptr, e);
  } else {
    // After the leading run of bound, active instances.
    CLayerElement* after = nullptr;
    // With active instances A and B followed by a sprite and instance C, the walk ends at the
    // sprite and the new element goes right after B. If the list opens with a sprite, it goes to
    // the front.
    for (CLayerElement* c = layer->elements.first; c != nullptr; c = c->next) {
      CLayerInstanceElement* ie = AsInstance(c);
      if (ie == nullptr || ie->instance == nullptr || (ie->instance->m_Instflags & kInstDeactivated)) break;
      after = c;
    }
    LinkAfter(layer, after, e);
  }
  e->layer = layer;
  RoomLayerMaps* maps = Maps(room);
  maps->elements.Insert(e->id, e);
  // Entered even while no instance is bound, so that Layer_AddInstanceToLayer can later find the
  // waiting element by the instance's id.
  if (CLayerInstanceElement* ie = AsInstance(e)) maps->instanceElements.Insert(ie->instanceId, e);
}

// Gives the element a new id, replacing what was there, and returns it. On -1 nothing was linked
// and the record stays with the caller.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool build) {
  if (room == nullptr || layer == nullptr || e == nullptr) return -1;
  e->id = Layer_NextElementId();
  Layer_InsertElement(room, layer, e, false);
  if (build) Layer_BuildElementRuntime(room, layer, e);
  return e->id;
}

// Uses the first layer of exactly this depth. With managedOnly just dynamic layers qualify and one
// is created if needed; without it a missing layer gives -1.
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* e, bool build, bool managedOnly) {
  if (room == nullptr || e == nullptr) return -1;
  CLayer* layer = nullptr;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    if (l->depth == depth && (!managedOnly || l->dynamic)) {
      layer = l;
      break;
    }
  if (layer == nullptr) {
    if (!managedOnly) return -1;
    layer = Layer_CreateManaged(room, depth);
  }
  return Layer_AddElement(room, layer, e, build);
}

// ---- instances ----

void Layer_AssignInstance(CRoom* room, CInstance* instance) {
  // Looks for a home in three steps: the layer the instance names, a dynamic layer at its depth,
  // and finally a new dynamic layer.
  if (room == nullptr || instance == nullptr || !SecondGeneration()) return;
  if (instance->m_Instflags & kInstOnLayer) return;
  CLayer* layer = Layer_Find(room, instance->m_layerId);
  if (layer == nullptr) {
    // The fraction is cut off towards zero: a depth of 10.7 looks for layer 10, and -0.5 for layer
    // 0.
    const int32_t depth = int32_t(instance->i_depth);
    for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
      if (l->dynamic && l->depth == depth) {
        layer = l;
        break;
      }
    if (layer == nullptr) layer = Layer_CreateManaged(room, depth);
  }
  Layer_AddInstanceToLayer(room, layer, instance);
}

// If an unbound element already waits under the instance's id, the instance is bound to it and
// takes that element's layer, not the one passed in. Otherwise a new element is made on the given
// layer.
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || layer == nullptr || instance == nullptr) return;
  if (instance->m_Instflags & kInstOnLayer) return;
  CLayerElement* found = Maps(room)->instanceElements.Get(instance->m_id);
  CLayerInstanceElement* e = AsInstance(found);
  const bool reused = e != nullptr;
  if (reused && e->instance != nullptr) {
    DebugConsole->Output("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
    return;
  }
  if (!reused) {
    e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
    e->id = Layer_NextElementId();
    e->instanceId = instance->m_id;
  }
  e->instance = instance;
  // Binding is done here, so Layer_BuildElementRuntime has nothing left to do for this element.
  e->runtimeBuilt = true;
  instance->m_Instflags |= kInstOnLayer;
  if (!reused) {
    instance->m_layerId = layer->id;
    // The instance takes over the layer's whole-number depth, so Layer_SyncInstanceDepth sees no
    // difference afterwards.
    instance->i_depth = float(layer->depth);
    Layer_InsertElement(room, layer, e, InDeactivatedList(instance));
  } else {
    CLayer* holder = e->layer;
    instance->m_layerId = holder->id;
    instance->i_depth = float(holder->depth);
    // A reused element keeps its place in the list unless its instance is deactivated; then it
    // moves to the end.
    if ((instance->m_Instflags & kInstDeactivated) && SecondGeneration()) {
      Unlink(holder, e);
      LinkAfter(holder, holder->elements.last, e);
    }
  }
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !(instance->m_Instflags & kInstOnLayer)) return;
  CLayer* layer = Layer_Find(room, instance->m_layerId);
  // The named layer no longer exists, so just the instance's own record of it is cleared.
  if (layer == nullptr) {
    instance->m_layerId = -1;
    instance->m_Instflags &= ~kInstOnLayer;
    return;
  }
  Layer_RemoveInstanceFromLayer(room, layer, instance);
}

// Takes the element out of list, maps and cache before its record is freed, since the free resets
// the id used as key. If the element sits on another layer, a message is printed and nothing
// changes.
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || layer == nullptr || instance == nullptr || room->m_pLayerMaps == nullptr) return;
  CLayerElement* e = room->m_pLayerMaps->instanceElements.Get(instance->m_id);
  if (e == nullptr) return;
  if (e->layer != layer) {
    DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instance->m_id, layer->id);
    return;
  }
  Unlink(layer, e);
  room->m_pLayerMaps->elements.Remove(e->id);
  room->m_pLayerMaps->instanceElements.Remove(instance->m_id);
  if (room->m_lastElement == e) room->m_lastElement = nullptr;
  Layer_FreeElementRecord(e);
  instance->m_Instflags &= ~kInstOnLayer;
  instance->m_layerId = -1;
  // May free the layer, so callers must not use their layer pointer after this function returns.
  if (layer->dynamic && layer->elements.count == 0) Layer_Destroy(room, layer->id);
}

// Follows a changed instance depth, either by moving the instance's own layer or by moving the
// instance to another one.
void Layer_SyncInstanceDepth(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !(instance->m_Instflags & kInstOnLayer)) return;
  CLayer* layer = Layer_Find(room, instance->m_layerId);
  if (layer == nullptr) return;
  // Compared as a whole number: a depth of 100.6 on layer 100 counts as unchanged.
  const int32_t d = int32_t(instance->i_depth);
  if (d == layer->depth) return;
  const double gap = double(instance->i_depth) - double(layer->depth);
  CLayerInstanceElement* only = AsInstance(layer->elements.first);
  // A dynamic layer holding just this instance moves along if the step is below 20. From 100 to
  // 115 the layer itself changes depth; from 100 to 130 the instance leaves it.
  if ((gap < 20 && gap > -20) && layer->dynamic && layer->elements.count == 1 && only != nullptr &&
      only->instanceId == instance->m_id) {
    Layer_SetDepth(room, layer, d, true);
    return;
  }
  Layer_RemoveInstanceFromLayer(room, layer, instance);
  // Without a layer id, Layer_AssignInstance goes on to choose by depth instead of returning to
  // the old layer.
  instance->m_layerId = -1;
  Layer_AssignInstance(room, instance);
}

// Puts the element where the instance's state calls for it, deactivated at the end and active at
// the front. The layer stays the same, so the maps need no change.
void Layer_ReinsertInstanceElement(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !SecondGeneration() || !(instance->m_Instflags & kInstOnLayer)) return;
  if (room->m_pLayerMaps == nullptr) return;
  CLayerElement* e = room->m_pLayerMaps->instanceElements.Get(instance->m_id);
  if (e == nullptr || e->layer == nullptr) return;
  CLayer* layer = e->layer;
  Unlink(layer, e);
  if (instance->m_Instflags & kInstDeactivated) LinkAfter(layer, layer->elements.last, e);
  else LinkAfter(layer, nullptr, e);
}

// Keeps the element's id and record, so pointers and ids held elsewhere stay valid.
void Layer_MoveElementToLayer(CRoom* room, CLayerElement* e, CLayer* target) {
  if (room == nullptr || e == nullptr || target == nullptr || e->layer == target) return;
  if (e->layer != nullptr) Unlink(e->layer, e);
  CLayerInstanceElement* ie = AsInstance(e);
  // Out of the maps, so that the insertion below enters it once.
  RoomLayerMaps* maps = Maps(room);
  maps->elements.Remove(e->id);
  if (ie != nullptr && maps->instanceElements.Get(ie->instanceId) == e) maps->instanceElements.Remove(ie->instanceId);
  if (ie != nullptr && ie->instance != nullptr) {
    ie->instance->m_layerId = target->id;
    ie->instance->m_Instflags |= kInstOnLayer;
  }
  Layer_InsertElement(room, target, e, false);
  // The insertion put the instance at the front; this moves a deactivated one to the end. An
  // unbound element returns at once on its null instance.
  if (ie != nullptr) Layer_ReinsertInstanceElement(room, ie->instance);
}

// ---- removal and depth ----

void Layer_RemoveElement(CRoom* room, int32_t elementId, bool destroyEmptyManaged, bool destroyInstance) {
  // Starts as null because Layer_FindElement leaves it unwritten for a null room.
  CLayer* layer = nullptr;
  CLayerElement* e = Layer_FindElement(room, elementId, &layer);
  if (e == nullptr || layer == nullptr) return;
  Layer_RemoveElementRecord(room, layer, e, destroyInstance);
  if (destroyEmptyManaged && layer->dynamic && layer->elements.count == 0) Layer_Destroy(room, layer->id);
}

// The element is taken from the maps and cache first, then its run-time data is freed, then its
// list link and record go. The layer itself is kept even if this empties it.
void Layer_RemoveElementRecord(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance) {
  RoomLayerMaps* maps = Maps(room);
  maps->elements.Remove(e->id);
  if (room->m_lastElement == e) room->m_lastElement = nullptr;
  // For a built instance element this clears the bound pointer, but instanceId remains and the
  // destruction below goes by that id.
  Layer_FreeElementRuntime(room, e);
  if (CLayerInstanceElement* ie = AsInstance(e)) {
    if (maps->instanceElements.Get(ie->instanceId) == e) maps->instanceElements.Remove(ie->instanceId);
    if (ie->instance != nullptr) {
      ie->instance->m_Instflags &= ~kInstOnLayer;
      ie->instance->m_layerId = -1;
    }
    // The element is already out of the maps here, so a lookup by the instance's id during the
    // destruction no longer finds it.
    if (destroyInstance && ie->instanceId != kNoDestroyInstanceId) g_LayerNeighbours.destroyInstance(ie->instanceId);
  }
  Unlink(layer, e);
  Layer_FreeElementRecord(e);
}

void Layer_Destroy(CRoom* room, int32_t layerId) {
  CLayer* layer = Layer_Find(room, layerId);
  if (layer == nullptr || layer->deleting) return;
  // Destroying instances can lead back to this function for the same layer; the flag makes such a
  // nested call return.
  layer->deleting = true;
  while (layer->elements.first != nullptr) Layer_RemoveElementRecord(room, layer, layer->elements.first, true);
  UnlinkLayer(room, layer);
  room->m_pLayerMaps->layers.Remove(layer->id);
  Layer_FreeLayerRecord(layer);
}

// Instances are released from their layers but not destroyed. Layer ids are not removed one by
// one, because the map goes as a whole at the end.
void Layer_DestroyAll(CRoom* room) {
  if (room == nullptr) return;
  while (CLayer* layer = room->m_layers.first) {
    while (layer->elements.first != nullptr) Layer_RemoveElementRecord(room, layer, layer->elements.first, false);
    UnlinkLayer(room, layer);
    Layer_FreeLayerRecord(layer);
  }
  // Has to follow the loop: removing elements uses the maps and would create them anew if they
  // were gone.
  delete room->m_pLayerMaps;
  room->m_pLayerMaps = nullptr;
  room->m_lastElement = nullptr;
}

// Moves the layer to its new place in the sorted list. With mergeManaged a dynamic layer that
// meets another dynamic one at the new depth is emptied into it and freed, so the caller must not
// use the pointer afterwards.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeManaged) {
  if (room == nullptr || layer == nullptr || layer->depth == depth) return;
  const int32_t old = layer->depth;
  layer->depth = depth;
  const bool canMerge = layer->dynamic && mergeManaged;
  CLayer* target = nullptr;
  if (depth < old) {
    CLayer* l = layer->prev;
    for (; l != nullptr; l = l->prev) {
      // Walks forward past equal depths. In 0, 50, 100, 200, changing 200 to 50 passes 100 and 50
      // and stops at 0, so the layer lands before the existing 50.
      if (l->depth < depth) break;
      if (canMerge && target == nullptr && l->depth == depth && l->dynamic) target = l;
    }
    if (l == nullptr) {
      if (room->m_layers.first != layer) {
        UnlinkLayer(room, layer);
        LinkLayerAfter(room, nullptr, layer);
      }
    } else if (layer->prev != l) {
      UnlinkLayer(room, layer);
      LinkLayerAfter(room, l, layer);
    }
  } else {
    CLayer* l = layer->next;
    for (; l != nullptr; l = l->next) {
      // Here the layer ends up behind equal depths: changing 0 to 100 in 0, 50, 100, 200 stops at
      // 200 and links after 100.
      if (l->depth > depth) break;
      if (canMerge && target == nullptr && l->depth == depth && l->dynamic) target = l;
    }
    if (l == nullptr) {
      if (room->m_layers.last != layer) {
        UnlinkLayer(room, layer);
        LinkLayerAfter(room, room->m_layers.last, layer);
      }
    } else if (layer->next != l) {
      UnlinkLayer(room, layer);
      // l->prev is read after the unlinking, so it cannot be the layer being moved.
      LinkLayerAfter(room, l->prev, layer);
    }
  }
  if (target == nullptr) return;
  // Merge: the layer's one element (the instance's) moves into the target.
  while (CLayerElement* e = layer->elements.first) {
    Unlink(layer, e);
    e->layer = target;
    CLayerInstanceElement* ie = AsInstance(e);
    // Element ids and records are unchanged, so the element maps stay right; just the links to the
    // layer need updating.
    if (ie != nullptr && ie->instance != nullptr) ie->instance->m_layerId = target->id;
    // Instances in the deactivated list go before the first such instance of the target, or to the
    // end if there is none. Other elements go to the front.
    if (ie != nullptr && ie->instance != nullptr && InDeactivatedList(ie->instance)) {
      CLayerElement* before = nullptr;
      for (CLayerElement* c = target->elements.first; c != nullptr; c = c->next) {
        CLayerInstanceElement* ci = AsInstance(c);
        if (ci != nullptr && ci->instance != nullptr && InDeactivatedList(ci->instance)) {
          before = c;
          break;
        }
      }
      LinkBefore(target, before, e);
    } else {
      LinkAfter(target, nullptr, e);
    }
  }
  UnlinkLayer(room, layer);
  room->m_pLayerMaps->layers.Remove(layer->id);
  Layer_FreeLayerRecord(layer);
}

// ---- run-time data ----

void Layer_BuildOldTileBlocks(CRoom*, CLayer*, CLayerOldTilemapElement* t) {
  // Expects an empty block list. Tiles keep the order of the array, so tile k sits in block k /
  // kOldTileBlockSize at slot k % kOldTileBlockSize.
  t->tileCount = t->tileArrayCount;
  for (int32_t k = 0; k < t->tileCount; ++k) {
    // True for the first tile as well, so a block exists before a tile is written; an empty array
    // takes none.
    if (k % kOldTileBlockSize == 0) {
      OldTileBlock* b = g_blockPool.Take();
      b->prev = t->lastBlock;
      if (t->lastBlock != nullptr) t->lastBlock->next = b;
      else t->firstBlock = b;
      t->lastBlock = b;
      ++t->blockCount;
    }
    const OldTileRecord& r = t->tiles[k];
    LegacyTile& tile = t->lastBlock->tiles[k % kOldTileBlockSize];
    tile.x = float(r.x);
    tile.y = float(r.y);
    tile.backgroundIndex = r.backgroundIndex;
    tile.left = r.left;
    tile.top = r.top;
    tile.width = r.width;
    tile.height = r.height;
    tile.depth = float(r.depth);
    tile.tileId = r.id;
    tile.xScale = r.xScale;
    tile.yScale = r.yScale;
    // The low 24 bits are the colour and the top 8 the alpha: 0x80FF0000 gives a blend of 0xFF0000
    // and an alpha of 128/255, about 0.5.
    tile.blend = int32_t(r.colour & 0xFFFFFF);
    tile.alpha = float(r.colour >> 24) / 255.0f;
    tile.visible = true;
    ++t->lastBlock->used;
  }
}

// Does nothing for an element already built. When an instance is not found or a sequence cannot be
// made, it returns before setting runtimeBuilt, so a later call can try again.
void Layer_BuildElementRuntime(CRoom* room, CLayer* layer, CLayerElement* e) {
  if (room == nullptr || e == nullptr || e->runtimeBuilt) return;
  if (e->type < eLayerElementType_Background || e->type > eLayerElementType_Sequence) return;
  switch (e->type) {
    case eLayerElementType_Instance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      CInstance* instance = ie->instanceId >= 0 ? Instance_FindById(ie->instanceId) : nullptr;
      if (instance == nullptr) return;
      // The instance may already sit on a layer through another element. That element is dropped,
      // so that the instance is not held twice.
      if (instance->m_Instflags & kInstOnLayer) {
        if (CLayer* other = Layer_Find(room, instance->m_layerId)) {
          for (CLayerElement* c = other->elements.first; c != nullptr; c = c->next) {
            CLayerInstanceElement* ci = AsInstance(c);
            // Skips the element being built, which may be on the same layer.
            if (ci == nullptr || ci->instance != instance || c == e) continue;
            Unlink(other, c);
            room->m_pLayerMaps->elements.Remove(c->id);
            if (room->m_lastElement == c) room->m_lastElement = nullptr;
            Layer_FreeElementRecord(c);
            break;
          }
        }
      }
      ie->instance = instance;
      instance->m_Instflags |= kInstOnLayer;
      instance->m_layerId = layer->id;
      Maps(room)->instanceElements.Insert(ie->instanceId, e);
      break;
    }
    case eLayerElementType_OldTilemap:
      Layer_BuildOldTileBlocks(room, layer, static_cast<CLayerOldTilemapElement*>(e));
      break;
    case eLayerElementType_ParticleSystem: {
      auto* p = static_cast<CLayerParticleElement*>(e);
      // An asset index of -1 names no system to create, and an element that already has a system
      // keeps it.
      if (p->assetIndex != -1 && p->systemId == -1) p->systemId = g_LayerNeighbours.createParticleSystem(p->assetIndex, p);
      break;
    }
    case eLayerElementType_Sequence: {
      auto* s = static_cast<CLayerSequenceElement*>(e);
      if (g_LayerNeighbours.createSequenceInstance == nullptr) return;
      const int32_t id = g_LayerNeighbours.createSequenceInstance(room, s);
      if (id < 0) {
        DebugConsole->Output("Couldn't create new sequence instance for layer element\n");
        return;
      }
      s->instanceId = id;
      break;
    }
    default:
      break;
  }
  // Kinds without run-time data of their own are simply marked as built.
  e->runtimeBuilt = true;
}

// Undoes Layer_BuildElementRuntime but keeps the element on its layer and in the maps. An element
// that was not built is left alone.
void Layer_FreeElementRuntime(CRoom* room, CLayerElement* e) {
  if (e == nullptr || !e->runtimeBuilt) return;
  switch (e->type) {
    case eLayerElementType_Instance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      // Looked up by id instead of through the stored pointer, so an instance that no longer
      // exists is skipped.
      if (CInstance* instance = Instance_FindById(ie->instanceId)) {
        instance->m_Instflags &= ~kInstOnLayer;
        instance->m_layerId = -1;
      }
      ie->instance = nullptr;
      break;
    }
    case eLayerElementType_OldTilemap: {
      auto* t = static_cast<CLayerOldTilemapElement*>(e);
      for (OldTileBlock* b = t->firstBlock; b != nullptr;) {
        OldTileBlock* next = b->next;
        g_blockPool.Give(b);
        b = next;
      }
      // The tile array is kept, so the blocks can be built again from it. The cleared pointers
      // also keep FreeOwnedElementData from giving the blocks back twice.
      t->firstBlock = t->lastBlock = nullptr;
      t->blockCount = 0;
      break;
    }
    case eLayerElementType_Sequence:
      if (g_LayerNeighbours.freeSequenceInstance != nullptr)
        g_LayerNeighbours.freeSequenceInstance(room, static_cast<CLayerSequenceElement*>(e));
      break;
    default:
      break;
  }
  // Lets a later Layer_BuildElementRuntime build the element afresh.
  e->runtimeBuilt = false;
}
