// A frame of the arena's game-over screen (Step and Draw on the null devices) showing the jam
// leaderboard's 12 rows: 42 texts through draw_text_zavadizi, their elements cached after the
// first frame, over the frozen arena, against the 16.67 ms a frame has at 60 steps a second (goal:
// at most 10%). The table is filled as the leaderboard's callback fills it, from a 30-row answer.
#include <benchmark/benchmark.h>

#include "arena_game.h"
#include "ratio_reporter.h"

namespace {

using arena_game::Call;
using script::Builtin;
using script::Member;
using script::Target;

QVL_VARIABLE(lives);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(logged);
QVL_VARIABLE(alarm);
QVL_VARIABLE(leaderboard);
QVL_VARIABLE(board_request);

constexpr int kAnswerRows = 30;
constexpr double kBudgetMs = 1000.0 / 60;

// The game over with the table shown: the last life lost while logged out (nothing is sent), then
// the login's flag set, the request counted as sent and the answer given to get_leaderboard.
bool ShowGameOver() {
  if (!arena_game::Start()) return false;
  TdObjectBase* global = GC_GetGlobalObject();
  CInstance* player = arena_game::Find(arena::kObjPlayer);
  if (player == nullptr || arena_game::Find(arena::kObjOauth) == nullptr) return false;
  Builtin(player, var_lives) = 1;
  Member(player, var_invul_time) = 0;
  script::CallScript(qvl_Script_damage_player, global, global);
  CInstance* gameover = arena_game::Find(arena::kObjGameOver);
  if (gameover == nullptr) return false;
  Target(arena::kObjOauth, var_logged) = true;
  Builtin(gameover, var_alarm)[0] = -1;
  std::string rows;
  for (int i = 0; i < kAnswerRows; ++i)
    rows += std::string(i > 0 ? ", " : "") + "{\"player\": \"player " + std::to_string(i + 1) +
            "\", \"value\": " + std::to_string(100 - i) + "}";
  const std::string answer = "{\"data\": {\"scores\": [" + rows + "]}}";
  Member(gameover, var_board_request) = 1;  // the screen's own request
  script::CallScript(qvl_Script_get_leaderboard, global, global, Call("json_parse", {answer.c_str()}), 1);
  return Call("array_length", {Member(gameover, var_leaderboard).Get()}).ToInt32() == kAnswerRows;
}

void BM_ArenaGameOverFrame(benchmark::State& state) {
  static const bool shown = ShowGameOver();
  if (!shown) {
    state.SkipWithError("the game-over screen did not show its table");
    return;
  }
  for (auto _ : state) Run_Frame();
  state.counters["gameovers"] = double(Call("instance_number", {arena::kObjGameOver}).ToInt32());
}
BENCHMARK(BM_ArenaGameOverFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ms = reporter.Median("BM_ArenaGameOverFrame/min_time:2.000"))
  {
    std::printf("arena game-over frame with 12 leaderboard rows (42 texts): %.3f ms\n", *ms);
    PrintRatio("arena game-over frame / the 16.67 ms frame", *ms / kBudgetMs, 0.10);
  }
  benchmark::Shutdown();
  return 0;
}
