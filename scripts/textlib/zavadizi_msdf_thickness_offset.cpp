// zavadizi_msdf_thickness_offset: the offset added to every MSDF glyph's thickness, stored as given
// (the page reads it afresh at each MSDF submit: no flag).
#include "textlib/zavadizi.h"

QVL_VARIABLE(__msdf_thickness_offset);
QVL_GLOBAL_VARIABLE(zavadizi_msdf_thickness_offset);

QVL_SCRIPT(zavadizi_msdf_thickness_offset) {
  QVL_FRAME;
  const script::Value state = script::CallScript(qvl_Script___zavadizi_get_state, self, other);
  script::Member(state.Object(), var___msdf_thickness_offset) = script::Arg(argc, argv, 0);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_msdf_thickness_offset) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_msdf_thickness_offset, qvl_Script_zavadizi_msdf_thickness_offset}});
  return result;
}
