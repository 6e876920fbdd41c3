// zavadizi_anim_wobble: sets the wobble's two parameters, entries 7 and 8 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_wobble);

QVL_SCRIPT(zavadizi_anim_wobble) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_wobble), self, other, 7, 2, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_wobble) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_wobble, qvl_Script_zavadizi_anim_wobble}});
  return result;
}
