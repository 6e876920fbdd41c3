// zavadizi_anim_blink: sets the blink effect's on and off durations and its time offset (read afresh
// at every draw: no comparison, no flag).
#include "textlib/zavadizi_anim.h"

using script::Member;

QVL_VARIABLE(__blink_on_duration);
QVL_VARIABLE(__blink_off_duration);
QVL_VARIABLE(__blink_time_offset);
QVL_GLOBAL_VARIABLE(zavadizi_anim_blink);

QVL_SCRIPT(zavadizi_anim_blink) {
  QVL_FRAME;
  const Member state = zavadizi::Static(QVL_ENTRY(zavadizi_anim_blink), zavadizi::var_anim__zavadizi_state,
                                        [&] { return script::CallScript(qvl_Script___zavadizi_get_state, self, other); });
  QVL_WITH(state) {
    Member(self, var___blink_on_duration) = script::Arg(argc, argv, 0);
    Member(self, var___blink_off_duration) = script::Arg(argc, argv, 1);
    Member(self, var___blink_time_offset) = script::Arg(argc, argv, 2);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_blink) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_blink, qvl_Script_zavadizi_anim_blink}});
  return result;
}
