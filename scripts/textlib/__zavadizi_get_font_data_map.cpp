// __zavadizi_get_font_data_map: the one map from font name to font data record, made on the first
// call and never replaced.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_font_data_map);

QVL_SCRIPT(__zavadizi_get_font_data_map) {
  QVL_FRAME;
  return script::Return(result, zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_font_data_map), var__map, self, other));
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_font_data_map) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_font_data_map, qvl_Script___zavadizi_get_font_data_map}});
  return result;
}
