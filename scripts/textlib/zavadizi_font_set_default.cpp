// zavadizi_font_set_default: names the font that texts use unless they name another (whether a font of
// that name exists is not checked).
#include "textlib/zavadizi.h"

// Stores a font name in the library's shared state, where zavadizi_font_get_default reads it back.
// Input that isn't a string is reported and leaves the previous default in place.
QVL_FUNCTION(is_string);
QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(__default_font);
QVL_GLOBAL_VARIABLE(zavadizi_font_set_default);

QVL_SCRIPT(zavadizi_font_set_default) {
  QVL_FRAME;
  const script::Value& fontName = script::Arg(argc, argv, 0);
  const script::Member state = zavadizi::Static(QVL_ENTRY(zavadizi_font_set_default), var__zavadizi_state, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_state, self, other);
  });
  // Runs ahead of the type check, so even a rejected call goes through initialization.
  script::CallScript(qvl_Script___zavadizi_initialize, self, other);
  if (!script::Call(self, other, fn_is_string, fontName)) {
    script::CallScript(qvl_Script___zavadizi_error, self, other,
                       "The default font should be defined using its name as a string.\n(Input was an invalid datatype)");
    return result;
  }
  // Only the name is kept, not the font record, which is why zavadizi_font_rename has to update
  // it.
  script::Target(state, var___default_font) = fontName;
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_set_default) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_set_default, qvl_Script_zavadizi_font_set_default}});
  return result;
}
