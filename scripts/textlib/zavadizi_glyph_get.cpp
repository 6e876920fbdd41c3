// zavadizi_glyph_get: one property (a glyph grid field) of one glyph of a font.
#include "textlib/zavadizi_glyph.h"

using script::Arg;
using script::Value;

// Reads one cell of a font's glyph grid: the font name leads to the font data, the character to a
// column, and the third argument serves directly as the row. When the character has no column, the
// result goes back as it stands and the grid is not read.
QVL_FUNCTION(ds_grid_get);
QVL_VARIABLE(__glyph_data_grid);
QVL_GLOBAL_VARIABLE(zavadizi_glyph_get);

QVL_SCRIPT(zavadizi_glyph_get) {
  QVL_FRAME;
  const Value& fontName = Arg(argc, argv, 0);
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, fontName);
  const Value column = zavadizi::GlyphColumn(self, other, fontName, font, Arg(argc, argv, 1));
  if (zavadizi::IsUndefined(column)) return result;
  return script::Return(result, script::Call(self, other, fn_ds_grid_get, script::Target(font, var___glyph_data_grid), column,
                                             Arg(argc, argv, 2)));
}

QVL_GLOBAL_SCRIPT(zavadizi_glyph_get) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_glyph_get, qvl_Script_zavadizi_glyph_get}});
  return result;
}
