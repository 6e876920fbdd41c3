// The jam client's leaderboard HTTP handler, nolt_leaderboards_http, taking a 30-row scores answer
// of a filed request (as the login object's Async HTTP event calls it, debug mode off), against
// json_parse of the same body alone (ParseByHand). The ratio is printed at the end (goal: at most
// 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "jam_bench.h"
#include "objects/Event_Passes.h"
#include "ratio_reporter.h"

namespace {

using jam_bench::Builtin;
using script::Value;

constexpr double kRequestId = 3000000;

QVL_FUNCTION(json_parse);

// What the previous iteration left is collected before the next, as a game's frames collect it:
// the collector is off in a headless run, so gc_collect asks for it and a frame's step makes it.
// Otherwise every parse takes fresh blocks from the system, and both rows time the system's
// clearing of them.
void CollectGarbage() {
  Builtin("gc_collect");
  GC_Collect(-1);
}

std::string ScoresBody() {
  std::string rows;
  for (int i = 0; i < 30; ++i)
    rows += std::string(i > 0 ? ", " : "") + R"({"player": "player )" + std::to_string(i + 1) + R"(", "value": )" +
            std::to_string(1000 - i * 7) + "}";
  return R"({"data": {"scores": [)" + rows + "]}}";
}

void BM_LeaderboardsHttp(benchmark::State& state) {
  if (!jam_bench::Started()) {
    state.SkipWithError("the game did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  const Value map = Builtin("ds_map_create");
  Builtin("ds_map_add", {map, "id", kRequestId});
  Builtin("ds_map_add", {map, "status", 0});
  Builtin("ds_map_add", {map, "http_status", 200});
  Builtin("ds_map_add", {map, "result", ScoresBody().c_str()});
  for (auto _ : state) {
    // The request is filed again each time: the handler drops a record after its final answer.
    state.PauseTiming();
    script::CallScript(qvl_Script_nolt_add_leaderboards_request, global, global, kRequestId, Builtin("ds_map_create"));
    g_AsyncLoad = map.ToInt32();
    CollectGarbage();
    state.ResumeTiming();
    script::CallScript(qvl_Script_nolt_leaderboards_http, global, global);
  }
  g_AsyncLoad = -1;
  Builtin("ds_map_destroy", {map});
}
BENCHMARK(BM_LeaderboardsHttp);

void BM_ParseByHand(benchmark::State& state) {
  if (!jam_bench::Started()) {
    state.SkipWithError("the game did not start");
    return;
  }
  const Value body = ScoresBody().c_str();
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    // The same pauses as the handler's row, so that both carry their cost.
    state.PauseTiming();
    CollectGarbage();
    state.ResumeTiming();
    benchmark::DoNotOptimize(script::Call(global, global, fn_json_parse, body));
  }
}
BENCHMARK(BM_ParseByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_LeaderboardsHttp", "BM_ParseByHand"))
    PrintRatio("leaderboard handler / json_parse", *ratio, 1.5);
  return 0;
}
