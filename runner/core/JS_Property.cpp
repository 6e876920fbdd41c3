// JS_Property: the property protocol of structs by member name, the default and array-like hooks, and
// the "toString" text of structs.
#include "core/JS_Property.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/TextBuilder.h"
#include "core/Value_Text.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"

namespace {

constexpr const char* kSourcePath = "core/JS_Property.cpp";

// Unset means there is no member at all. A member that holds undefined is not unset, and the
// difference matters: JS_GetProperty and JS_HasProperty stop at such a member, while JS_CanPut and
// the define routine treat it as missing through IsAbsent.
bool IsUnset(const RValue* v) { return RValue_GetKind(v) == kKindUnset; }
// Absent for the property protocol: never set, deleted, or holding undefined.
bool IsAbsent(const RValue* v) { return IsUnset(v) || RValue_GetKind(v) == kKindUndefined; }

// Accepts digits only, so "12" passes while "", "-1" and "1.5" fail. Leading zeros pass too: "007"
// is later turned into index 7 by atol.
bool IsDigitName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  for (const char* p = name; *p != 0; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool ClassIs(const TdObjectBase* object, const char* name) {
  return object->m_className != nullptr && std::strcmp(object->m_className, name) == 0;
}

// An object without a hook of its own borrows the nearest one on its prototype chain. Callers
// still pass the original object to that hook, so the borrowed hook works on the object and not on
// the prototype it came from.
GetOwnPropertyHook NearestGetOwn(TdObjectBase* object) {
  for (TdObjectBase* o = object; o != nullptr; o = o->m_prototype)
    if (o->m_getOwnProperty != nullptr) return o->m_getOwnProperty;
  return nullptr;
}

// Unlike NearestGetOwn this never gives null: a chain without a define hook gets the default
// routine, so callers may call the result unchecked.
DefinePropertyHook NearestDefine(TdObjectBase* object) {
  for (TdObjectBase* o = object; o != nullptr; o = o->m_prototype)
    if (o->m_defineProperty != nullptr) return o->m_defineProperty;
  return JS_DefineOwnProperty;
}

// The element store of an "Arguments" or "Array" object, null when it has none.
TdObjectBase* ElementStore(TdObjectBase* object) {
  RValue* slot = object->GetSlot(kElementStoreMember);
  return slot != nullptr ? RValue_AsObject(slot) : nullptr;
}

// Stores a copy of value with the flags; value may be owned by the slot's old contents.
void AssignInto(RValue* slot, const RValue* value, uint32_t flags) {
  RValue copy;
  RValue_InitCopy(&copy, value);
  RValue_FreeIfManaged(slot);
  *slot = copy;
  // The struct copy has just overwritten the flags word with that of the value, so the wanted
  // flags must be set after it.
  slot->flags = flags;
}

int32_t Refuse(bool strict) { return strict ? 2 : 0; }

// Stores a digit-named element into an array-like object's store; false when the name is no index or
// the object has no store.
bool DefineElement(TdObjectBase* object, const char* name, RValue* desc, bool array) {
  if (!IsDigitName(name)) return false;
  TdObjectBase* store = ElementStore(object);
  if (store == nullptr) return false;
  const long index = std::atol(name);
  if (index < 0 || index > INT32_MAX) return false;
  // The two stores differ in attributes: JS_ArraySetIndex gives each element kPropMethod and drops
  // the flags of desc, while an "Arguments" element keeps the flags that desc carries.
  if (array) {
    JS_ArraySetIndex(store, static_cast<int32_t>(index), desc);
  } else {
    GCHolderScope holder(store);
    AssignInto(store->GetWriteSlot(static_cast<int32_t>(index)), desc, desc->flags);
  }
  return true;
}

// The define hook of the object when it is not the routine asking (array-like defines pass other names on).
int32_t DefineThroughHook(TdObjectBase* object, const char* name, RValue* desc, bool strict,
                          DefinePropertyHook caller) {
  DefinePropertyHook hook = NearestDefine(object);
  // Without this swap a name that is no index would recurse forever: JS_ArrayDefine on "length"
  // stores no element, comes here, finds itself as the nearest hook and would be called again with
  // the same arguments.
  if (hook == caller) hook = JS_DefineOwnProperty;
  return hook(object, name, desc, strict);
}

}  // namespace

// ---- property access ----

void JS_GetOwnProperty(TdObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  if (object == nullptr) return;
  if (GetOwnPropertyHook hook = NearestGetOwn(object)) hook(object, out, name);
}

// Walks from the object up its prototypes and stops at the first level that has the name. A member
// holding undefined also ends the walk, so it hides a prototype's member of the same name.
void JS_GetProperty(TdObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  for (TdObjectBase* o = object; o != nullptr; o = o->m_prototype) {
    GetOwnPropertyHook hook = NearestGetOwn(o);
    if (hook == nullptr) continue;
    hook(o, out, name);
    if (!IsUnset(out)) return;
  }
  RValue_InitUnset(out);
  out->flags = 0;
}

void JS_GetPropertyValue(TdObjectBase* object, RValue* out, const char* name) {
  RValue view;
  JS_GetProperty(object, &view, name);
  if (JS_IsAccessorValue(&view)) {
    // The getter gets the object the read started from, even when the accessor was found on a
    // prototype.
    JS_GetAccessorValue(object, out, &view);
    return;
  }
  RValue copy;
  // The view holds no reference, so the copy is made before the old contents of out are released;
  // those contents may be what keeps the value alive.
  RValue_InitCopy(&copy, &view);
  RValue_FreeIfManaged(out);
  *out = copy;
}

bool JS_HasProperty(TdObjectBase* object, const char* name) {
  RValue view;
  JS_GetOwnProperty(object, &view, name);
  if (!IsUnset(&view)) return true;
  if (object == nullptr || object->m_prototype == nullptr) return false;
  // The own level has been asked already, so the search goes on from the prototype.
  JS_GetProperty(object->m_prototype, &view, name);
  return !IsUnset(&view);
}

// Decides in order: an own plain value by its writable flag, an own accessor by whether it has a
// setter, an inherited plain value by its writable flag, and otherwise by whether the object may
// gain members. A read-only value on a prototype therefore blocks a put on the object too. The
// object must not be null.
bool JS_CanPut(TdObjectBase* object, const char* name) {
  RValue own;
  JS_GetOwnProperty(object, &own, name);
  if (!IsAbsent(&own)) {
    if (!JS_IsAccessorValue(&own)) return (own.flags & kPropWritable) != 0;
    RValue* setter = own.pObj->GetSlot(kAccessorSetter);
    return setter != nullptr && !IsAbsent(setter);
  }
  RValue inherited;
  RValue_InitUnset(&inherited);
  if (object->m_prototype != nullptr) JS_GetProperty(object->m_prototype, &inherited, name);
  if (!IsAbsent(&inherited) && !JS_IsAccessorValue(&inherited)) return (inherited.flags & kPropWritable) != 0;
  return object->IsExtensible();
}

void JS_Put(TdObjectBase* object, const RValue* value, const char* name, bool strict) {
  if (!JS_CanPut(object, name)) {
    if (strict) Code_ReportText("NoMessage");
    return;
  }
  RValue own;
  JS_GetOwnProperty(object, &own, name);
  RValue desc = *value;  // a view: the define routines copy it
  if (IsAbsent(&own) || JS_IsAccessorValue(&own)) {
    RValue found = own;
    if (!JS_IsAccessorValue(&found) && object->m_prototype != nullptr)
      JS_GetProperty(object->m_prototype, &found, name);
    // An accessor, own or inherited, takes the value through its setter, and no member is stored
    // on the object. Only when there is none does the put create an own member, which then hides
    // any plain value on the prototype.
    if (JS_IsAccessorValue(&found)) {
      JS_SetAccessorValue(object, value, &found);
      return;
    }
    desc.flags = kPropAll;
    NearestDefine(object)(object, name, &desc, strict);
    return;
  }
  // Overwriting an existing member changes its value only. Passing its present flags back as the
  // wanted ones keeps the define routine from seeing a change of attributes.
  desc.flags = own.flags;
  if (ClassIs(object, "Array")) {
    JS_ArrayDefine(object, name, &desc, strict);
  } else if (ClassIs(object, "Arguments")) {
    JS_ArgumentsDefine(object, name, &desc, strict);
  } else {
    NearestDefine(object)(object, name, &desc, strict);
  }
}

// An "Array" always answers true, with undefined for a key outside its store: key 5 on a store of
// 3 slots gives undefined. For other structs a key text without a slot id gives false and leaves
// out untouched.
bool JS_GetIndexedValue(const RValue* value, const RValue* key, RValue* out) {
  TdObjectBase* object = RValue_AsObject(value);
  if (object == nullptr) return false;
  if (ClassIs(object, "Array")) {
    TdObjectBase* store = ElementStore(object);
    const int32_t index = RValue_ToInt32(key);
    RValue element;
    RValue_InitUndefined(&element);
    if (store != nullptr && index >= 0 && static_cast<uint32_t>(index) < store->m_slotCount) {
      RValue* slot = store->GetSlot(index);
      if (slot != nullptr && !IsUnset(slot)) RValue_InitCopy(&element, slot);
    }
    RValue_FreeIfManaged(out);
    *out = element;
    return true;
  }
  const int32_t id = Variable_FindSlot(RValue_StringText(key));
  if (id < 0) return false;
  return Variable_GetFromObject(object, id, kNoArrayIndex, out, false, false);
}

// ---- default hooks ----

void JS_GetOwnPropertyDefault(TdObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  if (object->m_members == nullptr || name == nullptr) return;
  if (RValue* slot = object->m_members->Get(Variable_FindOrAddName(name))) *out = *slot;
}

void JS_DeleteProperty(TdObjectBase* object, RValue* out, const char* name, bool strict) {
  // Deleting a name that does not exist counts as success, so only a refusal or an index outside
  // the store turns this false.
  bool deleted = true;
  if (IsDigitName(name) && (ClassIs(object, "Array") || ClassIs(object, "Arguments"))) {
    TdObjectBase* store = ElementStore(object);
    const long index = std::atol(name);
    if (store == nullptr || index < 0 || index >= static_cast<long>(store->m_slotCount)) {
      deleted = false;
    } else {
      RValue* element = store->GetWriteSlot(static_cast<int32_t>(index));
      RValue_FreeIfManaged(element);
      // An element is blanked, not removed: deleting "1" from a store of 3 slots leaves a count of
      // 3 and undefined at index 1, whereas deleting "3" gives false.
      RValue_InitUndefined(element);
    }
  } else if (const int32_t id = Variable_FindSlot(name); id >= 0) {
    RValue* slot = object->GetSlot(id);
    if (slot != nullptr && !IsUnset(slot)) {
      if ((slot->flags & kPropConfigurable) == 0) {
        if (strict) Code_ReportText("Trying to delete a non-configurable variable in a strict mode script.");
        deleted = false;
      } else {
        RValue_FreeIfManaged(slot);
        RValue_InitUnset(slot);  // the slot stays; an unset member counts as absent
        slot->flags = 0;
      }
    }
  }
  RValue_FreeIfManaged(out);
  RValue_InitBool(out, deleted);
}

// Creates the member when it is absent, otherwise checks the wanted flags and value against the
// present ones before overwriting. All checks come before the write, so a refused define leaves
// the member as it was.
int32_t JS_DefineOwnProperty(TdObjectBase* object, const char* name, RValue* desc, bool strict) {
  GCHolderScope holder(object);
  RValue current;
  RValue_InitUnset(&current);
  if (GetOwnPropertyHook hook = NearestGetOwn(object)) hook(object, &current, name);
  if (IsAbsent(&current)) {
    if (!object->IsExtensible()) return Refuse(strict);
    AssignInto(object->GetWriteSlot(Variable_FindOrAddName(name)), desc, desc->flags);
    return 1;
  }
  // Repeating a define with the same value and flags succeeds without a write, even on a member
  // that is neither configurable nor writable.
  if (IsUnset(desc) || (JS_SameValue(desc, &current) && desc->flags == current.flags)) return 1;
  const uint32_t cur = current.flags;
  const uint32_t want = desc->flags;
  // A member that is not configurable can't become configurable again, nor turn enumerable: with
  // only the writable flag set, a define that asks for writable and enumerable is refused.
  if ((cur & kPropConfigurable) == 0) {
    if ((want & kPropConfigurable) != 0) return Refuse(strict);
    if ((want & kPropEnumerable) != 0 && (cur & kPropEnumerable) == 0) return Refuse(strict);
  }
  uint32_t flags = want;
  const bool currentAccessor = JS_IsAccessorValue(&current);
  const bool descAccessor = JS_IsAccessorValue(desc);
  if (currentAccessor != descAccessor) {
    if ((cur & kPropConfigurable) == 0) return Refuse(strict);
    constexpr uint32_t kKept = kPropEnumerable | kPropConfigurable;
    // On a change between plain value and accessor, the enumerable and configurable flags survive
    // only if both the old member and desc have them; the other bits come from desc. An old member
    // with just configurable and a desc with kPropAll end up configurable and writable, not
    // enumerable.
    flags = (want & ~kKept) | (want & cur & kKept);
  } else if (currentAccessor) {
    Code_ReportText("these are both accessors i guess??");
  } else if ((cur & (kPropConfigurable | kPropWritable)) == 0 &&
             ((want & kPropWritable) != 0 || !JS_SameValue(desc, &current))) {
    // A value that is neither configurable nor writable is frozen. If either flag is set the value
    // may still change, so a read-only member that is configurable can be redefined.
    return Refuse(strict);
  }
  const int32_t id = Variable_FindSlot(name);
  if (id < 0)
    object->AddValue(name, desc, flags);
  else
    AssignInto(object->GetWriteSlot(id), desc, flags);
  return 1;
}

// Get and define hooks are searched along the prototype chain, so installing them on a prototype
// also serves the objects below it that have none.
void JS_InstallDefaultHooks(TdObjectBase* object) {
  object->m_getOwnProperty = JS_GetOwnPropertyDefault;
  object->m_deleteProperty = JS_DeleteProperty;
  object->m_defineProperty = JS_DefineOwnProperty;
}

// ---- array-like objects ----

// Element reads give views like every get-own-property hook: a copy with a reference here would be a
// reference that no caller ever drops.
void JS_ArgumentsGetOwn(TdObjectBase* object, RValue* out, const char* name) {
  // A digit name is looked up in the element store alone. An index past its end stays unset and
  // does not fall back to a member of that name, so JS_GetProperty moves on to the prototype.
  if (IsDigitName(name)) {
    RValue_InitUnset(out);
    out->flags = 0;
    TdObjectBase* store = ElementStore(object);
    const long index = std::atol(name);
    if (store != nullptr && index >= 0 && index < static_cast<long>(store->m_slotCount))
      *out = *store->GetWriteSlot(static_cast<int32_t>(index));
    return;
  }
  JS_GetOwnPropertyDefault(object, out, name);
}

int32_t JS_ArgumentsDefine(TdObjectBase* object, const char* name, RValue* desc, bool strict) {
  if (DefineElement(object, name, desc, false)) return 1;
  return DefineThroughHook(object, name, desc, strict, JS_ArgumentsDefine);
}

int32_t JS_ArrayDefine(TdObjectBase* object, const char* name, RValue* desc, bool strict) {
  if (DefineElement(object, name, desc, true)) return 1;
  return DefineThroughHook(object, name, desc, strict, JS_ArrayDefine);
}

void JS_ArraySetIndex(TdObjectBase* store, int32_t index, const RValue* value) {
  if (index < 0) return;
  const uint32_t needed = static_cast<uint32_t>(index) + 1;
  if (store->m_numberedSlots == nullptr || needed > store->m_slotCapacity) {
    // Growth is by half, or straight to the needed size if that is larger: with capacity 8, index
    // 8 needs 9 slots and gets 12, while index 20 gets 21.
    uint32_t capacity = store->m_slotCapacity * 3 / 2;
    if (capacity < needed) capacity = needed;
    auto* slots = static_cast<RValue*>(
        MemoryManager::Realloc(store->m_numberedSlots, uint64_t(capacity) * sizeof(RValue), kSourcePath, __LINE__));
    const uint32_t oldCapacity = store->m_numberedSlots != nullptr ? store->m_slotCapacity : 0;
    // The added memory is raw, and both the gap loop and AssignInto release a slot's old contents
    // before writing. Every new slot must therefore be unset first, or garbage would be released
    // as a value.
    for (uint32_t i = oldCapacity; i < capacity; ++i) {
      RValue_InitUnset(&slots[i]);
      slots[i].flags = 0;
    }
    store->m_numberedSlots = slots;
    store->m_slotCapacity = capacity;
  }
  // The gap between the old end and the index reads as undefined.
  for (uint32_t i = store->m_slotCount; i < static_cast<uint32_t>(index); ++i) {
    RValue_FreeIfManaged(&store->m_numberedSlots[i]);
    RValue_InitUndefined(&store->m_numberedSlots[i]);
  }
  // The count only grows: storing index 5 in a store of 3 fills slots 3 and 4 with undefined and
  // makes the count 6, while storing index 1 leaves it at 3.
  if (needed > store->m_slotCount) store->m_slotCount = needed;
  GCHolderScope holder(store);
  AssignInto(&store->m_numberedSlots[index], value, kPropMethod);
}

// ---- members read as a script reads them ----

bool JS_IsNativeProperty(const RValue* value) {
  return RValue_GetKind(value) == kKindStruct && value->pObj != nullptr && value->pObj->m_kind == kObjNativeProperty;
}

bool JS_ReadMemberValue(TdObjectBase* self, RValue* slot, RValue* out) {
  RValue_FreeIfManaged(out);
  RValue_InitUndefined(out);
  if (JS_IsNativeProperty(slot) && Code_PropertyGetter(slot->pObj) == nullptr) return false;
  if (JS_IsAccessorValue(slot)) {
    JS_GetAccessorValue(self, out, slot);
    return true;
  }
  Code_GetValueIndexed(out, slot, self, kNoArrayIndex, false, false);
  return true;
}

// ---- text of structs ----

namespace {
// Prototype chains are walked this deep at most for a struct's native properties (a chain that loops
// back on itself ends there).
constexpr int32_t kMostPrototypeLevels = 256;
}  // namespace

// Works in two passes, first collecting the members and then reading and writing each one. Two
// members a and b that hold undefined give "{ a : undefined, b : undefined }"; a null self or an
// empty struct gives just the two braces with two spaces between them.
void JS_StructToString(RValue* result, CInstance* selfInstance, CInstance*, int32_t, RValue*) {
  auto* self = reinterpret_cast<TdObjectBase*>(selfInstance);
  // The destructor frees the text buffer on every way out, including a native exception thrown by
  // a getter that runs while the text is made.
  struct Builder {
    TextBuilder text;
    ~Builder() { text.Free(); }
  } b;
  b.text.Append("{ ");
  // Ids first: a getter may add members while the text is made. The struct's own members, then the
  // native properties of its class (a sequence's name and tracks), which a script reads as members;
  // a member of the struct hides a property of the same name.
  struct Member {
    TdObjectBase* holder;
    int32_t id;
  };
  std::vector<Member> members;
  const auto listed = [&](int32_t id) {
    for (const Member& m : members)
      if (m.id == id) return true;
    return false;
  };
  if (self != nullptr && self->m_members != nullptr)
    self->m_members->ForEach([&](MemberMap::Entry& e) {
      if (!IsUnset(e.value)) members.push_back({self, e.key});
    });
  int32_t level = 0;
  for (TdObjectBase* p = self != nullptr ? self->m_prototype : nullptr; p != nullptr && level < kMostPrototypeLevels;
       p = p->m_prototype, ++level)
    if (p->m_members != nullptr)
      p->m_members->ForEach([&](MemberMap::Entry& e) {
        // Plain values and methods on prototypes are left out, as are native properties without a
        // getter. Levels are visited from the nearest up, so listed lets the nearest property of a
        // name win.
        if (JS_IsNativeProperty(e.value) && Code_PropertyGetter(e.value->pObj) != nullptr && !listed(e.key))
          members.push_back({p, e.key});
      });
  bool first = true;
  for (const Member& m : members) {
    const int32_t id = m.id;
    // The slot is looked up again by id because a getter run for an earlier member may have
    // changed the members since they were collected; one that is gone by now is skipped.
    RValue* slot = m.holder->GetSlot(id);
    if (slot == nullptr || IsUnset(slot)) continue;
    if (!first) b.text.Append(", ");
    // Cleared only once a member is really written, so skipped members leave no stray separator.
    first = false;
    b.text.Append("%s : ", Variable_GetName(id));
    if (RValue_GetKind(slot) == kKindUndefined) {
      b.text.Append("undefined");
    } else if (RValue_GetKind(slot) == kKindStruct && slot->pObj != nullptr && Value_IsVisited(slot->pObj)) {
      // A struct that Value_IsVisited reports gets this fixed text instead of another pass through
      // AppendValue, which lets the text of a struct that contains itself come to an end.
      b.text.Append("\"Warning: recursive struct found\"");
    } else {
      RValue value;
      RValue_InitUndefined(&value);
      // Read with self even when the slot belongs to a prototype, so a native property yields this
      // struct's value.
      Code_GetValueIndexed(&value, slot, self, kNoArrayIndex, false, false);
      // The value read is owned here, and releasing it in a destructor covers the case where
      // AppendValue throws.
      struct Release {
        RValue* v;
        ~Release() { RValue_FreeIfManaged(v); }
      } release{&value};
      b.text.AppendValue(&value);
    }
  }
  b.text.Append(" }");
  Code_SetString(result, b.text.Text());
}
