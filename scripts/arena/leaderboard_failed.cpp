// leaderboard_failed: the leaderboard requests' failure callback, run by the jam client with the
// HTTP status (0 when no answer came) and the request id: the game-over screen says on screen that
// the score was not sent or the board not read. A failed score keeps its line when the board
// fails after it.
#include "arena/arena.h"

using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(string);
QVL_VARIABLE(score_request);
QVL_VARIABLE(jam_error);
QVL_GLOBAL_VARIABLE(leaderboard_failed);

QVL_SCRIPT(leaderboard_failed) {
  QVL_FRAME;
  const Value& httpStatus = script::Arg(argc, argv, 0);
  const Value& id = script::Arg(argc, argv, 1);
  QVL_WITH(Value(arena::kObjGameOver)) {
    const bool score = Member(self, var_score_request).Get() == id;
    const Value why = httpStatus > 0 ? Value("the jam service answered ") + Call(self, other, fn_string, httpStatus)
                                     : Value("the jam service could not be reached");
    if (score)
      Member(self, var_jam_error) = Value("Score not sent: ") + why;
    else if (Member(self, var_jam_error).Get() == "")
      Member(self, var_jam_error) = Value("Leaderboard not read: ") + why;
  }
  return result;
}

QVL_GLOBAL_SCRIPT(leaderboard_failed) {
  QVL_FRAME;
  arena::Publish(global_leaderboard_failed, qvl_Script_leaderboard_failed);
  return result;
}
