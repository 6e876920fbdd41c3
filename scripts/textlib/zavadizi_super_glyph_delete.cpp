// zavadizi_super_glyph_delete: takes glyphs (characters of a string, codes, [first, last] ranges) out
// of a font's glyph map. Any font, not only a superfont; the rows stay in the grid.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Value;

// Finds the font by name in the library's font map, turns the remaining arguments into code ranges
// with the helper the copy function uses, and removes each code from the font's glyph map.
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(array_create);
QVL_FUNCTION(array_length);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__glyphs_map);
QVL_GLOBAL_VARIABLE(zavadizi_super_glyph_delete);

QVL_SCRIPT(zavadizi_super_glyph_delete) {
  QVL_FRAME;
  const Value& fontName = Arg(argc, argv, 0);
  const script::Member map = zavadizi::Static(QVL_ENTRY(zavadizi_super_glyph_delete), var__font_data_map,
                                              [&] { return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other); });
  const Value font = Call(self, other, fn_ds_map_find_value, map, fontName);
  // An unknown name ends in the library error before the glyph arguments are looked at.
  if (zavadizi::IsUndefined(font)) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Font \"", fontName, "\" not found");
    return result;
  }
  Value glyphs = Call(self, other, fn_array_create, Value(double(argc > 1 ? argc - 1 : 0)));
  for (int32_t i = 1; i < argc; ++i) At(glyphs, i - 1) = Arg(argc, argv, i);
  Value work = CallScript(qvl_Script___zavadizi_prepare_super_work_array, self, other, glyphs);
  const Value glyphsMap = script::Target(font, var___glyphs_map);
  const int32_t ranges = Call(self, other, fn_array_length, work).ToInt32();
  for (int32_t r = 0; r < ranges; ++r) {
    Value range = At(work, r);
    Value code = At(range, 0);
    // The number of codes is worked out before code starts to move: [65, 67] gives 1 + 67 - 65 = 3
    // deletions, a single code gives 1, and a reversed range gives 0 or less and deletes nothing.
    for (Value repeats = 1 + At(range, 1) - code; repeats > 0; repeats -= 1) {
      // Only the mapping goes. If the code is copied in again later, it counts as new and gets a
      // fresh column at the end of the grid.
      Call(self, other, fn_ds_map_delete, glyphsMap, code);
      code += 1;
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_super_glyph_delete) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_super_glyph_delete, qvl_Script_zavadizi_super_glyph_delete}});
  return result;
}
