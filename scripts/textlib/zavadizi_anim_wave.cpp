// zavadizi_anim_wave: sets the wave's three parameters, entries 0 to 2 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_wave);

QVL_SCRIPT(zavadizi_anim_wave) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_wave), self, other, 0, 3, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_wave) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_wave, qvl_Script_zavadizi_anim_wave}});
  return result;
}
