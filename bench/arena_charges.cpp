// A frame of the arena (Step and Draw on the null devices) with 50 enemies walking to the player,
// 20 armed mines going off one after another along a row (each blast lighting the fuses of the mines
// within its radius) and the head-up display, against the 16.67 ms a frame has at 60 steps a second
// (goal: at most 25%). Every 150 frames (outside the timing) the blasts are cleared, the row of mines
// is laid again with the first fuse lit, and the enemies go back to their places and their health;
// the player cannot be hurt. The enemies have a health of 2, so their Draw draws one tick line.
#include <benchmark/benchmark.h>

#include "arena_game.h"
#include "ratio_reporter.h"

namespace {

using arena_game::Call;
using script::Builtin;
using script::Member;

QVL_VARIABLE(alarm);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(move_timer);
QVL_VARIABLE(active_timer);

constexpr int kEnemies = 50;
constexpr int kCharges = 20;
constexpr int kEnemyHealth = 2;
// The row of mines: 28 pixels apart (inside a blast's 64), along y = 48, clear of the enemies below.
constexpr double kRowX = 48, kRowY = 48, kRowSpacing = 28, kEnemiesBelow = 120;
// A fuse burns 6 steps: the chain of 20 takes about 140 frames, and its last blast shows 15 more.
constexpr int kFramesPerRound = 150;
constexpr double kBudgetMs = 1000.0 / 60;

std::vector<arena_game::EnemyPlace> g_enemies;

// Clears what is left of the last chain and lays the row again, armed, with the first fuse lit.
void LayCharges() {
  for (int32_t object : {arena::kObjExplosion, arena::kObjMine}) {
    const int32_t n = Call("instance_number", {object}).ToInt32();
    std::vector<int32_t> left;
    for (int32_t i = 0; i < n; ++i) left.push_back(Call("instance_find", {object, i}).ToInt32());
    for (int32_t id : left) Call("instance_destroy", {id});
  }
  for (int i = 0; i < kCharges; ++i) {
    const int32_t id =
        Call("instance_create_layer", {kRowX + kRowSpacing * i, kRowY, arena::kLayerInstances, arena::kObjMine}).ToInt32();
    CInstance* mine = Instance_FindById(id);
    Member(mine, var_move_timer) = 0;
    Member(mine, var_active_timer) = 0;
    if (i == 0) Builtin(mine, var_alarm)[0] = 6;
  }
}

// The enemies below the row of mines.
bool Populate() {
  if (!arena_game::Start()) return false;
  g_enemies = arena_game::PlaceEnemies(kEnemies, 88, kEnemyHealth, kEnemiesBelow);
  return arena_game::Find(arena::kObjHud) != nullptr;
}

void BM_ArenaChargesFrame(benchmark::State& state) {
  static const bool started = Populate();
  if (!started) {
    state.SkipWithError("the arena did not start");
    return;
  }
  CInstance* player = arena_game::Find(arena::kObjPlayer);
  int frame = 0, blasts = 0, unexploded = 0;
  for (auto _ : state) {
    if (frame++ % kFramesPerRound == 0) {
      state.PauseTiming();
      if (frame > 1) unexploded += Call("instance_number", {arena::kObjMine}).ToInt32();
      arena_game::ReturnEnemies(g_enemies, kEnemyHealth);
      LayCharges();
      state.ResumeTiming();
    }
    Member(player, var_invul_time) = 1000;
    Run_Frame();
    blasts += Call("instance_number", {arena::kObjExplosion}).ToInt32() > 0;
  }
  state.counters["enemies"] = double(Call("instance_number", {arena::kObjEnemy}).ToInt32());
  // Frames with a blast showing: the chain ran through the round.
  state.counters["blast_frames"] = benchmark::Counter(double(blasts) / double(frame));
  // Mines of the finished rounds that never went off (0: every chain ran to its end).
  state.counters["unexploded"] = unexploded;
}
BENCHMARK(BM_ArenaChargesFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ms = reporter.Median("BM_ArenaChargesFrame/min_time:2.000"))
  {
    std::printf("arena frame with %d enemies, %d charges chaining and the HUD: %.3f ms\n", kEnemies, kCharges, *ms);
    PrintRatio("arena frame with charges chaining / the 16.67 ms frame", *ms / kBudgetMs, 0.25);
  }
  benchmark::Shutdown();
  return 0;
}
