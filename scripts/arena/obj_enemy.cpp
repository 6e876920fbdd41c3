// obj_enemy: replans a route to the player on the controller's grid every 8 steps and shortens it to
// the waypoints it cannot reach in a straight line, walks it, is pushed back by the shockwave, loses
// hit points on the hazard, hurts the player on contact, and on death drops money and counts the
// wave down.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Target;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(event_inherited);
QVL_FUNCTION(path_add);
QVL_FUNCTION(path_delete);
QVL_FUNCTION(path_get_number);
QVL_FUNCTION(path_get_point_x);
QVL_FUNCTION(path_get_point_y);
QVL_FUNCTION(path_delete_point);
QVL_FUNCTION(mp_grid_path);
QVL_FUNCTION(collision_line);
QVL_FUNCTION(sign);
QVL_FUNCTION(lengthdir_x);
QVL_FUNCTION(lengthdir_y);
QVL_FUNCTION(place_meeting);
QVL_FUNCTION(instance_destroy);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(point_distance);
QVL_FUNCTION(point_direction);
QVL_FUNCTION(draw_self);
QVL_FUNCTION(draw_rectangle_color);
QVL_FUNCTION(draw_line);
QVL_FUNCTION(lerp);
QVL_FUNCTION(audio_play_sound);

QVL_VARIABLE(walk_speed);
QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(hp);
QVL_VARIABLE(max_hp);
QVL_VARIABLE(knockback_dir);
QVL_VARIABLE(knockback_time);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(path);
QVL_VARIABLE(mp_grid);
QVL_VARIABLE(enemies_left);
QVL_VARIABLE(alarm);
QVL_VARIABLE(lives);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(image_xscale);
QVL_VARIABLE(sprite_xoffset);
QVL_VARIABLE(sprite_yoffset);
QVL_VARIABLE(sprite_width);
QVL_VARIABLE(sprite_height);

namespace {

// Knockback: the push of a fresh hit and the steps it fades over.
constexpr double kKnockbackPush = 8, kKnockbackSteps = 30;

}  // namespace

QVL_EVENT(obj_enemy, PreCreate, 0) {
  QVL_FRAME;
  Call(self, other, fn_event_inherited);
  // An enemy made without a spawner keeps this speed. Otherwise the spawner replaces it once the
  // instance exists: wave 1 gives (2.5 + 1/4) / 2 = 1.375.
  Member(self, var_walk_speed) = 3;
}

QVL_EVENT(obj_enemy, Create, 0) {
  QVL_FRAME;
  Call(self, other, fn_event_inherited);
  // One hit point is the default. Create runs inside instance_create_layer, so the spawner's own
  // values, written after that call returns, win over these.
  Member(self, var_hp) = 1;
  Member(self, var_max_hp) = 1;
  Member(self, var_knockback_dir) = 0;
  Member(self, var_knockback_time) = 0;
  Member(self, var_invul_time) = 0;
  // The path must exist from the start: Step reads its points, and the planner deletes the old
  // path before it makes a new one.
  Member(self, var_path) = Call(self, other, fn_path_add);
  Builtin(self, var_alarm)[0] = 1;
}

// Route planning.
QVL_EVENT(obj_enemy, Alarm, 0) {
  QVL_FRAME;
  const Member path(self, var_path);
  const Builtin x(self, var_x), y(self, var_y), sprite_xoffset(self, var_sprite_xoffset),
      sprite_yoffset(self, var_sprite_yoffset);
  // Leaving here also skips setting the alarm again, so planning stops for good once the player
  // has no lives left.
  if (Builtin(self, var_lives) <= 0) return;
  // Each plan gets a fresh path in place of the last one, which has to be deleted first because
  // paths are not freed by themselves.
  Call(self, other, fn_path_delete, path);
  path = Call(self, other, fn_path_add);
  // The last argument lets the route run diagonally between the grid's cells.
  Call(self, other, fn_mp_grid_path, Target(arena::kObjGame, var_mp_grid), path, x, y,
       Target(arena::kObjPlayer, var_x), Target(arena::kObjPlayer, var_y), true);
  // Route shortening: a waypoint is dropped while the enemy's box, swept straight from where it
  // stands to the waypoint after it, meets no sight blocker.
  const Value ox = x - sprite_xoffset, oy = y - sprite_yoffset;
  const Value w = Builtin(self, var_sprite_width), h = Builtin(self, var_sprite_height);
  Value i = 0;
  // Each pass either drops point i + 1 or moves i on, so the loop ends, and the first and last
  // points are never dropped. With points 0 to 4, where 2 can be reached but 3 and 4 cannot: 1
  // goes, then i rises twice, leaving 0, 2, 3, 4. The line always starts at the enemy, not at
  // point i.
  while (i < Call(self, other, fn_path_get_number, path) - 2) {
    const Value tx = Call(self, other, fn_path_get_point_x, path, i + 2) - sprite_xoffset;
    const Value ty = Call(self, other, fn_path_get_point_y, path, i + 2) - sprite_yoffset;
    auto hits = [&](const Value& x1, const Value& y1, const Value& x2, const Value& y2) {
      return Call(self, other, fn_collision_line, x1, y1, x2, y2, arena::kObjSightBlocker, false, true) != noone;
    };
    // One line for each corner of the box, from its place now to its place with the enemy on the
    // waypoint. The centre alone could pass a wall that the body would catch on.
    const bool blocked = hits(ox, oy, tx, ty) || hits(ox + w, oy, tx + w, ty) || hits(ox, oy + h, tx, ty + h) ||
                         hits(ox + w, oy + h, tx + w, ty + h);
    if (!blocked)
      Call(self, other, fn_path_delete_point, path, i + 1);
    else
      i = i + 1;
  }
  Builtin(self, var_alarm)[0] = 8;
}

QVL_EVENT(obj_enemy, Step, 0) {
  QVL_FRAME;
  const Member xspd(self, var_xspd), yspd(self, var_yspd), hp(self, var_hp), path(self, var_path),
      walk_speed(self, var_walk_speed), knockback_dir(self, var_knockback_dir),
      knockback_time(self, var_knockback_time), invul_time(self, var_invul_time);
  const Builtin x(self, var_x), y(self, var_y);
  if (Builtin(self, var_lives) <= 0) return;
  // Standing still sideways keeps the last facing; a sign of 0 would scale the sprite to no width.
  if (xspd != 0) Builtin(self, var_image_xscale) = Call(self, other, fn_sign, xspd);
  if (knockback_time > 0) {
    // The push fades in a straight line: 8 pixels with 30 steps left, 4 with 15. It is added to
    // the walking speed set at the end of the previous step, which is set anew below, so pushes do
    // not pile up.
    const Value k = knockback_time / kKnockbackSteps * kKnockbackPush;
    xspd += Call(self, other, fn_lengthdir_x, k, knockback_dir);
    yspd += Call(self, other, fn_lengthdir_y, k, knockback_dir);
    knockback_time -= 1;
  }
  if (invul_time > 0) invul_time -= 1;
  // The test is made at the place the enemy is about to move to. After a hit, 30 steps pass before
  // the hazard can hurt it again.
  if (Call(self, other, fn_place_meeting, x + xspd, y + yspd, arena::kObjHazard).Bool() && invul_time == 0) {
    hp -= 1;
    invul_time = 30;
    // The rest of the event still runs on the destroyed instance, which stays in memory until the
    // frame's destroyed instances are freed.
    if (hp <= 0) Call(self, other, fn_instance_destroy);
  }
  // The parent's step has to run here, while the speeds still hold this step's push; further down
  // they are overwritten.
  Call(self, other, fn_event_inherited);
  Value px = Call(self, other, fn_path_get_point_x, path, 1);
  Value py = Call(self, other, fn_path_get_point_y, path, 1);
  // Point 0 is where the route starts and point 1 is the one being walked to. Nearer than one
  // step, the enemy is put right on it, as a full step would overshoot; dropping point 0 then
  // makes the following waypoint point 1.
  if (Call(self, other, fn_point_distance, x, y, px, py) < walk_speed) {
    x = px;
    y = py;
    Call(self, other, fn_path_delete_point, path, 0);
    px = Call(self, other, fn_path_get_point_x, path, 1);
    py = Call(self, other, fn_path_get_point_y, path, 1);
  }
  const Value d = Call(self, other, fn_point_direction, x, y, px, py);
  // These speeds are used in the next step, when the push is added to them.
  xspd = Call(self, other, fn_lengthdir_x, walk_speed, d);
  yspd = Call(self, other, fn_lengthdir_y, walk_speed, d);
}

QVL_EVENT(obj_enemy, Collision, 11) {
  QVL_FRAME;
  if (Builtin(self, var_lives) <= 0) return;
  script::CallScript(qvl_Script_damage_player, self, other);
}

QVL_EVENT(obj_enemy, Draw, 0) {
  QVL_FRAME;
  const Member hp(self, var_hp), max_hp(self, var_max_hp);
  Call(self, other, fn_draw_self);
  const Value bx = Builtin(self, var_x) - 16;
  const Value by = Builtin(self, var_y) - 24;
  Call(self, other, fn_draw_rectangle_color, bx, by, bx + 32, by + 2, c_maroon, c_maroon, c_maroon, c_maroon, false);
  // The lime part covers the maroon bar in proportion to the hit points left: 1 of 4 gives 8 of
  // the 32 pixels.
  Call(self, other, fn_draw_rectangle_color, bx, by, bx + Value(32) * hp / max_hp, by + 2, c_lime, c_lime, c_lime,
       c_lime, false);
  // Ticks part the bar into one piece per hit point: with 4 they stand 8, 16 and 24 pixels in. A
  // single hit point needs none.
  if (max_hp > 1) {
    for (Value i = 1; i < max_hp; ++i) {
      const Value lx = Call(self, other, fn_lerp, bx, bx + 32, i / max_hp);
      Call(self, other, fn_draw_line, lx, by - 1, lx, by + 3);
    }
  }
}

QVL_EVENT(obj_enemy, Destroy, 0) {
  QVL_FRAME;
  const Builtin x(self, var_x), y(self, var_y);
  Call(self, other, fn_instance_create_layer, x, y, arena::kLayerInstances, arena::kObjMoney);
  Call(self, other, fn_instance_create_layer, x, y, arena::kLayerInstances, arena::kObjEnemyDie);
  // Destroy runs however the enemy died, by hazard or blast, so the count is kept here alone. The
  // controller starts the next wave when it is exactly 0, so each enemy must be taken off once.
  Target(arena::kObjGame, var_enemies_left) -= 1;
  Call(self, other, fn_audio_play_sound, arena::kSndEnemyDie, 1, false);
}
