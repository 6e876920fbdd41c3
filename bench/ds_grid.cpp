// ds_grid region operations on a 256 x 256 grid of reals — add over a region, sum and
// maximum of a region, set over a disk, and a grid-region copy — beside the same loops over
// a plain std::vector<double> of the same shape.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "library/DS_Grid.h"
#include "ratio_reporter.h"

namespace {

// Times whole-area operations on a CDS_Grid, each beside a hand-written loop over a flat
// std::vector<double>, so the cost of the grid's layer shows as a ratio. Each benchmark builds its
// own containers before the timed loop, so allocation and filling are not measured and no data
// passes between rows. The vector loops keep cell (x, y) at x + y * kSide. main hands the paired
// row names to RunBenchmarksWithRatios.
constexpr int kSide = 256;

RValue Real(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}

// Cell (x, y) gets x ^ y, a whole number from 0 to 255. The vector rows for sum and maximum
// rebuild the same pattern from the flat index, so a change here must be made there too: i = 259
// gives x = 3, y = 1 and the value 2.
void Fill(CDS_Grid& g) {
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      RValue v = Real(x ^ y);
      g.Store(x, y, &v);
    }
}

void BM_GridAddRegion(benchmark::State& state) {
  CDS_Grid g(kSide, kSide);
  const RValue one = Real(1);
  for (auto _ : state) g.RegionOp(kDsCellAdd, 0, 0, kSide - 1, kSide - 1, &one);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_VectorAddRegion(benchmark::State& state) {
  std::vector<double> g(kSide * kSide, 0.0);
  // The inner loop steps along y, so each access lies 256 doubles, 2,048 bytes, from the one
  // before; swapping the loops would change the cache behaviour and with it the ratio.
  for (auto _ : state) {
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y) g[size_t(x + y * kSide)] += 1;
    benchmark::DoNotOptimize(g.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_GridSumRegion(benchmark::State& state) {
  CDS_Grid g(kSide, kSide);
  Fill(g);
  RValue result = Real(0);
  for (auto _ : state) {
    g.GetSum(&result, 0, 0, kSide - 1, kSide - 1);
    benchmark::DoNotOptimize(result.val);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_VectorSumRegion(benchmark::State& state) {
  std::vector<double> g(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) g[size_t(i)] = (i % kSide) ^ (i / kSide);
  for (auto _ : state) {
    double sum = 0;
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y) sum += g[size_t(x + y * kSide)];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_GridMaxRegion(benchmark::State& state) {
  CDS_Grid g(kSide, kSide);
  Fill(g);
  RValue result = Real(0);
  for (auto _ : state) {
    g.GetMax(&result, 0, 0, kSide - 1, kSide - 1);
    benchmark::DoNotOptimize(result.val);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_VectorMaxRegion(benchmark::State& state) {
  std::vector<double> g(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) g[size_t(i)] = (i % kSide) ^ (i / kSide);
  for (auto _ : state) {
    // Starting from a stored cell rather than a constant keeps the maximum right for negative data
    // too; this pattern gives 255.
    double best = g[0];
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y) best = std::max(best, g[size_t(x + y * kSide)]);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_GridSetDisk(benchmark::State& state) {
  CDS_Grid g(kSide, kSide);
  const RValue two = Real(2);
  for (auto _ : state) g.DiskOp(kDsCellSet, kSide / 2.0, kSide / 2.0, kSide / 2.0, &two);
}

void BM_VectorSetDisk(benchmark::State& state) {
  std::vector<double> g(kSide * kSide, 0.0);
  // Centre and radius are both 128 and the rim is included: (0, 128) gives 16,384 <= 16,384 and is
  // set, while (0, 127) gives 16,385 and is not.
  const double c = kSide / 2.0, r = kSide / 2.0;
  for (auto _ : state) {
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y)
        if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) g[size_t(x + y * kSide)] = 2;
    benchmark::DoNotOptimize(g.data());
  }
}

void BM_GridCopyRegion(benchmark::State& state) {
  CDS_Grid source(kSide, kSide), g(kSide, kSide);
  Fill(source);
  for (auto _ : state) g.GridRegionOp(kDsCellSet, &source, 0, 0, kSide - 1, kSide - 1, 0, 0);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_VectorCopyRegion(benchmark::State& state) {
  std::vector<double> source(kSide * kSide, 1.0), g(kSide * kSide, 0.0);
  for (auto _ : state) {
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y) g[size_t(x + y * kSide)] = source[size_t(x + y * kSide)];
    benchmark::DoNotOptimize(g.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// BENCHMARK registers a row under the function's own name, so renaming a function means changing
// its string in main as well.
BENCHMARK(BM_VectorAddRegion);
BENCHMARK(BM_GridAddRegion);
BENCHMARK(BM_VectorSumRegion);
BENCHMARK(BM_GridSumRegion);
BENCHMARK(BM_VectorMaxRegion);
BENCHMARK(BM_GridMaxRegion);
BENCHMARK(BM_VectorSetDisk);
BENCHMARK(BM_GridSetDisk);
BENCHMARK(BM_VectorCopyRegion);
BENCHMARK(BM_GridCopyRegion);

}  // namespace
int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"ds_grid add over a region / plain vector", "BM_GridAddRegion", "BM_VectorAddRegion"},
      {"ds_grid sum of a region / plain vector", "BM_GridSumRegion", "BM_VectorSumRegion"},
      {"ds_grid maximum of a region / plain vector", "BM_GridMaxRegion", "BM_VectorMaxRegion"},
      {"ds_grid set over a disk / plain vector", "BM_GridSetDisk", "BM_VectorSetDisk"},
      {"ds_grid region copy / plain vector", "BM_GridCopyRegion", "BM_VectorCopyRegion"},
  });
}
