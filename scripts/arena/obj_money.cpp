// obj_money: the money a killed enemy leaves behind, until the player touches it.
#include "arena/arena.h"

QVL_VARIABLE(amount);

QVL_EVENT(obj_money, Create, 0) {
  QVL_FRAME;
  script::Member(self, var_amount) = 50;
}
