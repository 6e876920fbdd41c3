// obj_gametransition: fades the arena in from black over 15 steps.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(instance_destroy);
QVL_FUNCTION(draw_set_alpha);
QVL_FUNCTION(draw_rectangle_color);

QVL_VARIABLE(alarm);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);

QVL_EVENT(obj_gametransition, Create, 0) {
  QVL_FRAME;
  Builtin(self, var_alarm)[0] = 15;
}

QVL_EVENT(obj_gametransition, Alarm, 0) {
  QVL_FRAME;
  Call(self, other, fn_instance_destroy);
}

// A black cover with a margin of 160 pixels around the room, a fifteenth less opaque each step.
QVL_EVENT(obj_gametransition, Draw, 64) {
  QVL_FRAME;
  Call(self, other, fn_draw_set_alpha, Builtin(self, var_alarm)[0] / 15);
  Call(self, other, fn_draw_rectangle_color, -160, -160, Builtin(self, var_room_width) + 160,
       Builtin(self, var_room_height) + 160, c_black, c_black, c_black, c_black, false);
  Call(self, other, fn_draw_set_alpha, 1);
}
