// get_leaderboard: the leaderboard request's callback; its statements come with the game-over
// screen.
#include "arena/arena.h"

QVL_GLOBAL_VARIABLE(get_leaderboard);

QVL_SCRIPT(get_leaderboard) { return result; }

QVL_GLOBAL_SCRIPT(get_leaderboard) {
  QVL_FRAME;
  arena::Publish(global_get_leaderboard, qvl_Script_get_leaderboard);
  return result;
}
