// The kerning functions' character arguments: a number is the code point itself, anything else goes
// through ord (the first character of a string, 0 for an empty one).
#pragma once
#include "textlib/zavadizi.h"

namespace zavadizi {

[[maybe_unused]] static script::Function fn_kerning_is_real("is_real");
[[maybe_unused]] static script::Function fn_kerning_ord("ord");
[[maybe_unused]] static script::Function fn_kerning_ds_map_find_value("ds_map_find_value");
[[maybe_unused]] static script::Variable var_kerning___kerning_map("__kerning_map");

inline Value KerningCharacter(TdObjectBase* self, TdObjectBase* other, const Value& character) {
  if (script::Call(self, other, fn_kerning_is_real, character)) return character;
  return script::Call(self, other, fn_kerning_ord, character);
}

// The stored amount of the pair, 0 when there is none.
inline Value KerningAmount(TdObjectBase* self, TdObjectBase* other, const Value& font, const Value& key) {
  const Value amount = script::Call(self, other, fn_kerning_ds_map_find_value, script::Target(font, var_kerning___kerning_map), key);
  if (IsUndefined(amount) || amount.Kind() == kKindPtr) return 0;
  return amount;
}

}  // namespace zavadizi
