// CDS_List: growth, stores with the collector's holder bracket, clearing of nested
// structures, copying, search, sorting and shuffling.
#include "library/DS_List.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "core/Random.h"
#include "core/Value_Compare.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Handles.h"

namespace {

constexpr const char* kSourcePath = "library/DS_List.cpp";

// +1 ascending, -1 descending; set by Sort for DS_CompareValues.
int32_t g_sortDirection = 1;

// Moves n values as raw 16-byte cells: moving never changes a reference count.
void MoveCells(RValue* to, const RValue* from, int32_t n) {
  if (n > 0) std::memmove(static_cast<void*>(to), from, sizeof(RValue) * static_cast<size_t>(n));
}

}  // namespace

int32_t DS_CompareValues(const RValue* a, const RValue* b) {
  if (a == nullptr || b == nullptr) return 0;
  return Value_Compare(a, b, g_DsPrecision, false) * g_sortDirection;
}

CDS_List::CDS_List() = default;

CDS_List::~CDS_List() {
  Clear();
  MemoryManager::Free(m_items);
  m_items = nullptr;
  m_capacity = 0;
  DS_ReleaseProxy(&m_proxy);
}

bool CDS_List::ResizeStorage(int32_t capacity) {
  if (capacity == m_capacity) return true;
  if (capacity <= 0) {
    MemoryManager::Free(m_items);
    m_items = nullptr;
    m_capacity = 0;
    return true;
  }
  // The memory manager clears the grown part: new slots read as the real 0.
  auto* items = static_cast<RValue*>(
      MemoryManager::Realloc(m_items, sizeof(RValue) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  if (items == nullptr) return false;  // the memory manager has reported; the old storage stays
  m_items = items;
  m_capacity = capacity;
  return true;
}

bool CDS_List::Reserve(int64_t needed, int64_t wanted) {
  const int64_t most = MemoryManager::MaxBlockElements(sizeof(RValue));
  if (needed > most) {
    Code_ReportError("DS_LIST size %lld is too large\n", static_cast<long long>(needed));
    return false;
  }
  return ResizeStorage(static_cast<int32_t>(std::min(wanted, most)));
}

void CDS_List::StoreAt(int32_t i, const RValue* value) {
  DS_EnsureProxyFor(&m_proxy, kDsList, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&m_items[i], value);
}

void CDS_List::Add(const RValue* value) {
  if (m_count == m_capacity && !Reserve(int64_t(m_count) + 1, int64_t(m_count) + std::max(kGrowSlots, m_capacity / 8)))
    return;
  StoreAt(m_count, value);
  ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
  if (index < 0 || index > m_count) return;
  if (m_count >= m_capacity && !Reserve(int64_t(m_count) + 1, int64_t(m_count) + kGrowSlots)) return;
  MoveCells(&m_items[index + 1], &m_items[index], m_count - index);
  // The slot now duplicates its neighbour's bits: fill it without releasing them.
  DS_EnsureProxyFor(&m_proxy, kDsList, this, value);
  DsRootScope root(m_proxy);
  DS_InitValue(&m_items[index], value);
  ++m_count;
}

bool CDS_List::Set(int32_t index, const RValue* value, RValue* previous) {
  if (index < 0) {
    Code_ReportError("DS_LIST index is negative (%d)\n", index);
    return false;
  }
  // The count is worked out in 64 bits: the last positions would overflow it.
  const int64_t count = std::max<int64_t>(m_count, int64_t(index) + 1);
  if (count >= m_capacity && !Reserve(count, count + kGrowSlots)) return false;
  m_count = static_cast<int32_t>(count);
  if (previous != nullptr) DS_InitValue(previous, &m_items[index]);
  StoreAt(index, value);
  return true;
}

void CDS_List::Replace(int32_t index, const RValue* value) {
  if (index < 0 || index >= m_count) return;
  StoreAt(index, value);
}

void CDS_List::Delete(int32_t index) {
  if (index < 0 || index >= m_count) return;
  DS_ReleaseValue(&m_items[index]);
  MoveCells(&m_items[index], &m_items[index + 1], m_count - index - 1);
  RValue_InitReal(&m_items[m_count - 1], 0.0);
  --m_count;
}

void CDS_List::Clear() {
  DsLock lock;
  const bool outer = !m_clearing;
  m_clearing = true;
  for (int32_t i = 0; i < m_count; ++i) {
    RValue* item = &m_items[i];
    if ((item->kind & kDsMarkBits) != 0) DS_DestroyMarked(item);
    item->kind &= ~kDsMarkBits;
    DS_ReleaseValue(item);
  }
  m_count = 0;
  DS_ReleaseProxy(&m_proxy);
  if (outer) m_clearing = false;
}

void CDS_List::Assign(const CDS_List* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (source == this) return;
  // Slots cut off by a smaller source give up their references first.
  for (int32_t i = source->m_capacity; i < m_capacity; ++i) DS_ReleaseValue(&m_items[i]);
  if (!ResizeStorage(source->m_capacity)) return;
  m_count = source->m_count;
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsList, this);
  for (int32_t i = 0; i < m_capacity; ++i) StoreAt(i, &source->m_items[i]);
}

int32_t CDS_List::FindIndex(const RValue* value) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (Value_Compare(&m_items[i], value, g_DsPrecision, false) == 0) return i;
  return -1;
}

void CDS_List::Sort(bool ascending) {
  g_sortDirection = ascending ? 1 : -1;
  const int32_t n = m_count;
  if (n < 2) return;
  // A bottom-up merge sort on a copy of the cells: it stays inside its ranges whatever
  // the comparator answers (mixed kinds need not order consistently), and a comparison
  // that raises an error leaves the list as it was.
  std::vector<RValue> a(m_items, m_items + n);
  std::vector<RValue> b(static_cast<size_t>(n));
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, n);
      const int32_t hi = std::min(lo + 2 * width, n);
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) b[k++] = DS_CompareValues(&a[j], &a[i]) < 0 ? a[j++] : a[i++];
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    a.swap(b);
  }
  MoveCells(m_items, a.data(), n);
}

void CDS_List::Shuffle() {
  const int32_t n = m_count;
  for (int32_t round = 0; round < 8 * n; ++round) {
    const int32_t i = Random_IRandom(n);
    const int32_t j = Random_IRandom(n);
    std::swap(m_items[i], m_items[j]);
  }
}
