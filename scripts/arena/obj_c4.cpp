// obj_c4: a charge of double damage that the right mouse button sets off once it is armed; one click
// sets off every armed C4 charge.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Target;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(event_inherited);
QVL_FUNCTION(event_user);
QVL_FUNCTION(mouse_check_button_pressed);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(instance_destroy);

QVL_VARIABLE(damage);
QVL_VARIABLE(active_timer);
QVL_VARIABLE(alarm);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

QVL_EVENT(obj_c4, Create, 0) {
  QVL_FRAME;
  Call(self, other, fn_event_inherited);
  Member(self, var_damage) = 2;
}

QVL_EVENT(obj_c4, Step, 0) {
  QVL_FRAME;
  Call(self, other, fn_event_inherited);
  if (Call(self, other, fn_mouse_check_button_pressed, mb_right).Bool() && Member(self, var_active_timer) == 0 &&
      Builtin(self, var_alarm)[0] == -1)
    Call(self, other, fn_event_user, 0);
}

// The fuse has burnt down: the C4's own explosion.
QVL_EVENT(obj_c4, Alarm, 0) {
  QVL_FRAME;
  const Value explosion = Call(self, other, fn_instance_create_layer, Builtin(self, var_x), Builtin(self, var_y),
                               arena::kLayerInstances, arena::kObjExplosionC4);
  Target(explosion, var_damage) = Member(self, var_damage);
  Call(self, other, fn_instance_destroy);
}
