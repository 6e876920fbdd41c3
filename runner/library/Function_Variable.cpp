// Function_Variable: variables reached by name at run time: globals, members of structs and of the
// instances a target names, member lists and counts, removal, access by variable id and struct_foreach.
#include "library/Function_Variable.h"

#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Code_Neighbours.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Variable_Access.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "core/Variable_TextIds.h"
#include "core/Builtin_Results.h"

namespace {

using builtins::ArgOrUndefined;
using builtins::SetBool;
using builtins::SetReal;
using builtins::SetUndefined;

constexpr const char kInternalPrefix[] = "@@";
// Variable_GetName's text for an id without a name starts so; get_names leaves such members out.
constexpr const char kUnknownNamePrefix[] = "<u";

TdObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<TdObjectBase*>(instance); }
CInstance* AsInstance(TdObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

bool IsInstance(const TdObjectBase* object) { return object != nullptr && object->m_kind == kObjInstance; }

bool IsLive(const TdObjectBase* instance) {
  return (g_CodeNeighbours.instanceFlags(instance) & kInstanceAbsentMask) == 0;
}

// The first object a target names: the object of a struct-kind value, else the first object the instance
// iteration yields for the target read as an id.
TdObjectBase* FirstTarget(const RValue* target, TdObjectBase* self, TdObjectBase* other) {
  if (RValue_GetKind(target) == kKindStruct) return target->pObj;
  return Code_ResolveInstance(Code_GetArgInt32(target, 0), self, other);
}

// Every object the instance iteration yields for a target id, in its order; visit returns false to stop.
template <class Visit>
void ForEachTargetObject(int32_t target, TdObjectBase* self, TdObjectBase* other, Visit visit) {
  g_CodeNeighbours.forEachTargetObject(target, self, other, [](TdObjectBase* o, void* user) {
    return (*static_cast<Visit*>(user))(o);
  }, &visit);
}

// The id of a name: a builtin variable's index, else the shared name table's id (-1 when never used).
int32_t IdForRead(const char* name) {
  const int32_t builtin = BuiltinVar_Find(name);
  return builtin >= 0 ? builtin : Variable_FindSlot(name);
}
// The same, adding a new name to the table.
int32_t IdForWrite(const char* name) {
  const int32_t builtin = BuiltinVar_Find(name);
  return builtin >= 0 ? builtin : Variable_FindOrAddName(name);
}

// The same for a name argument whose text is name: a string's text, whose length is known, goes through
// the remembered look-ups; anything else (a number's text) through the ones above.
const RefString* StringOf(const RValue* arg, const char* name) {
  return (RValue_GetKind(arg) == kKindString && arg->pRefString != nullptr && arg->pRefString->m_Thing == name)
             ? arg->pRefString
             : nullptr;
}
int32_t IdForRead(const RValue* arg, const char* name) {
  const RefString* text = StringOf(arg, name);
  return text != nullptr ? Variable_FindIdOfText(name, text->Length()) : IdForRead(name);
}
int32_t IdForWrite(const RValue* arg, const char* name) {
  const RefString* text = StringOf(arg, name);
  return text != nullptr ? Variable_FindOrAddIdOfText(name, text->Length()) : IdForWrite(name);
}

bool IsBuiltinId(int32_t id) { return id >= 0 && id <= kLastBuiltinVariableId; }
bool IsInstanceBuiltin(int32_t id) { return id >= 0 && id < BuiltinVar_InstanceBoundary(); }

void UnsetToUndefined(RValue* result) {
  if (RValue_GetKind(result) == kKindUnset) RValue_InitUndefined(result);
}

// Whether the object has the variable: an instance when its read gives a value; any other object when it
// or a prototype holds a member for the id (a member holding undefined exists; a slot left unset by a
// read of a missing member does not).
bool HasVariable(TdObjectBase* object, int32_t id) {
  if (IsInstance(object)) {
    RValue value;
    RValue_InitUnset(&value);
    value.flags = 0;
    const bool read = Variable_GetFromObject(object, id, kNoArrayIndex, &value, false, false);
    const bool has = read && RValue_GetKind(&value) != kKindUnset;
    RValue_FreeIfManaged(&value);
    return has;
  }
  for (TdObjectBase* o = object; o != nullptr; o = o->m_prototype) {
    const RValue* slot = o->GetSlot(id);
    if (slot != nullptr && RValue_GetKind(slot) != kKindUnset) return true;
  }
  return false;
}

// Reads a global: instance builtins are no globals, game builtins go through their getter.
bool ReadGlobal(int32_t id, RValue* result) {
  TdObjectBase* global = GC_GetGlobalObject();
  if (global == nullptr || id < 0) return false;
  if (IsBuiltinId(id)) {
    if (IsInstanceBuiltin(id)) return false;
    return BuiltinVar_Get(AsInstance(global), id, kNoArrayIndex, result);
  }
  return Variable_GetFromObject(global, id, kNoArrayIndex, result, false, false);
}

// The set routines' shared start: the internal-name check, then the target object (null: nothing to do).
TdObjectBase* SetTarget(const RValue* target, const char* name, TdObjectBase* self, TdObjectBase* other) {
  if (std::strncmp(name, kInternalPrefix, sizeof(kInternalPrefix) - 1) == 0) {
    Code_ReportError("illegal to use internal names (names that start with @@)");
    return nullptr;
  }
  return FirstTarget(target, self, other);
}

void SetPrePost(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args, bool post) {
  const RValue* nameArg = ArgOrUndefined(argc, args, 1);
  const char* name = Code_GetArgString(nameArg, 0);
  TdObjectBase* object = SetTarget(ArgOrUndefined(argc, args, 0), name, AsObject(self), AsObject(other));
  if (object == nullptr) return;
  const int32_t id = IdForWrite(nameArg, name);
  RValue* value = const_cast<RValue*>(ArgOrUndefined(argc, args, 2));
  if (object != GC_GetGlobalObject() && id > BuiltinVar_InstanceBoundary()) {
    GCHolderScope holder(object);
    RValue* slot = object->GetOrCreateSlot(id);
    // A member made just now had no value before: the script sees undefined, never an unset value.
    if (post) {
      RValue_Assign(result, slot);
      UnsetToUndefined(result);
    }
    Code_SetValueIndexed(slot, value, object, kNoArrayIndex);
  } else {
    if (post) {
      Variable_GetFromObject(object, id, kNoArrayIndex, result, false, false);
      UnsetToUndefined(result);
    }
    object->SetVariable(id, kNoArrayIndex, value);
  }
  if (!post) RValue_Assign(result, value);
}

void MakeEmptyArray(RValue* result) {
  RValue_FreeIfManaged(result);
  RValue_InitUndefined(result);
  RValue_MakeArray(result);
}

// Ids outside the name tables (negative ones) alias other members' keys in the member map: by-id
// access refuses them.
bool IsUsableId(int32_t id) { return id >= 0; }

}  // namespace

// ---- globals ----

void F_VariableGlobalExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, false);
  const int32_t id = IdForRead(Code_GetArgString(ArgOrUndefined(argc, args, 0), 0));
  if (id < 0) return;
  RValue value;
  RValue_InitUnset(&value);
  value.flags = 0;
  const bool read = ReadGlobal(id, &value);
  const bool exists = read && RValue_GetKind(&value) != kKindUnset;
  RValue_FreeIfManaged(&value);
  SetBool(result, exists);
}

void F_VariableGlobalGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t id = IdForRead(Code_GetArgString(ArgOrUndefined(argc, args, 0), 0));
  if (id >= 0) ReadGlobal(id, result);
  if (RValue_GetKind(result) == kKindUnset) SetUndefined(result);
}

void F_VariableGlobalSet(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const char* name = Code_GetArgString(ArgOrUndefined(argc, args, 0), 0);
  RValue* value = const_cast<RValue*>(ArgOrUndefined(argc, args, 1));
  const int32_t builtin = BuiltinVar_Find(name);
  if (builtin < 0) {
    Variable_SetGlobal(Variable_FindOrAddName(name), kNoArrayIndex, value);
    return;
  }
  if (IsInstanceBuiltin(builtin)) return;
  if (TdObjectBase* global = GC_GetGlobalObject()) BuiltinVar_Set(AsInstance(global), builtin, kNoArrayIndex, value);
}

// ---- members by name ----

void F_VariableInstanceExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetBool(result, false);
  const RValue* target = ArgOrUndefined(argc, args, 0);
  const RValue* nameArg = ArgOrUndefined(argc, args, 1);
  const int32_t id = IdForRead(nameArg, Code_GetArgString(nameArg, 0));
  if (id < 0) return;
  if (RValue_GetKind(target) == kKindStruct) {
    if (target->pObj != nullptr) SetBool(result, HasVariable(target->pObj, id));
    return;
  }
  bool found = false;
  ForEachTargetObject(Code_GetArgInt32(target, 0), AsObject(self), AsObject(other), [&](TdObjectBase* o) {
    if (IsInstance(o) && !IsLive(o)) return true;
    found = HasVariable(o, id);
    return !found;
  });
  SetBool(result, found);
}

void F_VariableInstanceGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  RValue_FreeIfManaged(result);
  RValue_InitUnset(result);
  result->flags = 0;
  const RValue* nameArg = ArgOrUndefined(argc, args, 1);
  const char* name = Code_GetArgString(nameArg, 0);
  if (TdObjectBase* object = FirstTarget(ArgOrUndefined(argc, args, 0), AsObject(self), AsObject(other))) {
    const int32_t id = IdForRead(nameArg, name);
    if (id >= 0) Variable_GetFromObject(object, id, kNoArrayIndex, result, false, false);
  }
  UnsetToUndefined(result);
}

void F_VariableInstanceSet(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  Variable_Struct_Set(AsObject(self), AsObject(other), ArgOrUndefined(argc, args, 0), ArgOrUndefined(argc, args, 1),
                      ArgOrUndefined(argc, args, 2));
}

void Variable_Struct_Set(TdObjectBase* self, TdObjectBase* other, const RValue* target, const RValue* name,
                         const RValue* value) {
  const char* text = Code_GetArgString(name, 0);
  TdObjectBase* object = SetTarget(target, text, self, other);
  if (object == nullptr) return;
  // The writers take the value by pointer for the table's sake; they copy it and leave it as it is.
  object->SetVariable(IdForWrite(name, text), kNoArrayIndex, const_cast<RValue*>(value));
}

void F_VariableStructSetPre(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetPrePost(result, self, other, argc, args, false);
}

void F_VariableStructSetPost(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetPrePost(result, self, other, argc, args, true);
}

// ---- names and count ----

namespace {

// The ids of the members whose names get_names lists, in its order. Ids first: what the callers append
// allocates, and nothing may move the member map under a walk.
class ListedIds {
 public:
  explicit ListedIds(TdObjectBase* object) {
    if (object == nullptr || object->m_members == nullptr) return;
    const int32_t capacity = object->m_members->Capacity();
    m_ids = static_cast<int32_t*>(Code_Alloc(sizeof(int32_t) * static_cast<size_t>(capacity)));
    int32_t count = 0;
    object->m_members->ForEach([&](MemberMap::Entry& e) { m_ids[count++] = e.key; });
    for (int32_t i = 0; i < count; ++i)
      if (std::strncmp(Variable_GetName(m_ids[i]), kUnknownNamePrefix, sizeof(kUnknownNamePrefix) - 1) != 0)
        m_ids[m_count++] = m_ids[i];
  }
  ~ListedIds() { Code_Free(m_ids); }
  ListedIds(const ListedIds&) = delete;
  ListedIds& operator=(const ListedIds&) = delete;

  int32_t Count() const { return m_count; }
  int32_t operator[](int32_t i) const { return m_ids[i]; }

 private:
  int32_t* m_ids = nullptr;
  int32_t m_count = 0;
};

}  // namespace

void F_VariableInstanceGetNames(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  MakeEmptyArray(result);
  const ListedIds ids(FirstTarget(ArgOrUndefined(argc, args, 0), AsObject(self), AsObject(other)));
  // The array made at the names' number at once: grown one element at a time it would be copied at each.
  if (ids.Count() == 0 || !result->pRefArray->Grow(ids.Count())) return;
  for (int32_t i = 0; i < ids.Count(); ++i) {
    RValue text;
    Code_InitString(&text, Variable_GetName(ids[i]));
    Code_ArraySetElement(result, &text, AsObject(self), i);
    RValue_Free(&text);
  }
}

void Variable_Struct_GetValues(TdObjectBase* self, TdObjectBase* other, const RValue* target, RValue* result) {
  MakeEmptyArray(result);
  TdObjectBase* object = FirstTarget(target, self, other);
  const ListedIds ids(object);
  if (ids.Count() == 0 || !result->pRefArray->Grow(ids.Count())) return;
  for (int32_t i = 0; i < ids.Count(); ++i) {
    RValue value;
    RValue_InitUnset(&value);
    value.flags = 0;
    Variable_GetFromObject(object, ids[i], kNoArrayIndex, &value, false, false);
    UnsetToUndefined(&value);
    Code_ArraySetElement(result, &value, self, i);
    RValue_FreeIfManaged(&value);
  }
}

void F_VariableInstanceNamesCount(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  TdObjectBase* object = FirstTarget(ArgOrUndefined(argc, args, 0), AsObject(self), AsObject(other));
  if (object == nullptr) {
    SetReal(result, -1.0);
    return;
  }
  SetReal(result, object->m_members != nullptr ? object->m_members->Used() : 0);
}

// ---- removal ----

void F_VariableStructRemove(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  Variable_Struct_Remove(AsObject(self), AsObject(other), ArgOrUndefined(argc, args, 0),
                         ArgOrUndefined(argc, args, 1));
}

void Variable_Struct_Remove(TdObjectBase* self, TdObjectBase* other, const RValue* target, const RValue* name) {
  const char* text = Code_GetArgString(name, 0);
  TdObjectBase* object = FirstTarget(target, self, other);
  if (object == nullptr) return;
  int32_t id = IdForRead(text);
  MemberMap* members = object->m_members;
  if (id < 0 || members == nullptr) return;
  // A builtin's name may also be stored as a member under the name table's id.
  if (members->Find(id) == nullptr) {
    id = Variable_FindSlot(text);
    if (id < 0 || members->Find(id) == nullptr) return;
  }
  RValue* slot = members->Get(id);
  RValue_FreeIfManaged(slot);
  RValue_InitUndefined(slot);
  RValue_RecycleSlot(slot, nullptr);
  members->Remove(id);
  MemberSlotStamp_Advance();
}

// ---- by id ----

void F_VariableGetHash(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, Variable_FindOrAddName(Code_GetArgString(ArgOrUndefined(argc, args, 0), 0)));
}

void F_StructGetFromHash(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  TdObjectBase* object = FirstTarget(ArgOrUndefined(argc, args, 0), AsObject(self), AsObject(other));
  const int32_t id = Code_GetArgInt32(ArgOrUndefined(argc, args, 1), 0);
  if (object == nullptr || !IsUsableId(id) || !Variable_GetFromObject(object, id, kNoArrayIndex, result, false, false)) {
    SetUndefined(result);
    return;
  }
  UnsetToUndefined(result);
}

void F_StructSetFromHash(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  TdObjectBase* object = FirstTarget(ArgOrUndefined(argc, args, 0), AsObject(self), AsObject(other));
  const int32_t id = Code_GetArgInt32(ArgOrUndefined(argc, args, 1), 0);
  if (object == nullptr || !IsUsableId(id)) return;
  object->SetVariable(id, kNoArrayIndex, const_cast<RValue*>(ArgOrUndefined(argc, args, 2)));
}

// ---- walking ----

void F_StructForeach(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  const RValue* target = ArgOrUndefined(argc, args, 0);
  if (target->kind != kKindStruct) {
    Code_ReportError("struct_foreach :: argument 0 should be of type struct");
    return;
  }
  if (argc < 2) return;
  const RValue* callable = Code_GetArgCallable(args, 1, self, other);
  if (callable == nullptr || target->pObj == nullptr) return;
  TdObjectBase* object = target->pObj;
  GCHolderScope holder(object);
  // The walk reads the member map by position at every step, so a callback that adds or removes members
  // sees a map that may have moved: entries after the change may be visited twice or not at all, but
  // every visited entry is a live member.
  for (int32_t position = 0;; ++position) {
    MemberMap* members = object->m_members;
    if (members == nullptr || position >= members->Capacity()) break;
    const MemberMap::Entry& entry = members->Entries()[position];
    if (entry.hash <= 0) continue;
    RValue pair[2];
    Code_InitString(&pair[0], Variable_GetName(entry.key));
    RValue_InitCopy(&pair[1], entry.value);
    RValue scratch;
    RValue_InitUndefined(&scratch);
    struct Release {
      RValue* values;
      RValue* scratch;
      ~Release() {
        RValue_FreeIfManaged(&values[0]);
        RValue_FreeIfManaged(&values[1]);
        RValue_FreeIfManaged(scratch);
      }
    } release{pair, &scratch};
    if (Code_CallMethodValue(AsObject(self), AsObject(other), &scratch, callable, 2, pair) == kCallThrowing) return;
  }
}

// ---- registrar ----

void InitVariableFunctions() {
  Function_Add("variable_global_exists", F_VariableGlobalExists, 1, false);
  Function_Add("variable_global_get", F_VariableGlobalGet, 1, false);
  Function_Add("variable_global_set", F_VariableGlobalSet, 2, false);
  Function_Add("variable_instance_exists", F_VariableInstanceExists, 2, false);
  Function_Add("variable_struct_exists", F_VariableInstanceExists, 2, false);
  Function_Add("struct_exists", F_VariableInstanceExists, 2, false);
  Function_Add("variable_instance_get", F_VariableInstanceGet, 2, false);
  Function_Add("variable_struct_get", F_VariableInstanceGet, 2, false);
  Function_Add("struct_get", F_VariableInstanceGet, 2, false);
  Function_Add("variable_instance_set", F_VariableInstanceSet, 3, false);
  Function_Add("variable_struct_set", F_VariableInstanceSet, 3, false);
  Function_Add("struct_set", F_VariableInstanceSet, 3, false);
  Function_Add("variable_struct_set_pre", F_VariableStructSetPre, 3, false);
  Function_Add("variable_struct_set_post", F_VariableStructSetPost, 3, false);
  Function_Add("variable_instance_get_names", F_VariableInstanceGetNames, 1, false);
  Function_Add("variable_struct_get_names", F_VariableInstanceGetNames, 1, false);
  Function_Add("struct_get_names", F_VariableInstanceGetNames, 1, false);
  Function_Add("variable_instance_names_count", F_VariableInstanceNamesCount, 1, false);
  Function_Add("variable_struct_names_count", F_VariableInstanceNamesCount, 1, false);
  Function_Add("struct_names_count", F_VariableInstanceNamesCount, 1, false);
  Function_Add("variable_struct_remove", F_VariableStructRemove, 2, false);
  Function_Add("struct_remove", F_VariableStructRemove, 2, false);
  Function_Add("variable_get_hash", F_VariableGetHash, 1, false);
  Function_Add("struct_get_from_hash", F_StructGetFromHash, 2, false);
  Function_Add("struct_set_from_hash", F_StructSetFromHash, 3, false);
  Function_Add("struct_foreach", F_StructForeach, 2, false);
}
