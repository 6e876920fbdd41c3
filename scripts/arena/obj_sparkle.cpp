// obj_sparkle: a sparkle of the title screen, thrown up and falling under its own gravity until the
// room ends.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;

QVL_FUNCTION(irandom_range);

QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

QVL_EVENT(obj_sparkle, Create, 0) {
  QVL_FRAME;
  Member(self, var_xspd) = Call(self, other, fn_irandom_range, -5, 5);
  Member(self, var_yspd) = -5;
}

QVL_EVENT(obj_sparkle, Step, 0) {
  QVL_FRAME;
  const Member yspd(self, var_yspd);
  yspd += 0.5;
  Builtin(self, var_x) += Member(self, var_xspd);
  Builtin(self, var_y) += yspd;
}
