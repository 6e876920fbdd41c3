// obj_player: walks with W, A, S and D, buys and places the items with the number keys and the left
// mouse button, fires the shockwave with the space bar, collects money, and is hurt on the hazard.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Global;
using script::Member;
using script::Target;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(event_inherited);
QVL_FUNCTION(audio_is_playing);
QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(instance_destroy);
QVL_FUNCTION(keyboard_check);
QVL_FUNCTION(keyboard_check_pressed);
QVL_FUNCTION(mouse_check_button_pressed);
QVL_FUNCTION(sqrt);
QVL_FUNCTION(sign);
QVL_FUNCTION(sin);
QVL_FUNCTION(place_meeting);
QVL_FUNCTION(point_direction);
QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(draw_sprite_ext);

QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(selected);
QVL_VARIABLE(price_mine);
QVL_VARIABLE(price_c4);
QVL_VARIABLE(price_quicktp);
QVL_VARIABLE(shockwave_cooldown);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(amount);
QVL_VARIABLE(lives);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(id);
QVL_VARIABLE(direction);
QVL_VARIABLE(mouse_x);
QVL_VARIABLE(mouse_y);
QVL_VARIABLE(sprite_index);
QVL_VARIABLE(image_index);
QVL_VARIABLE(image_xscale);
QVL_VARIABLE(image_yscale);
QVL_VARIABLE(current_time);
QVL_GLOBAL_VARIABLE(money);

namespace {

// The letter and digit keys' codes.
constexpr double kKeyW = 87, kKeyA = 65, kKeyS = 83, kKeyD = 68, kKey1 = 49, kKey2 = 50, kKey3 = 51;
// While the shockwave recharges, the player walks at 3 * 0.6 = 1.8 pixels a step. The HUD divides
// the recharge by a literal 120, so a change of kShockwaveCooldown has to be made there too.
constexpr double kWalkSpeed = 3, kRechargeSlowdown = 0.6, kShockwaveCooldown = 120;

// Items 1 and 2: buys the charge and sends it sliding towards the mouse, or refuses.
void BuyCharge(TdObjectBase* self, TdObjectBase* other, const Member& price, int32_t object, const char* refusal) {
  // Refers to the global itself, so the subtraction below comes off the real balance. Money equal
  // to the price is enough.
  const Member money = Global(global_money);
  if (money < price) {
    Call(self, other, fn_show_debug_message, refusal);
    Call(self, other, fn_audio_play_sound, arena::kSndRefuse, 1, false);
  } else {
    money -= price;
    const Value charge = Call(self, other, fn_instance_create_layer, Builtin(self, var_x), Builtin(self, var_y),
                              arena::kLayerInstances, object);
    // Set after the charge's Create event has run, so it replaces any direction that event gave.
    // It is measured once, from the charge to the mouse at the moment of the click.
    Target(charge, var_direction) =
        Call(self, other, fn_point_direction, Target(charge, var_x), Target(charge, var_y),
             Builtin(self, var_mouse_x), Builtin(self, var_mouse_y));
    Call(self, other, fn_audio_play_sound, arena::kSndPlace, 1, false);
  }
}

}  // namespace

QVL_EVENT(obj_player, Create, 0) {
  QVL_FRAME;
  Call(self, other, fn_event_inherited);
  Member(self, var_selected) = 1;
  Member(self, var_price_mine) = 50;
  Member(self, var_price_c4) = 70;
  Member(self, var_price_quicktp) = 100;
  Member(self, var_shockwave_cooldown) = 0;
  Builtin(self, var_lives) = 2;
  Member(self, var_invul_time) = 0;
  // The opening balance pays for two mines (2 * 50), or one c4 with 30 left over, or one teleport.
  Global(global_money) = 100;
  // A restarted arena keeps the music and shows no second fade-in.
  if (!Call(self, other, fn_audio_is_playing, arena::kSndMusic).Bool()) {
    Call(self, other, fn_instance_create_layer, 0, 0, arena::kLayerTransition, arena::kObjGameTransition);
    // Looped, so it is still playing when the arena restarts, and the test above then skips both
    // calls.
    Call(self, other, fn_audio_play_sound, arena::kSndMusic, 2, true);
  }
}

QVL_EVENT(obj_player, Step, 0) {
  QVL_FRAME;
  const Member xspd(self, var_xspd), yspd(self, var_yspd), selected(self, var_selected),
      shockwave_cooldown(self, var_shockwave_cooldown), invul_time(self, var_invul_time);
  const Builtin x(self, var_x), y(self, var_y);
  // With no lives left the rest of the step is skipped, the inherited movement and the countdowns
  // included, so the player stands still.
  if (Builtin(self, var_lives) <= 0) return;
  Value h = Call(self, other, fn_keyboard_check, kKeyD) - Call(self, other, fn_keyboard_check, kKeyA);
  Value v = Call(self, other, fn_keyboard_check, kKeyS) - Call(self, other, fn_keyboard_check, kKeyW);
  // Keeps diagonals from being faster: each axis becomes 1 / sqrt(2), about 0.71, so a step is
  // 2.12 pixels on each axis and still 3 in all. Opposite keys have already cancelled to 0.
  if (h != 0 && v != 0) {
    h = h / Call(self, other, fn_sqrt, 2);
    v = v / Call(self, other, fn_sqrt, 2);
  }
  Value spd = kWalkSpeed;
  if (shockwave_cooldown > 0) spd = spd * kRechargeSlowdown;
  xspd = h * spd;
  yspd = v * spd;
  Builtin(self, var_sprite_index) = (xspd != 0 || yspd != 0) ? arena::kSprPlayerWalk : arena::kSprPlayerIdle;
  // Left alone when xspd is 0, so the player keeps facing the last way walked; a sign of 0 would
  // scale the sprite to nothing.
  if (xspd != 0) Builtin(self, var_image_xscale) = Call(self, other, fn_sign, xspd);
  // Tests the place this step is heading for, so it has to come before the inherited Step, which
  // moves the player; afterwards the same sum would look one move too far ahead.
  if (Call(self, other, fn_place_meeting, x + xspd, y + yspd, arena::kObjHazard).Bool() && invul_time == 0)
    script::CallScript(qvl_Script_damage_player, self, other);
  Call(self, other, fn_event_inherited);
  if (Call(self, other, fn_keyboard_check_pressed, kKey1).Bool()) selected = 1;
  if (Call(self, other, fn_keyboard_check_pressed, kKey2).Bool()) selected = 2;
  if (Call(self, other, fn_keyboard_check_pressed, kKey3).Bool()) selected = 3;
  if (Call(self, other, fn_mouse_check_button_pressed, mb_left).Bool()) {
    if (selected == 1) {
      BuyCharge(self, other, Member(self, var_price_mine), arena::kObjMine, "not enough money for mine!");
    } else if (selected == 2) {
      BuyCharge(self, other, Member(self, var_price_c4), arena::kObjC4, "not enough money for c4!");
    } else if (selected == 3) {
      const Member money = Global(global_money), price_quicktp(self, var_price_quicktp);
      const Builtin mouse_x(self, var_mouse_x), mouse_y(self, var_mouse_y);
      // Tests the player's own collision mask at the mouse, so the whole body has to fit clear of
      // the walls. A refused teleport costs nothing.
      if (money < price_quicktp || Call(self, other, fn_place_meeting, mouse_x, mouse_y, arena::kObjWall).Bool()) {
        Call(self, other, fn_audio_play_sound, arena::kSndRefuse, 1, false);
      } else {
        money -= price_quicktp;
        x = mouse_x;
        y = mouse_y;
        xspd = 0;
        yspd = 0;
        Call(self, other, fn_instance_create_layer, x, y, arena::kLayerInstances, arena::kObjTpEffect);
        Call(self, other, fn_audio_play_sound, arena::kSndPlace, 1, false);
        Call(self, other, fn_audio_play_sound, arena::kSndTeleport, 1, false);
      }
    }
  }
  // Counting down before the key test lets the shockwave fire in the very step that plays the
  // ready sound. Fired in step 0, the counter is 119 after step 1 and 0 after step 120, so blasts
  // are at least 120 steps apart.
  if (shockwave_cooldown > 0) {
    shockwave_cooldown -= 1;
    if (shockwave_cooldown == 0) Call(self, other, fn_audio_play_sound, arena::kSndShockwaveReady, 1, false);
  }
  if (shockwave_cooldown == 0 && Call(self, other, fn_keyboard_check_pressed, vk_space).Bool()) {
    Call(self, other, fn_instance_create_layer, x, y, arena::kLayerInstances, arena::kObjShockwave);
    shockwave_cooldown = kShockwaveCooldown;
    Call(self, other, fn_audio_play_sound, arena::kSndShockwave, 1, false);
  }
  if (invul_time > 0) invul_time -= 1;
}

QVL_EVENT(obj_player, Collision, 8) {
  QVL_FRAME;
  Global(global_money) += Member(other, var_amount);
  // The id is needed because a call without one would destroy the player. The amount is read
  // first, while the pickup still exists.
  Call(self, other, fn_instance_destroy, Builtin(other, var_id));
  Call(self, other, fn_audio_play_sound, arena::kSndMoney, 1, false);
}

QVL_EVENT(obj_player, Draw, 0) {
  QVL_FRAME;
  Value alpha = 1;
  // Blinks while invulnerable; the negative half of the sine is passed on as it is.
  if (Member(self, var_invul_time) > 0) alpha = Call(self, other, fn_sin, Builtin(self, var_current_time) / 20);
  Value colour = c_white;
  if (Member(self, var_shockwave_cooldown) > 0) colour = c_aqua;
  Call(self, other, fn_draw_sprite_ext, Builtin(self, var_sprite_index), Builtin(self, var_image_index),
       Builtin(self, var_x), Builtin(self, var_y), Builtin(self, var_image_xscale), Builtin(self, var_image_yscale), 0,
       colour, alpha);
}
