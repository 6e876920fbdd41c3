// __zavadizi_get_macros_map: the one map from macro name to its function (a method or a script's
// index), made on the first call; zavadizi_add_macro fills it, the markup parser reads it.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_macros_map);

QVL_SCRIPT(__zavadizi_get_macros_map) {
  QVL_FRAME;
  return script::Return(result, zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_macros_map), var__map, self, other));
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_macros_map) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_macros_map, qvl_Script___zavadizi_get_macros_map}});
  return result;
}
