// zavadizi_anim_pulse: sets the pulse's two parameters, entries 9 and 10 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_pulse);

QVL_SCRIPT(zavadizi_anim_pulse) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_pulse), self, other, 9, 2, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_pulse) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_pulse, qvl_Script_zavadizi_anim_pulse}});
  return result;
}
