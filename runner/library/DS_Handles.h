// DS_Handles: the handle tables of the data structures, "DsMutex", the data-structure
// precision, value storage into container slots and the nested-structure marks.
//
// Invariants between calls:
// - a handle h is valid for a kind when 0 <= h < count and its slot holds a container
//   (not null, not the reserved marker); count never decreases;
// - a container slot at or beyond a container's count holds no string, array or struct
//   reference, so slots can be moved over it without releasing it;
// - a container's proxy, when it has one, points back to that container.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Free_Slots.h"
#include "core/Value.h"

class CDS_Grid;
class CDS_List;
class CDS_Map;
class CDS_Priority;
class CDS_Queue;
class CDS_Stack;
class DS_GCProxy;
class CInstance;

enum DsType : int32_t {
  kDsMap = 1,
  kDsList = 2,
  kDsStack = 3,
  kDsQueue = 4,
  kDsGrid = 5,
  kDsPriority = 6,
};

// Bits of an item's kind word inside a list or map: the item's number is the handle of a
// nested list (bit 30) or map (bit 31) that the container owns.
constexpr uint32_t kDsMarkList = 0x40000000u;
constexpr uint32_t kDsMarkMap = 0x80000000u;
constexpr uint32_t kDsMarkBits = kDsMarkList | kDsMarkMap;
// Copies that leave a container keep only the low 24 bits of the kind word.
constexpr uint32_t kDsCopyOutKindMask = 0x00FFFFFFu;

// ---- "DsMutex" ----
// Guards the map and list tables against worker threads; re-entrant. The owning thread enters again
// without an atomic operation; taking it free costs one compare-and-swap and leaving it one plain
// store (the platform's recursive lock costs two atomic operations and four calls, on every map
// look-up of a script). A waiter spins briefly, then yields and sleeps: the only other takers are
// worker and extension threads building maps for events, and the main thread may hold the lock
// across a frame's event delivery.
class DsMutex {
 public:
  void Lock() {
    const uintptr_t me = ThreadToken();
    if (m_owner.load(std::memory_order_relaxed) == me) {
      ++m_depth;
      return;
    }
    uintptr_t expected = 0;
    if (!m_owner.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
      LockContended(me);
    m_depth = 1;
  }
  void Unlock() {
    if (--m_depth == 0) m_owner.store(0, std::memory_order_release);
  }

 private:
  // A number of the calling thread that no other living thread has (never 0).
  static uintptr_t ThreadToken() {
    static thread_local char token;
    return reinterpret_cast<uintptr_t>(&token);
  }
  void LockContended(uintptr_t me);

  std::atomic<uintptr_t> m_owner{0};
  uint32_t m_depth = 0;  // touched by the owner only
};
extern DsMutex g_DsMutex;
inline DsMutex& DS_Mutex() { return g_DsMutex; }
// The lock's two operations as plain functions, for layers that take it through a table.
void DS_LockTables();
void DS_UnlockTables();
class DsLock {
 public:
  DsLock() : m_mutex(DS_Mutex()) { m_mutex.Lock(); }
  ~DsLock() { m_mutex.Unlock(); }
  DsLock(const DsLock&) = delete;
  DsLock& operator=(const DsLock&) = delete;

 private:
  DsMutex& m_mutex;
};

// ---- precision ----
// Tolerance of every container comparison: two numbers within it are equal.
constexpr double kDsDefaultPrecision = 0.00000001;
extern double g_DsPrecision;
// Stores the absolute value of x and returns it.
double DS_SetPrecision(double x);

// ---- values in container slots ----
// Kinds whose objects belong to the collector: a container storing one needs a proxy.
inline bool DS_IsCollectable(const RValue* v) {
  const uint32_t kind = v->kind & kRValueKindMask;
  return kind == kKindArray || kind == kKindStruct || kind == kKindAccessor;
}
// Whether overwriting a slot holding v must give something up first (what RValue_Free releases: a
// string, an array, an owned pointer).
inline bool DS_NeedsRelease(const RValue* v) {
  const uint32_t kind = v->kind & kRValueKindMask;
  return kind == kKindString || kind == kKindArray || (kind == kKindPtr && (v->flags & kRValueFlagOwnsPointer) != 0);
}
// Makes raw storage a copy of value (kind word with its marks, flags, payload, reference).
// Inline: a grid region copies one cell at a time through it.
inline void DS_InitValue(RValue* slot, const RValue* value) {
  slot->kind = value->kind;
  slot->flags = value->flags;
  if (RValue_IsManaged(value))
    RValue_AddRefPayload(slot, value);
  else
    slot->v64 = value->v64;
}
// Replaces the slot's content by a copy of value; the old content is released afterwards,
// so storing a slot's own value, or a value it holds the last reference of, is safe.
// The old content is kept field by field in registers: a copy of the whole slot read back one
// field at a time would wait for the wide store, and nothing is rebuilt unless it is released.
inline void DS_StoreValue(RValue* slot, const RValue* value) {
  if (slot == value) return;
  const int64_t oldPayload = slot->v64;
  const uint32_t oldFlags = slot->flags, oldKind = slot->kind;
  DS_InitValue(slot, value);
  // Only texts, arrays and pointers have anything to release (RValue_Free passes over the rest).
  const uint32_t kind = oldKind & kRValueKindMask;
  if (kind == kKindString || kind == kKindArray || kind == kKindPtr) {
    RValue old;
    old.v64 = oldPayload;
    old.flags = oldFlags;
    old.kind = oldKind;
    RValue_Free(&old);
  }
}
// Releases the slot's content and leaves undefined.
void DS_ReleaseValue(RValue* slot);
// Result of a builtin: the old result is released, then it becomes a copy of the slot
// without the container's marks.
void DS_CopyOut(RValue* result, const RValue* slot);

// Holds a container's proxy on the collector's holder stack for the span of a store, so
// that the write barrier records the proxy as the holder of what is stored.
class DsRootScope {
 public:
  explicit DsRootScope(DS_GCProxy* proxy);
  ~DsRootScope();
  DsRootScope(const DsRootScope&) = delete;
  DsRootScope& operator=(const DsRootScope&) = delete;

 private:
  bool m_pushed;
};

// ---- handle tables ----
// One table per kind; a new structure takes the lowest free slot, found through the table's free
// slots (FreeSlots) without walking it; a full table doubles (16 slots at first). A reserved slot
// is neither free nor valid until it is filled.
class DsHandleTable {
 public:
  static constexpr int32_t kFirstSlots = 16;

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  bool InRange(int32_t h) const { return h >= 0 && h < m_count; }
  // The container in a valid slot, else null (inline: every direct cell access starts here).
  void* Get(int32_t h) const {
    if (!InRange(h)) return nullptr;
    void* item = m_items[h];
    return item == ReservedMarker() ? nullptr : item;
  }
  // What a reserved slot holds.
  static constexpr void* ReservedMarker() { return &s_reservedMarker; }
  // Takes the lowest free slot (growing the table when none is free) and marks it reserved.
  int32_t Reserve();
  void Fill(int32_t h, void* item);
  // Empties the slot and returns what it held (null for a free or reserved slot).
  void* Take(int32_t h);

 private:
  static inline char s_reservedMarker = 0;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  void** m_items = nullptr;
  FreeSlots m_free;  // the free slots below m_count
};

DsHandleTable& DS_MapTable();
DsHandleTable& DS_ListTable();
DsHandleTable& DS_StackTable();
DsHandleTable& DS_QueueTable();
DsHandleTable& DS_GridTable();
DsHandleTable& DS_PriorityTable();

// ---- entry points ----
// Reserve a handle; the caller fills it with DsMap_FillIndex / DsList_FillIndex. The map
// form takes "DsMutex"; the list form expects its caller to hold it.
int32_t DsMap_ReserveIndex();
int32_t DsList_ReserveIndex();
void DsMap_FillIndex(int32_t handle, CDS_Map* map);
void DsList_FillIndex(int32_t handle, CDS_List* list);
// The map of a valid handle, else null (no message).
CDS_Map* DsMap_Get(int32_t handle);
// The list of a valid handle, else null (no message).
CDS_List* DsList_Find(int32_t handle);
// The list of a valid handle; otherwise reports "Data structure with index does not exist."
CDS_List* DsList_Get(int32_t handle);
// Stores a new container at the lowest free handle and returns the handle.
int32_t DsMap_Create(int32_t bucketCount);
int32_t DsList_Create();
// The destroy rule of ds_map_destroy and ds_list_destroy: a handle out of range reports
// "Data structure with index does not exist.", a free slot is ignored, otherwise the
// structure is destroyed with the structures it owns through marks.
void DsMap_DestroyHandle(int32_t handle);
void DsList_DestroyHandle(int32_t handle);
// Stacks, queues and priority queues (main thread only, no lock): a new structure at the
// lowest free handle; the structure of a valid handle or null; destruction, where any
// invalid handle (a free slot included) reports "Data structure with index does not exist."
int32_t DsStack_Create();
CDS_Stack* DsStack_Find(int32_t handle);
void DsStack_DestroyHandle(int32_t handle);
int32_t DsQueue_Create();
CDS_Queue* DsQueue_Find(int32_t handle);
void DsQueue_DestroyHandle(int32_t handle);
int32_t DsPriority_Create();
CDS_Priority* DsPriority_Find(int32_t handle);
void DsPriority_DestroyHandle(int32_t handle);
// Destroys every structure (shut-down).
void DS_DestroyAll();

// The one message of a handle that names no live structure of the builtin's kind.
void DS_ReportBadHandle();

// ---- nested structures ----
// The stamps: the current map stamp, the current list stamp and the shared counter.
struct DsStamps {
  int32_t map = 1;
  int32_t list = 1;
  int32_t counter = 1;
};
extern DsStamps g_DsStamps;
// The handle a marked item names, without raising (a clearing must not stop half way):
// false for an item whose value names no handle.
bool DS_MarkedHandle(const RValue* item, int32_t* handle);
// Destroys the list or map that a marked item names (the map mark wins), unless the
// handle names no live structure of that kind, the structure is being cleared already,
// or it was stamped by the clearing in progress.
void DS_DestroyMarked(const RValue* item);

// ---- builtins of this module ----
void F_DsExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsSetPrecision(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
