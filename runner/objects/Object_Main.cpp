// Object_Main: the object table, OBJT loading, parent linking, handler inheritance and collision expansion.
#include "objects/Object_Main.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Code_Class.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"

namespace {

// Builds the table of object types from the OBJT chunk and keeps their event tables and instance
// lists consistent as objects are added, linked and deleted. Loading first creates the records,
// then refuses parent cycles, and then links: parent pointers are set, handlers are inherited, and
// collision handlers are spread to descendants of the other object, in that order. Event tables of
// several objects can point at one CEvent, so g_loadedEvents owns the handlers and the tables
// merely refer to them. Code that changes an event table or parent link bumps
// g_ObjectEventTablesVersion.
constexpr const char* kSourcePath = "objects/Object_Main.cpp";
constexpr int32_t kTableBuckets = 512;
constexpr int32_t kChildrenCapacity = 4;
constexpr int32_t kEventsCapacity = 8;
constexpr int32_t kScratchPairs = 256;  // collision pairs gathered before the scratch list doubles
constexpr uint32_t kSpriteWholeBits = 0x70000000u;  // a sprite word with any of these is taken whole
constexpr float kDefaultPhysicsFriction = 0.2f;     // OBJT records before version 9 carry none
constexpr uint8_t kPhysicsVersion = 6;
constexpr uint8_t kPhysicsExtrasVersion = 9;
constexpr const char kInternalObjectName[] = "__TdInternalObject__";

CChainedHashMap<CObjectDef>* g_table = nullptr;
// Also the next index Object_Add hands out; it counts empty slots and deleted objects.
int32_t g_objectCount = 0;
int32_t g_internalIndex = 0;

// Every handler record the loader made; they live until the table is freed.
struct LoadedEvents {
  CEvent** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
} g_loadedEvents;

void KeepEvent(CEvent* event) {
  // Capacity starts at 64 and doubles, so 65 handlers make it 128.
  if (g_loadedEvents.count == g_loadedEvents.capacity) {
    g_loadedEvents.capacity = g_loadedEvents.capacity ? g_loadedEvents.capacity * 2 : 64;
    g_loadedEvents.items = static_cast<CEvent**>(MemoryManager::Realloc(
        g_loadedEvents.items, sizeof(CEvent*) * uint64_t(g_loadedEvents.capacity), kSourcePath, __LINE__));
  }
  g_loadedEvents.items[g_loadedEvents.count++] = event;
}

void FreeLoadedEvents();

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemoryManager::Alloc(n, kSourcePath, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

void InsertObject(CObjectDef* object) { g_table->Insert(object->m_index, object); }

CObjectDef* AddInternal(int32_t index) {
  auto* object = new CObjectDef(index);
  // The 16 extra bytes hold the digits of the index; index 12 gives "__TdInternalObject__12".
  char name[sizeof(kInternalObjectName) + 16];
  std::snprintf(name, sizeof(name), "%s%d", kInternalObjectName, index);
  object->SetName(name);
  InsertObject(object);
  return object;
}

// A collision handler's other object, or null when it names none.
CObjectDef* CollisionOther(int64_t key) {
  // For a collision key the subtype is the index of the other object.
  return Event_KeyType(key) == kEventCollision ? Object_Get(Event_KeySubtype(key)) : nullptr;
}

// Gives the handler to the descendants of `other` that X has no entry for, stopping at a subtree whose
// root X already has.
void GiveToDescendants(CObjectDef* x, CEvent* handler, CObjectDef* other) {
  other->m_children->ForEach([&](COpenHashMap<COpenHashIntKey, CObjectDef>::Entry& e) {
    CObjectDef* child = e.value;
    const int64_t key = Event_Key(kEventCollision, child->m_index);
    // This return leaves the lambda for one child only; its siblings are still visited. The entry
    // found already covers the child, and its own descendants are served when that entry is
    // expanded.
    if (x->m_events->Find(key) != nullptr) return;
    x->m_events->Insert(key, handler);
    GiveToDescendants(x, handler, child);
  });
}

// The event table at a file offset (it follows its record wherever that sits in the image).
bool ReadEventTable(const ChunkData& chunk, uint64_t at, CObjectDef* object) {
  const uint8_t* base = chunk.image().base;
  if (!chunk.image().Holds(at, 4)) return chunk.Fail("event table of object %d runs past the file", object->m_index);
  const uint32_t typeCount = GameData_ReadU32(base + at);
  const uint64_t lists = at + 4;
  // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
  // pass the check.
  if (!chunk.image().Holds(lists, uint64_t(typeCount) * 4)) return chunk.Fail("event table of %u types runs past the file", typeCount);
  if (!chunk.Charge(uint64_t(typeCount) * 4, "event table")) return false;
  for (uint32_t t = 0; t < typeCount; ++t) {
    uint8_t* list = nullptr;
    // The position in the outer table is the event type. Each list holds a count and then that
    // many file offsets to entries, and an entry starts with its subtype, followed by the handler
    // data.
    if (!chunk.Record(GameData_ReadU32(base + lists + uint64_t(t) * 4), 4, "event list", &list)) return false;
    const uint32_t n = GameData_ReadU32(list);
    if (!chunk.image().Holds(uint64_t(list - base) + 4, uint64_t(n) * 4))
      return chunk.Fail("event list of %u entries runs past the file", n);
    if (!chunk.Charge(uint64_t(n) * 4, "event list")) return false;
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* entry = nullptr;
      if (!chunk.Record(GameData_ReadU32(list + 4 + uint64_t(k) * 4), 8, "event entry", &entry)) return false;
      auto* event = new CEvent();
      event->m_owner = object->m_index;
      // Registered before Load, so a handler whose loading fails is still freed with the rest.
      KeepEvent(event);
      if (!event->Load(chunk, entry + 4)) return false;
      // A later entry with the same key replaces the earlier one.
      object->m_events->Insert(Event_Key(int32_t(t), int32_t(GameData_ReadU32(entry))), event);
    }
  }
  return true;
}

bool ReadObject(const ChunkData& chunk, uint8_t* rec, CObjectDef* object) {
  const uint8_t version = GameData_Header().bytecodeVersion;
  const uint8_t* base = chunk.image().base;
  const uint64_t at = uint64_t(rec - base);
  // The size of the fixed part depends on the version: 36 bytes up to the mask index, 72 with the
  // physics fields, 84 with friction and the awake and kinematic words. It is checked before any
  // field is read.
  const uint64_t fixed = version >= kPhysicsExtrasVersion ? 84 : version >= kPhysicsVersion ? 72 : 36;
  if (!chunk.image().Holds(at, fixed)) return chunk.Fail("object record %d runs past the file", object->m_index);
  auto word = [&](uint64_t off) { return GameData_ReadU32(rec + off); };
  auto setFlag = [&](uint32_t flag, uint32_t value) {
    // Clears as well as sets, because a new object starts with kObjectVisible on and a zero word
    // in the file has to turn it off.
    object->m_flags = value != 0 ? (object->m_flags | flag) : (object->m_flags & ~flag);
  };
  auto f32 = [&](uint64_t off) {
    float f;
    std::memcpy(&f, rec + off, 4);
    return f;
  };
  const uint32_t sprite = word(4);
  // Otherwise just the top bit is dropped: 0x80000005 becomes 5, while 0xFFFFFFFF is kept whole
  // and becomes -1.
  object->m_spriteIndex = int32_t((sprite & kSpriteWholeBits) != 0 ? sprite : sprite & 0x7FFFFFFFu);
  setFlag(kObjectVisible, word(8));
  setFlag(kObjectManaged, word(12));
  setFlag(kObjectSolid, word(16));
  object->m_depth = int32_t(word(20));
  setFlag(kObjectPersistent, word(24));
  object->m_parentIndex = int32_t(word(28));
  object->m_maskIndex = int32_t(word(32));
  uint64_t pos = 36;
  if (version >= kPhysicsVersion) {
    object->m_usesPhysics = word(36) != 0;
    object->m_sensor = word(40) != 0;
    object->m_shape = int32_t(word(44));
    object->m_density = f32(48);
    object->m_restitution = f32(52);
    object->m_group = int32_t(word(56));
    object->m_linearDamping = f32(60);
    object->m_angularDamping = f32(64);
    const uint32_t vertices = word(68);
    pos = 72;
    if (version >= kPhysicsExtrasVersion) {
      object->m_friction = f32(72);
      object->m_awake = word(76) != 0;
      object->m_kinematic = word(80) != 0;
      pos = 84;
    } else {
      object->m_friction = kDefaultPhysicsFriction;
      object->m_awake = true;
      object->m_kinematic = false;
    }
    // The bounds are checked before the allocation, so a false vertex count cannot size the block.
    if (!chunk.image().Holds(at + pos, uint64_t(vertices) * 8))
      return chunk.Fail("object %d has %u physics vertices past the end of the file", object->m_index, vertices);
    if (!chunk.Charge(uint64_t(vertices) * 8, "object physics vertices")) return false;
    if (vertices > 0) {
      object->m_physicsVertices = static_cast<PhysicsVertex*>(
          MemoryManager::Alloc(uint64_t(vertices) * sizeof(PhysicsVertex), kSourcePath, __LINE__, false));
      std::memcpy(object->m_physicsVertices, rec + pos, uint64_t(vertices) * 8);
    }
    object->m_vertexCount = int32_t(vertices);
    // The event table begins right after the vertices: a version 9 record with 4 of them has it at
    // 84 + 32 = 116.
    pos += uint64_t(vertices) * 8;
  }
  return ReadEventTable(chunk, at + pos, object);
}

// A chain of parents that comes back to an object would make inheritance walk for ever: the load
// refuses it. A parent index that names no object leaves the object without a parent (the walks
// stop there), as linking does. Each object is walked over once: a walk stops at an object an
// earlier walk cleared, and meeting an object of its own walk again is a cycle.
bool CheckParents(const ChunkData& chunk, int32_t count) {
  enum : uint8_t { kUnseen, kOnWalk, kCleared };
  std::vector<uint8_t> state(size_t(count), kUnseen);
  for (int32_t i = 0; i < count; ++i) {
    int32_t at = i;
    // The walk also ends at an index outside the table or an empty slot, since neither can close a
    // cycle.
    while (at >= 0 && at < count && state[size_t(at)] == kUnseen && Object_Get(at) != nullptr) {
      state[size_t(at)] = kOnWalk;
      at = Object_Get(at)->m_parentIndex;
    }
    // Earlier walks left their objects cleared, so an object still marked on-walk belongs to this
    // one. With 0 the child of 1 and 1 the child of 0, the walk from 0 marks both and returns to
    // 0, which is refused.
    if (at >= 0 && at < count && state[size_t(at)] == kOnWalk)
      return chunk.Fail("object %s is its own ancestor (a cycle of parents)", Object_GetName(at));
    for (at = i; at >= 0 && at < count && state[size_t(at)] == kOnWalk; at = Object_Get(at)->m_parentIndex)
      state[size_t(at)] = kCleared;
  }
  return true;
}

void FreeTableRecords() {
  if (g_table == nullptr) return;
  g_table->Clear([](CObjectDef* object) {
    // Instances are not freed with their object, so each loses its pointer before the object goes.
    // The exact list is enough, as it holds the instances bound directly to this object.
    for (SLinkedListNode* n = object->m_exactInstances.first; n != nullptr; n = n->next) n->item->m_pObject = nullptr;
    delete object;
  });
}

}  // namespace

// ---- SLinkedList ----

void SLinkedList::Add(CInstance* item) {
  // The new node has no next and points back at the old last one. Duplicates are not checked:
  // adding an item twice takes two Remove calls to undo.
  auto* node = static_cast<SLinkedListNode*>(MemoryManager::Alloc(sizeof(SLinkedListNode), kSourcePath, __LINE__, false));
  *node = SLinkedListNode{nullptr, last, item};
  if (last != nullptr)
    last->next = node;
  else
    first = node;
  last = node;
  ++count;
}

// Searches from the front, so the cost grows with the list; an item that is not in it changes
// nothing.
void SLinkedList::Remove(CInstance* item) {
  for (SLinkedListNode* n = first; n != nullptr; n = n->next) {
    if (n->item != item) continue;
    if (n->prev != nullptr) n->prev->next = n->next;
    else first = n->next;
    if (n->next != nullptr) n->next->prev = n->prev;
    else last = n->prev;
    --count;
    MemoryManager::Free(n);
    return;
  }
}

void SLinkedList::Clear() {
  for (SLinkedListNode* n = first; n != nullptr;) {
    // Read before the node is freed, since its memory is gone afterwards. The instances themselves
    // are left alone.
    SLinkedListNode* next = n->next;
    MemoryManager::Free(n);
    n = next;
  }
  first = last = nullptr;
  count = 0;
}

// ---- CObjectDef ----

CObjectDef::CObjectDef(int32_t index)
    : m_children(new COpenHashMap<COpenHashIntKey, CObjectDef>(kChildrenCapacity)),
      m_events(new EventMap(kEventsCapacity)),
      m_index(index) {}

CObjectDef::~CObjectDef() {
  Clear();
  delete m_children;
  delete m_events;
  MemoryManager::Free(m_physicsVertices);
}

// The instance enters the all list of this object and of each linked ancestor, so parents must be
// linked before instances are bound. The instance's own object pointer is not set here.
void CObjectDef::AddInstance(CInstance* instance) {
  m_exactInstances.Add(instance);
  for (CObjectDef* o = this; o != nullptr; o = o->m_parent) o->m_allInstances.Add(instance);
}

void CObjectDef::RemoveInstance(CInstance* instance) {
  m_exactInstances.Remove(instance);
  for (CObjectDef* o = this; o != nullptr; o = o->m_parent) o->m_allInstances.Remove(instance);
}

CEvent* CObjectDef::FindOwnEvent(int32_t type, int32_t subtype) const {
  CEvent* event = FindEvent(type, subtype);
  // An inherited entry is the ancestor's own record, so its m_owner holds the ancestor's index and
  // tells it apart.
  return event != nullptr && event->m_owner == m_index ? event : nullptr;
}

void CObjectDef::RemoveInheritedEvents() {
  Object_EventTablesChanged();
  // Collected first: a removal shifts later entries back into the slots already visited.
  int64_t* keys = static_cast<int64_t*>(
      MemoryManager::Alloc(sizeof(int64_t) * uint64_t(m_events->Used() + 1), kSourcePath, __LINE__, false));
  int32_t n = 0;
  m_events->ForEach([&](EventMap::Entry& e) {
    // Own collision handlers that expansion copied to further keys stay, because their owner is
    // still this object.
    if (e.value->m_owner != m_index) keys[n++] = e.key;
  });
  for (int32_t i = 0; i < n; ++i) m_events->Remove(keys[i]);
  MemoryManager::Free(keys);
}

void CObjectDef::InheritEvents() {
  Object_EventTablesChanged();
  if (m_parentIndex < 0) return;
  // Goes from the nearest ancestor outward and fills only missing keys, so a parent's handler
  // beats a grandparent's. It gives the same result whether or not the parent has inherited
  // already, which lets the objects be visited in table order.
  for (CObjectDef* a = Object_Get(m_parentIndex); a != nullptr; a = a->m_parentIndex < 0 ? nullptr : Object_Get(a->m_parentIndex)) {
    a->m_events->ForEach([&](EventMap::Entry& e) {
      if (m_events->Find(e.key) == nullptr) m_events->Insert(e.key, e.value);
    });
  }
}

void CObjectDef::ExpandCollisionEvents() {
  Object_EventTablesChanged();
  if (m_flags & kObjectCollisionExpanded) return;
  // The parent is completed first, whatever the table order, because its expanded entries are
  // copied at the end of this method.
  if (m_parent != nullptr && !(m_parent->m_flags & kObjectCollisionExpanded)) m_parent->ExpandCollisionEvents();
  struct Pair {
    CEvent* handler;
    CObjectDef* other;
  };
  int32_t capacity = kScratchPairs;
  int32_t count = 0;
  auto* pairs = static_cast<Pair*>(MemoryManager::Alloc(sizeof(Pair) * uint64_t(capacity), kSourcePath, __LINE__, false));
  // Handlers are gathered before any is handed out, since GiveToDescendants inserts into the same
  // table this loop walks.
  m_events->ForEach([&](EventMap::Entry& e) {
    CObjectDef* other = CollisionOther(e.key);
    if (other == nullptr || other->m_children->Used() == 0) return;
    if (count == capacity) {
      capacity *= 2;
      pairs = static_cast<Pair*>(MemoryManager::Realloc(pairs, sizeof(Pair) * uint64_t(capacity), kSourcePath, __LINE__));
    }
    pairs[count++] = Pair{e.value, other};
  });
  // If this object handles collisions with object 5 and object 8 is a child of 5, it now has the
  // same handler under key 8 too. This runs before the parent's entries are merged, so its own
  // handler for 5 also wins for 8 over the one the parent's expansion produced.
  for (int32_t i = 0; i < count; ++i) GiveToDescendants(this, pairs[i].handler, pairs[i].other);
  MemoryManager::Free(pairs);
  if (m_parent != nullptr) {
    m_parent->m_events->ForEach([&](EventMap::Entry& e) {
      if (CollisionOther(e.key) != nullptr && m_events->Find(e.key) == nullptr) m_events->Insert(e.key, e.value);
    });
  }
  // Set last; later calls return early, so each object is expanded once until Clear resets its
  // flags.
  m_flags |= kObjectCollisionExpanded;
}

void CObjectDef::MarkCollisionQueried() {
  m_flags |= kObjectCollisionQueried;
  m_children->ForEach([](COpenHashMap<COpenHashIntKey, CObjectDef>::Entry& e) {
    // A child with either flag is skipped along with everything below it.
    if (!(e.value->m_flags & (kObjectCollisionEvents | kObjectCollisionQueried))) e.value->MarkCollisionQueried();
  });
}

void CObjectDef::SetName(const char* name) {
  // Null and empty names are both stored as null. The copy is made before the old name is
  // released, so passing the current name works.
  SetNameOwned(name != nullptr && name[0] != 0 ? CopyText(name) : nullptr);
}

void CObjectDef::SetNameOwned(char* name) {
  MemoryManager::Free(m_name);
  m_name = name;
}

// Returns the record to its defaults but keeps m_index, the children map and the physics data. It
// does not unbind instances or update other objects' lists; callers that need this do it
// beforehand.
void CObjectDef::Clear() {
  Object_EventTablesChanged();
  SetNameOwned(nullptr);
  m_exactInstances.Clear();
  m_allInstances.Clear();
  m_events->Clear();
  m_parent = nullptr;
  m_flags = kObjectDefaultFlags;
  m_spriteIndex = -1;
  m_depth = 0;
  m_parentIndex = -1;
  m_maskIndex = -1;
}

// ---- the table ----

uint32_t g_ObjectEventTablesVersion = 0;

namespace objects_detail {
CChainedHashMap<CObjectDef>* Table() { return g_table; }
}  // namespace objects_detail

void Object_Init() {
  // Starting again first drops the previous table and its handlers, so repeated calls do not pile
  // up records.
  Object_FreeAll();
  g_table = new CChainedHashMap<CObjectDef>(kTableBuckets);
  g_objectCount = 0;
  Objects_InstallNeighbours();
}

void Object_InstallLoader() {
  GameData_SetChunkReader(GameData_Tag("OBJT"), Object_Load);
}

bool Object_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  if (g_table == nullptr) Object_Init();
  const ChunkData chunk(GameData_Tag("OBJT"), data, size, image);
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "object", &count)) return false;
  // The limit leaves room for the internal object, whose index equals count and so reaches 99999
  // at most.
  if (count > uint32_t(kMaxObjectIndex)) return chunk.Fail("%u objects, more than object indexes reach", count);
  g_objectCount = int32_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    // An offset of zero leaves a gap: the index stays counted, and Object_Get finds nothing for
    // it.
    if (offset == 0) continue;
    uint8_t* rec = nullptr;
    if (!chunk.Record(offset, 36, "object record", &rec)) return false;
    auto* object = new CObjectDef(int32_t(i));
    const char* name = nullptr;
    const bool ok = ReadObject(chunk, rec, object) && chunk.Text(GameData_ReadU32(rec), "object name", &name);
    if (ok) object->SetName(name);
    // Inserted even when reading failed, so the table owns the partial record and Object_FreeAll
    // releases it.
    InsertObject(object);
    if (!ok) return false;
  }
  // Must come before linking, whose walks up the parent chain have no cycle test of their own.
  if (!CheckParents(chunk, int32_t(count))) return false;
  Object_LinkParents();
  // With 10 objects in the file, indexes 0 to 9 are theirs, the internal object takes 10, the
  // count becomes 11, and the next Object_Add returns 11.
  g_internalIndex = int32_t(count);
  AddInternal(g_internalIndex);
  g_objectCount = int32_t(count) + 1;
  return true;
}

bool Object_Prepare() {
  LoadConsole->Output("Preparing %d objects:\n", g_objectCount);
  return true;
}

int32_t Object_Add() {
  if (g_table == nullptr) Object_Init();
  const int32_t index = g_objectCount++;
  AddInternal(index);
  return index;
}

// Succeeds also when there is no such object. The object's handlers are not freed, because tables
// of descendants may still point at them.
bool Object_Delete(int32_t index) {
  Object_EventTablesChanged();
  CChainedHashMap<CObjectDef>::Node* node = g_table != nullptr ? g_table->Find(index) : nullptr;
  if (node == nullptr) return true;
  CObjectDef* object = node->entry;
  // No instance keeps pointing at a freed object: its own instances become unbound, its children lose
  // their parent (their instances leave its all-instances list with it).
  for (SLinkedListNode* n = object->m_exactInstances.first; n != nullptr; n = n->next) {
    // The loop starts at the parent; the object's own lists go with the record.
    for (CObjectDef* a = object->m_parent; a != nullptr; a = a->m_parent) a->m_allInstances.Remove(n->item);
    n->item->m_pObject = nullptr;
  }
  // A child's all list already includes the instances of its own descendants, so visiting direct
  // children covers the whole subtree.
  object->m_children->ForEach([object](COpenHashMap<COpenHashIntKey, CObjectDef>::Entry& e) {
    for (SLinkedListNode* n = e.value->m_allInstances.first; n != nullptr; n = n->next)
      for (CObjectDef* a = object->m_parent; a != nullptr; a = a->m_parent) a->m_allInstances.Remove(n->item);
    e.value->m_parent = nullptr;
  });
  // Without this the parent's children map would keep a pointer to the freed record.
  if (object->m_parent != nullptr) object->m_parent->m_children->Remove(index);
  g_table->Remove(node);
  delete object;
  return true;
}

CObjectDef* Object_Get(int32_t index) { return g_table != nullptr ? g_table->Get(index) : nullptr; }

int32_t Object_Find(const char* name) {
  int32_t found = -1;
  if (name == nullptr) return -1;
  Object_ForEach([&](CObjectDef* o) {
    // Object_ForEach cannot stop early, so the test on found keeps the first match in table order.
    if (found < 0 && o->m_name != nullptr && std::strcmp(o->m_name, name) == 0) found = o->m_index;
  });
  return found;
}

const char* Object_GetName(int32_t index) {
  const CObjectDef* object = Object_Get(index);
  // An object stored without a name yields null; the placeholder is for an index with no object.
  return object != nullptr ? object->m_name : "<undefined>";
}

// Follows parent indexes upward and starts with the parent, so an object does not count as its own
// descendant; a null object gives false.
bool Object_IsDescendantOf(const CObjectDef* object, int32_t ancestorIndex) {
  for (const CObjectDef* o = object; o != nullptr && o->m_parentIndex >= 0;) {
    if (o->m_parentIndex == ancestorIndex) return true;
    o = Object_Get(o->m_parentIndex);
  }
  return false;
}

void Object_LinkParents() {
  Object_EventTablesChanged();
  Object_ForEach([](CObjectDef* o) {
    if (o->m_parentIndex < 0 || o->m_parentIndex > kMaxObjectIndex) return;
    CObjectDef* parent = Object_Get(o->m_parentIndex);
    // An index that names no object leaves the parent pointer null, and m_parentIndex keeps its
    // value.
    if (parent == nullptr) return;
    o->m_parent = parent;
    parent->m_children->Insert(o->m_index, o);
  });
  const int64_t start = Timing_GetMicroseconds();
  // Inheritance finishes for every object before expansion begins. Otherwise entries made by
  // expansion could be inherited as if the ancestor had defined them and block a nearer handler.
  Object_ForEach([](CObjectDef* o) { o->InheritEvents(); });
  Object_ForEach([](CObjectDef* o) { o->ExpandCollisionEvents(); });
  OutputConsole->Output("Collision Event time(microsecs)=%ld\n", long(Timing_GetMicroseconds() - start));
}

void Object_ClearInstanceLists() {
  Object_ForEach([](CObjectDef* o) {
    o->m_exactInstances.Clear();
    o->m_allInstances.Clear();
  });
}

void Object_FreeAll() {
  if (g_table != nullptr) {
    // Records go before handlers, so no event table still refers to a handler when it is deleted.
    FreeTableRecords();
    delete g_table;
    g_table = nullptr;
  }
  g_internalIndex = 0;
  g_objectCount = 0;
  FreeLoadedEvents();
}

int32_t Object_Count() { return g_objectCount; }
int32_t Object_InternalIndex() { return g_internalIndex; }

namespace {
void FreeLoadedEvents() {
  for (int32_t i = 0; i < g_loadedEvents.count; ++i) {
    // The code object goes with its handler. Each handler is in this list once, however many event
    // tables shared it.
    delete g_loadedEvents.items[i]->m_code;
    delete g_loadedEvents.items[i];
  }
  MemoryManager::Free(g_loadedEvents.items);
  // Resets the count and capacity with the pointer, so the next load starts a new list.
  g_loadedEvents = LoadedEvents{};
}
}  // namespace
