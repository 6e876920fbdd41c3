// JS_Property: the property protocol of structs (get, has, can-put, put, define and delete by member name,
// with the attribute flags of member values) and the conversions of values to primitive, number, integer,
// boolean and text, with loose, strict and relational comparison.
//
// Conventions of every routine here:
// - a property read (JS_GetOwnProperty, JS_GetProperty and the get-own-property hooks) writes a view into
//   out: the 16 bytes of the member (payload, flags, kind) without a reference; out is not released first
//   and must not be released afterwards; unset means absent;
// - every other out holds an owned value: its old contents are released first;
// - statuses: 0 done, 1 failed (the caller reports), 2 a script exception is propagating.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"
#include "core/Value.h"

class CInstance;

constexpr int32_t kJSDone = 0;
constexpr int32_t kJSFailed = 1;
constexpr int32_t kJSThrowing = 2;

// Attribute flags given by struct literals, "Arguments" elements and first global writes, and by
// method members ("toString", "callee", "constructor").
constexpr uint32_t kPropAll = kPropEnumerable | kPropConfigurable | kPropWritable;
constexpr uint32_t kPropMethod = kPropConfigurable | kPropWritable;

// Hints of the conversion to primitive: the kind wanted.
constexpr int32_t kHintNumber = 0;
constexpr int32_t kHintString = 1;

// ---- property access by name ----
void JS_GetOwnProperty(TdObjectBase* object, RValue* out, const char* name);
void JS_GetProperty(TdObjectBase* object, RValue* out, const char* name);
// The property along the chain with accessor getters run (owned result).
void JS_GetPropertyValue(TdObjectBase* object, RValue* out, const char* name);
bool JS_HasProperty(TdObjectBase* object, const char* name);
bool JS_CanPut(TdObjectBase* object, const char* name);
void JS_Put(TdObjectBase* object, const RValue* value, const char* name, bool strict);
// Element key of an "Array" struct, or the member the key text names; false for no struct or no such member.
bool JS_GetIndexedValue(const RValue* value, const RValue* key, RValue* out);

// ---- members read as a script reads them ----
// Whether the member value is a native property of an engine class (a sequence's "name", a nine-slice's
// "top"), kept on the class prototype.
bool JS_IsNativeProperty(const RValue* value);
// The value of a member slot of self or of a prototype on its chain, read as a script's read of self
// reads it: a native property and an accessor through their getters (with self), anything else as a
// copy (owned result, released first). False, the result left undefined, for a native property that
// has no getter.
bool JS_ReadMemberValue(TdObjectBase* self, RValue* slot, RValue* out);

// ---- default hooks of plain structs ----
void JS_GetOwnPropertyDefault(TdObjectBase* object, RValue* out, const char* name);
// out becomes a bool: whether the property is gone.
void JS_DeleteProperty(TdObjectBase* object, RValue* out, const char* name, bool strict);
// desc carries the wanted attributes in its flags word; 1 done, 0 refused, 2 refused in strict mode.
int32_t JS_DefineOwnProperty(TdObjectBase* object, const char* name, RValue* desc, bool strict);
void JS_InstallDefaultHooks(TdObjectBase* object);

// ---- array-like objects: elements in the element store held by member 1 ----
constexpr int32_t kElementStoreMember = 1;
void JS_ArgumentsGetOwn(TdObjectBase* object, RValue* out, const char* name);
int32_t JS_ArgumentsDefine(TdObjectBase* object, const char* name, RValue* desc, bool strict);
int32_t JS_ArrayDefine(TdObjectBase* object, const char* name, RValue* desc, bool strict);
// Stores a copy in numbered slot index of an "Array" element store, growing its slots.
void JS_ArraySetIndex(TdObjectBase* store, int32_t index, const RValue* value);

// ---- conversions and tests ----
int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint);
int32_t JS_OrdinaryToPrimitive(TdObjectBase* object, RValue* out, int32_t hint);
// A number, or an int64 for hexadecimal text beyond 32 bits (or with the int64 flag).
int32_t JS_ToNumber(RValue* out, const RValue* value, bool int64Flag);
// Both give a number holding the integer.
int32_t JS_ToInt32(RValue* out, const RValue* value);
int32_t JS_ToUint32(RValue* out, const RValue* value);
bool JS_ToBoolean(const RValue* value);
int32_t JS_ToString(RValue* out, const RValue* value);
bool JS_IsCallable(const RValue* value);
bool JS_SameValue(const RValue* a, const RValue* b);
bool JS_StrictEquals(const RValue* a, const RValue* b);
// out becomes the number 1 or 0.
int32_t JS_LooseEquals(RValue* out, const RValue* a, const RValue* b);
// out becomes the number 1 or 0, or undefined when a NaN takes part.
int32_t JS_LessThan(RValue* out, const RValue* a, const RValue* b, bool leftFirst);
bool JS_IsWhiteSpace(int32_t codePoint);
bool JS_IsHexDigit(int32_t c, int32_t n);
bool JS_IsNonFinite(double d);
// The shortest text that reads back to the same double ("NaN", "Infinity", "0" for both zeros).
void JS_NumberToText(double d, char* out, int32_t size);

// ---- text of structs ----
// The native "toString" of the base object prototype: "{ name : value, ... }" of self's members.
void JS_StructToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
