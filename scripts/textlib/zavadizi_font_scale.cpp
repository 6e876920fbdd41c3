// zavadizi_font_scale: multiplies a font's glyph metrics (fields 3 to 10 of every row: offsets, sizes,
// line height, advance, scale) and its __scale by a factor, then works out its height again.
#include "textlib/zavadizi.h"

using script::Call;
using script::Target;
using script::Value;

QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_multiply_region);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__scale);
QVL_VARIABLE(__calculate_font_height);
QVL_GLOBAL_VARIABLE(zavadizi_font_scale);

QVL_SCRIPT(zavadizi_font_scale) {
  QVL_FRAME;
  const Value& scale = script::Arg(argc, argv, 1);
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, script::Arg(argc, argv, 0));
  const Value grid = Target(font, var___glyph_data_grid);
  // A font without glyphs has no region to multiply.
  const Value width = Call(self, other, fn_ds_grid_width, grid);
  if (width > 0)
    Call(self, other, fn_ds_grid_multiply_region, grid, 0, kGlyphXOffset, width - 1, kGlyphScale, scale);
  Target(font, var___scale) *= scale;
  zavadizi::CallMember(self, font, var___calculate_font_height);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_scale) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_scale, qvl_Script_zavadizi_font_scale}});
  return result;
}
