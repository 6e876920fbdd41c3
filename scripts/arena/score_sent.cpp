// score_sent: the score request's callback, run by the jam client with the service's answer and the
// request id once the service has taken the score: the game-over screen that sent it says so.
#include "arena/arena.h"

using script::Member;
using script::Value;

QVL_VARIABLE(score_request);
QVL_VARIABLE(score_line);
QVL_GLOBAL_VARIABLE(score_sent);

QVL_SCRIPT(score_sent) {
  QVL_FRAME;
  const Value& id = script::Arg(argc, argv, 1);
  QVL_WITH(Value(arena::kObjGameOver)) {
    if (arena::OwnRequest(Member(self, var_score_request).Get(), id)) Member(self, var_score_line) = "Score: sent";
  }
  return result;
}

QVL_GLOBAL_SCRIPT(score_sent) {
  QVL_FRAME;
  arena::Publish(global_score_sent, qvl_Script_score_sent);
  return result;
}
