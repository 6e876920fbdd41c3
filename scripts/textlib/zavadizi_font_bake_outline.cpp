// zavadizi_font_bake_outline: the old outline bake, replaced by the four- and eight-direction bakes.
// Kept under its old name so that a script still calling it stops with a message naming the
// replacement; its arguments are ignored.
#include "textlib/zavadizi_super.h"

QVL_GLOBAL_VARIABLE(zavadizi_font_bake_outline);

QVL_SCRIPT(zavadizi_font_bake_outline) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "This function has been deprecated\n"
                     "Please use zavadizi_font_bake_outline_4dir() or zavadizi_font_bake_outline_8dir()");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_bake_outline) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_bake_outline, qvl_Script_zavadizi_font_bake_outline}});
  return result;
}
