// CDS_Map: key hashing, look-up, the add/set/replace family, clearing of nested
// structures, copying, walks in bucket order, and maps built for other subsystems.
#include "library/DS_Map.h"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "core/Checksum.h"
#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "core/Value_Compare.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Handles.h"

namespace {

constexpr const char* kSourcePath = "library/DS_Map.cpp";

// The kinds a ds_map_set key may not have (besides every kind above ref).
bool IsIllegalKeyKind(uint32_t kind) {
  switch (kind) {
    case kKindVec3:
    case kKindVec4:
    case kKindVec44:
    case kKindAccessor:
    case kKindNull:
    case kKindIterator:
      return true;
    default:
      return kind > kKindRef;
  }
}

DsMapEntry* NewEntry() {
  return static_cast<DsMapEntry*>(MemoryManager::Alloc(sizeof(DsMapEntry), kSourcePath, __LINE__, false));
}

// Only texts, arrays and pointers have anything to release (RValue_Free passes over the rest).
void ReleaseHeld(RValue* v) {
  const uint32_t kind = v->kind & kRValueKindMask;
  if (kind == kKindString || kind == kKindArray || kind == kKindPtr) DS_ReleaseValue(v);
}

void FreeEntry(DsMapEntry* e) {
  ReleaseHeld(&e->key);
  ReleaseHeld(&e->value);
  MemoryManager::Free(e);
}

uint64_t BitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The register over the eight bytes of the double or payload as stored.
uint32_t CrcOfEightBytes(uint64_t bits) { return CRC32_EightBytes(bits); }

}  // namespace

// Slot tables of large indexes outlive their index, a few of each size, for the next index that
// grows to that size: a map that grows to thousands of keys would otherwise take fresh pages
// from the system at each doubling (and give them back when destroyed), and faulting pages in
// costs far more than clearing memory that is already there. Safe on any thread.
class SlotTableStore {
 public:
  // Zeroed storage for 2^bits slots of slotBytes each.
  static void* Take(int bits, uint64_t slotBytes) {
    const uint64_t bytes = (uint64_t{1} << bits) * slotBytes;
    if (bits >= kFirstKept && bits <= kLastKept) {
      for (std::atomic<void*>& place : s_kept[bits - kFirstKept])
        if (void* kept = place.exchange(nullptr, std::memory_order_acquire)) {
          std::memset(kept, 0, bytes);
          return kept;
        }
    }
    return MemoryManager::Alloc(bytes, kSourcePath, __LINE__, true);
  }
  // Storage from Take with the same bits (null is ignored).
  static void Give(void* table, int bits) {
    if (table == nullptr) return;
    if (bits >= kFirstKept && bits <= kLastKept)
      for (std::atomic<void*>& place : s_kept[bits - kFirstKept]) {
        table = place.exchange(table, std::memory_order_acq_rel);
        if (table == nullptr) return;
      }
    MemoryManager::Free(table);
  }

 private:
  static constexpr int kFirstKept = 10;  // 1,024 slots
  static constexpr int kLastKept = 16;   // 65,536 slots
  // Two of each size: a map that is never destroyed keeps one taken while another map grows.
  static constexpr int kKeptPerSize = 2;
  static inline std::atomic<void*> s_kept[kLastKept - kFirstKept + 1][kKeptPerSize] = {};
};

// Open addressing over the full key hash with linear probing. Nodes of one hash sit along
// their probe run in the order they entered the map, which is their order in their bucket,
// so the first match of a probe is the first match of the bucket walk. Removal shifts the
// run back, which keeps that order.
class DsMapIndex {
 public:
  // A number key's bits (as a real) sit in its slot, so a probe for a real compares without
  // reaching the entry; they follow the stored key through Set (Refresh).
  struct Slot {
    uint32_t hash;
    uint32_t real;  // 1: the stored key is a real, or an integer that a real holds exactly, of these bits
    uint64_t bits;
    DsMapTable::Node* node;  // null: empty
    DsMapEntry* entry;
  };
  static_assert(std::is_trivial_v<Slot>, "zeroed storage is a table of empty slots");

  ~DsMapIndex() { SlotTableStore::Give(m_slots, Bits()); }

  template <class Match>
  const Slot* Find(uint32_t hash, Match&& match) const {
    if (m_slots == nullptr) return nullptr;
    for (uint32_t i = Home(hash);; i = (i + 1) & m_mask) {
      const Slot& s = m_slots[i];
      if (s.node == nullptr) return nullptr;
      if (s.hash == hash && match(s)) return &s;
    }
  }

  // Nodes must arrive in walk order per hash (a new node is the last of its bucket); a full
  // table is first moved into one twice its size.
  void Insert(DsMapTable::Node* node) {
    if (static_cast<uint64_t>(m_used + 1) * 2 > Capacity()) Grow(Capacity() == 0 ? 16 : Capacity() * 2);
    Place(node);
  }

  // The node's key was replaced: its slot takes the new key's bits.
  void Refresh(DsMapTable::Node* node) { Fill(m_slots[SlotOf(node)], node); }

  void Remove(DsMapTable::Node* node) {
    uint32_t i = SlotOf(node);
    for (uint32_t j = i;;) {
      j = (j + 1) & m_mask;
      if (m_slots[j].node == nullptr) break;
      const uint32_t k = Home(m_slots[j].hash);
      // Move the slot at j back into the hole at i when its home is not in (i, j].
      const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!between) {
        m_slots[i] = m_slots[j];
        i = j;
      }
    }
    m_slots[i] = Slot{};
    --m_used;
  }

  // Starts loading every node and entry at once (for a map small enough to stay in the cache),
  // ahead of a walk that would otherwise wait for each along its chains.
  void PrefetchAll() const {
    if (m_slots == nullptr || m_used > kPrefetchedNodes) return;
    for (uint64_t i = 0; i < Capacity(); ++i)
      if (m_slots[i].node != nullptr) {
        __builtin_prefetch(m_slots[i].node);
        __builtin_prefetch(m_slots[i].entry);
      }
  }

  void Clear() {
    SlotTableStore::Give(m_slots, Bits());
    m_slots = nullptr;
    m_mask = 0;
    m_shift = 32;
    m_used = 0;
  }

 private:
  uint64_t Capacity() const { return m_slots == nullptr ? 0 : static_cast<uint64_t>(m_mask) + 1; }
  int Bits() const { return 32 - m_shift; }
  uint32_t Home(uint32_t hash) const { return (hash * 0x9E3779B1u) >> m_shift; }

  uint32_t SlotOf(const DsMapTable::Node* node) const {
    uint32_t i = Home(static_cast<uint32_t>(node->hash));
    while (m_slots[i].node != node) i = (i + 1) & m_mask;
    return i;
  }

  static void Fill(Slot& s, DsMapTable::Node* node) {
    const RValue& key = node->entry->key;
    // A real equal to an integer key compares equal to it (within any precision).
    constexpr int64_t kExact = int64_t{1} << 53;
    uint32_t real = 0;
    uint64_t bits = 0;
    switch (key.kind & kRValueKindMask) {
      case kKindNumber:
        real = 1;
        bits = BitsOf(key.val);
        break;
      case kKindInt32:
        real = 1;
        bits = BitsOf(static_cast<double>(key.v32));
        break;
      case kKindInt64:
        if (key.v64 >= -kExact && key.v64 <= kExact) {
          real = 1;
          bits = BitsOf(static_cast<double>(key.v64));
        }
        break;
      default:
        break;
    }
    s = Slot{static_cast<uint32_t>(node->hash), real, bits, node, node->entry};
  }

  void Place(DsMapTable::Node* node) {
    uint32_t i = Home(static_cast<uint32_t>(node->hash));
    while (m_slots[i].node != nullptr) i = (i + 1) & m_mask;
    Fill(m_slots[i], node);
    ++m_used;
  }

  // Moves every slot into a table of the given capacity, reading only the slots. The old table is
  // read cyclically from just past an empty slot, so each probe run is read from its start and the
  // slots of one hash arrive in their probe order, which is their walk order.
  void Grow(uint64_t capacity) {
    Slot* old = m_slots;
    const uint64_t oldCapacity = Capacity();
    const int oldBits = Bits();
    int bits = 0;
    while ((uint64_t{1} << bits) < capacity) ++bits;
    // A zero slot is empty.
    Slot* slots = static_cast<Slot*>(SlotTableStore::Take(bits, sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    m_slots = slots;
    m_mask = static_cast<uint32_t>(capacity - 1);
    m_shift = 32 - bits;
    if (old == nullptr) return;
    uint64_t start = 0;
    while (old[start].node != nullptr) ++start;  // the table is at most half full
    for (uint64_t k = 1; k <= oldCapacity; ++k) {
      const Slot& s = old[(start + k) & (oldCapacity - 1)];
      if (s.node == nullptr) continue;
      uint32_t i = Home(s.hash);
      while (m_slots[i].node != nullptr) i = (i + 1) & m_mask;
      m_slots[i] = s;
    }
    SlotTableStore::Give(old, oldBits);
  }

  static constexpr int32_t kPrefetchedNodes = 16384;

  Slot* m_slots = nullptr;
  uint32_t m_mask = 0;
  int m_shift = 32;
  int32_t m_used = 0;
};

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t bucketCount) {
  // Maps are made on worker threads too (asynchronous events).
  static std::atomic<uint64_t> serials{0};
  m_serial = ++serials;
  CRC32_InitTable();
  m_table = new DsMapTable(bucketCount);
  m_index = new DsMapIndex();
}

CDS_Map::~CDS_Map() {
  Clear();
  delete m_table;
  m_table = nullptr;
  delete m_index;
  m_index = nullptr;
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Map::CountKey(const RValue* key, int32_t delta) {
  switch (key->kind & kRValueKindMask) {
    case kKindNumber:
      m_realKeys += delta;
      break;
    case kKindString:
      m_stringKeys += delta;
      break;
    default:
      break;
  }
}

void CDS_Map::InsertNode(uint32_t hash, DsMapEntry* e) {
  DsMapTable::Node* n = m_table->Insert(static_cast<int32_t>(hash), e);
  m_index->Insert(n);
  CountKey(&e->key, 1);
  ++m_keyStamp;
}

void CDS_Map::RemoveNode(DsMapTable::Node* n) {
  m_index->Remove(n);
  CountKey(&n->entry->key, -1);
  m_table->Remove(n);
}

uint32_t CDS_Map::HashKey(const RValue* key) {
  switch (key->kind & kRValueKindMask) {
    case kKindNumber:
      return CrcOfEightBytes(BitsOf(key->val));
    case kKindString: {
      const char* text = RValue_StringText(key);
      return text != nullptr ? CRC32_String(text) : CRC32_Buffer(nullptr, 0);
    }
    case kKindArray:
    case kKindPtr:
    case kKindVec3:
    case kKindStruct:
    case kKindVec4:
    case kKindVec44:
    case kKindAccessor:
      return CrcOfEightBytes(static_cast<uint64_t>(key->v64));
    case kKindUndefined:
    case kKindUnset:
      return 0;
    default: {
      // int32 5, int64 5 and the real 5 must land in one bucket to be one key.
      return CrcOfEightBytes(BitsOf(RValue_ToReal(key)));
    }
  }
}

namespace {

// hash is CDS_Map::HashKey(key).
const DsMapIndex::Slot* IndexFindHashed(const DsMapIndex* index, const RValue* key, uint32_t hash) {
  if ((key->kind & kRValueKindMask) == kKindNumber) {
    const double d = key->val;
    const uint64_t bits = BitsOf(d);
    return index->Find(hash, [d, bits, key](const DsMapIndex::Slot& s) {
      // Equal hashes and equal numbers need no further look (NaN equals nothing here): a real, or an
      // integer of the same value.
      if (s.real != 0 && s.bits == bits && d == d) return true;
      const RValue* stored = &s.entry->key;
      if ((stored->kind & kRValueKindMask) == kKindNumber && stored->val == d) return true;
      return Value_Compare(stored, key, g_DsPrecision, false) == 0;
    });
  }
  if ((key->kind & kRValueKindMask) == kKindString) {
    const char* text = RValue_StringText(key);
    return index->Find(hash, [key, text](const DsMapIndex::Slot& s) {
      // A key looked up with the text the map holds (a name read back from where it was stored)
      // is that key, without reading the text through.
      const RValue* stored = &s.entry->key;
      if (text != nullptr && RValue_StringText(stored) == text) return true;
      return Value_Compare(stored, key, g_DsPrecision, false) == 0;
    });
  }
  return index->Find(hash, [key](const DsMapIndex::Slot& s) {
    return Value_Compare(&s.entry->key, key, g_DsPrecision, false) == 0;
  });
}

const DsMapIndex::Slot* IndexFind(const DsMapIndex* index, const RValue* key) {
  return IndexFindHashed(index, key, CDS_Map::HashKey(key));
}

}  // namespace

DsMapTable::Node* CDS_Map::FindNode(const RValue* key) {
  const DsMapIndex::Slot* s = IndexFind(m_index, key);
  return s != nullptr ? s->node : nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) {
  const DsMapIndex::Slot* s = IndexFind(m_index, key);
  return s != nullptr ? s->entry : nullptr;
}

void CDS_Map::AppendEntry(uint32_t hash, const RValue* key, const RValue* value) {
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, key);
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, value);
  DsRootScope root(m_proxy);
  DsMapEntry* e = NewEntry();
  DS_InitValue(&e->key, key);
  DS_InitValue(&e->value, value);
  InsertNode(hash, e);
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  const uint32_t hash = HashKey(key);
  if (IndexFindHashed(m_index, key, hash) != nullptr) return false;
  AppendEntry(hash, key, value);
  return true;
}

bool CDS_Map::AddNamed(const char* keyText, double real, const char* text) {
  RValue key, value;
  Code_InitString(&key, keyText);
  if (text != nullptr)
    Code_InitString(&value, text);
  else
    RValue_InitReal(&value, real);
  const bool added = Add(&key, &value);
  DS_ReleaseValue(&key);
  DS_ReleaseValue(&value);
  return added;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
  if (IsIllegalKeyKind(key->kind & kRValueKindMask)) {
    Code_ReportError("Illegal key type for ds_map");
    return;
  }
  // One hash serves the look-up and, for a new key, the entry.
  const uint32_t hash = HashKey(key);
  const DsMapIndex::Slot* s = IndexFindHashed(m_index, key, hash);
  if (s == nullptr) {
    if (previous != nullptr) DS_InitValue(previous, value);
    AppendEntry(hash, key, value);
    return;
  }
  DsMapTable::Node* n = s->node;
  if (previous != nullptr) DS_InitValue(previous, &n->entry->value);
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, key);
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, value);
  DsRootScope root(m_proxy);
  CountKey(&n->entry->key, -1);
  DS_StoreValue(&n->entry->key, key);
  m_index->Refresh(n);
  CountKey(&n->entry->key, 1);
  ++m_keyStamp;
  DS_StoreValue(&n->entry->value, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
  const uint32_t hash = HashKey(key);
  const DsMapIndex::Slot* s = IndexFindHashed(m_index, key, hash);
  if (s == nullptr) {
    AppendEntry(hash, key, value);
    return false;
  }
  DsMapTable::Node* n = s->node;
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&n->entry->value, value);
  return true;
}

void CDS_Map::Delete(const RValue* key) {
  DsMapTable::Node* n = FindNode(key);
  if (n == nullptr) return;
  DsMapEntry* e = n->entry;
  RemoveNode(n);
  FreeEntry(e);
}

void CDS_Map::ReleaseEntries(bool destroyMarked) {
  m_index->PrefetchAll();
  m_index->Clear();
  m_realKeys = 0;
  m_stringKeys = 0;
  ++m_keyStamp;
  m_table->Clear([destroyMarked](DsMapEntry* e) {
    if (destroyMarked && (e->value.kind & kDsMarkBits) != 0) DS_DestroyMarked(&e->value);
    e->value.kind &= ~kDsMarkBits;
    FreeEntry(e);
  });
}

void CDS_Map::Clear() {
  DsLock lock;
  const bool outer = !m_clearing;
  m_clearing = true;
  ReleaseEntries(true);
  DS_ReleaseProxy(&m_proxy);
  if (outer) m_clearing = false;
}

void CDS_Map::Assign(CDS_Map* source) {
  // Copying a map onto itself would drop every entry before reading them.
  if (source == this) return;
  ReleaseEntries(false);
  if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(kDsMap, this);
  source->ForEachEntry([this](DsMapEntry* e) { AppendEntry(HashKey(&e->key), &e->key, &e->value); });
}

RValue* CDS_Map::FindFirst() {
  for (int32_t b = 0; b < m_table->BucketCount(); ++b)
    if (DsMapTable::Node* n = m_table->BucketAt(b).head) return &n->entry->key;
  return nullptr;
}

RValue* CDS_Map::FindLast() {
  RValue* last = nullptr;
  ForEachEntry([&last](DsMapEntry* e) { last = &e->key; });
  return last;
}

bool CDS_Map::RealKeysDistinct() {
  if (m_distinctStamp == m_keyStamp && m_distinctPrecision == g_DsPrecision) return m_realsDistinct;
  std::vector<double> keys;
  keys.reserve(static_cast<size_t>(Size()));
  bool distinct = true;
  ForEachEntry([&](DsMapEntry* e) {
    if ((e->key.kind & kRValueKindMask) != kKindNumber || std::isnan(e->key.val)) distinct = false;
    keys.push_back(e->key.val);
  });
  if (distinct) {
    std::sort(keys.begin(), keys.end());
    // Sorted, a key compares equal to some other key only if it does to a neighbour.
    RValue a, b;
    for (size_t i = 1; i < keys.size() && distinct; ++i) {
      RValue_InitReal(&a, keys[i - 1]);
      RValue_InitReal(&b, keys[i]);
      if (Value_Compare(&a, &b, g_DsPrecision, false) == 0) distinct = false;
    }
  }
  m_realsDistinct = distinct;
  m_distinctStamp = m_keyStamp;
  m_distinctPrecision = g_DsPrecision;
  return distinct;
}

DsMapTable::Node* CDS_Map::FirstEqualInWalk(const RValue* key) {
  const uint32_t kind = key->kind & kRValueKindMask;
  // Among strings only equal texts compare equal, and those share a hash.
  if (kind == kKindString && m_stringKeys == Size()) return FindNode(key);
  // Among reals that are pairwise apart, a key stored bit for bit is the only one equal.
  if (kind == kKindNumber && m_realKeys == Size() && Size() > 0) {
    const DsMapIndex::Slot* s = IndexFind(m_index, key);
    if (s != nullptr && s->bits == BitsOf(key->val) && RealKeysDistinct()) return s->node;
  }
  for (int32_t b = 0; b < m_table->BucketCount(); ++b)
    for (DsMapTable::Node* n = m_table->BucketAt(b).head; n != nullptr; n = n->next)
      if (Value_Compare(key, &n->entry->key, g_DsPrecision, false) == 0) return n;
  return nullptr;
}

DsMapTable::Node* CDS_Map::NextInWalk(DsMapTable::Node* n) {
  if (n->next != nullptr) return n->next;
  const int32_t last = m_table->BucketCount() - 1;
  for (int32_t b = (n->hash & last) + 1; b <= last; ++b)
    if (DsMapTable::Node* head = m_table->BucketAt(b).head) return head;
  return nullptr;
}

DsMapTable::Node* CDS_Map::PreviousInWalk(DsMapTable::Node* n) {
  if (n->prev != nullptr) return n->prev;
  const int32_t last = m_table->BucketCount() - 1;
  for (int32_t b = (n->hash & last) - 1; b >= 0; --b)
    if (DsMapTable::Node* tail = m_table->BucketAt(b).tail) return tail;
  return nullptr;
}

RValue* CDS_Map::FindNext(const RValue* key) {
  DsMapTable::Node* n = FirstEqualInWalk(key);
  if (n == nullptr) return nullptr;
  DsMapTable::Node* next = NextInWalk(n);
  return next != nullptr ? &next->entry->key : nullptr;
}

RValue* CDS_Map::FindPrevious(const RValue* key) {
  DsMapTable::Node* n = FirstEqualInWalk(key);
  if (n == nullptr) return nullptr;
  DsMapTable::Node* previous = PreviousInWalk(n);
  return previous != nullptr ? &previous->entry->key : nullptr;
}

// ---- entry points ----

int32_t DsMap_CreateFromPairs(int32_t count, ...) {
  auto* map = new CDS_Map();
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    const char* key = va_arg(ap, const char*);
    const double real = va_arg(ap, double);
    const char* text = va_arg(ap, const char*);
    map->AddNamed(key, real, text);
  }
  va_end(ap);
  // The map is complete before its handle is published.
  DsLock lock;
  const int32_t handle = DsMap_ReserveIndex();
  DsMap_FillIndex(handle, map);
  return handle;
}

bool DsMap_TryAddReal(int32_t handle, const char* key, double value) {
  if (key == nullptr) return false;
  CDS_Map* map = DsMap_Get(handle);
  if (map == nullptr) return false;
  RValue k, v;
  Code_InitString(&k, key);
  RValue_InitReal(&v, value);
  map->Add(&k, &v);
  DS_ReleaseValue(&k);
  return true;
}

bool DsMap_TryAddBool(int32_t handle, const char* key, bool value) {
  if (key == nullptr) return false;
  CDS_Map* map = DsMap_Get(handle);
  if (map == nullptr) return false;
  RValue k, v;
  Code_InitString(&k, key);
  RValue_InitBool(&v, value);
  map->Add(&k, &v);
  DS_ReleaseValue(&k);
  return true;
}
