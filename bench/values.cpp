// Script values: copy, assign and release of numbers and strings, and string concatenation.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "ratio_reporter.h"

namespace {

// One iteration handles this many values, so loop overhead is spread over 256 operations;
// SetItemsProcessed multiplies by it to give a rate per value.
constexpr int kBatch = 256;

void FillNumbers(std::vector<RValue>& v) {
  for (size_t i = 0; i < v.size(); ++i) RValue_InitReal(&v[i], static_cast<double>(i));
}
// Writes over the values without releasing them first, so the callers pass vectors that are newly
// made or were just emptied by FreeAll.
void FillStrings(std::vector<RValue>& v) {
  for (RValue& x : v) Code_InitString(&x, "a script string of moderate length");
}
void FreeAll(std::vector<RValue>& v) {
  for (RValue& x : v) RValue_FreeIfManaged(&x);
}

// Fill is a template argument, so the number and string rows share one timed loop and differ in
// the source values alone.
template <void (*Fill)(std::vector<RValue>&)>
void BM_CopyRelease(benchmark::State& state) {
  MemoryManager::Start();
  std::vector<RValue> src(kBatch), dst(kBatch);
  Fill(src);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) RValue_InitCopy(&dst[i], &src[i]);
    benchmark::DoNotOptimize(dst.data());
    // Each copy is released within the iteration, so dst holds no live copy when RValue_InitCopy
    // writes over it in the next one.
    for (int i = 0; i < kBatch; ++i) RValue_FreeIfManaged(&dst[i]);
  }
  FreeAll(src);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <void (*Fill)(std::vector<RValue>&)>
void BM_Assign(benchmark::State& state) {
  MemoryManager::Start();
  std::vector<RValue> a(kBatch), b(kBatch);
  Fill(a);
  Fill(b);
  for (auto _ : state) {
    // The index into b runs backwards: a[0] takes b[255]. From the second iteration on, a[i]
    // already holds that same value, so the row mostly times replacing a value by an equal one.
    for (int i = 0; i < kBatch; ++i) RValue_Assign(&a[i], &b[kBatch - 1 - i]);
    benchmark::DoNotOptimize(a.data());
  }
  FreeAll(a);
  FreeAll(b);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_StringCreateRelease(benchmark::State& state) {
  MemoryManager::Start();
  std::vector<RValue> v(kBatch);
  for (auto _ : state) {
    FillStrings(v);
    benchmark::DoNotOptimize(v.data());
    FreeAll(v);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// a = a + b as compiled code does it: concatenate the texts, then set a new string.
void BM_StringConcat(benchmark::State& state) {
  MemoryManager::Start();
  RValue a, b;
  Code_InitString(&a, "score: ");
  Code_InitString(&b, "12345");
  for (auto _ : state) {
    char* joined = String_Concat(RValue_GetStringText(&a), RValue_GetStringText(&b));
    RValue r;
    Code_InitString(&r, joined);
    // The joined buffer belongs to this loop and goes before r is used or released, so r must hold
    // its own text by then.
    MemoryManager::Free(joined);
    benchmark::DoNotOptimize(r.pRefString);
    RValue_FreeIfManaged(&r);
  }
  RValue_FreeIfManaged(&a);
  RValue_FreeIfManaged(&b);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_CopyRelease, FillNumbers)->Name("value/copy_release/number");
BENCHMARK_TEMPLATE(BM_CopyRelease, FillStrings)->Name("value/copy_release/string");
BENCHMARK_TEMPLATE(BM_Assign, FillNumbers)->Name("value/assign/number");
BENCHMARK_TEMPLATE(BM_Assign, FillStrings)->Name("value/assign/string");
BENCHMARK(BM_StringCreateRelease)->Name("value/string_create_release");
BENCHMARK(BM_StringConcat)->Name("value/string_concat");

}  // namespace

// The row names given here must match the Name() strings of the registrations exactly.
int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"copy and release: strings / numbers", "value/copy_release/string", "value/copy_release/number"},
      {"assign: strings / numbers", "value/assign/string", "value/assign/number"},
  });
}
