// obj_hud: the arena's head-up display, drawn over the room: the item slots with the selected one
// lit, the shockwave icon greyed by its recharge, the money, the banner of a pending wave sliding
// across, and the wave counter. It keeps nothing of its own.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Global;
using script::Target;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(draw_sprite_ext);
QVL_FUNCTION(draw_sprite);
QVL_FUNCTION(shader_set);
QVL_FUNCTION(shader_reset);
QVL_FUNCTION(shader_get_uniform);
QVL_FUNCTION(shader_set_uniform_f);
QVL_FUNCTION(draw_set_font);
QVL_FUNCTION(string_width);
QVL_FUNCTION(string);
QVL_FUNCTION(lerp);

QVL_VARIABLE(selected);
QVL_VARIABLE(shockwave_cooldown);
QVL_VARIABLE(wave);
QVL_VARIABLE(alarm);
QVL_VARIABLE(lives);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);
QVL_GLOBAL_VARIABLE(money);

namespace {

// The row of the slots and the shockwave icon, and the money's.
constexpr double kSlotY = 318, kMoneyY = 290;

// The text library's drawing shortcut, called as the HUD calls it (the fourth argument undefined).
void DrawText(TdObjectBase* self, TdObjectBase* other, const Value& x, const Value& y, const Value& text) {
  script::CallScript(qvl_Script_draw_text_zavadizi, self, other, x, y, text, Value::Undefined());
}

}  // namespace

QVL_EVENT(obj_hud, Draw, 64) {
  QVL_FRAME;
  const Builtin room_width(self, var_room_width), room_height(self, var_room_height);
  for (Value k = 1; k <= 3; ++k) {
    const Value colour = Target(arena::kObjPlayer, var_selected) == k ? c_white : c_grey;
    Call(self, other, fn_draw_sprite_ext, arena::kSprItems, k - 1, Value(4) + Value(32) * (k - 1), kSlotY, 1, 1, 0,
         colour, 1);
  }
  Call(self, other, fn_shader_set, arena::kShdRecharge);
  Call(self, other, fn_shader_set_uniform_f, Call(self, other, fn_shader_get_uniform, arena::kShdRecharge, "amount"),
       Target(arena::kObjPlayer, var_shockwave_cooldown) / 120);
  Call(self, other, fn_draw_sprite, arena::kSprHudIcons, 3, 104, kSlotY);
  Call(self, other, fn_shader_reset);
  DrawText(self, other, 0, kMoneyY,
           Value("[fnt_gameover][c_green]$") + Call(self, other, fn_string, Global(global_money)));
  const Target wave(arena::kObjGame, var_wave), pending(arena::kObjGame, var_alarm, 0);
  if (pending != -1) {
    Call(self, other, fn_draw_set_font, arena::kFntNewWave);
    const Value t = Value("WAVE ") + Call(self, other, fn_string, wave);
    const Value bx = Call(self, other, fn_lerp, -Call(self, other, fn_string_width, t), room_width,
                          Value(1) - pending / 120);
    Call(self, other, fn_draw_set_font, -1);
    DrawText(self, other, bx, room_height / 2,
             Value("[fa_middle][fnt_newwave]WAVE ") + Call(self, other, fn_string, wave));
  }
  if (Builtin(self, var_lives) > 0)
    DrawText(self, other, room_width / 2, 0, Value("[fa_center][fnt_game]WAVE ") + Call(self, other, fn_string, wave));
}
