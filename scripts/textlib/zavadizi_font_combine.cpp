// zavadizi_font_combine: combining fonts, replaced by the superfont functions. Kept under its old name
// so that a script still calling it stops with a message naming the replacement; its arguments are
// ignored.
#include "textlib/zavadizi_super.h"

QVL_GLOBAL_VARIABLE(zavadizi_font_combine);

QVL_SCRIPT(zavadizi_font_combine) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "zavadizi_font_combine() has been removed. Please use the font collaging functions instead:\n"
                     "zavadizi_super_create()\n"
                     "zavadizi_super_copy_all()\n"
                     "etc.");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_combine) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_combine, qvl_Script_zavadizi_font_combine}});
  return result;
}
