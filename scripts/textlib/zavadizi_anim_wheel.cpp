// zavadizi_anim_wheel: sets the wheel's three parameters, entries 11 to 13 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_wheel);

QVL_SCRIPT(zavadizi_anim_wheel) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_wheel), self, other, 11, 3, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_wheel) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_wheel, qvl_Script_zavadizi_anim_wheel}});
  return result;
}
