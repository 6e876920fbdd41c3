// Garbage collector: the object table, generation records, write barrier, holder stack and mark stack.
//
// Invariants between calls (main thread):
// - table[s] is either null or the object whose collector slot is s;
// - every object of generation g lies in [lowestSlot, highestSlot] of record g;
// - an object with the queued flag has exactly one entry on the mark stack at or
//   after the processed index;
// - a reference from an older generation into a younger one is recorded in a
//   remembered set (the young object's own, or the holder in the sets between).
#include "core/GC_Main.h"

#include <cstdlib>
#include <cstring>

#include "core/Array_Class.h"
#include "core/GC_State.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Value.h"

namespace {

constexpr const char* kSourcePath = "core/GC_Main.cpp";
constexpr int32_t kInitialTableCapacity = 128;
constexpr int32_t kRememberedSetCapacity = 16;

template <class T>
void GrowArray(T** items, int32_t* capacity, int32_t needed) {
  if (needed <= *capacity) return;
  int32_t grown = *capacity ? *capacity : 1;
  while (grown < needed) grown *= 2;
  *items = static_cast<T*>(MemoryManager::Realloc(*items, sizeof(T) * static_cast<uint64_t>(grown), kSourcePath, __LINE__));
  *capacity = grown;
}


TdObjectBase* g_globalObject = nullptr;
bool g_gameRunning = false;

}  // namespace

constinit GCState g_GC;

GCGeneration* GC_Generation(int index) {
  GCGeneration* g = &g_GC.generations[index];
  if (!g->rememberedSet) {
    g->index = index;
    g->rememberedSet = new GCPointerSet(kRememberedSetCapacity);
  }
  return g;
}

// The remembered flag stays exact: it is cleared once the object is in no set.
static void ClearRememberedIfInNoSet(TdObjectBase* object) {
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    GCPointerSet* set = g_GC.generations[g].rememberedSet;
    if (set && set->Find(object)) return;
  }
  object->m_flags &= ~kObjFlagRemembered;
}

void GCGeneration::Remove(GCGeneration* g, TdObjectBase* object) {
  if (g->rememberedSet && g->rememberedSet->Remove(object)) {
    GC_RememberedSetShrank(g->index);
    ClearRememberedIfInNoSet(object);
  }
}

void GCGeneration::AddRoot(GCGeneration* g, TdObjectBase* object, bool force) {
  if (!object || (!force && object->m_generation != g->index)) return;
  GrowArray(&g->extraRoots, &g->extraRootCapacity, g->extraRootCount + 1);
  g->extraRoots[g->extraRootCount++] = object;
}

void ReleaseList_Queue(GCReleaseList* list, RValue* value, bool recycle) {
  if (list->queueCount == list->queueCapacity) {
    int32_t capacity = list->queueCapacity;
    GrowArray(&list->queued, &capacity, list->queueCount + 1);
    int32_t flagsCapacity = list->queueCapacity;
    GrowArray(&list->recycleFlags, &flagsCapacity, capacity);
    list->queueCapacity = capacity;
  }
  list->queued[list->queueCount] = value;
  list->recycleFlags[list->queueCount] = recycle ? 1 : 0;
  ++list->queueCount;
}

void ReleaseList_QueueArray(GCReleaseList* list, RefDynamicArrayOfRValue* array) {
  GrowArray(&list->arrays, &list->arrayCapacity, list->arrayCount + 1);
  list->arrays[list->arrayCount++] = array;
}

// ---- object table ----

static void GrowTable(int32_t capacity) {
  const int32_t old = g_GC.tableCapacity;
  g_GC.table = static_cast<TdObjectBase**>(
      MemoryManager::Realloc(g_GC.table, sizeof(TdObjectBase*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  g_GC.freeSlots = static_cast<int32_t*>(
      MemoryManager::Realloc(g_GC.freeSlots, sizeof(int32_t) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  for (int32_t s = old; s < capacity; ++s) g_GC.table[s] = nullptr;
  // Highest new slot pushed first, so the lowest new slot is on top.
  for (int32_t s = capacity - 1; s >= old; --s) g_GC.freeSlots[g_GC.freeSlotCount++] = s;
  g_GC.tableCapacity = capacity;
}

static bool UsableSlot(int32_t s) {
  return (s < g_GC.sweepStart || s >= g_GC.sweepEnd) && g_GC.table[s] == nullptr;
}

int32_t GC_AddObject(TdObjectBase* object) {
  if (g_GC.tableCapacity == 0) GrowTable(kInitialTableCapacity);
  const int32_t w = g_GC.sweepEnd - g_GC.sweepStart;
  if (g_GC.liveCount >= g_GC.tableCapacity - w) GrowTable((g_GC.tableCapacity + w) * 3 / 2);

  int32_t slot = -1;
  while (g_GC.freeSlotCount > 0) {
    const int32_t s = g_GC.freeSlots[--g_GC.freeSlotCount];
    if (UsableSlot(s)) {
      slot = s;
      break;
    }
  }
  const int32_t capacity = g_GC.tableCapacity;
  const int32_t start = g_GC.sweepStart, end = g_GC.sweepEnd, hint = g_GC.lowestFreeHint;
  // Never hand out a slot inside the range a collection in progress will sweep.
  for (int32_t s = hint; slot < 0 && s < (start < capacity ? start : capacity); ++s)
    if (g_GC.table[s] == nullptr) slot = s;
  if (slot < 0) {
    const int32_t from = hint > end ? hint : end;
    const int32_t count = capacity - from - w + end;
    for (int32_t i = 0, s = from; slot < 0 && i < count; ++i, s = (s + 1 == capacity) ? 0 : s + 1)
      if (UsableSlot(s)) slot = s;
  }
  for (int32_t s = end; slot < 0 && s < (capacity < hint ? capacity : hint); ++s)
    if (g_GC.table[s] == nullptr) slot = s;
  if (slot < 0) {
    // The growth above leaves room outside the sweep range; reaching here means
    // the table is inconsistent, which no caller can recover from.
    std::abort();
  }
  g_GC.table[slot] = object;
  ++g_GC.liveCount;
  g_GC.lowestFreeHint = slot;
  return slot;
}

void GC_ReleaseSlot(int32_t slot) {
  if (slot < 0 || slot >= g_GC.tableCapacity) return;
  g_GC.table[slot] = nullptr;
  g_GC.freeSlots[g_GC.freeSlotCount++] = slot;
  if (slot < g_GC.lowestFreeHint) g_GC.lowestFreeHint = slot;
  --g_GC.liveCount;
}

bool GC_ResetObjectTable() {
  if (g_GC.liveCount != 0 || g_GC.inProgress) return false;
  MemoryManager::Free(g_GC.table);
  MemoryManager::Free(g_GC.freeSlots);
  g_GC.table = nullptr;
  g_GC.freeSlots = nullptr;
  g_GC.tableCapacity = 0;
  g_GC.freeSlotCount = 0;
  g_GC.lowestFreeHint = 0;
  g_GC.sweepStart = g_GC.sweepEnd = 0;
  // No generation holds a slot of the new table.
  for (GCGeneration& g : g_GC.generations) {
    g.lowestSlot = 0x7FFFFFFF;
    g.highestSlot = -1;
  }
  GrowTable(kInitialTableCapacity);
  return true;
}

TdObjectBase* GC_ObjectAt(int32_t slot) {
  return (slot >= 0 && slot < g_GC.tableCapacity) ? g_GC.table[slot] : nullptr;
}
int32_t GC_TableCapacity() { return g_GC.tableCapacity; }
int32_t GC_LiveCount() { return g_GC.liveCount; }

int32_t GC_GetAllocationGeneration() { return g_GC.allocationGeneration; }
void GC_SetAllocationGeneration(int32_t generation) { g_GC.allocationGeneration = generation; }

uint32_t GC_CollectionNumber() { return g_GC.collectionNumber; }
int32_t GC_HighestGenerationMarked() { return g_GC.highestGenerationMarked; }
bool GC_TakeForceMark() {
  bool force = g_GC.forceMark;
  g_GC.forceMark = false;
  return force;
}
void GC_CountMarked() { ++g_GC.markedCount; }

// ---- barrier ----

static bool InSweepRange(const TdObjectBase* o) { return o->m_gcSlot >= g_GC.sweepStart && o->m_gcSlot < g_GC.sweepEnd; }

static bool UnmarkedCandidate(const TdObjectBase* o) {
  return InSweepRange(o) && o->m_markStamp < g_GC.collectionNumber && o->m_generation <= g_GC.collectingGeneration;
}

// Whether the object's record says it is in generation's remembered set (see GC_State.h).
static inline bool RecordedIn(int32_t generation, const TdObjectBase* object) {
  return (object->m_rememberedIn & (1u << generation)) && g_GC.shrankAt[generation] <= object->m_rememberedStamp;
}

[[gnu::noinline]] static void RememberInSet(int32_t generation, TdObjectBase* object);

// Scripts copy the same young struct many times a frame: an object already known to be in the set
// skips the insert, here, without a call.
static inline void Remember(int32_t generation, TdObjectBase* object) {
  if (!RecordedIn(generation, object)) RememberInSet(generation, object);
}

[[gnu::always_inline]] static inline void WriteBarrier(TdObjectBase* holder, TdObjectBase* object) {
  if (!g_GC.inProgress) {
    // Between collections only the remembered sets need the store.
    const int32_t young = object->m_generation, old = holder->m_generation;
    if (old <= young) return;
    Remember(young, object);
    for (int32_t g = young + 1; g < old; ++g) Remember(g, holder);
    return;
  }
  bool pushed = false;
  if (UnmarkedCandidate(object) &&
      (holder->m_markStamp == g_GC.collectionNumber || !InSweepRange(holder))) {
    GC_PushMark(object, false);
    pushed = true;
  }
  if (holder->m_generation <= object->m_generation) return;
  GC_RememberYoung(object->m_generation, object);
  if (!pushed && UnmarkedCandidate(object)) GC_PushMark(object, false);
  for (int32_t g = object->m_generation + 1; g < holder->m_generation; ++g) GC_RememberYoung(g, holder);
}

[[gnu::noinline]] static void WriteBarrierRecord(TdObjectBase* holder, TdObjectBase* object) {
  WriteBarrier(holder, object);
}

// Most stores need nothing: no collection runs and the holder is not older than the object. That
// test runs without a call or a stack frame; anything else goes to the full barrier.
// So do stores whose records are all in place already (a young struct copied again and again under
// the same older holder).
static inline void WriteBarrierIfNeeded(TdObjectBase* holder, TdObjectBase* object) {
  if (!g_GC.inProgress) {
    const int32_t young = object->m_generation, old = holder->m_generation;
    if (old <= young) return;
    if (RecordedIn(young, object)) {
      int32_t g = young + 1;
      while (g < old && RecordedIn(g, holder)) ++g;
      if (g == old) return;
    }
  }
  WriteBarrierRecord(holder, object);
}

void GC_WriteBarrier(TdObjectBase* holder, TdObjectBase* object) {
  if (!holder || !object) return;
  WriteBarrierIfNeeded(holder, object);
}

GCHolderStack g_GCHolderStack;

void GC_GrowHolderStack() {
  GrowArray(&g_GCHolderStack.items, &g_GCHolderStack.capacity, g_GCHolderStack.count + 1);
}

void GC_BarrierFromTop(TdObjectBase* object) {
  TdObjectBase* holder = GC_TopRoot();
  if (!holder) holder = g_globalObject;
  if (!holder || !object) return;
  WriteBarrierIfNeeded(holder, object);
}

void GC_ForgetRememberedRecords() {
  for (int32_t s = 0; s < g_GC.tableCapacity; ++s)
    if (TdObjectBase* o = g_GC.table[s]) o->m_rememberedIn = 0;
  for (uint32_t& at : g_GC.shrankAt) at = 0;
  g_GC.rememberedStamp = 1;
}

void GC_RememberYoung(int32_t generation, TdObjectBase* object) { Remember(generation, object); }

static void RememberInSet(int32_t generation, TdObjectBase* object) {
  const uint32_t stamp = object->m_rememberedStamp;
  const uint32_t bit = 1u << generation;
  object->m_flags |= kObjFlagRemembered;
  GC_Generation(generation)->rememberedSet->Insert(object, nullptr);
  // The record is brought up to now: the sets that lost entries since its stamp leave it.
  uint32_t in = bit;
  for (int32_t g = 0; g < kGCGenerationCount; ++g)
    if ((object->m_rememberedIn & (1u << g)) && g_GC.shrankAt[g] <= stamp) in |= 1u << g;
  object->m_rememberedIn = in;
  object->m_rememberedStamp = g_GC.rememberedStamp;
}

void GC_RemoveFromGenerations(TdObjectBase* object) {
  // An object is only ever recorded in the sets of its own and younger generations.
  for (int32_t g = 0; g <= object->m_generation && g < kGCGenerationCount; ++g) {
    GCPointerSet* set = g_GC.generations[g].rememberedSet;
    if (set && set->Remove(object)) GC_RememberedSetShrank(g);
  }
  object->m_flags &= ~kObjFlagRemembered;
}

void GC_DropQueuedMark(TdObjectBase* object) {
  if (!(object->m_flags & kObjFlagQueued)) return;
  object->m_flags &= ~kObjFlagQueued;
  for (int32_t i = g_GC.processedIndex; i < g_GC.markStackCount; ++i)
    if (!g_GC.markStack[i].isValue && g_GC.markStack[i].pointer == object) g_GC.markStack[i].pointer = nullptr;
}

void GC_GrowMarkStack() {
  GrowArray(&g_GC.markStack, &g_GC.markStackCapacity, g_GC.markStackCount + 1);
}

void GC_PushMark(TdObjectBase* object, bool force, TdObjectBase* /*holder*/) { GC_QueueForMarking(object, force); }

void GC_MarkValue(const RValue* value, TdObjectBase* /*holder*/) { GC_QueueValue(value); }

TdObjectBase* GC_GetGlobalObject() { return g_globalObject; }
void GC_SetGlobalObject(TdObjectBase* object) { g_globalObject = object; }

bool GC_GameRunning() { return g_gameRunning; }
void GC_SetGameRunning(bool running) { g_gameRunning = running; }
