// zavadizi_font_force_bilinear_filtering: writes the state into the bilinear field of every glyph row
// of a font (undefined: no preference).
#include "textlib/zavadizi.h"

using script::Call;
using script::Value;

QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_set_region);
QVL_VARIABLE(__glyph_data_grid);
QVL_GLOBAL_VARIABLE(zavadizi_font_force_bilinear_filtering);

QVL_SCRIPT(zavadizi_font_force_bilinear_filtering) {
  QVL_FRAME;
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, script::Arg(argc, argv, 0));
  const Value grid = script::Target(font, var___glyph_data_grid);
  // Every column of the grid, the last one of a superfont's too (its first column stays empty).
  const Value width = Call(self, other, fn_ds_grid_width, grid);
  if (width > 0)
    Call(self, other, fn_ds_grid_set_region, grid, 0, kGlyphBilinear, width - 1, kGlyphBilinear,
         script::Arg(argc, argv, 1));
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_force_bilinear_filtering) {
  QVL_FRAME;
  zavadizi::Publish(
      {{global_zavadizi_font_force_bilinear_filtering, qvl_Script_zavadizi_font_force_bilinear_filtering}});
  return result;
}
