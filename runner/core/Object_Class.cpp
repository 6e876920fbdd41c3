// TdObjectBase: creation and recycling, member access, typed setters, weak references, marking and release.
#include "core/Object_Class.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/Array_Class.h"
#include "core/CBucket.h"
#include "core/Code_Frames.h"
#include "core/Code_Scratch.h"
#include "core/GC_Main.h"
#include "core/GC_State.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Value_Seams.h"
#include "core/Variable_Names.h"

namespace {

// Builds runtime objects, gives access to their members and takes them apart again, reusing
// objects and 16-byte value slots through lists threaded through the free items themselves. Alloc
// takes an object from its kind's list or constructs one, then registers it with the collector,
// whose marking later walks prototype, members and weak references. Release has two routes:
// FreeObject feeds the main thread's lists directly, while ReleaseOnThread builds separate chains.
// Those chains become reusable once SpliceReturnedObjects and RValue_SpliceRecycledSlots have
// joined them to the main lists.
constexpr const char* kSourcePath = "core/Object_Class.cpp";
// Starting capacity of a member map, and also the test in FreeMembers: a map whose capacity is no
// longer 8 is destroyed instead of being cleared for reuse.
constexpr int32_t kMemberMapCapacity = 8;

// ---- value slots ----
constinit CBucket<16, 1048576, 0> g_slotPool;
std::atomic<bool> g_slotPoolReady{false};
RValue* g_recycledHead = nullptr;  // main thread only
// Atomic because both release routes add to it; it also counts slots still waiting on a
// GCReleaseList.
std::atomic<int64_t> g_recycledCount{0};

// The link lies in the first bytes of the free slot itself, so recycling overwrites part of the
// old value and contents must be released beforehand.
RValue*& NextSlot(RValue* slot) { return *reinterpret_cast<RValue**>(slot); }

// ---- per-kind free lists (main thread) and chains returned by the collector thread ----
TdObjectBase* g_freeLists[kObjectKindCount] = {};
TdObjectBase* g_returnedHead[kObjectKindCount] = {};
TdObjectBase* g_returnedTail[kObjectKindCount] = {};

// Objects of these kinds survive their own release and go back to a free list; for other kinds the
// object must not be touched after Free or ThreadFree.
bool IsRecycledKind(int32_t kind) { return kind == kObjStruct || kind == kObjAccessor || kind == kObjNativeProperty; }

int32_t g_disposeId = -1;  // member id of "@@Dispose@@", cached once known

void NoProperty(TdObjectBase*, RValue* out, const char*) { RValue_InitUnset(out); }
void NoMethodCall(const RValue*, TdObjectBase*) {}

void SetSlotKinds(RValue* slots, uint32_t count, uint32_t kind) {
  if (kind == kKindUndefined) return;
  for (uint32_t i = 0; i < count; ++i) slots[i].kind = kind;
}

void MakeUndefined(RValue* v) {
  RValue_FreeIfManaged(v);
  RValue_InitUndefined(v);
}

bool HoldsChild(const RValue* v) {
  uint32_t kind = RValue_GetKind(v);
  return kind == kKindArray || kind == kKindStruct || kind == kKindAccessor;
}

}  // namespace

// Until other hooks are set, a lookup of "dispose" gives an unset value, so FreeObject calls
// nothing.
ObjectRuntimeHooks g_ObjectHooks = {NoProperty, NoMethodCall};

// ---- value slots ----

std::atomic<uint32_t> g_MemberSlotStamp{0};

// A recycled slot comes back with stale contents, so the caller has to set value, flags and kind,
// as GetWriteSlot does.
RValue* RValue_AllocSlot() {
  if (RValue* slot = g_recycledHead) {
    g_recycledHead = NextSlot(slot);
    // The chain runs through slots freed all over the pool, each read a likely cache miss: start
    // loading the next head now, while the caller fills this slot, so that the next take finds it.
    __builtin_prefetch(g_recycledHead, 1);
    g_recycledCount.fetch_sub(1, std::memory_order_relaxed);
    return slot;
  }
  return static_cast<RValue*>(g_slotPool.Take(false));
}

// With a list the slot goes onto that list's own chain, leaving the main thread's head untouched.
// The first slot pushed becomes the tail, since later ones go in front of it, and that lets the
// splice join the chains without walking them.
void RValue_RecycleSlot(RValue* slot, GCReleaseList* list) {
  if (list) {
    NextSlot(slot) = list->recycledHead;
    if (!list->recycledHead) list->recycledTail = slot;
    list->recycledHead = slot;
  } else {
    NextSlot(slot) = g_recycledHead;
    g_recycledHead = slot;
  }
  g_recycledCount.fetch_add(1, std::memory_order_relaxed);
}

// Changes the main thread's head, so it belongs on that thread. The count stays as it is because
// each slot was counted when it was recycled.
void RValue_SpliceRecycledSlots(GCReleaseList* list) {
  if (!list->recycledHead) return;
  NextSlot(list->recycledTail) = g_recycledHead;
  g_recycledHead = list->recycledHead;
  list->recycledHead = list->recycledTail = nullptr;
}

// Each slot takes 16 bytes: 100 free in the pool and 28 recycled give 128 * 16 = 2,048.
uint64_t RValue_GetSlotPoolFreeBytes() {
  return (static_cast<uint64_t>(g_slotPool.FreeCount()) + static_cast<uint64_t>(g_recycledCount.load())) * 16;
}

int64_t RValue_RecycledSlotCount() { return g_recycledCount.load(); }

// ---- construction ----

TdObjectBase::TdObjectBase(uint32_t slotCount, uint32_t defaultMemberKind)
    : m_slotCount(slotCount), m_slotCapacity(slotCount), m_defaultMemberKind(defaultMemberKind) {
  // A plain read first: the exchange is a full fence, which every construction would otherwise
  // pay once the pool is up.
  if (!g_slotPoolReady.load(std::memory_order_acquire) && !g_slotPoolReady.exchange(true)) g_slotPool.Init();
  m_creationStamp = GC_CollectionNumber();
}

// Members are recycled here without a release list, straight onto the main thread's chain, so
// objects must be destroyed on that thread.
TdObjectBase::~TdObjectBase() {
  ReleaseAllMembers();
  MemoryManager::Free(m_weakRefs);
  m_weakRefs = nullptr;
  m_weakRefCount = 0;
  m_prototype = nullptr;
}

// Runs for new and reused objects alike, so a reused one gets a fresh collector slot and loses old
// flags such as the disposed one. The slot number must be known before it is added to the
// generation.
void TdObjectBase::Register() {
  m_gcSlot = GC_AddObject(this);
  m_generation = GC_GetAllocationGeneration();
  m_creationStamp = GC_CollectionNumber();
  m_flags = kObjFlagExtensible;
  m_rememberedIn = 0;
  GCGeneration::AddSlot(GC_Generation(m_generation), m_gcSlot);
}

TdObjectBase* TdObjectBase::Alloc(uint32_t slotCount, uint32_t defaultMemberKind, int32_t kind, bool allocSlots) {
  TdObjectBase* object = (kind >= 0 && kind < kObjectKindCount) ? g_freeLists[kind] : nullptr;
  if (object) {
    g_freeLists[kind] = object->m_freeNext;
    // The list is linked both ways, m_freeNext forward and m_link back; the new head has nothing
    // before it.
    if (g_freeLists[kind]) g_freeLists[kind]->m_link = nullptr;
    if (slotCount > object->m_slotCapacity) {
      object->m_slotCapacity = slotCount;
      if (allocSlots)
        object->m_numberedSlots = static_cast<RValue*>(
            MemoryManager::Realloc(object->m_numberedSlots, uint64_t(slotCount) * 16, kSourcePath, __LINE__));
    }
    object->m_slotCount = slotCount;
    object->m_defaultMemberKind = defaultMemberKind;
    object->m_kind = kind;
    object->m_freeNext = object->m_link = object->m_prototype = nullptr;
    if (object->m_numberedSlots) SetSlotKinds(object->m_numberedSlots, slotCount, defaultMemberKind);
  } else {
    object = new TdObjectBase(slotCount, defaultMemberKind);
    object->m_kind = kind;
  }
  if (allocSlots && !object->m_numberedSlots && slotCount > 0) {
    object->m_numberedSlots =
        static_cast<RValue*>(MemoryManager::Alloc(uint64_t(slotCount) * 16, kSourcePath, __LINE__, true));
    object->m_slotCapacity = slotCount;
    SetSlotKinds(object->m_numberedSlots, slotCount, defaultMemberKind);
  }
  object->Register();
  return object;
}

// ---- member access ----

void TdObjectBase::DestroyMemberMap() {
  // The map is built in storage inside the object, so its destructor is called by hand and no
  // block is freed. The value slots it points to must be recycled or queued first.
  if (!m_members) return;
  m_members->~MemberMap();
  m_members = nullptr;
}

MemberMap* TdObjectBase::CreateMemberMap() {
  if (!m_members) m_members = new (m_memberMapStorage) MemberMap(kMemberMapCapacity);
  return m_members;
}

// With 4 numbered slots, id 3 is served from the array and id 4 from the member map, where a
// missing member is created. Negative ids also go to the map.
RValue* TdObjectBase::GetWriteSlot(int32_t id) {
  if (m_numberedSlots && id >= 0 && static_cast<uint32_t>(id) < m_slotCount) return &m_numberedSlots[id];
  CreateMemberMap();
  if (RValue* slot = m_members->Get(id)) return slot;
  RValue* slot = RValue_AllocSlot();
  slot->v64 = 0;
  slot->flags = 0;
  slot->kind = m_defaultMemberKind;
  m_members->Insert(id, slot);
  return slot;
}

RValue* TdObjectBase::GetOrCreateSlot(int32_t id) { return GetWriteSlot(id); }

// Searches the object's own map, then the prototypes from the nearest outwards. A slot found on a
// prototype is returned itself, not a copy, so writing through the result would change the
// prototype for every object that shares it.
RValue* TdObjectBase::GetSlotForRead(int32_t id) {
  CreateMemberMap();
  RValue* result = m_members->Get(id);
  for (TdObjectBase* p = m_prototype; !result && p; p = p->m_prototype)
    if (p->m_members) result = p->m_members->Get(id);
  // Reading a missing member leaves it, unset, on the object itself.
  if (!result) result = GetWriteSlot(id);
  // A native property is evaluated and its result placed in scratch memory, so the returned
  // pointer is not the member's slot and writing to it does not change the member.
  if (RValue_GetKind(result) == kKindStruct && result->pObj && result->pObj->m_kind == kObjNativeProperty) {
    auto* value = static_cast<RValue*>(ScratchMemory_Alloc(sizeof(RValue)));
    RValue_InitUndefined(value);
    Code_GetValueIndexed(value, result, this, kNoArrayIndex, false, false);
    return value;
  }
  return result;
}

// Looks only in the object's own map, not in prototypes or numbered slots, and adds neither name
// nor member. An unset member counts as absent.
bool TdObjectBase::HasValue(const char* name) {
  int32_t id = Variable_FindSlot(name);
  if (id < 0 || !m_members) return false;
  RValue* slot = m_members->Get(id);
  return slot && slot->kind != kKindUnset;
}

// Null means that the name itself is unknown; a known name the object lacks gets a new slot.
RValue* TdObjectBase::GetMemberByName(const char* name) {
  int32_t id = Variable_FindSlot(name);
  return id < 0 ? nullptr : GetWriteSlot(id);
}

RValue* TdObjectBase::GetOrAddMemberByName(const char* name) { return GetWriteSlot(Variable_FindOrAddName(name)); }

void TdObjectBase::SetPrototype(TdObjectBase* prototype) {
  m_prototype = prototype;
  // Mark skips generations above the one being collected, so a young prototype held only by an
  // older object could be missed if the collector were not told of the reference.
  GC_WriteBarrier(this, prototype);
}

// ---- typed setters ----

namespace {
// The slot of a named member with its old contents released, or null when the
// object takes no new members.
RValue* PrepareSlot(TdObjectBase* object, const char* name) {
  // Refuses existing members as well as new ones, and does so before the lookup, so a refused call
  // does not add the name either.
  if (!object->IsExtensible()) return nullptr;
  RValue* slot = object->GetWriteSlot(Variable_FindOrAddName(name));
  RValue_FreeIfManaged(slot);
  return slot;
}
}  // namespace

void TdObjectBase::AddString(const char* name, const char* text, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    Code_InitString(slot, text);
    slot->flags = flags;
  }
}

void TdObjectBase::AddValue(const char* name, const RValue* value, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    // Keeps this object reachable should the copy start a collection; the pop must match this one
    // push.
    GC_PushRoot(this);
    RValue_InitCopy(slot, value);
    GC_PopRoots(1);
    slot->flags = flags;
  }
}

// Integers are stored as reals; a double holds every int32 value exactly.
void TdObjectBase::AddInt(const char* name, int32_t value, uint32_t flags) { AddReal(name, static_cast<double>(value), flags); }

void TdObjectBase::AddReal(const char* name, double value, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    RValue_InitReal(slot, value);
    slot->flags = flags;
  }
}

void TdObjectBase::AddObject(const char* name, TdObjectBase* object, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    slot->pObj = object;
    slot->kind = kKindStruct;
    slot->flags = flags;
    GC_WriteBarrier(this, object);
  }
}

void TdObjectBase::AddPointer(const char* name, void* pointer, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    RValue_InitPointer(slot, pointer);
    slot->flags = flags;
  }
}

void TdObjectBase::AddInt64(const char* name, int64_t value, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    RValue_InitInt64(slot, value);
    slot->flags = flags;
  }
}

// The low byte is not reduced to 0 or 1: 2 is stored as 2.0, while 256 becomes 0.0.
void TdObjectBase::AddBool(const char* name, int32_t value, uint32_t flags) {
  if (RValue* slot = PrepareSlot(this, name)) {
    // Only the low byte counts, as a C bool passed in a register would.
    slot->val = static_cast<double>(static_cast<uint8_t>(value));
    slot->kind = kKindBool;
    slot->flags = flags;
  }
}

// ---- weak references ----

void TdObjectBase::AddWeakRef(CWeakRef* weakRef) {
  m_weakRefs = static_cast<CWeakRef**>(
      MemoryManager::Realloc(m_weakRefs, sizeof(CWeakRef*) * (uint64_t(m_weakRefCount) + 1), kSourcePath, __LINE__));
  m_weakRefs[m_weakRefCount++] = weakRef;
  GC_WriteBarrier(this, weakRef);
}

void TdObjectBase::FreeWeakRefs() {
  // Clears the targets before the array goes, so that a surviving weak reference reads null
  // instead of a pointer to a released object.
  for (uint32_t i = 0; i < m_weakRefCount; ++i) m_weakRefs[i]->m_target = nullptr;
  MemoryManager::Free(m_weakRefs);
  m_weakRefs = nullptr;
  m_weakRefCount = 0;
}

RValue* TdObjectBase::GetDisposeMethod() {
  if (!GC_GameRunning()) return nullptr;
  // The id is cached only once the name exists; until then each call looks it up again.
  if (g_disposeId < 0) g_disposeId = Variable_FindSlot("@@Dispose@@");
  if (g_disposeId < 0) return nullptr;
  RValue* slot = GetSlot(g_disposeId);
  return (slot && RValue_GetKind(slot) == kKindStruct) ? slot : nullptr;
}

// ---- marking ----

// The collector's state is read directly here: these run once for every object marked.
void TdObjectBase::PushChildren() {
  if (m_prototype) GC_QueueForMarking(m_prototype, false);
  if (m_members)
    m_members->ForEach([](MemberMap::Entry& e) {
      if (HoldsChild(e.value)) GC_QueueValue(e.value);
    });
  if (m_numberedSlots)
    for (uint32_t i = 0; i < m_slotCount; ++i)
      if (HoldsChild(&m_numberedSlots[i])) GC_QueueValue(&m_numberedSlots[i]);
  // The target keeps its weak reference objects alive, because FreeWeakRefs writes into each of
  // them later.
  for (uint32_t i = 0; i < m_weakRefCount; ++i) GC_QueueForMarking(m_weakRefs[i], false);
}

bool TdObjectBase::Mark(uint32_t* bitmap, int32_t bitCount) {
  // The force flag serves a single call: it is read and cleared before any return, and lets an
  // object above the highest marked generation through.
  const bool force = g_GC.forceMark;
  g_GC.forceMark = false;
  if (!force && m_generation > g_GC.highestGenerationMarked) return false;
  if (!MarkSelf(bitmap, bitCount)) return false;
  PushChildren();
  return true;
}

bool TdObjectBase::MarkSelf(uint32_t* bitmap, int32_t bitCount) {
  const uint32_t collection = g_GC.collectionNumber;
  // The stamp ends cycles: a second visit in the same collection returns false, and Mark then
  // queues no children again.
  if (m_markStamp == collection) return false;
  m_markStamp = collection;
  ++g_GC.markedCount;
  m_flags &= ~kObjFlagDisposed;
  // Slot 70 sets bit 6 of word 2, as 70 >> 5 is 2 and 70 & 31 is 6.
  if (bitmap && m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
  return true;
}

// Goes one level deep and marks in place. A child stamped here is refused by a later Mark in the
// same collection, so its own children are not queued from there.
void TdObjectBase::MarkChildren(uint32_t* bitmap, int32_t bitCount) {
  if (m_prototype) m_prototype->MarkSelf(bitmap, bitCount);
  if (m_members)
    m_members->ForEach([&](MemberMap::Entry& e) {
      uint32_t kind = RValue_GetKind(e.value);
      if ((kind == kKindStruct || kind == kKindAccessor) && e.value->pObj) e.value->pObj->MarkSelf(bitmap, bitCount);
    });
}

// ---- release ----

void TdObjectBase::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
}

void TdObjectBase::ThreadFree(bool keepMap, GCReleaseList* list) { FreeMembers(this, keepMap, list); }

void TdObjectBase::ReleaseAllMembers() {
  MemberSlotStamp_Advance();
  if (m_members) {
    m_members->ForEach([](MemberMap::Entry& e) {
      MakeUndefined(e.value);
      RValue_RecycleSlot(e.value, nullptr);
    });
    DestroyMemberMap();
  }
  if (m_numberedSlots) {
    for (uint32_t i = 0; i < m_slotCount; ++i) MakeUndefined(&m_numberedSlots[i]);
    MemoryManager::Free(m_numberedSlots);
    m_numberedSlots = nullptr;
  }
  m_slotCount = m_slotCapacity = 0;
}

void TdObjectBase::FreeMembers(TdObjectBase* object, bool keepMap, GCReleaseList* list) {
  if (list == nullptr) MemberSlotStamp_Advance();
  if (object->m_numberedSlots) {
    for (uint32_t i = 0; i < object->m_slotCount; ++i) MakeUndefined(&object->m_numberedSlots[i]);
    MemoryManager::Free(object->m_numberedSlots);
    object->m_numberedSlots = nullptr;
    object->m_slotCount = object->m_slotCapacity = 0;
  }
  if (MemberMap* map = object->m_members) {
    map->ForEach([list](MemberMap::Entry& e) {
      uint32_t kind = RValue_GetKind(e.value);
      // The collector thread never drops string or array references itself.
      if (list && (kind == kKindString || kind == kKindArray)) {
        ReleaseList_Queue(list, e.value, true);
      } else {
        MakeUndefined(e.value);
        RValue_RecycleSlot(e.value, list);
      }
    });
    // The value slots have been recycled or queued by now, so the map must not keep its entries in
    // either case.
    if (keepMap && map->Capacity() == kMemberMapCapacity) {
      map->Clear();
    } else {
      object->DestroyMemberMap();
    }
  }
  object->m_prototype = nullptr;
}

void TdObjectBase::FreeObject(TdObjectBase* object, bool keepMap) {
  // Comes first so that the collector is not left with a queued mark for an object about to be
  // released.
  GC_DropQueuedMark(object);
  if (object->m_kind == kObjMethod) {
    GC_ReleaseSlot(object->m_gcSlot);
    object->FreeWeakRefs();
    delete object;
    return;
  }
  if (object->m_gcSlot >= 0) GC_ReleaseSlot(object->m_gcSlot);
  // With -1 MarkSelf sets no bit, so the object cannot mark a collector slot that it no longer
  // owns.
  object->m_gcSlot = -1;
  object->m_generation = 0;
  // The collector runs "dispose" before its sweep and flags the object, so that
  // a method that stores the object somewhere never sees it freed underneath.
  if (object->m_kind == kObjStruct && !object->m_numberedSlots && !(object->m_flags & kObjFlagDisposed)) {
    RValue dispose;
    // The method is looked up and called while the members still exist, so this has to stay ahead
    // of Free.
    g_ObjectHooks.getProperty(object, &dispose, "dispose");
    if (RValue_GetKind(&dispose) == kKindStruct && g_ValueSeams.isCallable(&dispose))
      g_ObjectHooks.callMethodAsSelf(&dispose, object);
    RValue_FreeIfManaged(&dispose);
  }
  object->m_className = nullptr;
  object->m_prototype = nullptr;
  object->m_flags = kObjFlagExtensible;
  const int32_t kind = object->m_kind;
  if (IsRecycledKind(kind)) {
    object->Free(keepMap);
    object->m_freeNext = g_freeLists[kind];
    object->m_link = nullptr;
    if (g_freeLists[kind]) g_freeLists[kind]->m_link = object;
    g_freeLists[kind] = object;
  } else {
    object->Free(keepMap);  // the override deletes the object
  }
}

void TdObjectBase::ReleaseOnThread(TdObjectBase* object, bool keepMap, GCReleaseList* list) {
  // Read before ThreadFree, after which the object may no longer exist.
  const int32_t kind = object->m_kind;
  object->ThreadFree(keepMap, list);
  if (!IsRecycledKind(kind)) return;  // ThreadFree deleted or queued it
  // Free-list objects carry no class name and flags 1, as after FreeObject.
  object->m_className = nullptr;
  object->m_flags = kObjFlagExtensible;
  object->m_generation = 0;
  object->m_freeNext = g_returnedHead[kind];
  object->m_link = nullptr;
  if (g_returnedHead[kind]) g_returnedHead[kind]->m_link = object;
  g_returnedHead[kind] = object;
  if (!g_returnedTail[kind]) g_returnedTail[kind] = object;
}

// If A, B and C were returned in that order and the free list is X, Y, the result is C, B, A, X,
// Y. Only the ends are touched, so the collector thread must not be adding to the chains
// meanwhile.
void TdObjectBase::SpliceReturnedObjects() {
  for (int32_t kind = 0; kind < kObjectKindCount; ++kind) {
    TdObjectBase* head = g_returnedHead[kind];
    TdObjectBase* tail = g_returnedTail[kind];
    if (!head || !tail) continue;
    tail->m_freeNext = g_freeLists[kind];
    if (g_freeLists[kind]) g_freeLists[kind]->m_link = tail;
    g_freeLists[kind] = head;
    g_returnedHead[kind] = g_returnedTail[kind] = nullptr;
  }
}

TdObjectBase* TdObjectBase::FreeListHead(int32_t kind) { return g_freeLists[kind]; }

// Covers only the main lists; returned chains have to be spliced in beforehand to be deleted too.
void TdObjectBase::DeleteFreeLists() {
  for (int32_t kind = 0; kind < kObjectKindCount; ++kind) {
    TdObjectBase* object = g_freeLists[kind];
    while (object) {
      TdObjectBase* next = object->m_freeNext;
      delete object;
      object = next;
    }
    g_freeLists[kind] = nullptr;
  }
}

// ---- pending instance lists ----

int32_t InstanceList_AddUnique(InstanceList* list, TdObjectBase* instance) {
  // Capacity goes 0, 1, 2, 4 and so on. Growth comes before the search for duplicates, so adding
  // an instance already present to a full list still enlarges it.
  if (list->count == list->capacity) {
    int32_t capacity = list->capacity ? list->capacity * 2 : 1;
    list->items = static_cast<TdObjectBase**>(MemoryManager::Realloc(
        list->items, sizeof(TdObjectBase*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
    list->capacity = capacity;
  }
  // A duplicate gives the index of the existing entry, so the caller gets a valid position either
  // way.
  for (int32_t i = 0; i < list->count; ++i)
    if (list->items[i] == instance) return i;
  list->items[list->count] = instance;
  return list->count++;
}
