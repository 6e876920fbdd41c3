// Value operators against the same work on plain doubles: add, compare and to-text, side by side.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "core/TextBuilder.h"
#include "core/Value_Compare.h"
#include "core/Value_Operators.h"
#include "core/Value_Text.h"
#include "ratio_reporter.h"

namespace {

// Times summing, ordering and text conversion on RValues and on plain doubles. Both sides of a
// pair start from the numbers Doubles makes, which Values wraps one by one, so the ratio shows
// what the value operators add. The registered names are what main uses to pair the results, so a
// name has to change in both places.
constexpr int kBatch = 256;

std::vector<double> Doubles() {
  std::vector<double> d(kBatch);
  // Rises in steps of 0.75 from -40 to 151.25, which mixes negative and positive, whole and
  // fractional numbers.
  for (int i = 0; i < kBatch; ++i) d[i] = i * 0.75 - 40.0;
  return d;
}

std::vector<RValue> Values() {
  std::vector<RValue> v(kBatch);
  std::vector<double> d = Doubles();
  for (int i = 0; i < kBatch; ++i) RValue_InitReal(&v[i], d[i]);
  return v;
}

void BM_AddValues(benchmark::State& state) {
  std::vector<RValue> v = Values();
  RValue sum;
  for (auto _ : state) {
    // Starting again from zero makes each iteration add the same numbers, instead of letting the
    // sum grow with the iteration count.
    RValue_InitReal(&sum, 0.0);
    for (const RValue& x : v) RValue_AddAssign(&sum, &x);
    benchmark::DoNotOptimize(sum.val);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AddDoubles(benchmark::State& state) {
  std::vector<double> d = Doubles();
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : d) {
      sum += x;
      // Inside the inner loop, so that every partial sum has to exist and the compiler cannot
      // reduce the batch to one precomputed result.
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CompareValues(benchmark::State& state) {
  std::vector<RValue> v = Values();
  for (auto _ : state) {
    int less = 0;
    for (int i = 1; i < kBatch; ++i) less += RValue_Less(&v[i - 1], &v[i]);
    benchmark::DoNotOptimize(less);
  }
  // Neighbours are compared, so a batch of 256 gives 255 comparisons.
  state.SetItemsProcessed(state.iterations() * (kBatch - 1));
}

// The plain form keeps the epsilon rule so the two sides do the same work.
void BM_CompareDoubles(benchmark::State& state) {
  std::vector<double> d = Doubles();
  for (auto _ : state) {
    int less = 0;
    for (int i = 1; i < kBatch; ++i) {
      double t = d[i - 1] - d[i];
      // Neighbours differ by -0.75, so with an epsilon below 0.75 every pair counts and less ends
      // at 255.
      less += std::fabs(t) > g_CompareEpsilon && t < 0;
    }
    benchmark::DoNotOptimize(less);
  }
  state.SetItemsProcessed(state.iterations() * (kBatch - 1));
}

void BM_TextOfValues(benchmark::State& state) {
  MemoryManager::Start();
  std::vector<RValue> v = Values();
  char* start = static_cast<char*>(Code_Alloc(64));
  int32_t capacity = 64;
  for (auto _ : state) {
    for (const RValue& x : v) {
      // The call gets the position, the buffer and its capacity by address and may change them, so
      // the position is taken from start again for each value, and Code_Free later gets the
      // current start.
      char* pos = start;
      *pos = 0;
      RValue_AppendText(&pos, &start, &capacity, &x);
      benchmark::DoNotOptimize(start);
    }
  }
  Code_Free(start);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TextOfDoubles(benchmark::State& state) {
  std::vector<double> d = Doubles();
  char buffer[kNumberTextBytes];
  for (auto _ : state) {
    for (double x : d) {
      // Fixed notation with two decimals turns -40 into -40.00. No terminating zero is written;
      // r.ptr marks the end of the text.
      auto r = std::to_chars(buffer, buffer + sizeof(buffer), x, std::chars_format::fixed, 2);
      benchmark::DoNotOptimize(r.ptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_AddValues)->Name("operators/add/value");
BENCHMARK(BM_AddDoubles)->Name("operators/add/double");
BENCHMARK(BM_CompareValues)->Name("operators/less/value");
BENCHMARK(BM_CompareDoubles)->Name("operators/less/double");
BENCHMARK(BM_TextOfValues)->Name("operators/to_text/value");
BENCHMARK(BM_TextOfDoubles)->Name("operators/to_text/double");

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"add: values / doubles", "operators/add/value", "operators/add/double"},
      {"less: values / doubles", "operators/less/value", "operators/less/double"},
      {"to text: values / doubles", "operators/to_text/value", "operators/to_text/double"},
  });
}
