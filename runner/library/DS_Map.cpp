// CDS_Map: key hashing, look-up, the add/set/replace family, clearing of nested
// structures, copying, walks in bucket order, and maps built for other subsystems.
#include "library/DS_Map.h"

#include <cstdarg>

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

void FreeEntry(DsMapEntry* e) {
  DS_ReleaseValue(&e->key);
  DS_ReleaseValue(&e->value);
  MemoryManager::Free(e);
}

}  // namespace

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t bucketCount) {
  CRC32_InitTable();
  m_table = new DsMapTable(bucketCount);
}

CDS_Map::~CDS_Map() {
  Clear();
  delete m_table;
  m_table = nullptr;
  DS_ReleaseProxy(&m_proxy);
}

uint32_t CDS_Map::HashKey(const RValue* key) {
  switch (key->kind & kRValueKindMask) {
    case kKindNumber:
      return CRC32_Buffer(&key->val, sizeof(double));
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
      return CRC32_Buffer(&key->v64, sizeof(int64_t));
    case kKindUndefined:
    case kKindUnset:
      return 0;
    default: {
      // int32 5, int64 5 and the real 5 must land in one bucket to be one key.
      const double d = RValue_ToReal(key);
      return CRC32_Buffer(&d, sizeof(double));
    }
  }
}

DsMapTable::Node* CDS_Map::FindNode(const RValue* key) {
  const int32_t hash = static_cast<int32_t>(HashKey(key));
  for (DsMapTable::Node* n = m_table->BucketOf(hash).head; n != nullptr; n = n->next)
    if (n->hash == hash && Value_Compare(&n->entry->key, key, g_DsPrecision, false) == 0) return n;
  return nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) {
  DsMapTable::Node* n = FindNode(key);
  return n != nullptr ? n->entry : nullptr;
}

void CDS_Map::AppendEntry(uint32_t hash, const RValue* key, const RValue* value) {
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, key);
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, value);
  DsRootScope root(m_proxy);
  DsMapEntry* e = NewEntry();
  DS_InitValue(&e->key, key);
  DS_InitValue(&e->value, value);
  m_table->Insert(static_cast<int32_t>(hash), e);
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  if (FindNode(key) != nullptr) return false;
  AppendEntry(HashKey(key), key, value);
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
  DsMapTable::Node* n = FindNode(key);
  if (n == nullptr) {
    if (previous != nullptr) DS_InitValue(previous, value);
    AppendEntry(HashKey(key), key, value);
    return;
  }
  if (previous != nullptr) DS_InitValue(previous, &n->entry->value);
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, key);
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&n->entry->key, key);
  DS_StoreValue(&n->entry->value, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
  DsMapTable::Node* n = FindNode(key);
  if (n == nullptr) {
    AppendEntry(HashKey(key), key, value);
    return false;
  }
  DS_EnsureProxyFor(&m_proxy, kDsMap, this, value);
  DsRootScope root(m_proxy);
  DS_StoreValue(&n->entry->value, value);
  return true;
}

void CDS_Map::Delete(const RValue* key) {
  DsMapTable::Node* n = FindNode(key);
  if (n == nullptr) return;
  DsMapEntry* e = n->entry;
  m_table->Remove(n);
  FreeEntry(e);
}

void CDS_Map::ReleaseEntries(bool destroyMarked) {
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

RValue* CDS_Map::FindNext(const RValue* key) {
  bool found = false;
  for (int32_t b = 0; b < m_table->BucketCount(); ++b)
    for (DsMapTable::Node* n = m_table->BucketAt(b).head; n != nullptr; n = n->next) {
      if (found) return &n->entry->key;
      if (Value_Compare(key, &n->entry->key, g_DsPrecision, false) == 0) found = true;
    }
  return nullptr;
}

RValue* CDS_Map::FindPrevious(const RValue* key) {
  DsMapTable::Node* previous = nullptr;
  for (int32_t b = 0; b < m_table->BucketCount(); ++b)
    for (DsMapTable::Node* n = m_table->BucketAt(b).head; n != nullptr; n = n->next) {
      if (Value_Compare(key, &n->entry->key, g_DsPrecision, false) == 0)
        return previous != nullptr ? &previous->entry->key : nullptr;
      previous = n;
    }
  return nullptr;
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
