// zavadizi_super_clear: a superfont forgets its glyphs and its kind; its grid keeps its rows.
#include "textlib/zavadizi_super.h"

using script::Value;

QVL_VARIABLE(__clear);
QVL_GLOBAL_VARIABLE(zavadizi_super_clear);

QVL_SCRIPT(zavadizi_super_clear) {
  QVL_FRAME;
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, script::Arg(argc, argv, 0));
  zavadizi::CallMember(self, font, var___clear);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_super_clear) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_super_clear, qvl_Script_zavadizi_super_clear}});
  return result;
}
