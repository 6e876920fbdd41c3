// Hash maps of the runtime: COpenHashMap (Robin Hood open addressing) and CChainedHashMap (fixed buckets).
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/Memory_Manager.h"

// Key traits of the open map: integer keys (member maps, id maps) compare by
// their 31-bit hash alone, which is one-to-one on non-negative keys; pointer
// keys (remembered sets, the object container) compare hash and pointer.
struct COpenHashIntKey {
  using Key = int32_t;
  static uint32_t Hash(int32_t key) { return 1u - static_cast<uint32_t>(key) * 0x61C8864Fu; }
  static bool Equals(int32_t a, int32_t b) { return a == b; }
  static constexpr bool kCompareKeyOnFind = false;
};

struct COpenHashPointerKey {
  using Key = const void*;
  static uint32_t Hash(const void* key) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 6) * 7u + 1u;
  }
  static bool Equals(const void* a, const void* b) { return a == b; }
  static constexpr bool kCompareKeyOnFind = true;
};

// Invariant between calls: walking forward from any key's ideal slot, the
// distances of the entries met never fall below the probe count before the key
// is found; a stored hash of 0 marks an empty entry, and used <= capacity.
template <class Traits, class Value>
class COpenHashMap {
 public:
  using Key = typename Traits::Key;
  struct Entry {
    Value* value;
    Key key;
    int32_t hash;
  };
  using FreeCallback = void (*)(Key* key, Entry* entry);

  explicit COpenHashMap(int32_t capacity = 8, FreeCallback onFree = nullptr) : m_capacity(capacity), m_onFree(onFree) {
    AllocEntries();
  }
  ~COpenHashMap() {
    if (m_onFree)
      for (int32_t i = 0; i < m_capacity; ++i)
        if (m_entries[i].hash > 0) m_onFree(&m_entries[i].key, &m_entries[i]);
    MemoryManager::Free(m_entries);
  }
  COpenHashMap(const COpenHashMap&) = delete;
  COpenHashMap& operator=(const COpenHashMap&) = delete;

  static int32_t HashOf(Key key) { return static_cast<int32_t>(Traits::Hash(key) & 0x7FFFFFFFu); }

  int32_t Capacity() const { return m_capacity; }
  int32_t Used() const { return m_used; }
  int32_t GrowThreshold() const { return m_growThreshold; }
  Entry* Entries() { return m_entries; }

  Entry* Find(Key key) const { return FindHashed(key, HashOf(key)); }
  // Find and Insert with the key's HashOf computed by the caller, for keys looked up in turn.
  Entry* FindHashed(Key key, int32_t h) const {
    int32_t i = h & m_mask;
    // Most keys sit in their ideal slot.
    if (m_entries[i].hash == h && (!Traits::kCompareKeyOnFind || Traits::Equals(m_entries[i].key, key)))
      return &m_entries[i];
    for (int32_t probes = 0; m_entries[i].hash > 0; ++probes, i = (i + 1) & m_mask) {
      if (m_entries[i].hash == h && (!Traits::kCompareKeyOnFind || Traits::Equals(m_entries[i].key, key)))
        return &m_entries[i];
      if (probes > DistanceAt(i)) break;
    }
    return nullptr;
  }

  // Find and, for a key that is not there, insert in one probe: add(&key, &value) is called for
  // a missing key (key set to the key looked for) and gives the entry to insert, or false for
  // none. Returns the key's entry, or null when it was missing (whether or not add inserted).
  // Growth waits, as for Insert, until an entry is about to be added.
  template <class Add>
  Entry* FindOrAdd(Key key, int32_t h, Add&& add) {
    int32_t i = h & m_mask;
    int32_t probes = 0;
    for (; m_entries[i].hash > 0; ++probes, i = (i + 1) & m_mask) {
      if (m_entries[i].hash == h && (!Traits::kCompareKeyOnFind || Traits::Equals(m_entries[i].key, key)))
        return &m_entries[i];
      if (probes > DistanceAt(i)) break;
    }
    Key newKey = key;
    Value* value = nullptr;
    if (!add(&newKey, &value)) return nullptr;
    if (m_used > m_growThreshold) {
      Rehash(m_capacity * 2);
      InsertHashed(newKey, value, h);
    } else {
      // The search stopped where the insert would place or first displace an entry: the same
      // insert, from there.
      ++m_used;
      InsertFrom(i, probes, Entry{value, newKey, h});
    }
    return nullptr;
  }

  // Grows the map at once to room for count entries, so that adding them in turn does not grow it
  // step by step.
  void Reserve(int32_t count) {
    int32_t capacity = m_capacity;
    while (capacity < (1 << 28) && int64_t(capacity) * 3 < int64_t(count) * 5) capacity *= 2;  // the 0.6 load
    if (capacity > m_capacity) Rehash(capacity);
  }

  // Starts loading the slot a hash probes first, for a caller about to look up many keys in turn.
  void Prefetch(int32_t h) const { __builtin_prefetch(&m_entries[h & m_mask], 1); }

  Value* Get(Key key) const {
    Entry* e = Find(key);
    return e ? e->value : nullptr;
  }

  // Insert or overwrite. Growth is checked before the search, so an overwrite
  // of a full map still doubles it.
  void Insert(Key key, Value* value) { InsertWithHash(key, value, HashOf(key)); }
  void InsertWithHash(Key key, Value* value, int32_t h) {
    if (m_used > m_growThreshold) Rehash(m_capacity * 2);
    InsertHashed(key, value, h);
  }

  // Backward-shift deletion: no tombstones, so lookups stay bounded.
  bool Remove(Key key) {
    Entry* e = Find(key);
    if (!e) return false;
    if (m_onFree) m_onFree(&e->key, e);
    int32_t c = static_cast<int32_t>(e - m_entries);
    int32_t j = (c + 1) & m_mask;
    while (m_entries[j].hash > 0 && DistanceAt(j) != 0) {
      m_entries[c] = m_entries[j];
      c = j;
      j = (j + 1) & m_mask;
    }
    m_entries[c] = Entry{};
    --m_used;
    return true;
  }

 private:
  void InsertHashed(Key key, Value* value, int32_t hash) {
    ++m_used;
    InsertFrom(hash & m_mask, 0, Entry{value, key, hash});
  }
  // The insert's walk from slot i, carrying an entry i - its ideal slot away from home.
  void InsertFrom(int32_t i, int32_t carriedDistance, Entry carried) {
    while (m_entries[i].hash > 0) {
      const int32_t d = DistanceAt(i);
      if (d < carriedDistance) {
        Entry displaced = m_entries[i];
        m_entries[i] = carried;
        carried = displaced;
        carriedDistance = d;
      } else if (d == carriedDistance && m_entries[i].hash == carried.hash && Traits::Equals(m_entries[i].key, carried.key)) {
        if (m_onFree) m_onFree(&m_entries[i].key, &m_entries[i]);
        m_entries[i] = carried;
        --m_used;
        return;
      }
      i = (i + 1) & m_mask;
      ++carriedDistance;
    }
    m_entries[i] = carried;
  }

 public:
  // Re-inserts into the smallest power of two not below used × 5/3 (at least
  // minCapacity); the callers decide when a set is sparse enough.
  void Shrink(int32_t minCapacity) {
    int32_t target = minCapacity;
    const int32_t needed = static_cast<int32_t>(m_used * 1.6666666);
    while (target < needed) target *= 2;
    if (target >= m_capacity) return;
    Rehash(target, /*callFree=*/true);
  }

  // Removes every entry (calling the free callback) and keeps the capacity.
  void Clear() {
    for (int32_t i = 0; i < m_capacity; ++i)
      if (m_entries[i].hash > 0) {
        if (m_onFree) m_onFree(&m_entries[i].key, &m_entries[i]);
        m_entries[i] = Entry{};
      }
    m_used = 0;
  }

  template <class Fn>
  void ForEach(Fn&& fn) {
    for (int32_t i = 0; i < m_capacity; ++i)
      if (m_entries[i].hash > 0) fn(m_entries[i]);
  }

 private:
  int32_t DistanceAt(int32_t i) const { return (m_capacity + i - (m_entries[i].hash & m_mask)) & m_mask; }

  void AllocEntries() {
    m_entries = static_cast<Entry*>(
        MemoryManager::Alloc(sizeof(Entry) * static_cast<uint64_t>(m_capacity), __FILE__, __LINE__, true));
    m_mask = m_capacity - 1;
    m_used = 0;
    m_growThreshold = static_cast<int32_t>(m_capacity * 0.6);
  }

  void Rehash(int32_t capacity, bool callFree = false) {
    Entry* old = m_entries;
    const int32_t oldCapacity = m_capacity;
    m_capacity = capacity;
    AllocEntries();
    FreeCallback saved = m_onFree;
    m_onFree = nullptr;  // moving entries is not a release
    for (int32_t i = 0; i < oldCapacity; ++i)
      if (old[i].hash > 0) InsertHashed(old[i].key, old[i].value, old[i].hash);  // the stored hash is kept
    m_onFree = saved;
    if (callFree && m_onFree)
      for (int32_t i = 0; i < oldCapacity; ++i)
        if (old[i].hash > 0) m_onFree(&old[i].key, &old[i]);
    MemoryManager::Free(old);
  }

  int32_t m_capacity;
  int32_t m_used = 0;
  int32_t m_mask = 0;
  int32_t m_growThreshold = 0;
  Entry* m_entries = nullptr;
  FreeCallback m_onFree;
};

// A map with a fixed power-of-two bucket array that never grows; nodes of a
// bucket stay in insertion order, which gives walks a stable order.
template <class Value>
class CChainedHashMap {
 public:
  struct Node {
    Node* prev;
    Node* next;
    int32_t hash;
    Value* entry;
  };
  struct Bucket {
    Node* head;
    Node* tail;
  };

  explicit CChainedHashMap(int32_t bucketCount) : m_mask(bucketCount - 1) {
    m_buckets = static_cast<Bucket*>(
        MemoryManager::Alloc(sizeof(Bucket) * static_cast<uint64_t>(bucketCount), __FILE__, __LINE__, true));
  }
  ~CChainedHashMap() {
    Clear(nullptr);
    MemoryManager::Free(m_buckets);
  }
  CChainedHashMap(const CChainedHashMap&) = delete;
  CChainedHashMap& operator=(const CChainedHashMap&) = delete;

  int32_t Count() const { return m_count; }
  int32_t BucketCount() const { return m_mask + 1; }
  Bucket& BucketOf(int32_t hash) { return m_buckets[hash & m_mask]; }
  Bucket& BucketAt(int32_t index) { return m_buckets[index]; }

  Node* Insert(int32_t hash, Value* entry) {
    auto* node = static_cast<Node*>(MemoryManager::Alloc(sizeof(Node), __FILE__, __LINE__, false));
    Bucket& b = BucketOf(hash);
    *node = Node{b.tail, nullptr, hash, entry};
    if (b.tail)
      b.tail->next = node;
    else
      b.head = node;
    b.tail = node;
    ++m_count;
    return node;
  }

  // First node of the key's bucket with that hash (integer-keyed use).
  Node* Find(int32_t key) const {
    for (Node* n = m_buckets[key & m_mask].head; n; n = n->next)
      if (n->hash == key) return n;
    return nullptr;
  }

  Value* Get(int32_t key) const {
    Node* n = Find(key);
    return n ? n->entry : nullptr;
  }

  void Remove(Node* node) {
    Bucket& b = BucketOf(node->hash);
    if (node->prev)
      node->prev->next = node->next;
    else
      b.head = node->next;
    if (node->next)
      node->next->prev = node->prev;
    else
      b.tail = node->prev;
    --m_count;
    MemoryManager::Free(node);
  }

  // Frees every node; onEntry (when given) receives each entry in walk order.
  template <class Fn>
  void Clear(Fn&& onEntry) {
    for (int32_t i = 0; i <= m_mask; ++i) {
      Node* n = m_buckets[i].head;
      while (n) {
        Node* next = n->next;
        if constexpr (!std::is_same_v<std::decay_t<Fn>, std::nullptr_t>) onEntry(n->entry);
        MemoryManager::Free(n);
        n = next;
      }
      m_buckets[i] = Bucket{};
    }
    m_count = 0;
  }

  // Walks buckets 0..mask, each from head to tail.
  template <class Fn>
  void ForEach(Fn&& fn) {
    for (int32_t i = 0; i <= m_mask; ++i)
      for (Node* n = m_buckets[i].head; n; n = n->next) fn(n);
  }

 private:
  Bucket* m_buckets;
  int32_t m_mask;
  int32_t m_count = 0;
};
