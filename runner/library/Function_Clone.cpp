// Function_Clone: deep copies of values with the clone map, and the statics of structs and functions.
#include "library/Function_Clone.h"

#include <cmath>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/Hash.h"
#include "core/JS_Property.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Builtin_Results.h"

namespace {

constexpr const char* kSourcePath = "library/Function_Clone.cpp";
constexpr int32_t kCloneMapMinCapacity = 8;

// The clone map: source array or object -> a heap-held copy of its clone's value. Arrays and structs are
// equal only to themselves, so the source's address is the key. Empty between variable_clone calls.
using CloneMap = COpenHashMap<COpenHashPointerKey, RValue>;
CloneMap* g_cloneMap = nullptr;

void ReleaseEntry(CloneMap::Key*, CloneMap::Entry* entry) {
  RValue_FreeIfManaged(entry->value);
  MemoryManager::Free(entry->value);
}

// Makes the map ready for about n entries and empties it again on every exit, errors included.
class CloneMapScope {
 public:
  explicit CloneMapScope(int32_t n) {
    int32_t capacity = kCloneMapMinCapacity;
    // Growth starts above 0.6 load: room for n entries without growing.
    while (capacity * 3 < n * 5) capacity *= 2;
    if (g_cloneMap == nullptr || g_cloneMap->Capacity() < capacity) {
      delete g_cloneMap;
      g_cloneMap = new CloneMap(capacity, ReleaseEntry);
    }
  }
  ~CloneMapScope() { g_cloneMap->Clear(); }
  CloneMapScope(const CloneMapScope&) = delete;
  CloneMapScope& operator=(const CloneMapScope&) = delete;
};

const void* KeyOf(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case kKindArray:
      return value->pRefArray;
    case kKindStruct:
      return value->pObj;
    default:
      return nullptr;
  }
}

void Remember(const RValue* source, const RValue* clone) {
  auto* held = static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue), kSourcePath, __LINE__, false));
  RValue_InitCopy(held, clone);
  g_cloneMap->Insert(KeyOf(source), held);
}


void CloneArray(RValue* result, TdObjectBase* self, TdObjectBase* other, const RValue* value, double depth) {
  RefDynamicArrayOfRValue* source = value->pRefArray;
  // The new array belongs to the running self, as arrays that scripts make do.
  RValue_FreeIfManaged(result);
  RValue_InitUndefined(result);
  RValue_MakeArray(result);
  Remember(value, result);
  // From the last index down: the first store gives the copy its full length.
  for (int32_t i = source->m_length - 1; i >= 0; --i) {
    if (i >= source->m_length) continue;  // a struct's text or setter may have shortened it
    RValue original;
    RValue_InitCopy(&original, source->GetItem(i));
    RValue element;
    RValue_InitUnset(&element);
    element.flags = 0;
    struct Release {
      RValue* a;
      RValue* b;
      ~Release() {
        RValue_FreeIfManaged(a);
        RValue_FreeIfManaged(b);
      }
    } release{&original, &element};
    Variable_CloneValue(&element, self, other, &original, depth - 1);
    Code_ArraySetElement(result, &element, self, i);
  }
}

void CloneStruct(RValue* result, TdObjectBase* self, TdObjectBase* other, const RValue* value, double depth) {
  TdObjectBase* source = value->pObj;
  JS_NewObject(result);
  TdObjectBase* copy = result->pObj;
  copy->m_className = source->m_className;
  copy->SetPrototype(source->m_prototype);
  Remember(value, result);
  if (source->m_members == nullptr) return;
  GCHolderScope holder(copy);
  // The member ids first: cloning runs setters and text conversions that may change the source's map.
  const int32_t capacity = source->m_members->Capacity();
  auto* ids = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * static_cast<uint64_t>(capacity),
                                                         kSourcePath, __LINE__, false));
  struct FreeIds {
    int32_t* p;
    ~FreeIds() { MemoryManager::Free(p); }
  } freeIds{ids};
  int32_t count = 0;
  source->m_members->ForEach([&](MemberMap::Entry& e) { ids[count++] = e.key; });
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = ids[i];
    const RValue* slot = source->GetSlot(id);
    // A read of a missing member leaves an unset slot behind: that is no member to copy (nor an error).
    if (slot == nullptr || RValue_GetKind(slot) == kKindUnset) continue;
    RValue member;
    RValue_InitUnset(&member);
    member.flags = 0;
    struct Release {
      RValue* v;
      ~Release() { RValue_FreeIfManaged(v); }
    } release{&member};
    CScriptRef* method = slot->kind == kKindStruct ? Code_MethodOf(slot) : nullptr;
    if (method != nullptr) {
      RValue_InitCopy(&member, slot);
      if (!copy->SetVariable(id, kNoArrayIndex, &member)) continue;
      // A method that belongs to the source is bound to the copy; one bound elsewhere stays shared.
      if (RValue_GetKind(&method->m_boundSelf) == kKindStruct && method->m_boundSelf.pObj == source) {
        RValue rebound;
        rebound.pObj = Method_CopyBoundTo(method, copy);
        rebound.flags = 0;
        rebound.kind = kKindStruct;
        copy->SetVariable(id, kNoArrayIndex, &rebound);
      }
      continue;
    }
    RValue original;
    RValue_InitCopy(&original, slot);
    struct ReleaseOriginal {
      RValue* v;
      ~ReleaseOriginal() { RValue_FreeIfManaged(v); }
    } releaseOriginal{&original};
    Variable_CloneValue(&member, self, other, &original, depth - 1);
    copy->SetVariable(id, kNoArrayIndex, &member);
  }
}

}  // namespace

// A new method object with the source's function, code, statics and settings, bound to self.
CScriptRef* Method_CopyBoundTo(const CScriptRef* source, TdObjectBase* self) {
  auto* method = new CScriptRef();
  GCHolderScope holder(method);
  method->m_script = source->m_script;
  method->m_native = source->m_native;
  method->m_compiled = source->m_compiled;
  method->m_extension = source->m_extension;
  RValue_InitCopy(&method->m_scope, &source->m_scope);
  method->m_statics = source->m_statics;
  if (method->m_statics != nullptr) GC_WriteBarrier(method, method->m_statics);
  method->m_hasInstance = source->m_hasInstance;
  method->m_construct = source->m_construct;
  method->m_name = source->m_name;
  method->m_className = source->m_className;
  method->m_flags = source->m_flags;
  method->m_getOwnProperty = source->m_getOwnProperty;
  method->m_deleteProperty = source->m_deleteProperty;
  method->m_defineProperty = source->m_defineProperty;
  method->SetPrototype(source->m_prototype);
  if (source->m_members != nullptr) {
    source->m_members->ForEach([&](MemberMap::Entry& e) {
      RValue* slot = method->GetWriteSlot(e.key);
      RValue_InitCopy(slot, e.value);
    });
  }
  method->m_boundSelf.pObj = self;
  method->m_boundSelf.flags = 0;
  method->m_boundSelf.kind = kKindStruct;
  GC_WriteBarrier(method, self);
  return method;
}

void Variable_CloneValue(RValue* result, TdObjectBase* self, TdObjectBase* other, const RValue* value, double depth) {
  if (const void* key = KeyOf(value)) {
    if (const RValue* clone = g_cloneMap->Get(key)) {
      RValue_Assign(result, clone);
      return;
    }
  }
  switch (RValue_GetKind(value)) {
    case kKindNumber:
    case kKindString:
    case kKindPtr:
    case kKindUndefined:
    case kKindInt32:
    case kKindInt64:
    case kKindBool:
    case kKindRef:
      RValue_Assign(result, value);
      return;
    case kKindArray:
      if (depth <= 0 || value->pRefArray == nullptr)
        RValue_Assign(result, value);
      else
        CloneArray(result, self, other, value, depth);
      return;
    case kKindStruct:
      // A struct value without an object has nothing to copy.
      if (depth <= 0 || value->pObj == nullptr)
        RValue_Assign(result, value);
      else
        CloneStruct(result, self, other, value, depth);
      return;
    case kKindUnset:
      Code_ReportError("STRING argument is unset");
      return;
    default:
      // vec3, vec4, vec44, accessor, null, iterator and unknown kinds: nothing is produced.
      return;
  }
}

void F_VariableClone(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  double depth = kCloneDefaultDepth;
  if (argc >= 2) depth = Code_GetArgReal(args, 1);
  if (!(depth >= 0)) depth = 0;  // NaN counts as 0 as well
  if (depth > kCloneMaxDepth) depth = kCloneMaxDepth;
  const RValue* value = builtins::ArgOrUndefined(argc, args, 0);
  CloneMapScope scope(static_cast<int32_t>(depth));
  Variable_CloneValue(result, reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(other), value,
                      depth);
}

void F_StaticGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* value = builtins::ArgOrUndefined(argc, args, 0);
  if (value->kind == kKindStruct && (value->pObj == nullptr || value->pObj->m_kind != kObjInstance)) {
    builtins::SetStruct(result, value->pObj != nullptr ? value->pObj->m_prototype : nullptr);
    return;
  }
  builtins::SetStruct(result, Code_GetFunctionStatics(Code_GetArgInt32(value, 0)));
}

void F_StaticSet(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Missing arguments read as undefined, which the reader reports.
  const RValue padded[2] = {*builtins::ArgOrUndefined(argc, args, 0), *builtins::ArgOrUndefined(argc, args, 1)};
  TdObjectBase* object = Code_GetArgStruct(padded, 0);
  TdObjectBase* statics = Code_GetArgStruct(padded, 1);
  if (object == nullptr || statics == nullptr) return;
  // A chain that led back to the struct would send every member lookup round it for ever.
  for (TdObjectBase* p = statics; p != nullptr; p = p->m_prototype)
    if (p == object) return;
  object->SetPrototype(statics);
}

void InitCloneFunctions() {
  Function_Add("variable_clone", F_VariableClone, -1, false);
  Function_Add("static_get", F_StaticGet, 1, false);
  Function_Add("static_set", F_StaticSet, 2, false);
}
