// Script arrays: element access with bounds checks, growth on write, copy-on-write by owner, native properties.
#include "core/Array_Class.h"

#include <algorithm>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/GC_Main.h"
#include "core/GC_State.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Value_Seams.h"

namespace {

// Implements script arrays as reference-counted objects known to the collector, together with the
// routines compiled code uses to index them. An indexed write first makes sure the slot holds an
// array, detaches it from another owner if needed, then grows it and stores the element. A native
// property found in a slot or element diverts the access to its getter or setter. Ownership
// follows g_pCurrentSelf, and some index failures are left in g_ArrayIndexError instead of being
// reported. The value routines reach arrays through the function table filled at the end.
constexpr const char* kSourcePath = "core/Array_Class.cpp";

// Member ids of a native property object.
constexpr int32_t kPropertyOwner = 0;
constexpr int32_t kPropertyGetter = 1;
constexpr int32_t kPropertySetter = 2;

TdObjectBase* CurrentSelf() { return g_pCurrentSelf; }

bool IsArray(const RValue* v) { return RValue_GetKind(v) == kKindArray; }

// Null for every value that is not a struct holding a native property object, so callers can use
// the result as the test itself.
TdObjectBase* NativePropertyOf(const RValue* v) {
  if (RValue_GetKind(v) != kKindStruct || !v->pObj) return nullptr;
  return v->pObj->m_kind == kObjNativeProperty ? v->pObj : nullptr;
}

// A missing slot and a slot of another kind both read as null, which callers take as "no getter",
// "no setter" or "not bound".
void* PropertyMember(TdObjectBase* property, int32_t id) {
  RValue* slot = property->GetSlot(id);
  return (slot && RValue_GetKind(slot) == kKindPtr) ? slot->ptr : nullptr;
}

// Only records the failure; the calling routine returns false and raises no report itself.
void SetIndexError(int32_t index, int32_t length) { g_ArrayIndexError = {true, index, length}; }

// The array held by a value, copied first when another owner shares it.
RefDynamicArrayOfRValue* CopyIfShared(RValue* value) {
  // The value must hold a non-null array.
  RefDynamicArrayOfRValue* array = value->pRefArray;
  TdObjectBase* self = CurrentSelf();
  // No copy is made when copying is switched off, when the current self is the owner, or when this
  // value holds the sole reference.
  if (!g_ArrayCopyOnWrite || array->m_owner == self || array->m_refCount == 1) return array;
  auto* copy = new RefDynamicArrayOfRValue();
  copy->m_refCount = 1;
  copy->m_owner = self;
  copy->Grow(array->m_length);
  // Until it is stored in the value, the copy is known only to this local, so it is rooted while
  // its elements are filled.
  GC_PushRoot(copy);
  for (int32_t i = 0; i < array->m_length; ++i) RValue_InitCopy(&copy->m_items[i], &array->m_items[i]);
  GC_PopRoots(1);
  // The old array gives up its reference only after its elements have been read.
  array->DecRef();
  value->pRefArray = copy;
  GC_BarrierFromTop(copy);
  return copy;
}

// Runs a native property's getter (self = its owner, or the given self).
bool CallGetter(TdObjectBase* property, RValue* result, TdObjectBase* self, int32_t index) {
  auto getter = reinterpret_cast<CompiledFunction>(PropertyMember(property, kPropertyGetter));
  auto* owner = static_cast<TdObjectBase*>(PropertyMember(property, kPropertyOwner));
  if (!getter) {
    Code_ReportError("Unable to get property");
    return false;
  }
  // A bound owner takes precedence; the given self serves only properties created without one.
  TdObjectBase* target = owner ? owner : self;
  if (!target) {
    Code_ReportError("Dynamically bound property called with NULL self");
    return false;
  }
  RValue indexArg;
  // kNoArrayIndex is passed as its unsigned 32-bit value, while any other index is stored again
  // with its sign.
  RValue_InitInt64(&indexArg, static_cast<int64_t>(static_cast<uint32_t>(index)));
  if (index != kNoArrayIndex) indexArg.v64 = index;
  RValue* args[1] = {&indexArg};
  getter(target, target, result, 1, args);
  // The getter may have put a collected object into the result, so the collector is told of that
  // reference.
  uint32_t kind = RValue_GetKind(result);
  if (kind == kKindArray || kind == kKindStruct || kind == kKindAccessor) GC_BarrierFromTop(result->pObj);
  return true;
}

}  // namespace

// When false, CopyIfShared hands back the shared array, and a write is seen through every value
// that holds it.
bool g_ArrayCopyOnWrite = true;
// Filled by Code_ArraySetElement and Code_GetValueIndexed with the refused index and the array
// length at that moment.
ArrayIndexError g_ArrayIndexError = {false, 0, 0};

// ---- the array object ----

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : TdObjectBase(0, kKindUnset) {
  // The reference count is left to the creating routine; each one in this module sets it to 1.
  Register();
  m_kind = kObjArray;
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue() { ReleaseItems(); }

// Releases the elements, then the storage. After ThreadFree the length is already 0, so only the
// storage is left to free.
void RefDynamicArrayOfRValue::ReleaseItems() {
  for (int32_t i = 0; i < m_length; ++i) {
    RValue_FreeIfManaged(&m_items[i]);
    RValue_InitUndefined(&m_items[i]);
  }
  MemoryManager::Free(m_items);
  m_items = nullptr;
  m_length = 0;
}

// The first self to touch an unowned array claims it, and a present owner is not replaced. This
// decides who may later write in place and who gets a copy.
void RefDynamicArrayOfRValue::SetOwnerIfNone() {
  if (!m_owner) m_owner = g_pCurrentSelf;
}

// Never shrinks: a length already covered succeeds without a change. The storage may move, so
// element pointers taken earlier must not be used after a growth. The 64-bit parameter lets
// callers pass index + 1 without overflow.
bool RefDynamicArrayOfRValue::Grow(int64_t newLength) {
  if (newLength <= m_length) return true;
  if (newLength > MemoryManager::MaxBlockElements(sizeof(RValue))) {
    Code_ReportError("array size %lld is too large", static_cast<long long>(newLength));
    return false;
  }
  auto* items = static_cast<RValue*>(
      MemoryManager::Realloc(m_items, uint64_t(newLength) * sizeof(RValue), kSourcePath, __LINE__));
  if (items == nullptr) return false;  // the memory manager has reported; the old storage stays
  // Realloc clears what lies past the old size: the new elements read as the number 0.
  m_items = items;
  m_length = static_cast<int32_t>(newLength);
  return true;
}

bool RefDynamicArrayOfRValue::Mark(uint32_t* bitmap, int32_t bitCount) {
  // If the base class declines the mark, the elements are not queued.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // Queueing reads each element object's flags: the one some elements ahead is fetched meanwhile.
  constexpr int32_t kAhead = 32;
  for (int32_t i = 0; i < m_length; ++i) {
    // The look-ahead stays inside the array: with 40 elements only the first 8 steps fetch
    // anything. It is a hint for the cache and does not alter what gets marked.
    if (i + kAhead < m_length) {
      const RValue* ahead = &m_items[i + kAhead];
      const uint32_t kind = RValue_GetKind(ahead);
      if ((kind == kKindStruct || kind == kKindArray || kind == kKindAccessor) && ahead->pObj)
        __builtin_prefetch(&ahead->pObj->m_markStamp);
    }
    GC_QueueValue(&m_items[i]);
  }
  return true;
}

// The elements are released by the destructor, through ReleaseItems.
void RefDynamicArrayOfRValue::Free(bool keepMap) {
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void RefDynamicArrayOfRValue::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  for (int32_t i = 0; i < m_length; ++i) {
    uint32_t kind = RValue_GetKind(&m_items[i]);
    // With a list, strings and arrays are handed over for later release; other kinds are released
    // at once. Without a list everything is released here.
    if (list && (kind == kKindString || kind == kKindArray)) {
      ReleaseList_Queue(list, &m_items[i], false);
    } else {
      RValue_FreeIfManaged(&m_items[i]);
      RValue_InitUndefined(&m_items[i]);
    }
  }
  // The queued elements live in m_items: the storage goes with the array,
  // after the main thread has released them.
  m_length = 0;
  // Queued entries point into m_items, so the array itself is queued behind them instead of being
  // deleted. With the length at 0, its destructor does not release those elements a second time.
  if (list)
    ReleaseList_QueueArray(list, this);
  else
    delete this;
}

// ---- routines of compiled code ----

RefDynamicArrayOfRValue* Code_NewArray() {
  auto* array = new RefDynamicArrayOfRValue();
  // The single reference belongs to the caller, who also sets the owner or leaves it to
  // SetOwnerIfNone.
  array->m_refCount = 1;
  return array;
}

// Drops whatever the value held and makes the current self the owner. No write barrier is issued
// here.
void RValue_MakeResultArray(RValue* value) {
  RValue_FreeIfManaged(value);
  RefDynamicArrayOfRValue* array = Code_NewArray();
  array->m_owner = g_pCurrentSelf;
  value->pRefArray = array;
  value->flags = 0;
  value->kind = kKindArray;
}

// Adds the barrier that RValue_MakeResultArray leaves out, so the collector learns of the new
// reference.
void RValue_MakeArray(RValue* value) {
  RValue_MakeResultArray(value);
  GC_BarrierFromTop(value->pRefArray);
}

// Lookup that claims no owner and reports only an unset value; other kinds and indexes out of
// range quietly give null. The pointer holds until the array next grows.
RValue* Code_ArrayElementAt(RValue* value, int32_t index) {
  uint32_t kind = RValue_GetKind(value);
  if (kind == kKindUnset) {
    Code_ReportError("ARRAY argument is unset");
    return nullptr;
  }
  if (kind != kKindArray || !value->pRefArray) return nullptr;
  RefDynamicArrayOfRValue* array = value->pRefArray;
  if (index < 0 || index >= array->m_length) return nullptr;
  return &array->m_items[index];
}

RValue* Code_ArrayGetForRead(RValue* value, int32_t index) {
  if (IsArray(value) && value->pRefArray) {
    RefDynamicArrayOfRValue* array = value->pRefArray;
    // Reading also claims an unowned array, so a later write by another self can be told apart.
    array->SetOwnerIfNone();
    if (index >= 0 && index < array->m_length) return &array->m_items[index];
    Code_ReportError("index out of bounds request %d maximum size is %d", index, array->m_length);
    return nullptr;
  }
  Code_ReportError("trying to index variable that is not an array");
  // After the report a non-array answers with itself, whereas an index out of range answers null.
  return value;
}

RValue* Code_ArrayGetForWrite(RValue* value, int32_t index) {
  // Whatever else the value held is released and replaced by an empty array.
  if (!IsArray(value) || !value->pRefArray) RValue_MakeArray(value);
  // Detaching comes before growing, so that the growth affects only this writer's array.
  RefDynamicArrayOfRValue* array = CopyIfShared(value);
  if (array->IsImmutable()) Code_ReportError("Unable to write to immutable array");
  // An index that cannot address storage is reported; should the report return, the caller
  // gets a scratch element that nothing reads.
  if (index < 0) Code_ReportError("index out of bounds request %d maximum size is %d", index, array->m_length);
  // A negative index never reaches Grow. With length 2 and index 5 the array grows to 6, and
  // elements 2 to 4 read as 0.
  if (index < 0 || (index >= array->m_length && !array->Grow(int64_t(index) + 1))) {
    static RValue discard;
    // The scratch element outlives the call, so what the previous caller stored in it is released
    // first.
    RValue_FreeIfManaged(&discard);
    RValue_InitUndefined(&discard);
    return &discard;
  }
  return &array->m_items[index];
}

RValue* Code_ArrayGetForWriteRooted(RValue* value, int32_t index) {
  RValue* element = Code_ArrayGetForWrite(value, index);
  // A root is pushed on every path, even a null one, so the caller can pop exactly one without
  // checking.
  GC_PushRoot(IsArray(value) ? value->pRefArray : nullptr);
  return element;
}

RefDynamicArrayOfRValue* Code_ArrayCopyRange(RefDynamicArrayOfRValue* array, TdObjectBase* owner, int32_t start,
                                             int32_t count) {
  // Worked out so that no extreme start or count overflows.
  if (start < 0) start = 0;
  // The largest count means "up to the end". With length 5, start 2 gives 3; start 8 gives -3,
  // which the next line turns into 0.
  if (count == 0x7FFFFFFF) count = array->m_length - start;
  if (count < 0) count = 0;
  // Cuts the range at the end of the array: length 5, start 3 and count 4 leave 2 elements.
  if (int64_t(start) + count > array->m_length) count = std::max(0, array->m_length - start);
  auto* copy = new RefDynamicArrayOfRValue();
  copy->m_refCount = 1;
  copy->m_owner = owner;
  // If the storage is refused, the result is an empty array.
  if (!copy->Grow(count)) count = 0;
  GC_PushRoot(copy);
  for (int32_t i = 0; i < count; ++i) RValue_InitCopy(&copy->m_items[i], &array->m_items[start + i]);
  GC_PopRoots(1);
  // The routine uses up the caller's reference to the source; the caller gets the copy with a
  // count of 1 in exchange.
  array->DecRef();
  return copy;
}

// Writes into the array as it stands: detaching a shared one is up to the caller, as
// Code_SetValueIndexed does. On false nothing was stored.
bool Code_ArraySetElement(RValue* arrayValue, RValue* value, TdObjectBase* self, int32_t index) {
  RefDynamicArrayOfRValue* array = arrayValue->pRefArray;
  if (!array) return false;
  if (array->IsImmutable()) {
    Code_ReportError("Unable to write to immutable array");
    return false;
  }
  if (index < 0) {
    SetIndexError(index, array->m_length);
    return false;
  }
  if (index >= array->m_length) {
    // The value may live in the storage that is about to move.
    RValue* oldItems = array->m_items;
    const int32_t oldLength = array->m_length;
    if (!array->Grow(int64_t(index) + 1)) return false;
    // Keeps the value's position while switching to the new storage: a pointer to old element 1
    // becomes a pointer to new element 1.
    if (value >= oldItems && value < oldItems + oldLength) value = array->m_items + (value - oldItems);
  }
  // The assignment can run a setter or release the old element, so the array is kept alive while a
  // pointer into it is in use.
  GC_PushRoot(array);
  RValue_AssignOrCallSetter(&array->m_items[index], value, self, index);
  GC_PopRoots(1);
  return true;
}

// The common end of a store: a slot holding a native property passes the value to its setter and
// stays as it is, any other slot is overwritten.
void RValue_AssignOrCallSetter(RValue* slot, RValue* value, TdObjectBase* self, int32_t index) {
  if (TdObjectBase* property = NativePropertyOf(slot)) {
    auto setter = reinterpret_cast<CompiledFunction>(PropertyMember(property, kPropertySetter));
    auto* owner = static_cast<TdObjectBase*>(PropertyMember(property, kPropertyOwner));
    if (!setter) {
      Code_ReportError("Unable to set property");
      return;
    }
    TdObjectBase* target = owner ? owner : self;
    if (!target) {
      Code_ReportError("Dynamically bound property called with NULL self");
      return;
    }
    // The setter receives the value and, in the next argument slot, the index. A setter that
    // refuses the write raises an error: the copy and the result are let go on the way out too.
    struct SetterCall {
      RValue args[2];
      RValue result;
      // The index argument is a plain integer and needs no release.
      ~SetterCall() {
        RValue_FreeIfManaged(&result);
        RValue_FreeIfManaged(&args[0]);
      }
    } call;
    RValue_InitCopy(&call.args[0], value);
    RValue_InitInt64(&call.args[1], index);
    RValue_InitUndefined(&call.result);
    RValue* argv[2] = {&call.args[0], &call.args[1]};
    // The argument count is 1, so the index in argv[1] lies past the counted arguments.
    setter(target, target, &call.result, 1, argv);
    return;
  }
  if (slot == value) return;
  RValue copy;
  RValue_InitCopy(&copy, value);  // value may be owned by what the slot holds
  RValue_FreeIfManaged(slot);
  *slot = copy;
}

// Without an index the slot itself is assigned. With one, a slot that is not an array loses its
// value and becomes an array, which is then detached, claimed and written. A native property in
// the slot goes to its setter in both cases.
void Code_SetValueIndexed(RValue* slot, RValue* value, TdObjectBase* self, int32_t index) {
  const bool hasIndex = index != kNoArrayIndex;
  if (NativePropertyOf(slot) || (!IsArray(slot) && !hasIndex)) {
    RValue_AssignOrCallSetter(slot, value, self, index);
    return;
  }
  if (!IsArray(slot)) {
    RValue_FreeIfManaged(slot);
    slot->pRefArray = nullptr;
    slot->flags = 0;
    slot->kind = kKindArray;
  } else if (!hasIndex) {
    // An unowned array is claimed before it is stored in a second place, so the current self can
    // go on writing to it without a copy.
    if (IsArray(value) && value->pRefArray && !value->pRefArray->m_owner) value->pRefArray->m_owner = g_pCurrentSelf;
    RValue_AssignOrCallSetter(slot, value, self, index);
    return;
  }
  RefDynamicArrayOfRValue* array;
  // Also reached by a slot just turned into an array above, whose pointer is still null.
  if (!slot->pRefArray) {
    array = Code_NewArray();
    slot->pRefArray = array;
    GC_BarrierFromTop(array);
  } else {
    array = CopyIfShared(slot);
  }
  array->SetOwnerIfNone();
  Code_ArraySetElement(slot, value, self, index);
}

// Reading copies the value or element into the result. Writing instead yields a pointer to the
// element, made an array if it was not one, so that a further index can be applied to it. Growth
// and copy-on-write happen only when both write and grow are set.
bool Code_GetValueIndexed(RValue* result, RValue* slot, TdObjectBase* self, int32_t index, bool write, bool grow) {
  const bool hasIndex = index != kNoArrayIndex;
  if (!IsArray(slot)) {
    if (TdObjectBase* property = NativePropertyOf(slot)) return CallGetter(property, result, self, index);
    if (hasIndex && write) {
      RValue_MakeArray(slot);
    } else if (hasIndex) {
      Code_ReportError("trying to index a variable which is not an array");
      return false;
    } else {
      RValue_FreeIfManaged(result);
      RValue_InitCopy(result, slot);
      return true;
    }
  }
  RefDynamicArrayOfRValue* array = slot->pRefArray;
  if (!hasIndex) {
    if (array) array->SetOwnerIfNone();
    RValue_FreeIfManaged(result);
    RValue_InitCopy(result, slot);
    return true;
  }
  if (array) array->SetOwnerIfNone();
  if (index >= 0 && array) {
    if (write && grow) {
      if (index >= array->m_length) array->Grow(int64_t(index) + 1);  // a refused size is caught below
      // The owner alone decides here: unlike in CopyIfShared, a sole reference is copied too.
      if (g_ArrayCopyOnWrite && array->m_owner != g_pCurrentSelf) {
        // Code_ArrayCopyRange gives up the slot's reference to the old array, so the slot can
        // simply take the copy.
        RefDynamicArrayOfRValue* copy = Code_ArrayCopyRange(array, g_pCurrentSelf, 0, 0x7FFFFFFF);
        slot->pRefArray = copy;
        GC_BarrierFromTop(copy);
        array = copy;
      }
    }
    if (index < array->m_length) {
      RValue* element = &array->m_items[index];
      if (!write) {
        if (TdObjectBase* property = NativePropertyOf(element)) return CallGetter(property, result, self, index);
        RValue_FreeIfManaged(result);
        RValue_InitCopy(result, element);
        return true;
      }
      if (!IsArray(element)) {
        // The array is rooted while its element is released and a new array is created for it.
        GC_PushRoot(array);
        RValue_FreeIfManaged(element);
        RefDynamicArrayOfRValue* nested = Code_NewArray();
        // Owned by the current self, so its next write at the inner level needs no copy.
        nested->m_owner = g_pCurrentSelf;
        element->pRefArray = nested;
        element->flags = 0;
        element->kind = kKindArray;
        // The outer array may already have been marked in this collection, so the new reference is
        // announced.
        GC_WriteBarrier(array, nested);
        GC_PopRoots(1);
      }
      RValue_FreeIfManaged(result);
      RValue_InitPointer(result, element);
      return true;
    }
  }
  // Reached by a negative index, an index past the end or an array value without storage, whose
  // length counts as 0. The result becomes the real number 0 along with the false.
  SetIndexError(index, array ? array->m_length : 0);
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, 0.0);
  return false;
}

// A null owner makes the property unbound: the accessors then run with the self of the access. A
// null getter or setter makes that kind of access report an error.
TdObjectBase* Code_NewProperty(TdObjectBase* owner, void* getter, void* setter) {
  TdObjectBase* property = TdObjectBase::Alloc(3, kKindUnset, kObjNativeProperty, true);
  property->m_flags |= kObjFlagExtensible;
  property->m_className = "Property";
  property->m_prototype = nullptr;
  RValue_InitPointer(property->GetWriteSlot(kPropertyOwner), owner);
  RValue_InitPointer(property->GetWriteSlot(kPropertyGetter), getter);
  RValue_InitPointer(property->GetWriteSlot(kPropertySetter), setter);
  return property;
}

void* Code_PropertyGetter(TdObjectBase* property) { return PropertyMember(property, kPropertyGetter); }
TdObjectBase* Code_PropertyOwner(TdObjectBase* property) {
  return static_cast<TdObjectBase*>(PropertyMember(property, kPropertyOwner));
}

// ---- the value routines' array and object entries ----

namespace {

void SeamIncRef(RefDynamicArrayOfRValue* a) { a->IncRef(); }
void SeamDecRef(RefDynamicArrayOfRValue* a) { a->DecRef(); }
// Beyond counting, the new holder claims an unowned array and tells the collector of it;
// SeamIncRef does the counting alone.
void SeamAddRef(RefDynamicArrayOfRValue* a) {
  a->IncRef();
  a->SetOwnerIfNone();
  GC_BarrierFromTop(a);
}
void SeamRelease(RefDynamicArrayOfRValue* a) {
  a->DecRef();
  a->SetOwnerIfNone();
}
int32_t SeamLength(const RefDynamicArrayOfRValue* a) { return a->m_length; }
const void* SeamStorage(const RefDynamicArrayOfRValue* a) { return a->m_items; }
bool SeamImmutable(const RefDynamicArrayOfRValue* a) { return (a->m_arrayFlags & 1) != 0; }
bool SeamReadElement(const RefDynamicArrayOfRValue* a, int32_t index, RValue* out) {
  // On a bad index out is left untouched.
  if (index < 0 || index >= a->m_length) return false;
  RValue* element = &a->m_items[index];
  if (TdObjectBase* property = NativePropertyOf(element)) {
    // out is treated as raw storage, so it is initialised and not released. It also stays
    // undefined if the getter cannot be called.
    RValue_InitUndefined(out);
    return CallGetter(property, out, g_pCurrentSelf, index);
  }
  RValue_InitCopy(out, element);
  return true;
}
void SeamBarrier(TdObjectBase* object) { GC_BarrierFromTop(object); }
int32_t SeamObjectKind(const TdObjectBase* object) { return object->m_kind; }

}  // namespace

// Arrays exist only where this module is linked in; installing here keeps the
// value routines and the array object in step.
static const bool g_seamsInstalled = (ObjectModel_InstallValueSeams(), true);

// Stores function addresses only, so running it again changes nothing.
void ObjectModel_InstallValueSeams() {
  g_ValueSeams.arrayIncRef = SeamIncRef;
  g_ValueSeams.arrayDecRef = SeamDecRef;
  g_ValueSeams.arrayAddRef = SeamAddRef;
  g_ValueSeams.arrayRelease = SeamRelease;
  g_ValueSeams.arrayLength = SeamLength;
  g_ValueSeams.arrayElementStorage = SeamStorage;
  g_ValueSeams.arrayIsImmutable = SeamImmutable;
  g_ValueSeams.arrayReadElement = SeamReadElement;
  g_ValueSeams.objectWriteBarrier = SeamBarrier;
  g_ValueSeams.objectKind = SeamObjectKind;
}
