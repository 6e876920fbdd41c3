// Function_Clone: variable_clone (deep copies that keep shared and cyclic references shared and cyclic,
// and re-bind a copied struct's own methods to the copy), static_get and static_set, and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;
class CScriptRef;
class TdObjectBase;

void F_VariableClone(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StaticGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StaticSet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

constexpr double kCloneDefaultDepth = 128.0;
// Nesting deeper than this is shared as at depth 0: each level is a native call frame, and a script's
// depth argument must not be able to exhaust the stack.
constexpr int32_t kCloneMaxDepth = 2048;

// The recursive step of variable_clone: result (an owned value, unset on entry from a container) becomes
// the copy of value down to depth levels of arrays and structs. Only valid inside a clone map scope
// (variable_clone opens one).
void Variable_CloneValue(RValue* result, TdObjectBase* self, TdObjectBase* other, const RValue* value, double depth);

// A new method object with the source's function, code, statics, settings and members, bound to self
// (a struct or instance).
CScriptRef* Method_CopyBoundTo(const CScriptRef* source, TdObjectBase* self);

// Registers variable_clone, static_get and static_set (a part of the misc group's registrar).
void InitCloneFunctions();
