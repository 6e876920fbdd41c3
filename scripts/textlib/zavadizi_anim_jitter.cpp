// zavadizi_anim_jitter: sets the jitter's three parameters, entries 17 to 19 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_jitter);

QVL_SCRIPT(zavadizi_anim_jitter) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_jitter), self, other, 17, 3, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_jitter) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_jitter, qvl_Script_zavadizi_anim_jitter}});
  return result;
}
