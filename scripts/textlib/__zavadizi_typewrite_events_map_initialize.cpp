// __zavadizi_typewrite_events_map_initialize: the five built-in typist events, each with the value
// undefined: the typist carries them out itself, the entries only make the parser see the tags.
#include "textlib/zavadizi.h"

QVL_FUNCTION(ds_map_set);
QVL_GLOBAL_VARIABLE(__zavadizi_typewrite_events_map_initialize);

QVL_SCRIPT(__zavadizi_typewrite_events_map_initialize) {
  QVL_FRAME;
  const script::Value map = script::CallScript(qvl_Script___zavadizi_get_typewriter_events_map, self, other);
  const script::Value undefined = script::Value::Undefined();
  script::Call(self, other, fn_ds_map_set, map, "pause", undefined);
  script::Call(self, other, fn_ds_map_set, map, "delay", undefined);
  script::Call(self, other, fn_ds_map_set, map, "sync", undefined);
  script::Call(self, other, fn_ds_map_set, map, "speed", undefined);
  script::Call(self, other, fn_ds_map_set, map, "/speed", undefined);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_typewrite_events_map_initialize) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_typewrite_events_map_initialize, qvl_Script___zavadizi_typewrite_events_map_initialize}});
  return result;
}
