// leaderboard_failed: the leaderboard requests' failure callback, run by the jam client with the
// HTTP status (0 when no answer came), the request id and why in words. The game-over screen whose
// own request it was says that its score was not sent, or its board not read, and why; a score the
// service answered with 2xx was taken whatever came with it: its line says what was wrong with the
// answer. A request of a screen that has gone (an earlier game's) is told on the console alone.
#include "arena/arena.h"

using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(string);
QVL_FUNCTION(show_debug_message);
QVL_VARIABLE(score_request);
QVL_VARIABLE(board_request);
QVL_VARIABLE(score_line);
QVL_VARIABLE(board_line);
QVL_GLOBAL_VARIABLE(leaderboard_failed);

QVL_SCRIPT(leaderboard_failed) {
  QVL_FRAME;
  const Value& httpStatus = script::Arg(argc, argv, 0);
  const Value& id = script::Arg(argc, argv, 1);
  const Value why = Call(self, other, fn_string, script::Arg(argc, argv, 2));
  bool told = false;
  QVL_WITH(Value(arena::kObjGameOver)) {
    // The board first: a request that fails inside the call has the id -1, and a score that failed
    // so keeps it.
    if (arena::OwnRequest(Member(self, var_board_request).Get(), id)) {
      Member(self, var_board_line) = Value("Leaderboard not read: ") + why;
      told = true;
    } else if (arena::OwnRequest(Member(self, var_score_request).Get(), id)) {
      const bool taken = httpStatus >= 200 && httpStatus < 300;
      Member(self, var_score_line) = Value(taken ? "Score sent, but " : "Score not sent: ") + why;
      told = true;
    }
  }
  if (!told)
    Call(self, other, fn_show_debug_message,
         Value("A leaderboard request of an earlier game over failed: ") + why);
  return result;
}

QVL_GLOBAL_SCRIPT(leaderboard_failed) {
  QVL_FRAME;
  arena::Publish(global_leaderboard_failed, qvl_Script_leaderboard_failed);
  return result;
}
