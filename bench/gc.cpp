// Collector: incremental step time and full-collection time against the number of live objects (10k, 100k, 1M).
#include <benchmark/benchmark.h>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/GC_State.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Timing.h"
#include "ratio_reporter.h"

namespace {

// A heap of n live structs held by one array of the global object, a tenth of
// them holding a small struct of their own (so marking follows members too).
void BuildHeap(int64_t n) {
  Timing_Init();  // the microsecond clock that the step budget is measured on
  TdObjectBase* global = GC_InitGlobals(0);
  RValue list;
  RValue_InitUndefined(&list);
  GC_PushRoot(global);
  RValue_MakeArray(&list);
  GC_PopRoots(1);
  global->AddValue("bench_list", &list, 0);
  RefDynamicArrayOfRValue* array = list.pRefArray;
  RValue_Free(&list);
  array->Grow(static_cast<int32_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    TdObjectBase* o = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    if (i % 10 == 0) o->AddObject("child", TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false), 0);
    RValue* item = array->GetItem(static_cast<int32_t>(i));
    item->pObj = o;
    item->flags = 0;
    item->kind = kKindStruct;
    GC_WriteBarrier(array, o);
  }
}

void TearDownHeap() {
  GC_Shutdown();
  GC_CollectNow();
  GC_Reset();
  TdObjectBase::DeleteFreeLists();
}

void BM_FullCollection(benchmark::State& state) {
  BuildHeap(state.range(0));
  for (auto _ : state) GC_Collect(4);
  state.counters["live"] = GC_LiveCount();
  state.SetItemsProcessed(state.iterations() * GC_LiveCount());
  TearDownHeap();
}

// Per-frame steps within the default 100 us budget, every collection covering
// all generations so that each one marks the whole heap.
// The last step of a collection also sweeps, promotes and compacts: the mean
// times of marking steps and of final steps are reported apart.
void BM_IncrementalStep(benchmark::State& state) {
  BuildHeap(state.range(0));
  GC_SetTargetFrameTime(100);
  // Steady state: no allocation burst left in the smoothed work minimum.
  g_GC.workMinimum = 0.0f;
  g_GC.previousLiveCount = GC_LiveCount();
  int64_t collections = 0, markSteps = 0, markTime = 0, finalTime = 0;
  for (auto _ : state) {
    if (!GC_CollectionInProgress()) {
      g_GC.nextGenerations = 4;
      ++collections;
    }
    const int64_t t0 = Timing_GetMicroseconds();
    GC_Collect(-1);
    const int64_t spent = Timing_GetMicroseconds() - t0;
    if (GC_CollectionInProgress()) {
      ++markSteps;
      markTime += spent;
    } else {
      finalTime += spent;
    }
  }
  const int64_t finals = static_cast<int64_t>(state.iterations()) - markSteps;
  state.counters["live"] = GC_LiveCount();
  state.counters["steps/collection"] =
      collections > 0 ? static_cast<double>(state.iterations()) / static_cast<double>(collections) : 0.0;
  state.counters["mark_step_us"] = markSteps > 0 ? static_cast<double>(markTime) / static_cast<double>(markSteps) : 0.0;
  state.counters["final_step_us"] = finals > 0 ? static_cast<double>(finalTime) / static_cast<double>(finals) : 0.0;
  TearDownHeap();
}

BENCHMARK(BM_FullCollection)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalStep)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"full collection, 1,000,000 / 100,000 live objects (linear: 10)", "BM_FullCollection/1000000", "BM_FullCollection/100000"},
      {"incremental step, 1,000,000 / 10,000 live objects", "BM_IncrementalStep/1000000", "BM_IncrementalStep/10000"},
  });
}
