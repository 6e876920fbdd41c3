// Variable_Access: reading and writing a variable of another object named by a target (an
// instance id, an object index, self, other, all, global or a struct value), with the errors
// they report, and the global object's variables.
//
// The no-instance flag and the array index error state describe the last access only: each
// read clears them first.
#pragma once
#include <cstdint>

#include "core/Value.h"

class TdObjectBase;

// Set when a target named no usable instance.
extern bool g_bVariableNoInstance;
// The object whose member is being read or written (the barrier holder of nested writes).
extern TdObjectBase* g_pCurrentMemberHolder;

// ---- all paths ----
bool Variable_GetFromObject(TdObjectBase* object, int32_t id, int32_t arrayIndex, RValue* result, bool write,
                            bool grow);

// ---- compiled code (failures are reported) ----
bool Variable_GetByTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow);
// Variable_GetByTarget's read of a struct's member (not an instance's, no index) that the caller has
// found holding a native property: `slot` on `holder` (the struct or a prototype of it). The
// property's getter runs as that read runs it, with no second look-up of the member.
bool Variable_GetNativeProperty(TdObjectBase* object, TdObjectBase* holder, RValue* slot, int32_t id, RValue* result);
bool Variable_GetFromInstanceId(int32_t target, int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow);
bool Variable_GetFromObjectIndexOrNone(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* result,
                                       bool write, bool grow);
void Variable_SetByTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* value);
bool Variable_SetOnInstanceId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value);
void Variable_GetByTargetSelfOther(const RValue* target, int32_t id, int32_t arrayIndex, RValue* result,
                                   TdObjectBase* self, TdObjectBase* other);
void Variable_GetOrReport(int32_t target, int32_t id, int32_t arrayIndex, RValue* result);

// ---- bytecode ----
bool Variable_GetFromTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow);
bool Variable_GetFromObjectIndex(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* result, bool write,
                                 bool grow);
bool Variable_SetOnTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value);
bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow);
void Variable_SetGlobal(int32_t id, int32_t arrayIndex, RValue* value);
// The slot a compiled script's member write (script::Member) goes to, created when missing; null
// when the write is refused with the checks of TdObjectBase::SetVariable (a managed instance while
// rollback holds it read-only, or a reference to an unmanaged instance), which report it. value is
// what is written (null for an increment or decrement).
// Rollback mode: on while a rollback session runs; set by rollback, read by every write to an instance.
extern bool g_rollback_mode;
RValue* Variable_GetSlotForWrite(TdObjectBase* object, int32_t id, const RValue* value);

// The first object a target names (self, other, global, the first active instance, an instance id, or the
// first instance of an object or its descendants, pending lists included); null when none.
TdObjectBase* Code_ResolveInstance(int32_t target, TdObjectBase* self, TdObjectBase* other);
// The name variable errors use for the first object a target names.
const char* Code_GetInstanceTypeName(TdObjectBase* self, TdObjectBase* other, int32_t target);
// The same name for an object itself: an instance's object name, "struct", a constructor's name.
const char* Code_GetObjectTypeName(TdObjectBase* object);
