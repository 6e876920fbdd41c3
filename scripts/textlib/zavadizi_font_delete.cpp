// zavadizi_font_delete: destroys the font registered under that name and frees the name (nothing when
// there is none).
#include "textlib/zavadizi.h"

using script::Call;
using script::Value;

// Looks the name up in the cached font map, lets the record destroy itself through its own method,
// then drops the key. An unregistered name returns early without an error.
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_delete);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__destroy);
QVL_GLOBAL_VARIABLE(zavadizi_font_delete);

QVL_SCRIPT(zavadizi_font_delete) {
  QVL_FRAME;
  const Value& fontName = script::Arg(argc, argv, 0);
  const script::Member map = zavadizi::Static(QVL_ENTRY(zavadizi_font_delete), var__font_data_map, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  if (!Call(self, other, fn_ds_map_exists, map, fontName)) return result;
  // The record is reached through the map, so it must be fetched and destroyed before its key
  // goes.
  zavadizi::CallMember(self, Call(self, other, fn_ds_map_find_value, map, fontName), var___destroy);
  Call(self, other, fn_ds_map_delete, map, fontName);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_delete) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_delete, qvl_Script_zavadizi_font_delete}});
  return result;
}
