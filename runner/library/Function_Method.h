// Function_Method: the method builtins (method, method_call, method_get_index, method_get_self), the type
// tests and conversions (is_*, typeof, instanceof, is_instanceof, real, bool, int64, ptr), the weak
// reference builtins, tdAsm, the unbound-method cache and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;
class CScriptRef;
class TdObjectBase;

#define QVL_METHOD_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

QVL_METHOD_BUILTIN(F_IsReal);
QVL_METHOD_BUILTIN(F_IsString);
QVL_METHOD_BUILTIN(F_IsArray);
QVL_METHOD_BUILTIN(F_IsPtr);
QVL_METHOD_BUILTIN(F_IsUndefined);
QVL_METHOD_BUILTIN(F_IsInt32);
QVL_METHOD_BUILTIN(F_IsInt64);
QVL_METHOD_BUILTIN(F_IsBool);
QVL_METHOD_BUILTIN(F_IsNumeric);
QVL_METHOD_BUILTIN(F_IsStruct);
QVL_METHOD_BUILTIN(F_IsMethod);
QVL_METHOD_BUILTIN(F_IsCallable);
QVL_METHOD_BUILTIN(F_IsNaN);
QVL_METHOD_BUILTIN(F_IsInfinity);
QVL_METHOD_BUILTIN(F_Real);
QVL_METHOD_BUILTIN(F_Bool);
QVL_METHOD_BUILTIN(F_Int64);
QVL_METHOD_BUILTIN(F_Ptr);
QVL_METHOD_BUILTIN(F_Typeof);
QVL_METHOD_BUILTIN(F_Instanceof);
QVL_METHOD_BUILTIN(F_IsInstanceof);
QVL_METHOD_BUILTIN(F_Method);
QVL_METHOD_BUILTIN(F_MethodCall);
QVL_METHOD_BUILTIN(F_MethodGetIndex);
QVL_METHOD_BUILTIN(F_MethodGetSelf);
QVL_METHOD_BUILTIN(F_WeakRefCreate);
QVL_METHOD_BUILTIN(F_WeakRefAlive);
QVL_METHOD_BUILTIN(F_WeakRefAnyAlive);
QVL_METHOD_BUILTIN(F_TdAsm);

#undef QVL_METHOD_BUILTIN

// The function index of a method object: 100000 + the script's index, a builtin's index, or -1.
int32_t Method_GetFunctionIndex(const CScriptRef* method);

// What the method builtin makes of (undefined, index): the cached unbound method of a script, a new
// native function for a builtin, undefined for anything else. out is raw storage.
void Method_FromFunctionIndex(RValue* out, CInstance* self, CInstance* other, int32_t index);

// Points the value routines' function-index seam (used by argument readers and value calls) at
// Method_FromFunctionIndex, in place of the runtime core's uncached stand-in, so that they make method
// values as the method builtin does.
void Method_InstallValueSeam();

// Registers the type tests, conversions, method and weak-reference builtins and tdAsm in their fixed
// order (a part of the maths group's registrar), and installs the value seam.
void InitMethodFunctions();
