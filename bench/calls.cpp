// Calls from compiled scripts: a builtin by index and a script-to-script call through the
// script header, a call of a method value, and a direct C++ call of the same work.
#include <benchmark/benchmark.h>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

using script::Value;

// The string is the name that Setup registers BenchAdd under; the two have to stay the same.
script::Function f_bench_add("bench_add");

// Needs two arguments: argc is not consulted, and args[0] and args[1] are read straight away.
void BenchAdd(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue_InitReal(result, RValue_ToReal(&args[0]) + RValue_ToReal(&args[1]));
}

// return argument0 + argument1;
QVL_SCRIPT(bench_add) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Arg(argc, argv, 0) + script::Arg(argc, argv, 1));
}

// Kept out of line so that the baseline pays for a real call; inlined, the loop would time a bare
// addition.
[[gnu::noinline]] double DirectAdd(double a, double b) { return a + b; }

// Registers the builtin and binds this executable's compiled names once.
TdObjectBase* Setup() {
  static TdObjectBase* self = nullptr;
  // Three benchmarks call this, and the library may enter each several times while it settles on
  // an iteration count, so later calls return the first object.
  if (self != nullptr) return self;
  MemoryManager::Start();
  Function_Add("bench_add", BenchAdd, 2, false);
  // Static, so the table outlives this call whatever the binding functions keep of it.
  static CompiledScriptInfo info;
  Code_InitCompiledScriptInfo(&info);
  Code_BindGlobalVariableNames(&info);
  Code_BindCompiledNames(&info);
  self = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  return self;
}

void BM_DirectCall(benchmark::State& state) {
  double a = 1.0, b = 2.0, sum = 0;
  for (auto _ : state) {
    // Makes the compiler treat a as changed on each pass, so the sum cannot be worked out ahead of
    // the loop.
    benchmark::DoNotOptimize(a);
    sum += DirectAdd(a, b);
  }
  benchmark::DoNotOptimize(sum);
}

void BM_BuiltinCall(benchmark::State& state) {
  TdObjectBase* self = Setup();
  // Built before the loop, so turning the doubles into Values is not timed.
  const Value a = 1.0, b = 2.0;
  double sum = 0;
  for (auto _ : state) sum += script::Call(self, self, f_bench_add, a, b).Real();
  benchmark::DoNotOptimize(sum);
}

void BM_ScriptCall(benchmark::State& state) {
  TdObjectBase* self = Setup();
  const Value a = 1.0, b = 2.0;
  double sum = 0;
  for (auto _ : state) sum += script::CallScript(qvl_Script_bench_add, self, self, a, b).Real();
  benchmark::DoNotOptimize(sum);
}

void BM_MethodValueCall(benchmark::State& state) {
  TdObjectBase* self = Setup();
  const Value a = 1.0, b = 2.0;
  // Made once up front: the loop times calling the method value, not creating it.
  const Value method = script::Method(qvl_Script_bench_add);
  double sum = 0;
  for (auto _ : state) sum += script::CallValue(self, self, method, a, b).Real();
  benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_BuiltinCall);
BENCHMARK(BM_ScriptCall);
BENCHMARK(BM_MethodValueCall);

}  // namespace

int main(int argc, char** argv) {
  // Each row is a label, the measured benchmark and the baseline it is divided by; the names must
  // match the registered functions.
  return RunBenchmarksWithRatios(argc, argv, {
      {"builtin call / direct C++ call", "BM_BuiltinCall", "BM_DirectCall"},
      {"script call / direct C++ call", "BM_ScriptCall", "BM_DirectCall"},
      {"method value call / direct C++ call", "BM_MethodValueCall", "BM_DirectCall"},
  });
}
