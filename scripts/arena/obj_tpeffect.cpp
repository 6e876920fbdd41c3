// obj_tpeffect: the flash of the player's quick teleport, shown for 12 steps.
#include "arena/arena.h"

using script::Builtin;
using script::Call;

QVL_FUNCTION(instance_destroy);

QVL_VARIABLE(alarm);

QVL_EVENT(obj_tpeffect, Create, 0) {
  QVL_FRAME;
  Builtin(self, var_alarm)[0] = 12;
}

QVL_EVENT(obj_tpeffect, Alarm, 0) {
  QVL_FRAME;
  Call(self, other, fn_instance_destroy);
}
