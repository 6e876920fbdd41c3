// ds_map against std::unordered_map: adding, finding and walking real keys at 1k and 100k
// entries. The map never grows past its 256 buckets, so chains lengthen with the count.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "library/DS_Map.h"
#include "ratio_reporter.h"

namespace {

// Times CDS_Map beside std::unordered_map<double, double> on the same whole-number keys, 0 to n -
// 1, where n comes from each row's Arg through state.range(0). The add rows build and destroy a
// map in each timed pass; the find and walk rows fill one map first and time lookups or traversals
// alone. main asks for ratios between the 100,000-key rows.
RValue Real(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}

// The map is made inside the timed loop, so its construction and destruction count as part of the
// cost, as in the std::unordered_map row. Moving it out would make later passes add keys that are
// already there.
void BM_DsMapAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CDS_Map map;
    for (int i = 0; i < n; ++i) {
      RValue k = Real(i);
      map.Add(&k, &k);
    }
    benchmark::DoNotOptimize(map.Size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedMapAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::unordered_map<double, double> map;
    for (int i = 0; i < n; ++i) map.emplace(i, i);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DsMapFind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CDS_Map map;
  for (int i = 0; i < n; ++i) {
    RValue k = Real(i);
    map.Add(&k, &k);
  }
  // The index lives across iterations and wraps at n, so lookups cycle through stored keys and
  // none is a miss. With 256 buckets, an even spread puts about 391 entries in a chain at 100,000
  // keys, against about 4 at 1,000.
  int i = 0;
  for (auto _ : state) {
    RValue k = Real(i);
    benchmark::DoNotOptimize(map.Find(&k));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unordered_map<double, double> map;
  for (int i = 0; i < n; ++i) map.emplace(i, i);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(i));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DsMapIterate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CDS_Map map;
  for (int i = 0; i < n; ++i) {
    RValue k = Real(i);
    map.Add(&k, &k);
  }
  for (auto _ : state) {
    double sum = 0;
    // Summing makes the walk read each value: 1,000 keys give 499,500.
    map.ForEachEntry([&sum](DsMapEntry* e) { sum += e->value.val; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedMapIterate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unordered_map<double, double> map;
  for (int i = 0; i < n; ++i) map.emplace(i, i);
  for (auto _ : state) {
    double sum = 0;
    for (const auto& [k, v] : map) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The script walk: each step looks up the key it was given and moves to the following entry.
void BM_DsMapFindNextWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CDS_Map map;
  for (int i = 0; i < n; ++i) {
    RValue k = Real(i);
    map.Add(&k, &k);
  }
  for (auto _ : state) {
    int steps = 0;
    for (RValue* k = map.FindFirst(); k != nullptr; k = map.FindNext(k)) ++steps;
    benchmark::DoNotOptimize(steps);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same walk over std::unordered_map: a find of the key, then the following element.
void BM_UnorderedMapFindNextWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unordered_map<double, double> map;
  for (int i = 0; i < n; ++i) map.emplace(i, i);
  for (auto _ : state) {
    int steps = 0;
    auto it = map.begin();
    while (it != map.end()) {
      ++steps;
      const double key = it->first;
      // Keeps the compiler from tracing the key back to the iterator and dropping the lookup. The
      // key was just read from the map, so find cannot return end() and the ++it after it is
      // valid.
      benchmark::DoNotOptimize(key);
      it = map.find(key);
      ++it;
    }
    benchmark::DoNotOptimize(steps);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_DsMapAdd)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapAdd)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DsMapFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DsMapIterate)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapIterate)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DsMapFindNextWalk)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapFindNextWalk)->Arg(1000)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  // Google Benchmark appends the Arg to the row's name, hence the /100000 suffix; a changed Arg
  // needs these strings changed with it.
  return RunBenchmarksWithRatios(argc, argv, {
      {"ds_map add, 100,000 keys / std::unordered_map", "BM_DsMapAdd/100000", "BM_UnorderedMapAdd/100000"},
      {"ds_map find, 100,000 keys / std::unordered_map", "BM_DsMapFind/100000", "BM_UnorderedMapFind/100000"},
      {"ds_map walk, 100,000 keys / std::unordered_map", "BM_DsMapIterate/100000", "BM_UnorderedMapIterate/100000"},
  });
}
