// __zavadizi_get_typewriter_events_map: the one map from typist event name to its function: undefined for the five built-in events,
// a method or a script's index for those the game adds; made on the first call.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_typewriter_events_map);

QVL_SCRIPT(__zavadizi_get_typewriter_events_map) {
  QVL_FRAME;
  return script::Return(result, zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_typewriter_events_map), var__map, self, other));
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_typewriter_events_map) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_typewriter_events_map, qvl_Script___zavadizi_get_typewriter_events_map}});
  return result;
}
