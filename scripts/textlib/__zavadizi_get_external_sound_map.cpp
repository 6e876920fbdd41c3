// __zavadizi_get_external_sound_map: the one map from an external sound alias to the sound asset it stands
// for, made on the first call.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_external_sound_map);

QVL_SCRIPT(__zavadizi_get_external_sound_map) {
  QVL_FRAME;
  return script::Return(result, zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_external_sound_map), var__map, self, other));
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_external_sound_map) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_external_sound_map, qvl_Script___zavadizi_get_external_sound_map}});
  return result;
}
