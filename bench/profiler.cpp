// The profiler's cost on the builtin call path: a frame of 10,000 builtin calls made as compiled
// scripts make them, with the profiler idle and collecting, beside the same routine called 10,000
// times through a plain function-pointer loop (CallsByHand). Ends with both ratios to the anchor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "ratio_reporter.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "script/Script.h"
#include "vm/Profiler.h"

namespace {

constexpr int kCallsPerFrame = 10000;
// The routine's work: the hash of a 256-byte text and a square root, a few hundred nanoseconds as a
// builtin that does some work of its own (a string operation, a data-structure look-up) takes.
constexpr int kWorkBytes = 256;

script::Function f_bench_profiled("bench_profiled");

void BenchProfiled(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  static const char kText[kWorkBytes + 1] =
      "the quick brown fox jumps over the lazy dog 0123the quick brown fox jumps over the lazy dog 0123"
      "the quick brown fox jumps over the lazy dog 0123the quick brown fox jumps over the lazy dog 0123"
      "the quick brown fox jumps over the lazy dog 0123the quick brown";
  uint32_t hash = 2166136261u;
  for (int i = 0; i < kWorkBytes; ++i) hash = (hash ^ uint8_t(kText[i])) * 16777619u;
  RValue_InitReal(result, std::sqrt(RValue_ToReal(&args[0]) + double(hash & 0xFFFF)));
}

TdObjectBase* Setup() {
  static TdObjectBase* self = nullptr;
  if (self != nullptr) return self;
  MemoryManager::Start();
  Timing_Init();
  Function_Add("bench_profiled", BenchProfiled, 1, false);
  static CompiledScriptInfo info;
  Code_InitCompiledScriptInfo(&info);
  Code_BindGlobalVariableNames(&info);
  Code_BindCompiledNames(&info);
  self = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Profiler_InstallMarks();
  Profiler_Init(nullptr, 0);
  return self;
}

// One frame of the profiler around 10,000 calls of the builtin.
void Frame(TdObjectBase* self, benchmark::State& state) {
  for (auto _ : state) {
    Profiler_FrameBegin();
    double sum = 0;
    for (int i = 0; i < kCallsPerFrame; ++i) sum += script::Call(self, self, f_bench_profiled, 2.0).Real();
    Profiler_FrameEnd();
    benchmark::DoNotOptimize(sum);
  }
}

void CallsIdle(benchmark::State& state) {
  TdObjectBase* self = Setup();
  Profiler_SetEnabled(false);
  Frame(self, state);
}

void CallsCollecting(benchmark::State& state) {
  TdObjectBase* self = Setup();
  Profiler_SetEnabled(true);
  Frame(self, state);
  Profiler_SetEnabled(false);
}

void CallsByHand(benchmark::State& state) {
  Setup();
  BuiltinRoutine routine = BenchProfiled;
  benchmark::DoNotOptimize(routine);
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kCallsPerFrame; ++i) {
      RValue argument, result;
      RValue_InitReal(&argument, 2.0);
      routine(&result, nullptr, nullptr, 1, &argument);
      sum += RValue_ToReal(&result);
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(CallsIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallsCollecting)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallsByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto idle = reporter.Ratio("CallsIdle", "CallsByHand"), collecting = reporter.Ratio("CallsCollecting", "CallsByHand");
  const auto anchor = reporter.Median("CallsByHand");
  if (idle && collecting && anchor) {
    PrintRatio("10,000 builtin calls a frame: idle profiler / by hand", *idle, 1.05);
    PrintRatio("10,000 builtin calls a frame: collecting profiler / by hand", *collecting, 2);
    // The same as added time per call (the runs' unit is microseconds per frame).
    const double perCall = *anchor * 1000.0 / kCallsPerFrame;
    std::printf("per call: the routine %.1f ns, the call path with an idle profiler +%.1f ns, collecting +%.1f ns\n",
                perCall, (*idle - 1) * perCall, (*collecting - 1) * perCall);
  }
  benchmark::Shutdown();
  return 0;
}
