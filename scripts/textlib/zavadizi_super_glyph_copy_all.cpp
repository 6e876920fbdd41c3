// zavadizi_super_glyph_copy_all: copies every glyph of a font into another (a superfont), filling gaps
// or, when asked, replacing the glyphs it has; every row's line height follows the target's height,
// which only rises.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;

// Takes the list of codes from the source font's own map instead of from arguments, and hands each
// code to the shared single-glyph copy. The kind check runs before any glyph moves, and the line
// height is levelled after the last one.
QVL_FUNCTION(ds_map_keys_to_array);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_set_region);
QVL_FUNCTION(array_length);
QVL_FUNCTION(max);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__height);
QVL_GLOBAL_VARIABLE(zavadizi_super_glyph_copy_all);

QVL_SCRIPT(zavadizi_super_glyph_copy_all) {
  QVL_FRAME;
  const Value& targetName = Arg(argc, argv, 0);
  const Value& sourceName = Arg(argc, argv, 1);
  const Value overwrite = Arg(argc, argv, 2).Bool();
  const Value target = CallScript(qvl_Script___zavadizi_get_font_data, self, other, targetName);
  const Value source = CallScript(qvl_Script___zavadizi_get_font_data, self, other, sourceName);
  CallScript(qvl_Script___zavadizi_super_glyph_copy_common, self, other, target, source);
  const Value sourceMap = Target(source, var___glyphs_map);
  const Value sourceGrid = Target(source, var___glyph_data_grid);
  const Value targetMap = Target(target, var___glyphs_map);
  const Value targetGrid = Target(target, var___glyph_data_grid);
  // A map's keys come in no fixed order, so new glyphs may land in any column order; the target's
  // map, not the position, tells which column belongs to a code.
  Value keys = Call(self, other, fn_ds_map_keys_to_array, sourceMap);
  const int32_t count = Call(self, other, fn_array_length, keys).ToInt32();
  for (int32_t i = 0; i < count; ++i)
    CallScript(qvl_Script___zavadizi_glyph_duplicate, self, other, sourceMap, sourceGrid, targetMap, targetGrid,
               At(keys, i), overwrite);
  // The larger height wins: 32 in the target and 20 in the source leave 32, which the copied
  // columns then get in place of their 20.
  Target(target, var___height) = Call(self, other, fn_max, Target(target, var___height), Target(source, var___height));
  // The width is asked for after the loop, so the columns just added are covered too.
  Call(self, other, fn_ds_grid_set_region, targetGrid, 0, kGlyphFontHeight,
       Call(self, other, fn_ds_grid_width, targetGrid) - 1, kGlyphFontHeight, Target(target, var___height));
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_super_glyph_copy_all) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_super_glyph_copy_all, qvl_Script_zavadizi_super_glyph_copy_all}});
  return result;
}
