// Object_Main: object types (CObjectDef), the object table, the OBJT reader, parent linking and the
// inheritance of event handlers, and the two instance lists every object keeps.
//
// Invariants between calls:
// - an object's events map holds its own handlers and, once linked, the nearest ancestor's handler
//   for every key it does not define; an inherited entry points at the ancestor's CEvent record;
// - the exact list holds the instances bound to exactly this object, the all list those of this
//   object and of every descendant, both in bind order;
// - parent pointers never form a cycle (the loader refuses cyclic OBJT data).
#pragma once
#include <cstdint>

#include "core/Hash.h"
#include "data/GameData_Image.h"

class CEvent;
class CInstance;

// ---- object flags ----
constexpr uint32_t kObjectSolid = 0x1;
constexpr uint32_t kObjectVisible = 0x2;
constexpr uint32_t kObjectPersistent = 0x4;
constexpr uint32_t kObjectCollisionEvents = 0x8;     // set on both objects of a collision handler
constexpr uint32_t kObjectTreeAllowed = 0x10;        // instances may enter the collision tree
constexpr uint32_t kObjectCollisionQueried = 0x20;   // instances stay in the tree for queries
constexpr uint32_t kObjectCollisionExpanded = 0x40;  // collision handlers copied to descendants
constexpr uint32_t kObjectManaged = 0x80;
constexpr uint32_t kObjectDefaultFlags = kObjectVisible | kObjectTreeAllowed;

constexpr int32_t kMaxObjectIndex = 99999;  // object indexes stay below the first instance id

// Event key: (type << 32) | subtype, the subtype widened as a signed value, so that a negative
// subtype fills the high half and never matches a loaded handler.
constexpr int64_t Event_Key(int32_t type, int32_t subtype) {
  return int64_t((uint64_t(uint32_t(type)) << 32) | uint64_t(int64_t(subtype)));
}
constexpr int32_t Event_KeyType(int64_t key) { return int32_t(uint64_t(key) >> 32); }
constexpr int32_t Event_KeySubtype(int64_t key) { return int32_t(uint32_t(uint64_t(key))); }

struct EventKeyTraits {
  using Key = int64_t;
  static uint32_t Hash(int64_t key) { return uint32_t((uint64_t(key) * 0x9E3779B97F4A7C55ull) >> 32) + 1u; }
  static bool Equals(int64_t a, int64_t b) { return a == b; }
  static constexpr bool kCompareKeyOnFind = true;
};
using EventMap = COpenHashMap<EventKeyTraits, CEvent>;

// A doubly linked list of instances; nodes come from the memory manager.
struct SLinkedListNode {
  SLinkedListNode* next;
  SLinkedListNode* prev;
  CInstance* item;
};
struct SLinkedList {
  SLinkedListNode* first = nullptr;
  SLinkedListNode* last = nullptr;
  int32_t count = 0;

  void Add(CInstance* item);     // at the end
  void Remove(CInstance* item);  // the first node that holds the item
  void Clear();
};

struct PhysicsVertex {
  float x;
  float y;
};

class CObjectDef {
 public:
  explicit CObjectDef(int32_t index);
  ~CObjectDef();
  CObjectDef(const CObjectDef&) = delete;
  CObjectDef& operator=(const CObjectDef&) = delete;

  void AddInstance(CInstance* instance);
  void RemoveInstance(CInstance* instance);
  CEvent* FindEvent(int32_t type, int32_t subtype) const { return m_events->Get(Event_Key(type, subtype)); }
  bool HasEvent(int32_t type, int32_t subtype) const { return FindEvent(type, subtype) != nullptr; }
  CEvent* FindOwnEvent(int32_t type, int32_t subtype) const;
  void RemoveInheritedEvents();
  void InheritEvents();
  void ExpandCollisionEvents();
  void MarkCollisionQueried();
  void SetName(const char* name);
  void SetNameOwned(char* name);  // takes a memory-manager block
  void Clear();

  bool IsSolid() const { return (m_flags & kObjectSolid) != 0; }

  char* m_name = nullptr;
  CObjectDef* m_parent = nullptr;
  COpenHashMap<COpenHashIntKey, CObjectDef>* m_children;
  EventMap* m_events;
  PhysicsVertex* m_physicsVertices = nullptr;
  bool m_usesPhysics = false;
  bool m_sensor = false;
  bool m_awake = false;
  bool m_kinematic = false;
  int32_t m_shape = 0;
  int32_t m_group = 0;
  float m_density = 0;
  float m_restitution = 0;
  float m_linearDamping = 0;
  float m_angularDamping = 0;
  float m_friction = 0;
  int32_t m_vertexCount = 0;
  SLinkedList m_exactInstances;
  SLinkedList m_allInstances;
  uint32_t m_flags = kObjectDefaultFlags;
  int32_t m_spriteIndex = -1;
  int32_t m_depth = 0;
  int32_t m_parentIndex = -1;
  int32_t m_maskIndex = -1;
  int32_t m_index;
};

// ---- the object table ----
void Object_Init();
// The OBJT chunk reader; refuses a parent that names no object and a parent cycle.
bool Object_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// Makes Object_Load the reader of OBJT chunks.
void Object_InstallLoader();
bool Object_Prepare();
int32_t Object_Add();
// Unbinds the object's instances, detaches its children and destroys the record.
bool Object_Delete(int32_t index);
CObjectDef* Object_Get(int32_t index);  // null when there is no such object
inline bool Object_Exists(int32_t index) { return Object_Get(index) != nullptr; }
int32_t Object_Find(const char* name);
const char* Object_GetName(int32_t index);  // "<undefined>" when there is none
bool Object_IsDescendantOf(const CObjectDef* object, int32_t ancestorIndex);
void Object_LinkParents();
void Object_ClearInstanceLists();
void Object_FreeAll();
// Bumped by every change of any object's events map or parent, so that a pass that looked a handler
// up once notices a handler that changed while it ran.
extern uint32_t g_ObjectEventTablesVersion;
inline void Object_EventTablesChanged() { ++g_ObjectEventTablesVersion; }
inline uint32_t Object_EventTablesVersion() { return g_ObjectEventTablesVersion; }
// Object indexes handed out so far (deleting keeps the count); the internal object's index.
int32_t Object_Count();
int32_t Object_InternalIndex();
// Every object, in table order.
template <class Fn>
void Object_ForEach(Fn&& fn);

namespace objects_detail {
CChainedHashMap<CObjectDef>* Table();
}

template <class Fn>
void Object_ForEach(Fn&& fn) {
  if (CChainedHashMap<CObjectDef>* table = objects_detail::Table())
    table->ForEach([&](CChainedHashMap<CObjectDef>::Node* n) { fn(n->entry); });
}
