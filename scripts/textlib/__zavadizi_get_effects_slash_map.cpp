// __zavadizi_get_effects_slash_map: the one map from a closing effect tag ("/wave") to the effect's bit,
// made on the first call and filled by __zavadizi_effects_maps_initialize.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_effects_slash_map);

QVL_SCRIPT(__zavadizi_get_effects_slash_map) {
  QVL_FRAME;
  return script::Return(result, zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_effects_slash_map), var__map, self, other));
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_effects_slash_map) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_effects_slash_map, qvl_Script___zavadizi_get_effects_slash_map}});
  return result;
}
