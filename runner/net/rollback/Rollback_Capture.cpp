// Rollback_Capture: saving, restoring and checking the running room's managed instances.
#include "net/rollback/Rollback_Capture.h"

#include <cstring>
#include <unordered_map>

#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_Run.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "net/rollback/Rollback_Functions.h"
#include "net/rollback/Rollback_Serialize.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

constexpr const char kSourcePath[] = "net/rollback/Rollback_Capture";

bool IsManaged(const CInstance* i) { return (i->m_Instflags & kInstManaged) != 0; }
bool IsLiveManaged(const CInstance* i) {
  return IsManaged(i) && !(i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy));
}

// The instances of the current room, in its order.
template <class Fn>
void ForEachRoomInstance(Fn&& fn) {
  InstanceIterator it;
  it.Init(kTargetAll, nullptr, nullptr, false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current())
    if (o->m_kind == kObjInstance) fn(static_cast<CInstance*>(o));
}

std::vector<CInstance*> LiveManagedInstances() {
  std::vector<CInstance*> list;
  ForEachRoomInstance([&list](CInstance* i) {
    if (IsLiveManaged(i)) list.push_back(i);
  });
  return list;
}

// False after reporting when n records cannot fit the bytes left.
bool CheckRecords(IBuffer* b, int64_t n) {
  const int64_t left = int64_t(b->m_Size) - b->m_Position;
  if (n >= 0 && n * kRollbackInstanceRecordMinBytes <= left) return true;
  Code_ReportError("Rollback data is malformed: a count of %lld instances does not fit the %lld bytes left.",
                   static_cast<long long>(n), static_cast<long long>(left < 0 ? 0 : left));
  return false;
}

// Takes back a deferred destruction.
void Unmark(CInstance* i) {
  i->m_Instflags &= ~(kInstMarkedForDestroy | kInstDestroyEventDeferred);
  if (g_MarkedInstanceCount > 0) --g_MarkedInstanceCount;
}

// A new instance of the internal object in the room, to be bound to its stored object by its record.
// It takes the saved id when no instance holds that id: references to the id then still find it.
CInstance* Recreate(CRoom* room, int32_t savedId) {
  CInstance* i = room->AddInstance(0, 0, Object_InternalIndex());
  if (savedId >= kFirstInstanceId && Instance_FindById(savedId) == nullptr) {
    Instance_RemoveFromIdMap(i);
    i->m_id = savedId;
    Instance_AddToIdMap(i);
  }
  return i;
}

}  // namespace

bool Rollback_SaveInstances(IBuffer* b, int32_t** ids, int32_t* idsBytes, int32_t* count) {
  const std::vector<CInstance*> list = LiveManagedInstances();
  const int32_t n = int32_t(list.size());
  auto* idList = static_cast<int32_t*>(
      MemoryManager::Alloc(uint64_t(n + 1) * sizeof(int32_t), kSourcePath, __LINE__, false));
  idList[0] = n;
  for (int32_t k = 0; k < n; ++k) idList[k + 1] = list[size_t(k)]->m_id;
  *ids = idList;
  *idsBytes = 4 * n + 4;
  *count = n;
  Rollback_Serializer s(list.data(), n);
  b->WriteNumber(eBuffer_S32, n);
  for (CInstance* i : list) Rollback_SerializeInstance(&s, b, i);
  return true;
}

bool Rollback_LoadInstances(IBuffer* b, const int32_t* idList) {
  CRoom* room = Run_Room;
  const int32_t listed = idList != nullptr && idList[0] > 0 ? idList[0] : 0;
  std::vector<int32_t> order(idList != nullptr ? idList + 1 : nullptr, idList != nullptr ? idList + 1 + listed : nullptr);
  std::unordered_map<int32_t, CInstance*> kept;
  kept.reserve(order.size());
  for (int32_t id : order) kept.emplace(id, nullptr);

  // Managed instances the state does not name did not exist then: they go, Clean Up only, unless
  // a deferred destruction of theirs is already due.
  std::vector<CInstance*> gone;
  const int64_t frame = Run_GetRollbackFrame();
  ForEachRoomInstance([&](CInstance* i) {
    if (!IsManaged(i)) return;
    if (auto it = kept.find(i->m_id); it != kept.end()) {
      if (!(i->m_Instflags & kInstRemoved)) it->second = i;
      return;
    }
    if ((i->m_Instflags & kInstMarkedForDestroy) && i->m_destroyFrame <= frame) return;
    gone.push_back(i);
  });
  for (CInstance* i : gone) {
    // A deferred destruction that is not due yet gives way: the instance goes now, once.
    if (i->m_Instflags & kInstMarkedForDestroy) Unmark(i);
    g_RollbackNeighbours.destroyInstances(i, i, kTargetSelf, false, true);
  }

  Rollback_Deserializer d(order.data(), int32_t(order.size()));
  const int32_t stored = int32_t(b->ReadNumber(eBuffer_S32));
  if (room == nullptr) return true;
  if (idList != nullptr || stored == 0) {
    // The id list decides how many records are read; the stored count is not used.
    if (!CheckRecords(b, int64_t(order.size()))) return true;
    for (int32_t id : order) {
      if (d.Broken()) break;
      CInstance* i = kept[id];
      if (i == nullptr) {
        d.ReadInstance(b, Recreate(room, id), true);
        continue;
      }
      const bool marked = (i->m_Instflags & kInstMarkedForDestroy) != 0;
      d.ReadInstance(b, i, false, true, true);
      // The saved flags hold no mark: a deferred destruction marked since is forgotten.
      if (marked && !(i->m_Instflags & kInstMarkedForDestroy) && g_MarkedInstanceCount > 0) --g_MarkedInstanceCount;
      // Put back on the recorded layer when that layer exists and no longer holds it.
      if (i->m_layerId == -1) continue;
      CLayer* layer = Layer_Find(room, i->m_layerId);
      if (layer == nullptr) continue;
      const int32_t holding = Layer_FindInstanceLayerID(room, i->m_id);
      if (holding == i->m_layerId) continue;
      // Off the layer that holds it now (when any), then onto the recorded one.
      i->m_layerId = holding;
      Layer_RemoveInstance(room, i);
      Layer_AddInstanceToLayer(room, layer, i);
    }
  } else {
    if (!CheckRecords(b, stored)) return true;
    for (int32_t k = 0; k < stored && !d.Broken(); ++k) d.ReadInstance(b, Recreate(room, -1), true);
  }
  d.ResolvePendingReferences();
  return true;
}

bool Rollback_LoadDetachedInstances(IBuffer* b, std::vector<CInstance*>* instances) {
  const int32_t n = int32_t(b->ReadNumber(eBuffer_S32));
  Rollback_Deserializer d;
  if (!CheckRecords(b, n)) return true;
  for (int32_t k = 0; k < n && !d.Broken(); ++k) {
    auto* i = new CInstance(0, 0, 0, Object_InternalIndex(), false);
    GCObjectContainer::Add(i);  // held while it is compared; Rollback_FreeDetachedInstances lets go
    i->CreateMemberMap();       // an empty member list compares as an empty map
    instances->push_back(i);
    d.ReadInstance(b, i, true, false);
  }
  return true;
}

void Rollback_FreeDetachedInstances(std::vector<CInstance*>* instances) {
  for (CInstance* i : *instances) Room_FreeInstanceNow(i);
  instances->clear();
}

// ---- reference check ----

Rollback_ReferenceChecker::Rollback_ReferenceChecker(const std::vector<CInstance*>& live) {
  for (CInstance* i : live) m_live.insert(i->m_id);
}

bool Rollback_ReferenceChecker::IsVisited(CInstance* instance, const void* address) const {
  return address == static_cast<const void*>(static_cast<TdObjectBase*>(instance)) || m_visited.count(address) != 0;
}

void Rollback_ReferenceChecker::CheckInstance(CInstance* instance) {
  if (instance->m_members != nullptr) CheckMembers(instance, instance->m_members);
}

void Rollback_ReferenceChecker::CheckMembers(CInstance* instance, MemberMap* members) {
  MemberMap::Entry* entries = members->Entries();
  for (int32_t k = 0, n = members->Capacity(); k < n; ++k)
    if (entries[k].hash > 0 && RValue_GetKind(entries[k].value) != kKindUnset)
      CheckValue(instance, entries[k].key, entries[k].value);
}

void Rollback_ReferenceChecker::CheckValue(CInstance* instance, int32_t variableId, const RValue* value) {
  switch (RValue_GetKind(value)) {
    case kKindArray: {
      auto* array = value->pRefArray;
      if (array == nullptr || IsVisited(instance, array)) return;
      m_visited.insert(array);
      for (int32_t k = 0; k < array->m_length; ++k) CheckValue(instance, variableId, &array->m_items[k]);
      return;
    }
    case kKindStruct: {
      TdObjectBase* object = value->pObj;
      if (object == nullptr || object->m_kind == kObjInstance || IsVisited(instance, object)) return;
      m_visited.insert(object);
      if (object->m_members != nullptr) CheckMembers(instance, object->m_members);
      return;
    }
    case kKindRef:
      if (m_live.count(int32_t(uint32_t(uint64_t(value->v64)))) != 0) return;
      DebugConsole->Output(
          "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by creating "
          "the object in a different room. This reference will be replaced with 'undefined' in Rollback state.\n",
          Variable_GetName(variableId));
      return;
    default:
      return;
  }
}

void Rollback_CheckManagedReferences() {
  const std::vector<CInstance*> live = LiveManagedInstances();
  Rollback_ReferenceChecker checker(live);
  for (CInstance* i : live)
    if (i->m_Instflags & kInstPersistent) checker.CheckInstance(i);
}
