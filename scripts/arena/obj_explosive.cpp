// obj_explosive: the parent of the charges: slides away from where it was put (or pushed), slowing to
// a stop over 30 steps and stopping flush against walls, arms after 60 steps, and explodes 6 steps
// after its fuse is lit.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Target;
using script::Value;

QVL_FUNCTION(lengthdir_x);
QVL_FUNCTION(lengthdir_y);
QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(instance_destroy);

QVL_VARIABLE(move_timer);
QVL_VARIABLE(active_timer);
QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(damage);
QVL_VARIABLE(direction);
QVL_VARIABLE(object_index);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

namespace {

// Steps of sliding, and the speed of a fresh slide in pixels per step.
constexpr double kSlideSteps = 30, kSlideSpeed = 8;

}  // namespace

QVL_EVENT(obj_explosive, Create, 0) {
  QVL_FRAME;
  Member(self, var_move_timer) = 30;
  Member(self, var_active_timer) = 60;
  Member(self, var_xspd) = 0;
  Member(self, var_yspd) = 0;
  Member(self, var_damage) = 1;
}

QVL_EVENT(obj_explosive, Step, 0) {
  QVL_FRAME;
  const Member move_timer(self, var_move_timer), active_timer(self, var_active_timer);
  if (move_timer > 0) move_timer -= 1;
  const Value length = move_timer / kSlideSteps * kSlideSpeed;
  const Builtin direction(self, var_direction);
  Member(self, var_xspd) = Call(self, other, fn_lengthdir_x, length, direction);
  Member(self, var_yspd) = Call(self, other, fn_lengthdir_y, length, direction);
  arena::MoveAgainstWalls(self, other);
  if (active_timer > 0) {
    active_timer -= 1;
    if (Builtin(self, var_object_index) == arena::kObjMine && active_timer == 0)
      Call(self, other, fn_audio_play_sound, arena::kSndArm, 1, false);
  }
}

// The fuse has burnt down.
QVL_EVENT(obj_explosive, Alarm, 0) {
  QVL_FRAME;
  const Value explosion = Call(self, other, fn_instance_create_layer, Builtin(self, var_x), Builtin(self, var_y),
                               arena::kLayerInstances, arena::kObjExplosion);
  Target(explosion, var_damage) = Member(self, var_damage);
  Call(self, other, fn_instance_destroy);
}

// Lights the fuse.
QVL_EVENT(obj_explosive, Other, 10) {
  QVL_FRAME;
  Builtin(self, var_alarm)[0] = 6;
}
