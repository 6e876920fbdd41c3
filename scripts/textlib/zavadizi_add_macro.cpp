// zavadizi_add_macro: registers a game function as the macro of that tag name, unless a colour, an
// effect or a typist event holds the name; a macro registered again is replaced, with a warning.
#include "textlib/zavadizi_tag_names.h"

using script::CallScript;
using script::Value;

QVL_FUNCTION(ds_map_set);
QVL_GLOBAL_VARIABLE(zavadizi_add_macro);

QVL_SCRIPT(zavadizi_add_macro) {
  QVL_FRAME;
  const Value& name = script::Arg(argc, argv, 0);
  const Value& function = script::Arg(argc, argv, 1);
  CallScript(qvl_Script___zavadizi_initialize, self, other);
  if (!zavadizi::CheckTagRegistration(self, other, "Macro names should be strings.\n(Input to script was \"", name,
                                      function))
    return result;
  if (zavadizi::TagNameTaken(self, other, "Warning! Macro name ", name,
                             CallScript(qvl_Script___zavadizi_get_typewriter_events_map, self, other), "a typist event",
                             "Warning! Macro name "))
    return result;
  const Value map = CallScript(qvl_Script___zavadizi_get_macros_map, self, other);
  zavadizi::WarnTagOverwrite(self, other, map, name);
  script::Call(self, other, fn_ds_map_set, map, name, function);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_add_macro) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_add_macro, qvl_Script_zavadizi_add_macro}});
  return result;
}
