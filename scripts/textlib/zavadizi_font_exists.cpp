// zavadizi_font_exists: whether a font of that name is registered with the library.
#include "textlib/zavadizi.h"

// Tests the name as a key in the font map, without fetching the record, so an unknown name gives a
// plain false and no error.
QVL_FUNCTION(ds_map_exists);
QVL_VARIABLE(_font_data_map);
QVL_GLOBAL_VARIABLE(zavadizi_font_exists);

QVL_SCRIPT(zavadizi_font_exists) {
  QVL_FRAME;
  // The map is looked up once and kept as a static of this script.
  const script::Member map = zavadizi::Static(QVL_ENTRY(zavadizi_font_exists), var__font_data_map, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  return script::Return(result, script::Call(self, other, fn_ds_map_exists, map, script::Arg(argc, argv, 0)));
}

QVL_GLOBAL_SCRIPT(zavadizi_font_exists) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_exists, qvl_Script_zavadizi_font_exists}});
  return result;
}
