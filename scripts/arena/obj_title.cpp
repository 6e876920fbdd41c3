// obj_title: the three-second intro: a four-frame animation, the title picture revealed from the
// left with sparkles thrown up at its edge, a fade to black, and then the arena. Everything is timed
// by alarm[0].
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(room_goto);
QVL_FUNCTION(min);
QVL_FUNCTION(floor);
QVL_FUNCTION(irandom_range);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(draw_sprite);
QVL_FUNCTION(draw_sprite_part);
QVL_FUNCTION(draw_set_alpha);
QVL_FUNCTION(draw_rectangle_color);

QVL_VARIABLE(alarm);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);

namespace {

// The intro's length in steps, and the size of the revealed picture.
constexpr double kIntroSteps = 180, kPictureWidth = 640, kPictureHeight = 352;

}  // namespace

QVL_EVENT(obj_title, Create, 0) {
  QVL_FRAME;
  Builtin(self, var_alarm)[0] = kIntroSteps;
  Call(self, other, fn_audio_play_sound, arena::kSndTitle, 1, false);
}

QVL_EVENT(obj_title, Alarm, 0) {
  QVL_FRAME;
  Call(self, other, fn_room_goto, arena::kRoomArena);
}

QVL_EVENT(obj_title, Step, 0) {
  QVL_FRAME;
  const Value t = kIntroSteps - Builtin(self, var_alarm)[0];
  if (t > 80 && t < 130) {
    const Value k = Call(self, other, fn_min, (t - 80) / 50, 1);
    Call(self, other, fn_instance_create_layer, k * Builtin(self, var_room_width),
         Builtin(self, var_room_height) / 2 + Call(self, other, fn_irandom_range, 16, 32), arena::kLayerSparkles,
         arena::kObjSparkle);
  }
}

QVL_EVENT(obj_title, Draw, 0) {
  QVL_FRAME;
  const Value t = kIntroSteps - Builtin(self, var_alarm)[0];
  Call(self, other, fn_draw_sprite, arena::kSprTitle, Call(self, other, fn_min, Call(self, other, fn_floor, t / 20), 3),
       0, 0);
  if (t > 80) {
    const Value k = Call(self, other, fn_min, (t - 80) / 50, 1);
    Call(self, other, fn_draw_sprite_part, arena::kSprTitlePicture, 0, 0, 0, k * kPictureWidth, kPictureHeight, 0, 0);
  }
  if (t > 130) {
    Call(self, other, fn_draw_set_alpha, (t - 130) / 40);
    Call(self, other, fn_draw_rectangle_color, 0, 0, Builtin(self, var_room_width), Builtin(self, var_room_height), c_black,
         c_black, c_black, c_black, false);
    Call(self, other, fn_draw_set_alpha, 1);
  }
}
