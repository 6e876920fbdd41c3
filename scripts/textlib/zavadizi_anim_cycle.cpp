// zavadizi_anim_cycle: sets the colour cycle's three parameters, entries 14 to 16 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_cycle);

QVL_SCRIPT(zavadizi_anim_cycle) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_cycle), self, other, 14, 3, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_cycle) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_cycle, qvl_Script_zavadizi_anim_cycle}});
  return result;
}
