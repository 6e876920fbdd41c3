// DS_Handles: handle tables with lowest-slot reuse, "DsMutex", the precision, slot stores,
// nested destruction by marks, ds_exists and ds_set_precision.
#include "library/DS_Handles.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Grid.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"

namespace {

// Turns integer handles into container pointers and back, with map and list access guarded by a
// re-entrant lock. Creation reserves a slot and then fills it; destruction empties the slot and
// then deletes the container. Deleting a list clears it, and its marked items come back through
// DS_DestroyMarked, so one destroy call can work down a tree of structures on one thread with the
// lock held throughout. The stamps and the containers' own clearing flags end that descent where
// it meets a structure already being torn down.
constexpr const char* kSourcePath = "library/DS_Handles.cpp";

DsHandleTable g_mapTable;
DsHandleTable g_listTable;

// A slot handed out by a reserve entry point and not yet filled.
void* const kReserved = DsHandleTable::ReservedMarker();

}  // namespace

bool DS_MarkedHandle(const RValue* item, int32_t* handle) {
  switch (item->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      *handle = Real_TruncToInt32(item->val);
      return true;
    // The low 32 bits of the payload are the handle: 4294967299 (0x100000003) names handle 3.
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
    case kKindPtr:
      *handle = static_cast<int32_t>(static_cast<uint32_t>(item->v64));
      return true;
    case kKindString: {
      const char* text = RValue_StringText(item);
      return text != nullptr && String_ParseInt32(text, handle);
    }
    default:
      return false;
  }
}

double g_DsPrecision = kDsDefaultPrecision;
DsStamps g_DsStamps;

// Initialised at compile time, so static initialisers elsewhere can already take the lock.
constinit DsMutex g_DsMutex;
void DS_LockTables() { g_DsMutex.Lock(); }
void DS_UnlockTables() { g_DsMutex.Unlock(); }

void DsMutex::LockContended(uintptr_t me) {
  // Spins first (a worker's hold is a few map operations), then yields, then sleeps in short steps.
  constexpr int kSpins = 256, kYields = 64;
  constexpr auto kSleep = std::chrono::microseconds(50);
  for (int round = 0;; ++round) {
    // A failed exchange writes the owner it saw into expected, so it must be zero again for each
    // try.
    uintptr_t expected = 0;
    // The plain load keeps waiters from contending for the cache line while the lock is held. The
    // weak exchange may fail even on a free lock; the loop simply tries again.
    if (m_owner.load(std::memory_order_relaxed) == 0 &&
        m_owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    // Rounds 0 to 255 pause, 256 to 319 yield, and from 320 on each round sleeps.
    if (round < kSpins)
      __builtin_ia32_pause();
    else if (round < kSpins + kYields)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(kSleep);
  }
}

double DS_SetPrecision(double x) {
  g_DsPrecision = std::fabs(x);
  return g_DsPrecision;
}

// ---- values in slots ----

void DS_ReleaseValue(RValue* slot) {
  RValue_Free(slot);
  // The slot must not keep its old bits: a second release would give up the same reference twice.
  RValue_InitUndefined(slot);
}

void DS_CopyOut(RValue* result, const RValue* slot) {
  // Field by field, through registers: the copy's fields are written one at a time, and reading
  // them back as one wide value would wait for the narrow stores to land.
  const uint32_t kind = slot->kind, flags = slot->flags;
  // Nothing to reference or release (RValue_Free releases texts, arrays and owned pointers).
  constexpr uint32_t kReleased = (1u << kKindString) | (1u << kKindArray) | (1u << kKindPtr);
  if (!RValue_IsManaged(slot) && ((1u << (result->kind & 31)) & kReleased) == 0) {
    result->v64 = slot->v64;
    result->flags = flags;
    // The mask drops the ownership marks in bits 30 and 31, so the result carries a nested
    // structure's handle as a plain value and clearing the result's holder does not destroy that
    // structure.
    result->kind = kind & kDsCopyOutKindMask;
    return;
  }
  // The new reference is taken before the old result is released, because the result may hold the
  // last reference to the same string or array. That reference then passes to the result without
  // being counted again.
  RValue copy;
  DS_InitValue(&copy, slot);
  const int64_t payload = copy.v64;
  RValue_Free(result);
  result->v64 = payload;
  result->flags = flags;
  result->kind = kind & kDsCopyOutKindMask;
}

DsRootScope::DsRootScope(DS_GCProxy* proxy) : m_pushed(proxy != nullptr) {
  // A null proxy pushes nothing, and m_pushed makes the destructor match. The pop takes whatever
  // is on top, so scopes have to end in the reverse order of their start.
  if (m_pushed) GC_PushRoot(proxy);
}

DsRootScope::~DsRootScope() {
  if (m_pushed) GC_PopRoots(1);
}

// ---- tables ----


int32_t DsHandleTable::Reserve() {
  // With three slots and slot 1 free, this call returns 1 and the next, finding none free, appends
  // slot 3.
  const int32_t lowest = m_free.Lowest();
  if (lowest >= 0) {
    m_free.Take(lowest);
    m_items[lowest] = kReserved;
    return lowest;
  }
  if (m_count >= m_capacity) {
    // Capacity runs 0, 16, 32, 64. Growing may move the array, so no pointer into m_items may be
    // kept across a call.
    const int32_t capacity = m_capacity < kFirstSlots ? kFirstSlots : m_capacity * 2;
    // The memory manager clears the grown part: the new slots are free.
    m_items = static_cast<void**>(
        MemoryManager::Realloc(m_items, sizeof(void*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
    m_capacity = capacity;
  }
  m_items[m_count] = kReserved;
  return m_count++;
}

void DsHandleTable::Fill(int32_t h, void* item) {
  if (h < 0 || h >= m_count) return;
  m_items[h] = item;
  // Filling with null hands a reserved slot back, which is how a reservation is given up when no
  // container follows.
  if (item == nullptr)
    m_free.Free(h);
  else
    m_free.Take(h);
}

void* DsHandleTable::Take(int32_t h) {
  if (!InRange(h)) return nullptr;
  void* item = m_items[h];
  m_items[h] = nullptr;
  // A reserved slot is freed here too, though the caller gets null for it. A slot that was already
  // empty is not freed a second time.
  if (item != nullptr) m_free.Free(h);
  return item == kReserved ? nullptr : item;
}

DsHandleTable& DS_MapTable() { return g_mapTable; }
DsHandleTable& DS_ListTable() { return g_listTable; }

// ---- entry points ----

int32_t DsMap_ReserveIndex() {
  DsLock lock;
  return g_mapTable.Reserve();
}

int32_t DsList_ReserveIndex() { return g_listTable.Reserve(); }

void DsMap_FillIndex(int32_t handle, CDS_Map* map) {
  DsLock lock;
  g_mapTable.Fill(handle, map);
}

void DsList_FillIndex(int32_t handle, CDS_List* list) {
  DsLock lock;
  g_listTable.Fill(handle, list);
}

CDS_Map* DsMap_Get(int32_t handle) {
  // The lock covers only the look-up. A caller that needs the map to outlive it while other
  // threads may destroy maps holds DsLock around both the call and the use.
  DsLock lock;
  return static_cast<CDS_Map*>(g_mapTable.Get(handle));
}

CDS_List* DsList_Find(int32_t handle) {
  DsLock lock;
  return static_cast<CDS_List*>(g_listTable.Get(handle));
}

CDS_List* DsList_Get(int32_t handle) {
  CDS_List* list = DsList_Find(handle);
  if (list == nullptr) DS_ReportBadHandle();
  return list;
}

void DS_ReportBadHandle() { Code_ReportError("Data structure with index does not exist."); }

int32_t DsMap_Create(int32_t bucketCount) {
  // One lock spans reserving and filling, so no other thread that takes the lock sees the handle
  // without its map.
  DsLock lock;
  const int32_t handle = g_mapTable.Reserve();
  // A map needs at least one bucket; callers that pass none get the usual count.
  g_mapTable.Fill(handle, new CDS_Map(bucketCount > 0 ? bucketCount : CDS_Map::kDefaultBuckets));
  return handle;
}

int32_t DsList_Create() {
  DsLock lock;
  const int32_t handle = g_listTable.Reserve();
  g_listTable.Fill(handle, new CDS_List());
  return handle;
}

// The slot is emptied before the structure goes, so a mark that leads back to it while it
// is destroyed finds no structure.
void DsMap_DestroyHandle(int32_t handle) {
  DsLock lock;
  if (!g_mapTable.InRange(handle)) {
    DS_ReportBadHandle();
    return;
  }
  delete static_cast<CDS_Map*>(g_mapTable.Take(handle));
}

void DsList_DestroyHandle(int32_t handle) {
  // The list's destructor takes this lock again in Clear, and so do nested destructions, which is
  // why it has to be re-entrant.
  DsLock lock;
  if (!g_listTable.InRange(handle)) {
    DS_ReportBadHandle();
    return;
  }
  // For a free or reserved slot Take returns null, and deleting null does nothing.
  delete static_cast<CDS_List*>(g_listTable.Take(handle));
}

void DS_DestroyAll() {
  DsLock lock;
  // A structure that went earlier through a mark has left its slot empty, so its own turn here has
  // nothing to delete.
  for (int32_t h = 0; h < g_mapTable.Count(); ++h) DsMap_DestroyHandle(h);
  for (int32_t h = 0; h < g_listTable.Count(); ++h) DsList_DestroyHandle(h);
  for (int32_t h = 0; h < DS_StackTable().Count(); ++h) delete static_cast<CDS_Stack*>(DS_StackTable().Take(h));
  for (int32_t h = 0; h < DS_QueueTable().Count(); ++h) delete static_cast<CDS_Queue*>(DS_QueueTable().Take(h));
  for (int32_t h = 0; h < DS_GridTable().Count(); ++h) delete static_cast<CDS_Grid*>(DS_GridTable().Take(h));
  for (int32_t h = 0; h < DS_PriorityTable().Count(); ++h)
    delete static_cast<CDS_Priority*>(DS_PriorityTable().Take(h));
}

// ---- nested structures ----

void DS_DestroyMarked(const RValue* item) {
  int32_t handle = 0;
  if (!DS_MarkedHandle(item, &handle)) return;
  DsLock lock;
  // An item without the map mark is treated as a list, so callers first check that a mark is set,
  // as CDS_List::Clear does.
  if ((item->kind & kDsMarkMap) != 0) {
    auto* map = static_cast<CDS_Map*>(g_mapTable.Get(handle));
    if (map == nullptr || map->m_clearing || map->m_clearStamp >= g_DsStamps.map) return;
    // Both kinds draw from one counter, so stamps keep rising across them: from the initial 1, a
    // first map gets 2 and a list nested in it gets 3.
    g_DsStamps.map = ++g_DsStamps.counter;
    map->m_clearStamp = g_DsStamps.map;
    g_mapTable.Take(handle);
    delete map;
  } else {
    auto* list = static_cast<CDS_List*>(g_listTable.Get(handle));
    // m_clearing matters when a list is cleared but kept. Its slot is still filled, so a nested
    // list with a mark leading back would otherwise delete it in the middle of its own loop.
    if (list == nullptr || list->m_clearing || list->m_clearStamp >= g_DsStamps.list) return;
    g_DsStamps.list = ++g_DsStamps.counter;
    list->m_clearStamp = g_DsStamps.list;
    // The slot is emptied before the delete, so marks met during the destruction can no longer
    // reach this list by its handle.
    g_listTable.Take(handle);
    delete list;
  }
}

// ---- builtins ----

void F_DsExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  const int32_t type = Code_GetArgInt32(args, 1);
  DsLock lock;
  // Stays false for an unknown type, and also for a reserved handle, which Get reports as null.
  bool exists = false;
  switch (type) {
    case kDsMap:
      exists = g_mapTable.Get(handle) != nullptr;
      break;
    case kDsList:
      exists = g_listTable.Get(handle) != nullptr;
      break;
    case kDsStack:
      exists = DS_StackTable().Get(handle) != nullptr;
      break;
    case kDsQueue:
      exists = DS_QueueTable().Get(handle) != nullptr;
      break;
    case kDsGrid:
      exists = DS_GridTable().Get(handle) != nullptr;
      break;
    case kDsPriority:
      exists = DS_PriorityTable().Get(handle) != nullptr;
      break;
    default:
      break;
  }
  RValue_Free(result);
  RValue_InitReal(result, exists ? 1.0 : 0.0);
}

void F_DsSetPrecision(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The new tolerance applies from the next comparison, and lists already sorted are not
  // reordered. A negative argument counts by its size: -0.5 sets 0.5.
  DS_SetPrecision(Code_GetArgReal(args, 0));
}
