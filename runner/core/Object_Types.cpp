// Method values, weak references and the engine-held object container.
#include "core/Object_Types.h"

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/GC_Cached.h"
#include "core/Memory_Manager.h"
#include "core/Variable_Access.h"

namespace {
// Construction, marking and release of three object classes on top of TdObjectBase. Each
// constructor registers the object and then sets its kind. The Mark overrides let the base decide
// first, then push references held outside the member storage. Free and ThreadFree release the
// members before deleting the object, ThreadFree through a release list. A weak reference and its
// target point at each other, so CWeakRef::FreeWeakRefs undoes both sides. The two hooks start
// with do-nothing defaults, so they can be called untested.
TdObjectBase* NoSharedPrototype() { return nullptr; }
void NoInstanceHook(TdObjectBase*) {}
// The container frees its set when it holds fewer than a quarter of its capacity.
constexpr int32_t kContainerMinCapacity = 8;
// The "ref" member of weak references: the target, or undefined once it is gone; it holds no array.
RValue* WeakRefGetRef(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t argc, RValue** args) {
  // A call without arguments counts as unindexed. Only the low 32 bits are compared, so the
  // sentinel matches however it was widened to 64 bits.
  const int32_t index = argc > 0 ? static_cast<int32_t>(args[0]->v64) : kNoArrayIndex;
  if (index != kNoArrayIndex) {
    Code_ReportError("trying to index a property which is not an array");
    return result;
  }
  // GetRef overwrites its output without releasing it, so the old value has to go first.
  RValue_FreeIfManaged(result);
  if (self != nullptr && self->m_kind == kObjWeakRef)
    static_cast<CWeakRef*>(self)->GetRef(result);
  else
    RValue_InitUndefined(result);
  return result;
}

// One cell serves all weak references: the first one constructed builds the prototype and later
// ones reuse it.
GCCachedObject g_weakRefPrototype;
const NativePropertyRow kWeakRefProperties[] = {{"ref", reinterpret_cast<void*>(WeakRefGetRef), nullptr}};

}  // namespace

TdObjectBase* (*g_GetSharedMethodPrototype)() = NoSharedPrototype;
GCObjectContainer* g_ObjectContainer = nullptr;
void (*g_OnContainerRemoveInstance)(TdObjectBase* instance) = NoInstanceHook;

// ---- CScriptRef ----

CScriptRef::CScriptRef(uint32_t slotCount) : TdObjectBase(slotCount, kKindUnset) {
  RValue_InitUnset(&m_scope);
  RValue_InitUnset(&m_boundSelf);
  m_scope.flags = m_boundSelf.flags = 0;
  Register();
  m_kind = kObjMethod;
  if (TdObjectBase* prototype = g_GetSharedMethodPrototype()) SetPrototype(prototype);
}

CScriptRef::~CScriptRef() = default;

bool CScriptRef::Mark(uint32_t* bitmap, int32_t bitCount) {
  // When the base returns false, nothing more is pushed. Scope, bound self and statics are fields,
  // not members, so they are reported here with this object as holder.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  GC_MarkValue(&m_scope, this);
  GC_MarkValue(&m_boundSelf, this);
  if (m_statics) GC_PushMark(m_statics, false, this);
  return true;
}

void CScriptRef::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void CScriptRef::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// ---- CWeakRef ----

CWeakRef::CWeakRef(TdObjectBase* target) : TdObjectBase(0, kKindUnset), m_target(target) {
  Register();
  m_kind = kObjWeakRef;
  InitNativePrototype(this, &g_weakRefPrototype, "WeakRef", "[[WeakRef]]", kWeakRefProperties, 1);
  if (target) target->AddWeakRef(this);
}

CWeakRef::~CWeakRef() = default;

void CWeakRef::GetRef(RValue* out) const {
  if (m_target) {
    out->pObj = m_target;
    out->kind = kKindStruct;
  } else {
    out->v64 = 0;
    out->kind = kKindUndefined;
  }
  out->flags = 0;
}

bool WeakRef_ReadRef(const RValue* value, int32_t id, RValue* out) {
  if (RValue_GetKind(value) != kKindStruct || value->pObj == nullptr || value->pObj->m_kind != kObjWeakRef)
    return false;
  auto* weak = static_cast<CWeakRef*>(value->pObj);
  TdObjectBase* prototype = weak->m_prototype;
  // A member of the reference's own under this id hides the prototype's property, so the ordinary
  // read must handle it.
  if (prototype == nullptr || weak->GetSlot(id) != nullptr) return false;
  const RValue* slot = prototype->GetSlot(id);
  // Comparing the getter's address leaves a replaced property to the ordinary read. Up to here
  // neither out nor the access flags have been touched.
  if (slot == nullptr || RValue_GetKind(slot) != kKindStruct || slot->pObj == nullptr ||
      slot->pObj->m_kind != kObjNativeProperty || Code_PropertyOwner(slot->pObj) != nullptr ||
      Code_PropertyGetter(slot->pObj) != reinterpret_cast<void*>(WeakRefGetRef))
    return false;
  g_ArrayIndexError.failed = false;
  g_bVariableNoInstance = false;
  weak->GetRef(out);
  // The getter's struct result is copied under the holder of the property, the prototype.
  if (RValue_GetKind(out) == kKindStruct) GC_WriteBarrier(prototype, out->pObj);
  return true;
}

void CWeakRef::FreeWeakRefs() {
  if (TdObjectBase* target = m_target) {
    // Move the target's last weak reference into this one's place.
    for (uint32_t i = 0; i < target->m_weakRefCount; ++i) {
      if (target->m_weakRefs[i] != this) continue;
      // Taking the first out of [A, B, C] leaves [C, B] with count 2, so the list keeps no order.
      target->m_weakRefs[i] = target->m_weakRefs[target->m_weakRefCount - 1];
      --target->m_weakRefCount;
      break;
    }
    m_target = nullptr;
  }
  TdObjectBase::FreeWeakRefs();
}

void CWeakRef::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void CWeakRef::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// ---- GCObjectContainer ----

GCObjectContainer::GCObjectContainer() : TdObjectBase(0, kKindUnset) {
  // Mark uses m_set without a null test, so the set must exist before Register makes the object
  // known to the collector.
  m_set = new GCPointerSet(kContainerMinCapacity);
  Register();
  m_kind = kObjContainer;
}

GCObjectContainer::~GCObjectContainer() {
  delete m_set;
  m_set = nullptr;
}

bool GCObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  m_set->ForEach([this](GCPointerSet::Entry& e) { GC_PushMark(const_cast<TdObjectBase*>(static_cast<const TdObjectBase*>(e.key)), false, this); });
  return true;
}

void GCObjectContainer::Free(bool keepMap) {
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void GCObjectContainer::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

void GCObjectContainer::Add(TdObjectBase* object) {
  if (!g_ObjectContainer || !object) return;
  g_ObjectContainer->m_set->Insert(object, nullptr);
  GC_WriteBarrier(g_ObjectContainer, object);
}

void GCObjectContainer::Remove(TdObjectBase* object) {
  if (!object) return;
  // The hook runs even when there is no container, and whether or not the instance was in it.
  if (object->m_kind == kObjInstance) g_OnContainerRemoveInstance(object);
  if (!g_ObjectContainer) return;
  GCPointerSet* set = g_ObjectContainer->m_set;
  set->Remove(object);
  // With a capacity of 64, 15 entries left lead to a shrink (64 > 60), while 16 do not.
  if (set->Capacity() > 4 * set->Used()) set->Shrink(kContainerMinCapacity);
}

bool GCObjectContainer::Contains(TdObjectBase* object) {
  return g_ObjectContainer && g_ObjectContainer->m_set->Find(object) != nullptr;
}
