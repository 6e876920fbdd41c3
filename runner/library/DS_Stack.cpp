// CDS_Stack: growth by 16 slots, stores with the collector's holder bracket, pop, copy,
// and the stack handle table.
#include "library/DS_Stack.h"

#include "core/Memory_Manager.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Handles.h"

namespace {

// Keeps the items in one growing array whose top is the slot just below the count, and maps script
// handles to stacks. Stores go through one helper that sets up the collector's proxy first;
// removal either moves a value out or releases it. References have to be released before the array
// is freed, because freeing it releases only raw memory.
constexpr const char* kSourcePath = "library/DS_Stack.cpp";
DsHandleTable g_stackTable;

}  // namespace

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::ResizeStorage(int32_t capacity) {
  if (capacity <= 0) {
    MemoryManager::Free(m_items);
    m_items = nullptr;
    m_capacity = 0;
    return;
  }
  // The memory manager clears the grown part: new slots read as the real 0.
  m_items = static_cast<RValue*>(
      MemoryManager::Realloc(m_items, sizeof(RValue) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  m_capacity = capacity;
}

void CDS_Stack::StoreAt(int32_t i, const RValue* value) {
  DS_EnsureProxyFor(&m_proxy, kDsStack, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[i], value);
}

void CDS_Stack::Push(const RValue* value) {
  // Growth starts from the count: the first push makes 16 slots and the 17th makes 32. The count
  // rises only after the store is done.
  if (m_count >= m_capacity) ResizeStorage(m_count + kGrowSlots);
  StoreAt(m_count, value);
  ++m_count;
}

bool CDS_Stack::Pop(RValue* out) {
  if (m_count == 0) return false;
  --m_count;
  // The value moves out with its reference: the stack keeps none.
  *out = m_items[m_count];
  // Overwriting the slot drops the old copy without releasing it, so the reference now belongs to
  // out alone.
  RValue_InitReal(&m_items[m_count], 0.0);
  return true;
}

void CDS_Stack::Clear() {
  for (int32_t i = 0; i < m_count; ++i) DS_ReleaseValue(&m_items[i]);
  m_count = 0;
  ResizeStorage(0);
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Stack::Assign(const CDS_Stack* source) {
  if (source == this) return;
  Clear();
  if (source == nullptr) return;
  // The copy takes over the source's capacity, not just its count; a source without storage leaves
  // this stack without storage too.
  ResizeStorage(source->m_capacity);
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsStack, this);
  DsRootScope root(m_proxy);
  for (int32_t i = 0; i < m_capacity; ++i) DS_StoreValue(&m_items[i], &source->m_items[i]);
  m_count = source->m_count;
}

// ---- handles ----

DsHandleTable& DS_StackTable() { return g_stackTable; }

int32_t DsStack_Create() {
  const int32_t handle = g_stackTable.Reserve();
  g_stackTable.Fill(handle, new CDS_Stack());
  return handle;
}

CDS_Stack* DsStack_Find(int32_t handle) { return static_cast<CDS_Stack*>(g_stackTable.Get(handle)); }

void DsStack_DestroyHandle(int32_t handle) {
  if (DsStack_Find(handle) == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  delete static_cast<CDS_Stack*>(g_stackTable.Take(handle));
}
