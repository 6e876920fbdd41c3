// get_leaderboard: the leaderboard request's callback, run by the jam client inside obj_oauth's
// HTTP event with the parsed answer and the request id: fills the `leaderboard` of the game-over
// screen whose request it was with [name, score] rows in the service's order and marks its board as
// read (a board asked for by an earlier game's screen is no later screen's). Only rows that are
// structs with a text player and a number value are kept; an answer without an array of scores
// under data (an error's JSON, or no body at all) gives no table but a line saying so.
#include "arena/arena.h"

using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(variable_struct_exists);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_array);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(array_length);
QVL_FUNCTION(array_create);

QVL_VARIABLE(leaderboard);
QVL_VARIABLE(board_read);
QVL_VARIABLE(board_request);
QVL_VARIABLE(board_line);
QVL_GLOBAL_VARIABLE(get_leaderboard);

namespace {

// The answer's data.scores, or undefined when the answer has none.
Value ScoresOf(TdObjectBase* self, TdObjectBase* other, const Value& answer) {
  if (!Call(self, other, fn_is_struct, answer).Bool()) return Value::Undefined();
  if (!Call(self, other, fn_variable_struct_exists, answer, "data").Bool()) return Value::Undefined();
  const Value data = Call(self, other, fn_variable_struct_get, answer, "data");
  if (!Call(self, other, fn_is_struct, data).Bool()) return Value::Undefined();
  if (!Call(self, other, fn_variable_struct_exists, data, "scores").Bool()) return Value::Undefined();
  return Call(self, other, fn_variable_struct_get, data, "scores");
}

}  // namespace

QVL_SCRIPT(get_leaderboard) {
  QVL_FRAME;
  const Value scores = ScoresOf(self, other, script::Arg(argc, argv, 0));
  const bool table = Call(self, other, fn_is_array, scores).Bool();
  const int32_t count = table ? Call(self, other, fn_array_length, scores).ToInt32() : 0;
  const Value& id = script::Arg(argc, argv, 1);
  QVL_WITH(Value(arena::kObjGameOver)) {
    if (!arena::OwnRequest(Member(self, var_board_request).Get(), id)) continue;
    if (!table) {
      Member(self, var_board_line) = "Leaderboard not read: the jam service's answer holds no scores";
    } else {
      Member(self, var_board_read) = true;
      Member(self, var_board_line) = "";
      const Member leaderboard(self, var_leaderboard);
      int32_t kept = 0;
      for (int32_t i = 0; i < count; ++i) {
        Value scores_copy = scores;
        const Value score = script::At(scores_copy, i).Get();
        if (!Call(self, other, fn_is_struct, score).Bool()) continue;
        const Value player = Call(self, other, fn_variable_struct_get, score, "player");
        const Value value = Call(self, other, fn_variable_struct_get, score, "value");
        if (!Call(self, other, fn_is_string, player).Bool() || !Call(self, other, fn_is_numeric, value).Bool())
          continue;
        Value row = Call(self, other, fn_array_create, 2);
        script::At(row, 0) = player;
        script::At(row, 1) = value;
        leaderboard[kept++] = row;
      }
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(get_leaderboard) {
  QVL_FRAME;
  arena::Publish(global_get_leaderboard, qvl_Script_get_leaderboard);
  return result;
}
