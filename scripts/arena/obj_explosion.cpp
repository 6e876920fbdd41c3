// obj_explosion: a charge's blast: in its first step it lights the fuse of every charge within its
// radius and hurts the player and the enemies there; it shows its sprite for 15 steps more.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Target;
using script::Value;

QVL_FUNCTION(ds_list_create);
QVL_FUNCTION(ds_list_clear);
QVL_FUNCTION(ds_list_destroy);
QVL_FUNCTION(ds_list_find_value);
QVL_FUNCTION(collision_circle_list);
QVL_FUNCTION(event_user);
QVL_FUNCTION(instance_destroy);
QVL_FUNCTION(audio_play_sound);

QVL_VARIABLE(exploded);
QVL_VARIABLE(radius);
QVL_VARIABLE(damage);
QVL_VARIABLE(object_index);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(hp);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

// Shared by both kinds of blast; c4 adds 1 damage to each charge reached. It must run once per
// blast, which the callers ensure by testing exploded first.
void arena::Explode(TdObjectBase* self, TdObjectBase* other, bool c4) {
  const Builtin x(self, var_x), y(self, var_y);
  const Member radius(self, var_radius);
  const Value list = Call(self, other, fn_ds_list_create);
  Value n = Call(self, other, fn_collision_circle_list, x, y, radius, arena::kObjExplosive, false, true, list, false);
  for (Value i = 0; i < n; ++i) {
    QVL_WITH(Call(self, other, fn_ds_list_find_value, list, i)) {
      // This only sets the charge's alarm to 6, so a chain goes off one blast after another
      // instead of nesting inside this loop. A charge already lit starts its 6 steps again.
      Call(self, other, fn_event_user, 0);
      // Inside the with block self is the charge, which hands its damage on to its own explosion:
      // an ordinary 1 becomes 2.
      if (c4) Member(self, var_damage) += 1;
    }
  }
  // The circle search appends to the list, so without this the second loop would read charges from
  // the front.
  Call(self, other, fn_ds_list_clear, list);
  n = Call(self, other, fn_collision_circle_list, x, y, radius, arena::kObjLiving, false, true, list, false);
  for (Value i = 0; i < n; ++i) {
    const Value inst = Call(self, other, fn_ds_list_find_value, list, i);
    if (Target(inst, var_object_index) == arena::kObjPlayer && Target(inst, var_invul_time) == 0) {
      script::CallScript(qvl_Script_damage_player, self, other);
      continue;
    }
    if (Target(inst, var_object_index) == arena::kObjEnemy) {
      const Target hp(inst, var_hp);
      hp = hp - Member(self, var_damage);
      // The instance has to be named, as a call without it would destroy the explosion itself.
      if (hp <= 0) Call(self, other, fn_instance_destroy, inst);
    }
  }
  // Lists are not freed with the instance that made them.
  Call(self, other, fn_ds_list_destroy, list);
  Member(self, var_exploded) = true;
  Builtin(self, var_alarm)[0] = 15;
  Call(self, other, fn_audio_play_sound, arena::kSndExplosion, 1, false);
}

QVL_EVENT(obj_explosion, Create, 0) {
  QVL_FRAME;
  // The blast waits for the first step because the charge writes its damage into the explosion
  // only after Create has run.
  Member(self, var_exploded) = false;
  Member(self, var_radius) = 64;
}

QVL_EVENT(obj_explosion, Step, 0) {
  QVL_FRAME;
  if (Member(self, var_exploded).Get().Bool()) return;
  arena::Explode(self, other, false);
}

QVL_EVENT(obj_explosion, Alarm, 0) {
  QVL_FRAME;
  Call(self, other, fn_instance_destroy);
}
