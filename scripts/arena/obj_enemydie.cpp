// obj_enemydie: an enemy's death puff, shown for 16 steps.
#include "arena/arena.h"

using script::Builtin;
using script::Call;

QVL_FUNCTION(instance_destroy);

QVL_VARIABLE(alarm);

QVL_EVENT(obj_enemydie, Create, 0) {
  QVL_FRAME;
  Builtin(self, var_alarm)[0] = 16;
}

QVL_EVENT(obj_enemydie, Alarm, 0) {
  QVL_FRAME;
  Call(self, other, fn_instance_destroy);
}
