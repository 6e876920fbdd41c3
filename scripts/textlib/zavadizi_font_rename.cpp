// zavadizi_font_rename: makes a font known under another name (and the default font follows it).
// The record's own name moves with it: the record is taken out of the map by that name when it is
// destroyed, and a stale name would take out whatever font holds it then. Renaming a font to its
// own name keeps it.
#include "textlib/zavadizi.h"

using script::Call;
using script::Target;
using script::Value;

QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_delete);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__name);
QVL_VARIABLE(__default_font);
QVL_GLOBAL_VARIABLE(zavadizi_font_rename);

QVL_SCRIPT(zavadizi_font_rename) {
  QVL_FRAME;
  const Value& oldName = script::Arg(argc, argv, 0);
  const Value& newName = script::Arg(argc, argv, 1);
  const script::Member map = zavadizi::Static(QVL_ENTRY(zavadizi_font_rename), var__font_data_map, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, oldName);
  if (oldName == newName) return result;
  Call(self, other, fn_ds_map_set, map, newName, font);
  Call(self, other, fn_ds_map_delete, map, oldName);
  Target(font, var___name) = newName;
  const Value state = script::CallScript(qvl_Script___zavadizi_get_state, self, other);
  if (Target(state, var___default_font).Get() == oldName) Target(state, var___default_font) = newName;
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_rename) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_rename, qvl_Script_zavadizi_font_rename}});
  return result;
}
