// Object_NativePrototype: engine objects made script-visible: property hooks, class name and the shared
// class prototype of native properties.
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "core/Object_Class.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"

namespace {

TdObjectBase* BuildPrototype(const char* prototypeName, const NativePropertyRow* rows, int32_t count) {
  RValue value;
  RValue_InitUndefined(&value);
  Code_CreateStruct(&value);
  // The class prototype keeps the plain structs' prototype under it: its "toString" prints an engine
  // object as a struct, its native properties included.
  TdObjectBase* prototype = value.pObj;
  prototype->m_flags |= kObjFlagExtensible;
  prototype->m_className = prototypeName;
  prototype->m_getOwnProperty = JS_GetOwnPropertyDefault;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t builtin = BuiltinVar_Find(rows[i].name);
    const int32_t id = builtin >= 0 ? builtin : Variable_FindOrAddName(rows[i].name);
    RValue* slot = prototype->GetWriteSlot(id);
    RValue_FreeIfManaged(slot);
    TdObjectBase* property = Code_NewProperty(nullptr, rows[i].getter, rows[i].setter);
    slot->pObj = property;
    slot->flags = 0;
    slot->kind = kKindStruct;
    GC_WriteBarrier(prototype, property);
  }
  return prototype;
}

}  // namespace

void TdObjectBase::InitNativePrototype(TdObjectBase* object, GCCachedObject* cell, const char* className,
                                       const char* prototypeName, const NativePropertyRow* rows, int32_t count) {
  object->m_flags |= kObjFlagExtensible;
  object->m_deleteProperty = JS_DeleteProperty;
  object->m_defineProperty = JS_DefineOwnProperty;
  object->m_className = className;
  object->m_getOwnProperty = JS_GetOwnPropertyDefault;
  if (cell == nullptr) return;
  TdObjectBase* prototype = cell->Get();
  if (prototype == nullptr) {
    prototype = BuildPrototype(prototypeName, rows, count);
    cell->Keep(prototype);
  }
  object->SetPrototype(prototype);
}
