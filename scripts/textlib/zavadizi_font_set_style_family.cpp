// zavadizi_font_set_style_family: links up to four fonts (regular, bold, italic, bold-italic) into a
// style family: every registered member carries all four names. Anything but a string is an empty
// slot; a name without a font stays in the family of the others.
#include "textlib/zavadizi.h"

using script::Call;
using script::Target;
using script::Value;

QVL_FUNCTION(array_create);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(ds_map_find_value);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__style_regular);
QVL_VARIABLE(__style_bold);
QVL_VARIABLE(__style_italic);
QVL_VARIABLE(__style_bold_italic);
QVL_GLOBAL_VARIABLE(zavadizi_font_set_style_family);

QVL_SCRIPT(zavadizi_font_set_style_family) {
  QVL_FRAME;
  const script::Member map = zavadizi::Static(QVL_ENTRY(zavadizi_font_set_style_family), var__font_data_map, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  Value family = Call(self, other, fn_array_create, 4, Value::Undefined());
  for (int32_t i = 0; i < 4; ++i)
    if (Call(self, other, fn_is_string, script::Arg(argc, argv, i))) script::At(family, i) = script::Arg(argc, argv, i);
  for (int32_t i = 0; i < 4; ++i) {
    const Value font = Call(self, other, fn_ds_map_find_value, map, script::At(family, i).Get());
    if (!Call(self, other, fn_is_struct, font)) continue;
    Target(font, var___style_regular) = script::At(family, 0).Get();
    Target(font, var___style_bold) = script::At(family, 1).Get();
    Target(font, var___style_italic) = script::At(family, 2).Get();
    Target(font, var___style_bold_italic) = script::At(family, 3).Get();
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_set_style_family) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_set_style_family, qvl_Script_zavadizi_font_set_style_family}});
  return result;
}
