// zavadizi_font_has_character: whether a font has a glyph for the first character of the string (by
// its plain code point: a Krutidev font's shifted glyphs are not found).
#include "textlib/zavadizi.h"

QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ord);
QVL_VARIABLE(__glyphs_map);
QVL_GLOBAL_VARIABLE(zavadizi_font_has_character);

QVL_SCRIPT(zavadizi_font_has_character) {
  QVL_FRAME;
  const script::Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, script::Arg(argc, argv, 0));
  return script::Return(result, script::Call(self, other, fn_ds_map_exists, script::Target(font, var___glyphs_map),
                                             script::Call(self, other, fn_ord, script::Arg(argc, argv, 1))));
}

QVL_GLOBAL_SCRIPT(zavadizi_font_has_character) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_has_character, qvl_Script_zavadizi_font_has_character}});
  return result;
}
