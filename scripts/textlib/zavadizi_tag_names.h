// The tag names' one namespace: colours, effects, macros and typist events. zavadizi_add_macro and
// zavadizi_typists_add_event check a new registration the same way: the function first (errors), then
// the names already taken (warnings, nothing registered), then the entry it replaces (a warning).
#pragma once
#include "textlib/zavadizi.h"

namespace zavadizi {

[[maybe_unused]] static script::Function fn_tag_is_string("is_string");
[[maybe_unused]] static script::Function fn_tag_is_method("is_method");
[[maybe_unused]] static script::Function fn_tag_is_real("is_real");
[[maybe_unused]] static script::Function fn_tag_is_numeric("is_numeric");
[[maybe_unused]] static script::Function fn_tag_script_exists("script_exists");
[[maybe_unused]] static script::Function fn_tag_script_get_name("script_get_name");
[[maybe_unused]] static script::Function fn_tag_typeof("typeof");
[[maybe_unused]] static script::Function fn_tag_string("string");
[[maybe_unused]] static script::Function fn_tag_variable_struct_exists("variable_struct_exists");
[[maybe_unused]] static script::Function fn_tag_ds_map_exists("ds_map_exists");
[[maybe_unused]] static script::Function fn_tag_ds_map_find_value("ds_map_find_value");

// The name must be a string (namesShouldBe: the message up to the name's opening quote) and the
// function a method or a script's index; false after the library error, when nothing may be
// registered (the error returns only while errors are suppressed).
inline bool CheckTagRegistration(TdObjectBase* self, TdObjectBase* other, const char* namesShouldBe,
                                 const script::Value& name, const script::Value& function) {
  using script::Call;
  using script::CallScript;
  if (!Call(self, other, fn_tag_is_string, name)) {
    CallScript(qvl_Script___zavadizi_error, self, other, namesShouldBe, name, "\")");
    return false;
  }
  if (!Call(self, other, fn_tag_is_method, function)) {
    if (Call(self, other, fn_tag_is_real, function)) {
      if (!Call(self, other, fn_tag_script_exists, function)) {
        CallScript(qvl_Script___zavadizi_error, self, other, "Script with asset index ", function, " doesn't exist\n ",
                   false);
        return false;
      }
    } else {
      CallScript(qvl_Script___zavadizi_error, self, other, "Invalid function provided\n(Input datatype was \"",
                 Call(self, other, fn_tag_typeof, function), "\")");
      return false;
    }
  }
  return true;
}

// A name that a colour, an effect or the other registry already holds: the warning, and true.
inline bool TagNameTaken(TdObjectBase* self, TdObjectBase* other, const char* warning, const script::Value& name,
                         const script::Value& otherMap, const char* otherMapIs, const char* otherWarning) {
  using script::Call;
  using script::CallScript;
  const auto warn = [&](const char* prefix, const char* is) {
    CallScript(qvl_Script___zavadizi_trace, self, other, script::Value(prefix) + "\"" + name + "\" has already been defined as " + is);
    return true;
  };
  if (Call(self, other, fn_tag_variable_struct_exists, CallScript(qvl_Script___zavadizi_config_colours, self, other), name))
    return warn(warning, "a colour");
  if (Call(self, other, fn_tag_ds_map_exists, CallScript(qvl_Script___zavadizi_get_effects_map, self, other), name))
    return warn(warning, "an effect");
  if (Call(self, other, fn_tag_ds_map_exists, otherMap, name)) return warn(otherWarning, otherMapIs);
  return false;
}

// The warning before an entry of the map is replaced (none when the entry holds undefined).
inline void WarnTagOverwrite(TdObjectBase* self, TdObjectBase* other, const script::Value& map, const script::Value& name) {
  using script::Call;
  using script::CallScript;
  const script::Value old = Call(self, other, fn_tag_ds_map_find_value, map, name);
  if (IsUndefined(old)) return;
  if (Call(self, other, fn_tag_is_numeric, old) && old < 0) {
    CallScript(qvl_Script___zavadizi_trace, self, other,
               script::Value("Warning! Overwriting event [") + name + "] tied to <invalid script>");
    return;
  }
  const script::Value tiedTo = Call(self, other, fn_tag_is_method, old) ? Call(self, other, fn_tag_string, old)
                                                                         : Call(self, other, fn_tag_script_get_name, old);
  CallScript(qvl_Script___zavadizi_trace, self, other,
             script::Value("Warning! Overwriting event [") + name + "] tied to \"" + tiedTo + "\"");
}

}  // namespace zavadizi
