// zavadizi_anim_rainbow: sets the rainbow's two parameters, entries 5 and 6 of the animation properties
// (written and sent to the shaders only when one differs).
#include "textlib/zavadizi_anim.h"

QVL_GLOBAL_VARIABLE(zavadizi_anim_rainbow);

QVL_SCRIPT(zavadizi_anim_rainbow) {
  QVL_FRAME;
  zavadizi::SetAnimProperties(QVL_ENTRY(zavadizi_anim_rainbow), self, other, 5, 2, argc, argv);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_rainbow) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_rainbow, qvl_Script_zavadizi_anim_rainbow}});
  return result;
}
