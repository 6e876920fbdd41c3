// leaderboard_failed: the leaderboard requests' failure callback, run by the jam client with the
// HTTP status (0 when no answer came), the request id and why in words: the game-over screen says on
// screen that the score was not sent, or the board not read, and why. A score the service answered
// with 2xx was taken whatever came with it: its line says what was wrong with the answer.
#include "arena/arena.h"

using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(string);
QVL_VARIABLE(score_request);
QVL_VARIABLE(jam_error);
QVL_VARIABLE(board_error);
QVL_GLOBAL_VARIABLE(leaderboard_failed);

QVL_SCRIPT(leaderboard_failed) {
  QVL_FRAME;
  const Value& httpStatus = script::Arg(argc, argv, 0);
  const Value& id = script::Arg(argc, argv, 1);
  const Value why = Call(self, other, fn_string, script::Arg(argc, argv, 2));
  QVL_WITH(Value(arena::kObjGameOver)) {
    if (Member(self, var_score_request).Get() == id) {
      const bool taken = httpStatus >= 200 && httpStatus < 300;
      Member(self, var_jam_error) = Value(taken ? "Score sent, but " : "Score not sent: ") + why;
    } else {
      Member(self, var_board_error) = Value("Leaderboard not read: ") + why;
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(leaderboard_failed) {
  QVL_FRAME;
  arena::Publish(global_leaderboard_failed, qvl_Script_leaderboard_failed);
  return result;
}
