// The animation properties' setters: compare, and only on a difference write and mark both text
// shaders' copies out of date.
#pragma once
#include "textlib/zavadizi.h"

namespace zavadizi {

[[maybe_unused]] static script::Function fn_anim_array_set("array_set");
[[maybe_unused]] static script::Variable var_anim__array("_array");
[[maybe_unused]] static script::Variable var_anim__zavadizi_state("_zavadizi_state");
[[maybe_unused]] static script::Variable var_anim_standard_desync("__standard_anim_desync");
[[maybe_unused]] static script::Variable var_anim_standard_desync_to_default("__standard_anim_desync_to_default");
[[maybe_unused]] static script::Variable var_anim_standard_default("__standard_anim_default");
[[maybe_unused]] static script::Variable var_anim_msdf_desync("__msdf_anim_desync");
[[maybe_unused]] static script::Variable var_anim_msdf_desync_to_default("__msdf_anim_desync_to_default");
[[maybe_unused]] static script::Variable var_anim_msdf_default("__msdf_anim_default");

// The setter's arguments 0 to count - 1 into entries first to first + count - 1. The values are
// compared in order with the runtime's equality (numbers within the epsilon); at the first difference
// all of them are written, in place in the shared array, and both shaders' flags say "out of date, not
// the defaults". The default flags are cleared too: a copy that held the defaults no longer will after
// the next upload, and a zavadizi_anim_reset before that upload must restore the defaults rather than
// skip because both copies still read as default.
inline void SetAnimProperties(const script::ScriptEntry& entry, TdObjectBase* self, TdObjectBase* other, int32_t first,
                              int32_t count, int32_t argc, RValue** argv) {
  using script::Member;
  using script::Value;
  const Member array = Static(entry, var_anim__array,
                              [&] { return script::CallScript(qvl_Script___zavadizi_get_anim_properties, self, other); });
  const Member state =
      Static(entry, var_anim__zavadizi_state, [&] { return script::CallScript(qvl_Script___zavadizi_get_state, self, other); });
  bool same = true;
  for (int32_t k = 0; k < count && same; ++k) same = script::Arg(argc, argv, k) == array[first + k].Get();
  if (same) return;
  for (int32_t k = 0; k < count; ++k)
    script::Call(self, other, fn_anim_array_set, array, first + k, script::Arg(argc, argv, k));
  QVL_WITH(state) {
    Member(self, var_anim_standard_desync) = true;
    Member(self, var_anim_standard_desync_to_default) = false;
    Member(self, var_anim_msdf_desync) = true;
    Member(self, var_anim_msdf_desync_to_default) = false;
    Member(self, var_anim_standard_default) = false;
    Member(self, var_anim_msdf_default) = false;
  }
}

}  // namespace zavadizi
