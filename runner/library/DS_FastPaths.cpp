// DS_FastPaths: direct map and list entry points of compiled scripts and the runner
// interface of extensions (the grid accessors live with the grid builtins).
#include "library/DS_FastPaths.h"

#include "core/Code_Error.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"

namespace {

// Adds key → value to the map of a live handle; false otherwise or when the key exists.
bool AddNamed(int32_t map, const char* key, const RValue* value) {
  // One lock covers both the handle lookup and the insertion, so the map found here is still the
  // one written to below.
  DsLock lock;
  CDS_Map* m = DsMap_Get(map);
  if (m == nullptr) return false;
  RValue k;
  Code_InitString(&k, key);
  const bool added = m->Add(&k, value);
  // The temporary key is freed whether or not the entry went in; a repeated key gives false and
  // also passes through here.
  RValue_Free(&k);
  return added;
}

}  // namespace

bool DsMap_Add(int32_t map, const RValue* key, const RValue* value) {
  DsLock lock;
  CDS_Map* m = DsMap_Get(map);
  if (m == nullptr) {
    Code_ReportError("Data structure with index %d, does not exist", map);
    return false;
  }
  return m->Add(key, value);
}

bool DsMap_AddString(int32_t map, const char* key, const char* value) {
  RValue v;
  Code_InitString(&v, value);
  // The value string is built before AddNamed takes the lock and is released on both outcomes. The
  // number variants below skip the release, since a real or an integer holds no reference.
  const bool added = AddNamed(map, key, &v);
  RValue_Free(&v);
  return added;
}

bool DsMap_AddReal(int32_t map, const char* key, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  return AddNamed(map, key, &v);
}

bool DsMap_AddInt64(int32_t map, const char* key, int64_t value) {
  RValue v;
  RValue_InitInt64(&v, value);
  return AddNamed(map, key, &v);
}

void DsMap_AddList(int32_t map, const char* key, int32_t list) {
  DsLock lock;
  CDS_Map* m = DsMap_Get(map);
  if (m == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  // Both handles are checked before the key string is built, so the early returns have nothing to
  // free.
  if (DsList_Find(list) == nullptr) {
    Code_ReportError("Invalid list index for value");
    return;
  }
  RValue k, v;
  Code_InitString(&k, key);
  RValue_InitReal(&v, list);
  // The mark is a bit added to the kind, beside the real that carries the handle, and must be set
  // before Add sees the value.
  v.kind |= kDsMarkList;
  m->Add(&k, &v);
  RValue_Free(&k);
}

void DsMap_Clear(int32_t map) {
  DsLock lock;
  if (CDS_Map* m = DsMap_Get(map))
    m->Clear();
  else
    DS_ReportBadHandle();
}

void DsList_AddInt64(int32_t list, int64_t value) {
  CDS_List* l = DsList_Get(list);
  if (l == nullptr) return;
  RValue v;
  RValue_InitInt64(&v, value);
  l->Add(&v);
}

void DsList_AddMap(int32_t list, int32_t map) {
  DsLock lock;
  CDS_List* l = DsList_Get(list);
  if (l == nullptr) return;
  RValue v;
  RValue_InitReal(&v, map);
  l->Add(&v);
  // The mark goes on the stored item, not on v. Add appends, so the new item is the last: a list
  // of 3 grows to 4 and m_items[3] is marked. The lock keeps both steps together.
  l->m_items[l->Size() - 1].kind |= kDsMarkMap;
}

void DsList_Clear(int32_t list) {
  DsLock lock;
  if (CDS_List* l = DsList_Get(list)) l->Clear();
}
