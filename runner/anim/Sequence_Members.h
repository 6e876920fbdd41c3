// Helpers shared by the script-member tables of curves, sequences, tracks, keyframes and sequence
// instances: the array index a member access carries, number and object results, and list members
// read whole or by element.
#pragma once
#include <cstdint>
#include <vector>

#include "anim/Sequence_Class.h"
#include "core/Code_Error.h"
#include "core/Object_Class.h"
#include "core/Value.h"

namespace sequence_members {

inline int32_t IndexArg(RValue** args, int32_t which) { return static_cast<int32_t>(args[which]->v64); }

// True (after the error) when a scalar member is accessed with an index.
inline bool RefuseIndex(RValue** args, int32_t which) {
  if (IndexArg(args, which) == kNoArrayIndex) return false;
  Code_ReportError("trying to index a property which is not an array");
  return true;
}

inline RValue* SetNumber(RValue* result, double d) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, d);
  return result;
}

// The object as a struct value; -1 for none.
inline RValue* SetObject(RValue* result, TdObjectBase* object) {
  if (object == nullptr) return SetNumber(result, -1);
  RValue_FreeIfManaged(result);
  result->pObj = object;
  result->flags = 0;
  result->kind = kKindStruct;
  return result;
}

// A list member: the whole list as a new array, or one element (with the range error).
inline RValue* GetObjects(RValue* result, RValue** args, const std::vector<TdObjectBase*>& items) {
  const int32_t index = IndexArg(args, 0);
  if (index == kNoArrayIndex) {
    Sequence_MakeObjectArray(result, items.data(), int32_t(items.size()));
    return result;
  }
  if (index < 0 || index >= int32_t(items.size())) {
    Code_ReportError("trying to access index %d from an array with %d elements", index, int32_t(items.size()));
    return result;
  }
  return SetObject(result, items[size_t(index)]);
}

}  // namespace sequence_members
