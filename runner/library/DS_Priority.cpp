// CDS_Priority: entries added at the end, chosen by scanning for the extreme priority,
// removed by moving the last entry into the hole; copy and the priority handle table.
#include "library/DS_Priority.h"

#include "core/Memory_Manager.h"
#include "core/Value_Compare.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Handles.h"

namespace {

constexpr const char* kSourcePath = "library/DS_Priority.cpp";
DsHandleTable g_priorityTable;

// Storage of exactly capacity slots; new slots read as the real 0.
void ResizeSlots(RValue** items, int32_t* capacity, int32_t newCapacity) {
  // Frees only the storage, so references held in the slots must be released first, as Clear does.
  // Assign also gets here when its source has no storage.
  if (newCapacity <= 0) {
    MemoryManager::Free(*items);
    *items = nullptr;
    *capacity = 0;
    return;
  }
  *items = static_cast<RValue*>(
      MemoryManager::Realloc(*items, sizeof(RValue) * static_cast<uint64_t>(newCapacity), kSourcePath, __LINE__));
  *capacity = newCapacity;
}

bool Equal(const RValue* a, const RValue* b) { return Value_Compare(a, b, g_DsPrecision, false) == 0; }

}  // namespace

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::StoreValueAt(int32_t i, const RValue* value) {
  // This comes before the scope below, which is opened on whatever m_proxy holds by then. Slot i
  // must already lie within the capacity.
  DS_EnsureProxyFor(&m_proxy, kDsPriority, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_values[i], value);
}

void CDS_Priority::StorePriorityAt(int32_t i, const RValue* priority) {
  DS_EnsureProxyFor(&m_proxy, kDsPriority, this, priority);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_priorities[i], priority);
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
  // Entry i is split over two parallel arrays, so both must have room. At 16 entries in 16 slots,
  // both grow to 32.
  if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) {
    ResizeSlots(&m_values, &m_valueCapacity, m_count + kGrowSlots);
    ResizeSlots(&m_priorities, &m_priorityCapacity, m_count + kGrowSlots);
  }
  StoreValueAt(m_count, value);
  StorePriorityAt(m_count, priority);
  // Counted only after both halves are stored, since the scans trust every index below m_count.
  ++m_count;
}

// Linear scan for the first value equal within the data-structure precision, or -1. With
// duplicates, changing, reading or deleting by value reaches only the earliest slot.
int32_t CDS_Priority::FindEntry(const RValue* value) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (Equal(&m_values[i], value)) return i;
  return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
  const int32_t i = FindEntry(value);
  if (i >= 0) StorePriorityAt(i, priority);
}

// The pointer aims into the priority storage, so a later Add that grows it, or a removal, can
// leave it stale.
RValue* CDS_Priority::FindPriority(const RValue* value) {
  const int32_t i = FindEntry(value);
  return i >= 0 ? &m_priorities[i] : nullptr;
}

// Multiplying by sign turns one scan into a search for the maximum (1) or minimum (-1). The strict
// test keeps the lowest index on ties: for priorities 3, 7, 7, sign 1 gives index 1.
int32_t CDS_Priority::Choose(int32_t sign) const {
  if (m_count == 0) return -1;
  int32_t best = 0;
  for (int32_t i = 1; i < m_count; ++i)
    if (Value_Compare(&m_priorities[i], &m_priorities[best], g_DsPrecision, false) * sign > 0) best = i;
  return best;
}

RValue* CDS_Priority::FindMax() {
  const int32_t i = Choose(1);
  return i >= 0 ? &m_values[i] : nullptr;
}

RValue* CDS_Priority::FindMin() {
  const int32_t i = Choose(-1);
  return i >= 0 ? &m_values[i] : nullptr;
}

// Needs 0 <= index < m_count. Order is not kept: removing A from A, B, C leaves C, B, so among
// equal priorities C is now chosen before B.
void CDS_Priority::Remove(int32_t index) {
  DS_ReleaseValue(&m_values[index]);
  DS_ReleaseValue(&m_priorities[index]);
  const int32_t last = m_count - 1;
  if (index != last) {
    // Raw moves: the last entry's references go with it.
    m_values[index] = m_values[last];
    m_priorities[index] = m_priorities[last];
  }
  // After the raw move two slots share the same references. Overwriting the last without releasing
  // it leaves one owner; otherwise Clear, which walks the full capacity, would release them twice.
  RValue_InitReal(&m_values[last], 0.0);
  RValue_InitReal(&m_priorities[last], 0.0);
  --m_count;
}

// The result must hold a valid value on entry, as it is freed first. An empty queue yields the
// real 0.
void CDS_Priority::DeleteMax(RValue* result) {
  RValue_Free(result);
  RValue_InitReal(result, 0.0);
  const int32_t i = Choose(1);
  if (i < 0) return;
  // Copied out before Remove, which releases the slot.
  DS_CopyOut(result, &m_values[i]);
  Remove(i);
}

void CDS_Priority::DeleteMin(RValue* result) {
  RValue_Free(result);
  RValue_InitReal(result, 0.0);
  const int32_t i = Choose(-1);
  if (i < 0) return;
  DS_CopyOut(result, &m_values[i]);
  Remove(i);
}

void CDS_Priority::DeleteValue(const RValue* value) {
  const int32_t i = FindEntry(value);
  if (i >= 0) Remove(i);
}

void CDS_Priority::Clear() {
  for (int32_t i = 0; i < m_valueCapacity; ++i) DS_ReleaseValue(&m_values[i]);
  for (int32_t i = 0; i < m_priorityCapacity; ++i) DS_ReleaseValue(&m_priorities[i]);
  m_count = 0;
  ResizeSlots(&m_values, &m_valueCapacity, 0);
  ResizeSlots(&m_priorities, &m_priorityCapacity, 0);
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Priority::Assign(const CDS_Priority* source) {
  // Clearing first would empty the source too.
  if (source == this) return;
  Clear();
  if (source == nullptr) return;
  ResizeSlots(&m_values, &m_valueCapacity, source->m_valueCapacity);
  ResizeSlots(&m_priorities, &m_priorityCapacity, source->m_priorityCapacity);
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsPriority, this);
  DsRootScope root(m_proxy);
  for (int32_t i = 0; i < m_valueCapacity; ++i) DS_StoreValue(&m_values[i], &source->m_values[i]);
  for (int32_t i = 0; i < m_priorityCapacity; ++i) DS_StoreValue(&m_priorities[i], &source->m_priorities[i]);
  // Set last, once every slot up to the source's capacities is copied.
  m_count = source->m_count;
}

// ---- handles ----

DsHandleTable& DS_PriorityTable() { return g_priorityTable; }

int32_t DsPriority_Create() {
  const int32_t handle = g_priorityTable.Reserve();
  g_priorityTable.Fill(handle, new CDS_Priority());
  return handle;
}

CDS_Priority* DsPriority_Find(int32_t handle) { return static_cast<CDS_Priority*>(g_priorityTable.Get(handle)); }

void DsPriority_DestroyHandle(int32_t handle) {
  if (DsPriority_Find(handle) == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  // Take hands back the object for deletion, and its destructor releases the entries through
  // Clear.
  delete static_cast<CDS_Priority*>(g_priorityTable.Take(handle));
}
