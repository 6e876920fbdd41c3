// obj_mine: a charge that any living thing sets off once it is armed.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(event_user);
QVL_FUNCTION(draw_sprite);

QVL_VARIABLE(active_timer);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

QVL_EVENT(obj_mine, Collision, 1) {
  QVL_FRAME;
  if (Member(self, var_active_timer) == 0 && Builtin(self, var_alarm)[0] == -1) Call(self, other, fn_event_user, 0);
}

// Frame 1 once armed.
QVL_EVENT(obj_mine, Draw, 0) {
  QVL_FRAME;
  const Value frame = Member(self, var_active_timer) == 0 ? 1 : 0;
  Call(self, other, fn_draw_sprite, arena::kSprMine, frame, Builtin(self, var_x), Builtin(self, var_y));
}
