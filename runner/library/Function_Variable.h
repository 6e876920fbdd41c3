// Function_Variable: the variable and struct builtins (globals by name, members of structs and instances
// by name and by id, listing, counting, removal and walking of members), the routines compiled scripts
// call for struct_set and struct_remove, and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;
class TdObjectBase;

#define QVL_VARIABLE_BUILTIN(name) \
  void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

QVL_VARIABLE_BUILTIN(F_VariableGlobalExists);
QVL_VARIABLE_BUILTIN(F_VariableGlobalGet);
QVL_VARIABLE_BUILTIN(F_VariableGlobalSet);
QVL_VARIABLE_BUILTIN(F_VariableInstanceExists);  // also variable_struct_exists and struct_exists
QVL_VARIABLE_BUILTIN(F_VariableInstanceGet);     // also variable_struct_get and struct_get
QVL_VARIABLE_BUILTIN(F_VariableInstanceSet);     // also variable_struct_set and struct_set
QVL_VARIABLE_BUILTIN(F_VariableStructSetPre);
QVL_VARIABLE_BUILTIN(F_VariableStructSetPost);
QVL_VARIABLE_BUILTIN(F_VariableInstanceGetNames);    // also variable_struct_get_names and struct_get_names
QVL_VARIABLE_BUILTIN(F_VariableInstanceNamesCount);  // also variable_struct_names_count and struct_names_count
QVL_VARIABLE_BUILTIN(F_VariableStructRemove);        // also struct_remove
QVL_VARIABLE_BUILTIN(F_VariableGetHash);
QVL_VARIABLE_BUILTIN(F_StructGetFromHash);
QVL_VARIABLE_BUILTIN(F_StructSetFromHash);
QVL_VARIABLE_BUILTIN(F_StructForeach);

#undef QVL_VARIABLE_BUILTIN

// struct_set with its three arguments passed separately (compiled scripts call it directly).
void Variable_Struct_Set(TdObjectBase* self, TdObjectBase* other, const RValue* target, const RValue* name,
                         const RValue* value);
// The values of the target's members, each as variable_struct_get reads it by its name, in an array in
// the order in which variable_struct_get_names lists the names: the two builtins' work without making
// and looking up the names.
void Variable_Struct_GetValues(TdObjectBase* self, TdObjectBase* other, const RValue* target, RValue* result);
// struct_remove and variable_struct_remove.
void Variable_Struct_Remove(TdObjectBase* self, TdObjectBase* other, const RValue* target, const RValue* name);

// Registers the variable and struct builtins in their fixed order (a part of the misc group's registrar).
void InitVariableFunctions();
