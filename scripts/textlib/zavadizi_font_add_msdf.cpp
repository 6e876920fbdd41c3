// zavadizi_font_add_msdf: adding an MSDF font by hand, which tagged sprites now do at start-up. Kept
// under its old name so that a script still calling it stops with a message naming the replacement; its
// arguments are ignored.
#include "textlib/zavadizi_super.h"

QVL_GLOBAL_VARIABLE(zavadizi_font_add_msdf);

QVL_SCRIPT(zavadizi_font_add_msdf) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "zavadizi_font_add_msdf() has been fully deprecated\n"
                     "Please tag MSDF sprites with \"zavadizi msdf\" and rename your source JSON files to match the sprite's name");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_add_msdf) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_add_msdf, qvl_Script_zavadizi_font_add_msdf}});
  return result;
}
