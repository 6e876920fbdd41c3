// zavadizi_font_get_default: the name of the font that texts use unless they name another.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(__default_font);
QVL_GLOBAL_VARIABLE(zavadizi_font_get_default);

QVL_SCRIPT(zavadizi_font_get_default) {
  QVL_FRAME;
  const script::Member state = zavadizi::Static(QVL_ENTRY(zavadizi_font_get_default), var__zavadizi_state, [&] {
    return script::CallScript(qvl_Script___zavadizi_get_state, self, other);
  });
  return script::Return(result, script::Target(state, var___default_font));
}

QVL_GLOBAL_SCRIPT(zavadizi_font_get_default) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_get_default, qvl_Script_zavadizi_font_get_default}});
  return result;
}
