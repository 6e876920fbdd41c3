// zavadizi_font_duplicate: an independent copy of a font under a new name: its own glyph map and grid,
// the same kerning map and style family, made at run time.
#include "textlib/zavadizi.h"

using script::Call;
using script::Target;
using script::Value;

// Finds the source record, refuses a new name already in use, creates an empty font of matching
// size and has the source copy itself into it.
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_grid_width);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__msdf);
QVL_VARIABLE(__runtime);
QVL_VARIABLE(__copy_to);
QVL_GLOBAL_VARIABLE(zavadizi_font_duplicate);

QVL_SCRIPT(zavadizi_font_duplicate) {
  QVL_FRAME;
  const Value& sourceName = script::Arg(argc, argv, 0);
  const Value& newName = script::Arg(argc, argv, 1);
  const script::Member map = zavadizi::Static(QVL_ENTRY(zavadizi_font_duplicate), var__font_data_map, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  const Value source = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, sourceName);
  // Checked before anything is created, so an existing font is never overwritten. Copying a
  // registered font onto its own name ends here too.
  if (Call(self, other, fn_ds_map_exists, map, newName)) {
    script::CallScript(qvl_Script___zavadizi_error, self, other, "Font \"", newName, "\" already exists");
    return result;
  }
  // The new grid gets as many columns as the source's, one per glyph entry, and the same MSDF
  // setting, before the contents are copied.
  const Value copy = zavadizi::NewFont(self, other, newName, Call(self, other, fn_ds_grid_width, Target(source, var___glyph_data_grid)),
                                       Target(source, var___msdf));
  script::CallValue(source.Object(), self, Target(source, var___copy_to).Get(), copy, true);
  // Set after the copy, so the mark holds whatever the copying wrote.
  Target(copy, var___runtime) = true;
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_duplicate) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_duplicate, qvl_Script_zavadizi_font_duplicate}});
  return result;
}
