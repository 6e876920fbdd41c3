// obj_enemyspawner: a warning that stands for 60 steps where the controller put it, then turns into
// one enemy with the hit points and walking speed the controller gave it.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(audio_is_playing);
QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(instance_destroy);

QVL_VARIABLE(hp);
QVL_VARIABLE(max_hp);
QVL_VARIABLE(walk_speed);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

QVL_EVENT(obj_enemyspawner, Create, 0) {
  QVL_FRAME;
  Member(self, var_hp) = 1;
  Member(self, var_walk_speed) = 3;
  Builtin(self, var_alarm)[0] = 60;
  // Spawners created together sound once.
  if (!Call(self, other, fn_audio_is_playing, arena::kSndSpawner).Bool())
    Call(self, other, fn_audio_play_sound, arena::kSndSpawner, 1, false);
}

QVL_EVENT(obj_enemyspawner, Alarm, 0) {
  QVL_FRAME;
  const Value enemy = Call(self, other, fn_instance_create_layer, Builtin(self, var_x), Builtin(self, var_y),
                           arena::kLayerInstances, arena::kObjEnemy);
  QVL_WITH(enemy) {
    Member(self, var_hp) = Member(other, var_hp);
    Member(self, var_max_hp) = Member(self, var_hp);
    Member(self, var_walk_speed) = Member(other, var_walk_speed);
  }
  Call(self, other, fn_instance_destroy);
}
