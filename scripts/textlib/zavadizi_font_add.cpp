// zavadizi_font_add: loading one font by hand, which start-up now does. Kept under its old name so that
// a script still calling it stops with a message naming the replacement; its arguments are ignored.
#include "textlib/zavadizi_super.h"

QVL_GLOBAL_VARIABLE(zavadizi_font_add);

QVL_SCRIPT(zavadizi_font_add) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "zavadizi_font_add() has been fully deprecated - all standard fonts are automatically loaded on boot\n"
                     "Additionally, you can delete all .td files from Included Files");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_add) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_add, qvl_Script_zavadizi_font_add}});
  return result;
}
