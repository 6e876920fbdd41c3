// CDS_Queue: enqueue at the tail, dequeue with compaction, clearing that keeps the storage,
// copy, and the queue handle table.
#include "library/DS_Queue.h"

#include "core/Memory_Manager.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Handles.h"

namespace {

constexpr const char* kSourcePath = "library/DS_Queue.cpp";
DsHandleTable g_queueTable;

}  // namespace

CDS_Queue::~CDS_Queue() {
  Clear();
  MemoryManager::Free(m_items);
  m_items = nullptr;
  m_allocated = 0;
}

void CDS_Queue::SetCapacity(int32_t capacity) {
  if (capacity > m_allocated) {
    // The memory manager clears the grown part: new slots read as the real 0.
    m_items = static_cast<RValue*>(
        MemoryManager::Realloc(m_items, sizeof(RValue) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
    m_allocated = capacity;
  }
  m_capacity = capacity;
}

void CDS_Queue::StoreAt(int32_t i, const RValue* value) {
  DS_EnsureProxyFor(&m_proxy, kDsQueue, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[i], value);
}

void CDS_Queue::Enqueue(const RValue* value) {
  if (m_tail >= m_capacity) SetCapacity(m_tail + kGrowSlots);
  StoreAt(m_tail, value);
  ++m_tail;
}

RValue* CDS_Queue::Dequeue() {
  if (m_head == m_tail) return nullptr;
  RValue* slot = &m_items[m_head];
  ++m_head;
  // More than 16 and more than half of the used slots dead: move the items down. The
  // returned slot lies below the moved range (its new end is below the old head).
  if (m_head > kGrowSlots && m_head > m_tail / 2) {
    const int32_t n = m_tail - m_head;
    for (int32_t i = 0; i < n; ++i) {
      DS_ReleaseValue(&m_items[i]);
      m_items[i] = m_items[m_head + i];
      RValue_InitReal(&m_items[m_head + i], 0.0);
    }
    m_tail = n;
    m_head = 0;
  }
  return slot;
}

void CDS_Queue::Clear() {
  for (int32_t i = 0; i < m_capacity; ++i) DS_ReleaseValue(&m_items[i]);
  m_head = m_tail = 0;
  m_capacity = 0;
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Queue::Assign(const CDS_Queue* source) {
  if (source == this) return;
  Clear();
  if (source == nullptr) return;
  MemoryManager::Free(m_items);
  m_items = nullptr;
  m_allocated = 0;
  SetCapacity(source->m_capacity);
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsQueue, this);
  DsRootScope root(m_proxy);
  for (int32_t i = 0; i < m_capacity; ++i) DS_StoreValue(&m_items[i], &source->m_items[i]);
  m_tail = source->m_tail;
  m_head = source->m_head;
}

// ---- handles ----

DsHandleTable& DS_QueueTable() { return g_queueTable; }

int32_t DsQueue_Create() {
  const int32_t handle = g_queueTable.Reserve();
  g_queueTable.Fill(handle, new CDS_Queue());
  return handle;
}

CDS_Queue* DsQueue_Find(int32_t handle) { return static_cast<CDS_Queue*>(g_queueTable.Get(handle)); }

void DsQueue_DestroyHandle(int32_t handle) {
  if (DsQueue_Find(handle) == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  delete static_cast<CDS_Queue*>(g_queueTable.Take(handle));
}
