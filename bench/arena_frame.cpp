// A frame of the arena (Step and Draw on the null devices) with 200 enemies, each replanning its
// route every 8 steps (a fairly spread eighth of them each step), against the 16.67 ms a frame has
// at 60 steps a second (goal: at most 25%). The enemies start again from their places every 120
// frames (outside the timing), so that the routes stay long; the player cannot be hurt.
#include <benchmark/benchmark.h>

#include "arena_game.h"
#include "ratio_reporter.h"

namespace {

using arena_game::Call;
using script::Builtin;
using script::Member;

QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(path);

constexpr int kEnemies = 200;
constexpr int kFramesPerRound = 120;
constexpr double kBudgetMs = 1000.0 / 60;

std::vector<arena_game::EnemyPlace> g_enemies;

// The enemies spread over the arena.
bool Populate() {
  if (!arena_game::Start()) return false;
  g_enemies = arena_game::PlaceEnemies(kEnemies, 87, 3);
  return true;
}

void BM_ArenaFrame(benchmark::State& state) {
  static const bool started = Populate();
  if (!started) {
    state.SkipWithError("the arena did not start");
    return;
  }
  CInstance* player = arena_game::Find(arena::kObjPlayer);
  int frame = 0;
  for (auto _ : state) {
    if (++frame % kFramesPerRound == 0) {
      state.PauseTiming();
      arena_game::ReturnEnemies(g_enemies);
      state.ResumeTiming();
    }
    Member(player, var_invul_time) = 1000;
    Run_Frame();
  }
  state.counters["enemies"] = double(Call("instance_number", {arena::kObjEnemy}).ToInt32());
  // Enemies that walked away from their places, and the mean route length they hold.
  int moved = 0;
  double points = 0;
  for (const arena_game::EnemyPlace& p : g_enemies)
    if (CInstance* enemy = Instance_FindById(p.id)) {
      moved += Builtin(enemy, var_x).Get().Real() != p.x || Builtin(enemy, var_y).Get().Real() != p.y;
      points += Call("path_get_number", {Member(enemy, var_path)}).Real();
    }
  state.counters["moved"] = moved;
  state.counters["route_points"] = points / double(g_enemies.size());
}
BENCHMARK(BM_ArenaFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ms = reporter.Median("BM_ArenaFrame/min_time:2.000"))
  {
    std::printf("arena frame with %d enemies: %.3f ms\n", kEnemies, *ms);
    PrintRatio("arena frame with " + std::to_string(kEnemies) + " enemies / the 16.67 ms frame", *ms / kBudgetMs, 0.25);
  }
  benchmark::Shutdown();
  return 0;
}
