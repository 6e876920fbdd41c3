// arena: what the arena game's compiled units share: the indices of the game data's objects,
// sprites, sounds and rooms that the scripts pass to builtins (assets/arena/manifest.json puts
// every asset at these indices, and the arena tests check it), and its scripts as they call one
// another, and the text library script the HUD draws its texts with.
#pragma once
#include "script/Script.h"

namespace arena {

// Objects.
inline constexpr int32_t kObjMine = 0, kObjLiving = 1, kObjShockwave = 2, kObjSparkle = 3, kObjEnemy = 4,
                         kObjSightBlocker = 5, kObjOauth = 6, kObjExplosive = 7, kObjMoney = 8,
                         kObjGameTransition = 9, kObjPathObstacle = 10, kObjPlayer = 11, kObjHud = 12,
                         kObjTitle = 13, kObjWall = 14, kObjGameOver = 15, kObjTpEffect = 16, kObjEnemyDie = 17,
                         kObjExplosionC4 = 18, kObjC4 = 19, kObjEnemySpawner = 20, kObjExplosion = 21,
                         kObjHazard = 22, kObjGame = 23;
// Sprites.
inline constexpr int32_t kSprPlayerWalk = 0, kSprTitle = 1, kSprTitlePicture = 5, kSprPlayerDead = 7,
                         kSprPlayerIdle = 8, kSprItems = 15, kSprHudIcons = 19, kSprMine = 25;
// The shockwave icon's recharge shader, the font the wave banner is measured in, and the one the
// leaderboard's names are.
inline constexpr int32_t kShdRecharge = 4, kFntNewWave = 2, kFntGame = 0;
// Rooms.
inline constexpr int32_t kRoomArena = 2;
// Sounds.
inline constexpr int32_t kSndMusic = 0, kSndPlace = 1, kSndTeleport = 2, kSndTitle = 3, kSndShockwave = 4,
                         kSndEnemyDie = 5, kSndGameOver = 6, kSndMoney = 7, kSndShockwaveReady = 8, kSndSpawner = 9,
                         kSndRefuse = 10, kSndExplosion = 11, kSndArm = 12, kSndHurt = 13;

// The layers the scripts create instances on.
inline constexpr const char kLayerInstances[] = "Instances";
inline constexpr const char kLayerTransition[] = "Transition";
inline constexpr const char kLayerSparkles[] = "Sparkles";

// Stores the script as a method value bound to the global scope in the global variable of its own
// name (what a script file's global script does).
inline void Publish(const script::GlobalVariable& global, CompiledFunction function) {
  script::Global(global) = script::Method(function, GC_GetGlobalObject());
}

// Whether a jam request id that a callback is given is the one a game-over screen keeps (its
// `score_request` or `board_request`): a screen that has asked nothing yet keeps undefined, which
// no id is.
inline bool OwnRequest(const script::Value& request, const script::Value& id) {
  return request.Kind() != kKindUndefined && request.Kind() != kKindUnset && request == id;
}

// The wall rule (obj_living.cpp): moves self by its `xspd` and `yspd`, stopping it flush against
// walls on each axis. The movers' Step and the charges' Step share it.
void MoveAgainstWalls(TdObjectBase* self, TdObjectBase* other);

// An explosion's one act (obj_explosion.cpp): sets off the charges in its radius (a C4 blast also
// adds 1 to each one's damage) and hurts the player and the enemies in it.
void Explode(TdObjectBase* self, TdObjectBase* other, bool c4);

}  // namespace arena

QVL_SCRIPT_SIGNATURE(qvl_Script_damage_player);
QVL_SCRIPT_SIGNATURE(qvl_Script_auth_success);
QVL_SCRIPT_SIGNATURE(qvl_Script_get_leaderboard);
QVL_SCRIPT_SIGNATURE(qvl_Script_leaderboard_failed);
QVL_SCRIPT_SIGNATURE(qvl_Script_score_sent);
// The text library's drawing shortcut (scripts/textlib).
QVL_SCRIPT_SIGNATURE(qvl_Script_draw_text_zavadizi);
