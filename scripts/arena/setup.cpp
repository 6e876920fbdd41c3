// setup: the game's starting money, and the random generator seeded once as the game starts.
#include "arena/arena.h"

QVL_FUNCTION(randomize);
QVL_GLOBAL_VARIABLE(money);

QVL_GLOBAL_SCRIPT(setup) {
  QVL_FRAME;
  script::Global(global_money) = 100;
  script::Call(self, other, fn_randomize);
  return result;
}
