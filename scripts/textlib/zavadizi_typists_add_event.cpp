// zavadizi_typists_add_event: registers a game function as the typist event of that tag name, unless a
// colour, an effect or a macro holds the name; an event registered again is replaced, with a warning
// (a built-in event's entry holds undefined, so taking one of the five gives none).
#include "textlib/zavadizi_tag_names.h"

using script::CallScript;
using script::Value;

QVL_FUNCTION(ds_map_set);
QVL_GLOBAL_VARIABLE(zavadizi_typists_add_event);

QVL_SCRIPT(zavadizi_typists_add_event) {
  QVL_FRAME;
  const Value& name = script::Arg(argc, argv, 0);
  const Value& function = script::Arg(argc, argv, 1);
  CallScript(qvl_Script___zavadizi_initialize, self, other);
  if (!zavadizi::CheckTagRegistration(self, other, "Event names should be strings.\n(Input to script was \"", name,
                                      function))
    return result;
  // A name the macros hold is reported with the macros' own words.
  if (zavadizi::TagNameTaken(self, other, "Warning! Event name ", name,
                             CallScript(qvl_Script___zavadizi_get_macros_map, self, other), "a macro",
                             "Warning! Macro name "))
    return result;
  const Value map = CallScript(qvl_Script___zavadizi_get_typewriter_events_map, self, other);
  zavadizi::WarnTagOverwrite(self, other, map, name);
  script::Call(self, other, fn_ds_map_set, map, name, function);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_typists_add_event) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_typists_add_event, qvl_Script_zavadizi_typists_add_event}});
  return result;
}
