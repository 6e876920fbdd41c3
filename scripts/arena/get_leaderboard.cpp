// get_leaderboard: the leaderboard request's callback, run by the jam client inside obj_oauth's
// HTTP event with the parsed answer: fills every game-over screen's `leaderboard` with [name,
// score] rows in the service's order. Only rows that are structs with a text player and a number
// value are kept, and scores that are not an array give no rows: the table draws what it keeps.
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
QVL_GLOBAL_VARIABLE(get_leaderboard);

QVL_SCRIPT(get_leaderboard) {
  QVL_FRAME;
  const Value& answer = script::Arg(argc, argv, 0);
  if (!Call(self, other, fn_is_struct, answer).Bool()) return result;
  if (!Call(self, other, fn_variable_struct_exists, answer, "data").Bool()) return result;
  const Value data = Call(self, other, fn_variable_struct_get, answer, "data");
  if (!Call(self, other, fn_is_struct, data).Bool()) return result;
  if (!Call(self, other, fn_variable_struct_exists, data, "scores").Bool()) return result;
  const Value scores = Call(self, other, fn_variable_struct_get, data, "scores");
  if (!Call(self, other, fn_is_array, scores).Bool()) return result;
  const int32_t count = Call(self, other, fn_array_length, scores).ToInt32();
  QVL_WITH(Value(arena::kObjGameOver)) {
    const Member leaderboard(self, var_leaderboard);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
      Value scores_copy = scores;
      const Value score = script::At(scores_copy, i).Get();
      if (!Call(self, other, fn_is_struct, score).Bool()) continue;
      const Value player = Call(self, other, fn_variable_struct_get, score, "player");
      const Value value = Call(self, other, fn_variable_struct_get, score, "value");
      if (!Call(self, other, fn_is_string, player).Bool() || !Call(self, other, fn_is_numeric, value).Bool()) continue;
      Value row = Call(self, other, fn_array_create, 2);
      script::At(row, 0) = player;
      script::At(row, 1) = value;
      leaderboard[kept++] = row;
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(get_leaderboard) {
  QVL_FRAME;
  arena::Publish(global_get_leaderboard, qvl_Script_get_leaderboard);
  return result;
}
