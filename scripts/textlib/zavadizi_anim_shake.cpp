// zavadizi_anim_shake: sets the shake's two parameters, entries 3 and 4 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_shake);

QVL_SCRIPT(zavadizi_anim_shake) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_shake), self, other, 3, 2, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_shake) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_shake, qvl_Script_zavadizi_anim_shake}});
  return result;
}
