// obj_explosion_c4: a C4 charge's blast: the charges it sets off each gain 1 damage.
#include "arena/arena.h"

using script::Member;

QVL_VARIABLE(exploded);

QVL_EVENT(obj_explosion_c4, Step, 0) {
  QVL_FRAME;
  if (Member(self, var_exploded).Get().Bool()) return;
  arena::Explode(self, other, true);
}
