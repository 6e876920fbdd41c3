// Benchmarks over the arena game: assets/arena/manifest.json packed with the linked compiled
// entries (the arena's scripts among them), started headless on the null window and graphics
// device without the frame limiter, and moved into the arena room; builtins called as compiled
// scripts call them.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "arena/arena.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "datapack/Manifest.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "script/Script.h"

namespace arena_game {

using script::Value;

// A builtin by name with `self` (the global object by default).
inline Value CallAs(TdObjectBase* self, const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  Function_Find(name, &id);
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}
inline Value Call(const char* name, std::initializer_list<Value> args = {}) {
  return CallAs(GC_GetGlobalObject(), name, args);
}
inline CInstance* Find(int32_t object, int32_t n = 0) {
  return Instance_FindById(Call("instance_find", {object, n}).ToInt32());
}

// Packs and starts the arena, then enters room 2; false when the game did not start.
inline bool Start() {
  datapack::CodeList list;
  list.file = "bench";
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) list.names.push_back(compiled.scripts[i].functionName);
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ReadManifestFile(std::string(QVL_SOURCE_DIR) + "/assets/arena/manifest.json", &game, &error, &list)) {
    std::fprintf(stderr, "the arena's manifest: %s\n", error.c_str());
    return false;
  }
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  static const auto dir = std::filesystem::temp_directory_path() / ("arena_bench_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  const auto path = dir / "data.win";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file;
  file = path.string();
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless", "-noaudio"};
  ParseCommandLine(5, argv);
  plat::Window_SetOps(&plat::Window_NullOps());
  plat::Gpu_SetOps(&plat::Gpu_NullOps());
  Runner_Init();
  if (!Runner_LoadAndStart()) return false;
  // "-headless" switches the collector off; the frames run here need it as the runner has it.
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  Run_SetFrameLimiter(false);
  Call("room_goto", {2});
  Run_Frame();
  return Find(arena::kObjGame) != nullptr;
}

// The instance variables the enemies' set-up writes, named at start-up as every script variable is.
inline script::Variable v_x("x"), v_y("y"), v_alarm("alarm"), v_hp("hp"), v_max_hp("max_hp"),
    v_walk_speed("walk_speed");

// An enemy PlaceEnemies made, and where it stood.
struct EnemyPlace {
  int32_t id;
  double x, y;
};

// `count` enemies at free floor cells of 16 x 16 below y `below` (off the walls and pillars and away
// from the player's middle), drawn by a random sequence seeded with `seed`; each with `health`, a
// walking speed of 1.5 and its first route planned within 8 steps. No wave comes: the controller's
// alarm is off.
inline std::vector<EnemyPlace> PlaceEnemies(int count, uint32_t seed, double health, double below = 0) {
  using script::Builtin;
  using script::Member;
  CInstance* game = Find(arena::kObjGame);
  const auto free = [&](double x, double y) {
    return !CallAs(game, "collision_rectangle", {x - 8, y - 8, x + 8, y + 8, arena::kObjSightBlocker, false, true})
                .Bool() &&
           std::abs(x - 320) + std::abs(y - 184) > 96 && y > below;
  };
  std::vector<EnemyPlace> enemies;
  std::mt19937 random(seed);
  while (int(enemies.size()) < count) {
    const double x = 24 + random() % 592, y = 24 + random() % 312;
    if (!free(x, y)) continue;
    const int32_t id = Call("instance_create_layer", {x, y, arena::kLayerInstances, arena::kObjEnemy}).ToInt32();
    CInstance* enemy = Instance_FindById(id);
    Member(enemy, v_hp) = health;
    Member(enemy, v_max_hp) = health;
    Member(enemy, v_walk_speed) = 1.5;
    Builtin(enemy, v_alarm)[0] = 1 + int(enemies.size()) % 8;
    enemies.push_back({id, x, y});
  }
  Builtin(game, v_alarm)[0] = -1;
  return enemies;
}

// The enemies still there back at their places, with `health` again when it is above 0.
inline void ReturnEnemies(const std::vector<EnemyPlace>& enemies, double health = 0) {
  for (const EnemyPlace& p : enemies) {
    CInstance* enemy = Instance_FindById(p.id);
    if (enemy == nullptr) continue;
    script::Builtin(enemy, v_x) = p.x;
    script::Builtin(enemy, v_y) = p.y;
    if (health > 0) script::Member(enemy, v_hp) = health;
  }
}

}  // namespace arena_game
