// The jam client's per-step housekeeping, nolt_oauth2_keepalive, with an access token not yet due
// (the state every step of a logged-in game finds), against a compiled script that reads
// current_time (CurrentTimeReadByHand: the call and the clock read that every such step makes).
// Also, for information, both against a compiled script call that does next to nothing
// (ScriptCallByHand: bench_calls' BM_ScriptCall, the call path's own cost). The ratios are printed
// at the end (goal: at most 1.5x the script reading current_time, bench/README.md).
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

QVL_VARIABLE(current_time);

// return current_time;
QVL_SCRIPT(bench_jam_current_time) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Builtin(self, var_current_time).Get());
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

void BM_CurrentTimeReadByHand(benchmark::State& state) {
  if (!TokenHeld()) {
    state.SkipWithError("the game did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  double sum = 0;
  for (auto _ : state) sum += script::CallScript(qvl_Script_bench_jam_current_time, global, global).Real();
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CurrentTimeReadByHand);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(
      argc, argv,
      {{"keepalive / script reading current_time", "BM_Keepalive", "BM_CurrentTimeReadByHand", 1.5},
       {"keepalive / script call", "BM_Keepalive", "BM_ScriptCallByHand"},
       {"current_time read / script call", "BM_CurrentTimeReadByHand", "BM_ScriptCallByHand"}});
}
