// array_sort with a compiled-script comparator (function (a, b) { return a - b; }) called
// through the builtin table, beside std::sort of the same doubles with a C++ lambda, and
// array_sort's built-in ascending order. 1k and 100k shuffled elements.
//
// The plain rows sort the same permutation every iteration; at 1k the branch predictor learns
// most of std::sort's branches from it, which flatters the anchor several times over. The
// Fresh rows sort a new permutation every iteration (made untimed) on both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "library/Function_Array.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

using script::Value;

script::Function f_array_sort("array_sort");

// function (a, b) { return a - b; }
QVL_SCRIPT(bench_compare) {
  QVL_FRAME;
  return script::Return(result, script::Arg(argc, argv, 0) - script::Arg(argc, argv, 1));
}

TdObjectBase* Setup() {
  static TdObjectBase* self = nullptr;
  if (self != nullptr) return self;
  MemoryManager::Start();
  InitArrayFunctions();
  static CompiledScriptInfo info;
  Code_InitCompiledScriptInfo(&info);
  Code_BindGlobalVariableNames(&info);
  Code_BindCompiledNames(&info);
  self = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  return self;
}

std::vector<double> Shuffled(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  std::shuffle(v.begin(), v.end(), std::mt19937(12345));
  return v;
}

// One array per benchmark, refilled with the unsorted numbers before every sort (untimed, as
// the anchor's copy is): a fresh array per iteration would leave a block of garbage per sort
// that nothing collects here, and the sort's own scratch would land on new pages every time.
Value ArrayOf(const std::vector<double>& items) {
  Value array = Value::Undefined();
  RValue_MakeArray(array.Raw());
  array.Raw()->pRefArray->Grow(static_cast<int32_t>(items.size()));
  return array;
}

void Refill(const Value& array, const std::vector<double>& items) {
  RefDynamicArrayOfRValue* a = array.Raw()->pRefArray;
  for (size_t i = 0; i < items.size(); ++i) RValue_InitReal(&a->m_items[i], items[i]);
}

void BM_StdSortLambda(benchmark::State& state) {
  const std::vector<double> source = Shuffled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> v = source;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](double a, double b) { return a - b < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSortLambdaFresh(benchmark::State& state) {
  std::vector<double> source = Shuffled(static_cast<int>(state.range(0)));
  std::mt19937 random(54321);
  for (auto _ : state) {
    state.PauseTiming();
    std::shuffle(source.begin(), source.end(), random);
    std::vector<double> v = source;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](double a, double b) { return a - b < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ArraySortScriptComparator(benchmark::State& state) {
  TdObjectBase* self = Setup();
  const std::vector<double> source = Shuffled(static_cast<int>(state.range(0)));
  const Value comparator = script::Method(qvl_Script_bench_compare);
  const Value array = ArrayOf(source);
  for (auto _ : state) {
    state.PauseTiming();
    Refill(array, source);
    state.ResumeTiming();
    script::Call(self, self, f_array_sort, array, comparator);
    benchmark::DoNotOptimize(array.Raw()->pRefArray->m_items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ArraySortScriptComparatorFresh(benchmark::State& state) {
  TdObjectBase* self = Setup();
  std::vector<double> source = Shuffled(static_cast<int>(state.range(0)));
  std::mt19937 random(54321);
  const Value comparator = script::Method(qvl_Script_bench_compare);
  const Value array = ArrayOf(source);
  for (auto _ : state) {
    state.PauseTiming();
    std::shuffle(source.begin(), source.end(), random);
    Refill(array, source);
    state.ResumeTiming();
    script::Call(self, self, f_array_sort, array, comparator);
    benchmark::DoNotOptimize(array.Raw()->pRefArray->m_items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ArraySortAscending(benchmark::State& state) {
  TdObjectBase* self = Setup();
  const std::vector<double> source = Shuffled(static_cast<int>(state.range(0)));
  const Value array = ArrayOf(source);
  for (auto _ : state) {
    state.PauseTiming();
    Refill(array, source);
    state.ResumeTiming();
    script::Call(self, self, f_array_sort, array, true);
    benchmark::DoNotOptimize(array.Raw()->pRefArray->m_items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_StdSortLambda)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ArraySortScriptComparator)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ArraySortAscending)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSortLambdaFresh)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ArraySortScriptComparatorFresh)->Arg(1000)->Arg(100000);

}  // namespace
int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"array_sort with a script comparator / std::sort with a lambda, 1,000 elements", "BM_ArraySortScriptComparator/1000", "BM_StdSortLambda/1000"},
      {"array_sort with a script comparator / std::sort with a lambda, 100,000 elements", "BM_ArraySortScriptComparator/100000", "BM_StdSortLambda/100000"},
      {"array_sort ascending / std::sort with a lambda, 100,000 elements", "BM_ArraySortAscending/100000", "BM_StdSortLambda/100000"},
  });
}
