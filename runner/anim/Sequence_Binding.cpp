// Sequence_Binding: the evaluation stack, path hashing and the binding maps.
#include "anim/Sequence_Binding.h"

#include <cstring>
#include <utility>

#include "core/Memory_Manager.h"

namespace {

// Slot counts must stay powers of two, because the map uses capacity - 1 as a bit mask to wrap
// slot numbers; starting at 8 and only doubling keeps that true.
constexpr int32_t kBindingMapSlots = 8;
constexpr double kBindingMapLoad = 0.6;  // the share of slots used before the map doubles

}  // namespace

uint32_t SeqPath_Hash(const SeqPath& path) {
  uint32_t h = 0;
  for (int32_t k = 0; k < path.count; ++k) {
    // Objects are hashed by the low 32 bits of their address, so a path matches by object
    // identity, not by content. SeqPath_Equals compares the full pointers.
    const uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(path.items[k]));
    // The two shifts add up to 31, not 32: not a rotation.
    const uint32_t left = uint32_t((-k - 8) & 31), right = uint32_t((k + 7) & 31);
    h ^= (w << left) | (w >> right);
  }
  // Clearing the top bit keeps the hash within 31 bits.
  h &= 0x7FFFFFFFu;
  // 0 marks an empty slot: such a path is kept under 1 instead of being lost.
  return h != 0 ? h : 1;
}

bool SeqPath_Equals(const SeqPath& a, const SeqPath& b) {
  if (a.count != b.count) return false;
  for (int32_t i = 0; i < a.count; ++i)
    if (a.items[i] != b.items[i]) return false;
  return true;
}

// Copies the pointer array, not the objects it points to. The new array is built before the old
// one is freed, so src and dst may be the same path.
void SeqPath_Assign(SeqPath* dst, const SeqPath& src) {
  TdObjectBase** items = nullptr;
  if (src.count > 0) {
    items = static_cast<TdObjectBase**>(MemoryManager::Alloc(sizeof(TdObjectBase*) * size_t(src.count), __FILE__, __LINE__, false));
    std::memcpy(items, src.items, sizeof(TdObjectBase*) * size_t(src.count));
  }
  MemoryManager::Free(dst->items);
  dst->items = items;
  dst->count = src.count;
}

void SeqPath_Free(SeqPath* path) {
  MemoryManager::Free(path->items);
  path->items = nullptr;
  path->count = 0;
}

SeqEvalStack g_SeqEvalStack;

// Doubles the room (0, 1, 2, 4...). The array may move, so pointers into the old items must not be
// kept across this call.
void SeqEval_GrowStack() {
  SeqEvalStack& s = g_SeqEvalStack;
  s.capacity = s.capacity == 0 ? 1 : s.capacity * 2;
  s.items = static_cast<TdObjectBase**>(
      MemoryManager::Realloc(s.items, sizeof(TdObjectBase*) * size_t(s.capacity), __FILE__, __LINE__));
}

// ---- binding maps ----

template <class Value>
SeqBindingMap<Value>::SeqBindingMap() {
  Init(kBindingMapSlots);
}

template <class Value>
SeqBindingMap<Value>::~SeqBindingMap() {
  for (int32_t i = 0; i < m_capacity; ++i) SeqPath_Free(&m_entries[i].path);
  delete[] m_entries;
}

// Overwrites m_entries without freeing it, so the caller must have deleted or saved the old array
// first.
template <class Value>
void SeqBindingMap<Value>::Init(int32_t capacity) {
  m_entries = new Entry[size_t(capacity)];
  m_capacity = capacity;
  m_mask = capacity - 1;
  // Rounds down: 8 slots give 4, 16 give 9.
  m_threshold = int32_t(capacity * kBindingMapLoad);
  m_used = 0;
}

template <class Value>
void SeqBindingMap<Value>::Clear() {
  for (int32_t i = 0; i < m_capacity; ++i) SeqPath_Free(&m_entries[i].path);
  delete[] m_entries;
  Init(kBindingMapSlots);
}

// Robin Hood insertion that takes ownership of the entry's path. It needs at least one empty slot
// to end, which the growth check in Insert provides.
template <class Value>
void SeqBindingMap<Value>::Place(Entry entry) {
  int32_t slot = int32_t(entry.hash & uint32_t(m_mask));
  for (int32_t distance = 0;; ++distance, slot = (slot + 1) & m_mask) {
    Entry& resident = m_entries[slot];
    if (resident.hash == 0) {
      resident = std::move(entry);
      ++m_used;
      return;
    }
    const int32_t residentDistance = Distance(slot, resident.hash);
    if (residentDistance == distance && resident.hash == entry.hash && SeqPath_Equals(resident.path, entry.path)) {
      // Same path: the new entry replaces the old one and m_used stays as it is.
      SeqPath_Free(&resident.path);
      resident = std::move(entry);
      return;
    }
    // The entry farther from its home slot keeps the place. If the carried one is at distance 2
    // and the resident at 1, they swap and the search goes on for the former resident.
    if (residentDistance < distance) {
      std::swap(resident, entry);
      distance = residentDistance;
    }
  }
}

template <class Value>
void SeqBindingMap<Value>::Insert(const SeqPath& path, const Value& value) {
  // With 8 slots the sixth insertion finds m_used at 5, above 4, and doubles the table first, even
  // when the path is already present.
  if (m_used > m_threshold) {
    Entry* old = m_entries;
    const int32_t oldCapacity = m_capacity;
    Init(oldCapacity * 2);
    for (int32_t i = 0; i < oldCapacity; ++i)
      if (old[i].hash != 0) Place(std::move(old[i]));
    // The paths now belong to the new table, so only the array is deleted.
    delete[] old;
  }
  Entry entry;
  entry.hash = SeqPath_Hash(path);
  SeqPath_Assign(&entry.path, path);
  entry.value = value;
  Place(std::move(entry));
}

// Returns a slot index or -1. Insert, Erase and Clear can move entries, so the index must not be
// kept across them.
template <class Value>
int32_t SeqBindingMap<Value>::Find(const SeqPath& path) const {
  const uint32_t hash = SeqPath_Hash(path);
  int32_t slot = int32_t(hash & uint32_t(m_mask));
  for (int32_t distance = 0; distance < m_capacity; ++distance, slot = (slot + 1) & m_mask) {
    const Entry& resident = m_entries[slot];
    // Place would have put the path ahead of a resident closer to its home, so the search can stop
    // here.
    if (resident.hash == 0 || Distance(slot, resident.hash) < distance) return -1;
    if (resident.hash == hash && SeqPath_Equals(resident.path, path)) return slot;
  }
  return -1;
}

template <class Value>
void SeqBindingMap<Value>::Erase(const SeqPath& path) {
  int32_t slot = Find(path);
  if (slot < 0) return;
  SeqPath_Free(&m_entries[slot].path);
  m_entries[slot] = Entry();
  --m_used;
  // Backward shift: the entries displaced behind the slot move back one each.
  for (int32_t next = (slot + 1) & m_mask; m_entries[next].hash != 0 && Distance(next, m_entries[next].hash) > 0;
       slot = next, next = (next + 1) & m_mask) {
    // Each moved entry ends up one slot nearer its home, leaving no gap that would make Find stop
    // too early.
    m_entries[slot] = std::move(m_entries[next]);
    m_entries[next] = Entry();
  }
}

// The member templates are defined in this source file, so each value type used elsewhere needs
// its own instantiation here.
template class SeqBindingMap<AudioBinding>;
template class SeqBindingMap<InstanceBinding>;
