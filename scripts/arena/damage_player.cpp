// damage_player: the one way the player gets hurt: takes a life, shakes the camera and makes the
// player briefly invulnerable; on the last life it freezes the enemies, keeps the best wave in
// "bestwave.save" and opens the game-over screen.
#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Target;
using script::Value;

QVL_FUNCTION(file_exists);
QVL_FUNCTION(file_text_open_write);
QVL_FUNCTION(file_text_open_read);
QVL_FUNCTION(file_text_write_real);
QVL_FUNCTION(file_text_read_real);
QVL_FUNCTION(file_text_close);
QVL_FUNCTION(instance_create_layer);
QVL_FUNCTION(audio_play_sound);

QVL_VARIABLE(invul_time);
QVL_VARIABLE(screen_shake);
QVL_VARIABLE(wave);
QVL_VARIABLE(best_wave);
QVL_VARIABLE(lives);
QVL_VARIABLE(sprite_index);
QVL_VARIABLE(image_speed);
QVL_GLOBAL_VARIABLE(damage_player);

namespace {

constexpr const char kBestWaveFile[] = "bestwave.save";

// The enemies stop their animation (their events stop themselves once the lives are gone).
void FreezeEnemies(TdObjectBase* self, TdObjectBase* other) {
  QVL_WITH(Value(arena::kObjEnemy)) { Builtin(self, var_image_speed) = 0; }
}

// The best wave so far, the file written when there is none yet or the wave reached beats it.
Value BestWave(TdObjectBase* self, TdObjectBase* other) {
  const Target wave(arena::kObjGame, var_wave);
  Value best;
  if (!Call(self, other, fn_file_exists, kBestWaveFile).Bool()) {
    const Value file = Call(self, other, fn_file_text_open_write, kBestWaveFile);
    Call(self, other, fn_file_text_write_real, file, wave);
    Call(self, other, fn_file_text_close, file);
    best = wave;
  } else {
    const Value file = Call(self, other, fn_file_text_open_read, kBestWaveFile);
    best = Call(self, other, fn_file_text_read_real, file);
    Call(self, other, fn_file_text_close, file);
    if (wave.Get() > best) {
      const Value rewrite = Call(self, other, fn_file_text_open_write, kBestWaveFile);
      Call(self, other, fn_file_text_write_real, rewrite, wave);
      Call(self, other, fn_file_text_close, rewrite);
      best = wave;
    }
  }
  return best;
}

}  // namespace

QVL_SCRIPT(damage_player) {
  QVL_FRAME;
  QVL_WITH(Value(arena::kObjPlayer)) {
    const Member invul_time(self, var_invul_time);
    const Builtin lives(self, var_lives);
    if (invul_time != 0) continue;
    lives -= 1;
    Target(arena::kObjGame, var_screen_shake) = 30;
    if (lives == 0) {
      Builtin(self, var_sprite_index) = arena::kSprPlayerDead;
      FreezeEnemies(self, other);
      const Value best = BestWave(self, other);
      const Value gameover =
          Call(self, other, fn_instance_create_layer, 0, 0, arena::kLayerInstances, arena::kObjGameOver);
      Target(gameover, var_best_wave) = best;
      Call(self, other, fn_audio_play_sound, arena::kSndGameOver, 1, false);
    } else {
      invul_time = 60;
      Call(self, other, fn_audio_play_sound, arena::kSndHurt, 1, false);
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(damage_player) {
  QVL_FRAME;
  arena::Publish(global_damage_player, qvl_Script_damage_player);
  return result;
}
