// __zavadizi_get_effects_map: the one map from an effect tag's name to the effect's bit, made on the
// first call and filled by __zavadizi_effects_maps_initialize.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_effects_map);

QVL_SCRIPT(__zavadizi_get_effects_map) {
  QVL_FRAME;
  return script::Return(result, zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_effects_map), var__map, self, other));
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_effects_map) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_effects_map, qvl_Script___zavadizi_get_effects_map}});
  return result;
}
