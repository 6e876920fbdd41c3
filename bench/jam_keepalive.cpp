// The jam client's per-step housekeeping, nolt_oauth2_keepalive, with an access token not yet due
// (the state every step of a logged-in game finds), against a compiled script call that does
// next to nothing (ScriptCallByHand: bench_calls' BM_ScriptCall, the call path's own cost). The
// ratio is printed at the end (goal: at most 7x: 3, and a read of the clock, bench/README.md).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "jam_bench.h"
#include "ratio_reporter.h"

namespace {

using jam_bench::Builtin;
using script::Value;

// return argument0 + argument1; (bench_calls' bench_add: a script call with next to no work)
QVL_SCRIPT(bench_jam_add) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Arg(argc, argv, 0) + script::Arg(argc, argv, 1));
}

// The client holding a token due in an hour.
bool TokenHeld() {
  static const bool held = [] {
    if (!jam_bench::Started()) return false;
    Builtin("variable_global_set", {"nolt_oauth2_state", nolt::StateAuthorized()});
    Builtin("variable_global_set", {"nolt_oauth2_refresh_token", "refresh"});
    Builtin("variable_global_set", {"nolt_oauth2_expires", 3600.0 * 900 * 1000});
    return true;
  }();
  return held;
}

void BM_Keepalive(benchmark::State& state) {
  if (!TokenHeld()) {
    state.SkipWithError("the game did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) script::CallScript(qvl_Script_nolt_oauth2_keepalive, global, global);
  if (Builtin("variable_global_get", {"nolt_oauth2_state"}) != nolt::StateAuthorized())
    state.SkipWithError("the token was refreshed: the clock passed its deadline");
}
BENCHMARK(BM_Keepalive);

void BM_ScriptCallByHand(benchmark::State& state) {
  if (!TokenHeld()) {
    state.SkipWithError("the game did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  const Value a = 1.0, b = 2.0;
  double sum = 0;
  for (auto _ : state) sum += script::CallScript(qvl_Script_bench_jam_add, global, global, a, b).Real();
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ScriptCallByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Keepalive", "BM_ScriptCallByHand"))
    PrintRatio("keepalive / script call", *ratio, 7);
  return 0;
}
