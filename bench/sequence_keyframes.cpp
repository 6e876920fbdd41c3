// Keyframe lookups over a store of 10,000 keyframes: GetKeyIndexAtTime and one-shot GetKeysInRange at
// spread times, one million calls each. Beside them, the anchors: std::upper_bound over a plain array
// of the same times (with the span check, and twice for a range).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "anim/Sequence_Keyframe.h"
#include "bench_game.h"
#include "core/GC_Main.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kKeyframes = 10000;
constexpr int32_t kCalls = 1000000;
// Keyframe i covers the half-open span from 2i to 2i + 1. Key 1979 holds times from 3958 up to,
// not including, 3959, and the gap after it runs to 3960.
constexpr float kSpacing = 2, kLength = 1;  // keyframes of 1 frame every 2: half the times fall in gaps
constexpr float kEnd = kKeyframes * kSpacing;

struct World {
  IKeyframeStore* store = nullptr;
  std::vector<float> times;
};
World* g_world = nullptr;

// Times spread over the store in an order that defeats the branch predictor.
float Time(int32_t k) { return float((int64_t(k) * 7919) % 40009) * (kEnd / 40009.0f); }

// Builds the world on the first call and returns the same one afterwards, so every row, whichever
// runs first, works on the same store and the same times.
World& MakeWorld() {
  if (g_world != nullptr) return *g_world;
  bench_game::BindCompiledNames();
  g_world = new World();
  auto* store = new CKeyFrameStore<CGraphicTrackKey>();
  GC_PushRoot(store);  // kept for the whole run
  for (int32_t i = 0; i < kKeyframes; ++i) {
    store->AddKeyframe(float(i) * kSpacing, kLength, false, false, Keyframe_NewChannelMap());
    // Pushed in step with the store, so position i means the same keyframe in both. The starts
    // ascend, which the binary searches need.
    g_world->times.push_back(float(i) * kSpacing);
  }
  g_world->store = store;
  return *g_world;
}

void BM_KeyIndexAtTime(benchmark::State& state) {
  World& w = MakeWorld();
  int64_t sum = 0;
  for (auto _ : state)
    for (int32_t k = 0; k < kCalls; ++k) sum += w.store->GetKeyIndexAtTime(Time(k), kEnd);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeyIndexAtTime)->Unit(benchmark::kMillisecond);

void BM_KeyIndexAtTimeByHand(benchmark::State& state) {
  World& w = MakeWorld();
  const std::vector<float>& times = w.times;
  int64_t sum = 0;
  for (auto _ : state)
    for (int32_t k = 0; k < kCalls; ++k) {
      const float t = Time(k);
      // upper_bound gives the first start greater than t, so the entry before it is the last
      // keyframe begun at or before t. A time before the first start would give -1, which the next
      // test catches before it indexes.
      const auto at = std::upper_bound(times.begin(), times.end(), t);
      const int64_t i = int64_t(at - times.begin()) - 1;
      // k = 1 gives t of about 3958.6, inside keyframe 1979, so 1979 is added. k = 2 gives about
      // 7917.2, past the end of keyframe 3958 at 7917, so -1 is added.
      sum += i >= 0 && t < times[size_t(i)] + kLength ? i : -1;
    }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeyIndexAtTimeByHand)->Unit(benchmark::kMillisecond);

void BM_KeysInRange(benchmark::State& state) {
  World& w = MakeWorld();
  int64_t sum = 0;
  int32_t starts[2], ends[2];
  for (auto _ : state)
    for (int32_t k = 0; k < kCalls; ++k) {
      const float from = Time(k);
      if (w.store->GetKeysInRange(0, 1, kEnd, from, from + 3, 1, starts, ends, false, false)) sum += ends[0] - starts[0];
    }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeysInRange)->Unit(benchmark::kMillisecond);

void BM_KeysInRangeByHand(benchmark::State& state) {
  World& w = MakeWorld();
  const std::vector<float>& times = w.times;
  int64_t sum = 0;
  for (auto _ : state)
    for (int32_t k = 0; k < kCalls; ++k) {
      const float from = Time(k), to = from + 3;
      int64_t first = int64_t(std::upper_bound(times.begin(), times.end(), from) - times.begin()) - 1;
      if (first < 0) first = 0;
      // A keyframe that ended at or before the start of the range doesn't count. From 7917.2,
      // keyframe 3958 is over and first becomes 3959.
      if (from >= times[size_t(first)] + kLength) ++first;
      // lower_bound leaves out a keyframe that starts exactly at the end of the range. For 7917.2
      // to 7920.2 last is 3960, so 1 is added.
      const int64_t last = int64_t(std::lower_bound(times.begin(), times.end(), to) - times.begin()) - 1;
      // Near the end of the store the range can be empty: from 19999.5, first moves to 10000 while
      // last stays 9999, and nothing is added.
      if (last >= first) sum += last - first;
    }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeysInRangeByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_KeyIndexAtTime", "BM_KeyIndexAtTimeByHand"))
    PrintRatio("GetKeyIndexAtTime / std::upper_bound by hand", *ratio, 1.5);
  if (const auto ratio = reporter.Ratio("BM_KeysInRange", "BM_KeysInRangeByHand"))
    PrintRatio("GetKeysInRange / std::upper_bound by hand", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
