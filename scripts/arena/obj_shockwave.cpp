// obj_shockwave: the player's defensive blast: in its first step it knocks back every enemy within
// 64 pixels and sends every charge there sliding away from it; it shows its sprite for 15 steps more.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(ds_list_create);
QVL_FUNCTION(ds_list_clear);
QVL_FUNCTION(ds_list_destroy);
QVL_FUNCTION(ds_list_find_value);
QVL_FUNCTION(collision_circle_list);
QVL_FUNCTION(point_direction);
QVL_FUNCTION(instance_destroy);

QVL_VARIABLE(shockwaved);
QVL_VARIABLE(knockback_dir);
QVL_VARIABLE(knockback_time);
QVL_VARIABLE(direction);
QVL_VARIABLE(move_timer);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

namespace {

constexpr double kRadius = 64;

}  // namespace

QVL_EVENT(obj_shockwave, Create, 0) {
  QVL_FRAME;
  Member(self, var_shockwaved) = false;
}

QVL_EVENT(obj_shockwave, Step, 0) {
  QVL_FRAME;
  // The object lives on to show its sprite, so without this flag the blast would repeat in each of
  // those steps.
  if (Member(self, var_shockwaved).Get().Bool()) return;
  // Copied before the loops, because inside QVL_WITH self is the found instance, whose x and y
  // would be read in place of the centre's.
  const Value sx = Builtin(self, var_x), sy = Builtin(self, var_y);
  const Value list = Call(self, other, fn_ds_list_create);
  Value n = Call(self, other, fn_collision_circle_list, sx, sy, kRadius, arena::kObjEnemy, false, true, list, false);
  for (Value i = 0; i < n; ++i) {
    QVL_WITH(Call(self, other, fn_ds_list_find_value, list, i)) {
      // Measured from the centre to the enemy, so it points outwards: 0 for an enemy to the right,
      // 90 for one straight above.
      Member(self, var_knockback_dir) =
          Call(self, other, fn_point_direction, sx, sy, Builtin(self, var_x), Builtin(self, var_y));
      Member(self, var_knockback_time) = 30;
    }
  }
  // The collision call appends to the list, so leftover enemies would keep the first places: with
  // 2 enemies and 1 charge, index 0 would be an enemy again and the charge would be missed.
  Call(self, other, fn_ds_list_clear, list);
  n = Call(self, other, fn_collision_circle_list, sx, sy, kRadius, arena::kObjExplosive, false, true, list, false);
  for (Value i = 0; i < n; ++i) {
    QVL_WITH(Call(self, other, fn_ds_list_find_value, list, i)) {
      Builtin(self, var_direction) =
          Call(self, other, fn_point_direction, sx, sy, Builtin(self, var_x), Builtin(self, var_y));
      Member(self, var_move_timer) = 30;
    }
  }
  // A ds_list outlives the instance that made it, so it has to be freed by hand.
  Call(self, other, fn_ds_list_destroy, list);
  Builtin(self, var_alarm)[0] = 15;
  Member(self, var_shockwaved) = true;
}

QVL_EVENT(obj_shockwave, Alarm, 0) {
  QVL_FRAME;
  Call(self, other, fn_instance_destroy);
}
