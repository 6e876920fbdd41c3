// Helpers of the script tests: struct values, the text form of a value, and builtin calls as compiled code makes them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Memory_Manager.h"
#include "core/Value_Text.h"
#include "script/Script.h"

namespace testing_core {

// A struct value holding the object (no reference: the collector owns objects).
inline script::Value StructValue(TdObjectBase* object) {
  RValue v;
  v.pObj = object;
  v.flags = 0;
  v.kind = kKindStruct;
  return script::Value::Adopt(v);
}

// The value's text as the runner prints it.
inline std::string ValueText(const script::Value& v) {
  char* start = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&pos, &start, &capacity, v.Raw());
  std::string text = start != nullptr ? start : "";
  MemoryManager::Free(start);
  return text;
}

// A builtin by its name record, called by index with self and other = self.
inline script::Value CallBuiltinAs(TdObjectBase* self, const script::Function& f,
                                   std::initializer_list<script::Value> args) {
  std::vector<const RValue*> pointers;
  for (const script::Value& a : args) pointers.push_back(a.Raw());
  script::Value result = script::Value::Undefined();
  Code_CallBuiltin(self, self, result.Raw(), static_cast<int32_t>(pointers.size()), f.Id(),
                   const_cast<RValue**>(pointers.data()));
  return result;
}

}  // namespace testing_core
