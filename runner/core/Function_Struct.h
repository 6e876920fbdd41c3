// Function_Struct: the internal builtins of the struct runtime ("@@...@@" names that struct and array
// literals, new, self and other references, exceptions and operators are compiled to, and the script
// test outputs), their registrar, and the installation of the struct runtime into the seams the value,
// object, call and error modules leave for it.
//
// Every routine has the builtin signature; its arguments are bitwise copies of the caller's values, so
// no routine releases an argument.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;

#define QVL_STRUCT_BUILTIN(name) \
  void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

QVL_STRUCT_BUILTIN(F_NewQVLObject);
QVL_STRUCT_BUILTIN(F_NewQVLArray);
QVL_STRUCT_BUILTIN(F_This);
QVL_STRUCT_BUILTIN(F_Other);
QVL_STRUCT_BUILTIN(F_Global);
QVL_STRUCT_BUILTIN(F_GlobalScope);
QVL_STRUCT_BUILTIN(F_Null);
QVL_STRUCT_BUILTIN(F_NullObject);
QVL_STRUCT_BUILTIN(F_GetInstance);
QVL_STRUCT_BUILTIN(F_NewObject);
QVL_STRUCT_BUILTIN(F_NewProperty);
QVL_STRUCT_BUILTIN(F_CopyStatic);
QVL_STRUCT_BUILTIN(F_New);
QVL_STRUCT_BUILTIN(F_InstanceOf);
QVL_STRUCT_BUILTIN(F_TypeOf);
QVL_STRUCT_BUILTIN(F_Delete);
QVL_STRUCT_BUILTIN(F_Throw);
QVL_STRUCT_BUILTIN(F_TryHook);
QVL_STRUCT_BUILTIN(F_TryUnhook);
QVL_STRUCT_BUILTIN(F_FinishCatch);
QVL_STRUCT_BUILTIN(F_FinishFinally);
QVL_STRUCT_BUILTIN(F_Print);
QVL_STRUCT_BUILTIN(F_Fail);

// Registers the internal builtins with Function_Add, and installs the struct runtime.
void InitStructFunctions();
// Fills the seams of the value routines, the object model, script calls and runtime errors with the
// struct runtime's routines. Idempotent.
void StructRuntime_Install();
