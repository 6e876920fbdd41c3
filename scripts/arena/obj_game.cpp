// obj_game: the arena's controller: counts the waves, owns the path-finding grid, scatters each
// wave's enemy spawners 120 steps after the last wave was cleared, and shakes the camera.
#include <cmath>

#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(mp_grid_create);
QVL_FUNCTION(mp_grid_add_instances);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(irandom);
QVL_FUNCTION(irandom_range);
QVL_FUNCTION(floor);
QVL_FUNCTION(place_meeting);
QVL_FUNCTION(camera_set_view_pos);
QVL_FUNCTION(show_debug_message);

QVL_VARIABLE(wave);
QVL_VARIABLE(enemies_left);
QVL_VARIABLE(mp_grid);
QVL_VARIABLE(screen_shake);
QVL_VARIABLE(walk_speed);
QVL_VARIABLE(hp);
QVL_VARIABLE(max_hp);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);
QVL_VARIABLE(view_camera);

namespace {

// Steps from the arena's start (and from a wave's end) to the wave's spawners.
constexpr double kWaveDelaySteps = 120;
// Positions drawn for one spawner before it keeps the last one: an arena without a free place
// would otherwise draw for ever.
constexpr int32_t kMaxSpawnerDraws = 1000;

}  // namespace

QVL_EVENT(obj_game, Create, 0) {
  QVL_FRAME;
  const Member wave(self, var_wave), enemies_left(self, var_enemies_left), mp_grid(self, var_mp_grid),
      screen_shake(self, var_screen_shake);
  const Builtin room_width(self, var_room_width), room_height(self, var_room_height), alarm(self, var_alarm);
  wave = 1;
  enemies_left = 1;
  mp_grid = Call(self, other, fn_mp_grid_create, 0, 0, room_width / 8, room_height / 8, 8, 8);
  Call(self, other, fn_mp_grid_add_instances, mp_grid, arena::kObjWall, false);
  Call(self, other, fn_mp_grid_add_instances, mp_grid, arena::kObjPathObstacle, false);
  screen_shake = 0;
  alarm[0] = kWaveDelaySteps;
}

QVL_EVENT(obj_game, Alarm, 0) {
  QVL_FRAME;
  const int64_t count = Member(self, var_enemies_left).Get().ToInt64();
  for (int64_t n = 0; n < count; ++n) {
    const Value spawner =
        Call(self, other, fn_instance_create_layer, 0, 0, arena::kLayerInstances, arena::kObjEnemySpawner);
    QVL_WITH(spawner) {
      const Builtin x(self, var_x), y(self, var_y), room_width(self, var_room_width),
          room_height(self, var_room_height);
      const Member walk_speed(self, var_walk_speed), hp(self, var_hp), max_hp(self, var_max_hp),
          wave(other, var_wave);
      for (int32_t draws = 1;; ++draws) {
        x = Call(self, other, fn_irandom, room_width);
        y = Call(self, other, fn_irandom, room_height);
        walk_speed = (Value(2.5) + wave / 4) / 2;
        hp = Value(1) + Call(self, other, fn_floor, (wave - 1) / 2);
        max_hp = hp;
        if (!Call(self, other, fn_place_meeting, x, y, arena::kObjSightBlocker).Bool() &&
            !Call(self, other, fn_place_meeting, x, y, arena::kObjEnemySpawner).Bool() &&
            !Call(self, other, fn_place_meeting, x, y, arena::kObjExplosive).Bool())
          break;
        if (draws == kMaxSpawnerDraws) {
          Call(self, other, fn_show_debug_message,
               "obj_game: no free place for an enemy spawner after 1000 draws; it stays at the last one");
          break;
        }
      }
    }
  }
}

QVL_EVENT(obj_game, Step, 0) {
  QVL_FRAME;
  const Member wave(self, var_wave), enemies_left(self, var_enemies_left), screen_shake(self, var_screen_shake);
  const Builtin alarm(self, var_alarm);
  if (enemies_left == 0) {
    wave += 1;
    enemies_left = Call(self, other, fn_floor, wave / 2);
    alarm[0] = kWaveDelaySteps;
  }
  if (screen_shake > 0) screen_shake -= 1;
}

// Draws nothing itself: moves view 0's camera by the shake.
QVL_EVENT(obj_game, Draw, 0) {
  QVL_FRAME;
  const Value cam = Builtin(self, var_view_camera)[0];
  // Each bound truncated towards zero before the call: a shake of 29 gives -14..14.
  const double s = Member(self, var_screen_shake).Get().Real() / 2;
  const Value dx = Call(self, other, fn_irandom_range, std::trunc(-s), std::trunc(s));
  const Value dy = Call(self, other, fn_irandom_range, std::trunc(-s), std::trunc(s));
  Call(self, other, fn_camera_set_view_pos, cam, dx, dy);
}
