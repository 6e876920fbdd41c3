// animcurve_channel_evaluate as compiled scripts call it: one million evaluations of a 64-point smooth
// (catmull-rom) channel at spread positions. Beside it, the anchor: a hand-written binary search and
// lerp over the same sample array, with the argument reading left out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/AnimCurve_Function.h"
#include "bench_game.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "ratio_reporter.h"
#include "script/Script.h"

namespace {

// An iteration of either benchmark makes this many calls, so k * 7919 in Position reaches about
// 7.9e9, past int32_t, hence the widening there.
constexpr int32_t kCalls = 1000000;
constexpr int32_t kPoints = 64;

struct World {
  CAnimCurveChannel* channel = nullptr;
  NameIdRecord evaluate{"animcurve_channel_evaluate", -1};
  script::Value channelValue;
};
World* g_world = nullptr;

// Positions spread over [0, 1] in an order that defeats the branch predictor.
double Position(int32_t k) { return double((int64_t(k) * 7919) % 10007) / 10006.0; }

// Builds the world on the first call and returns the same one afterwards, so both benchmarks
// measure one channel whichever runs first. The builtins are registered before Function_Find looks
// one up.
World& MakeWorld() {
  if (g_world != nullptr) return *g_world;
  bench_game::BindCompiledNames();
  AnimCurve_RegisterBuiltins();
  g_world = new World();
  Function_Find(g_world->evaluate.name, &g_world->evaluate.id);
  auto* channel = new CAnimCurveChannel();
  GC_PushRoot(channel);  // kept for the whole run
  std::vector<CCurvePoint*> points;
  for (int32_t i = 0; i < kPoints; ++i) {
    auto* p = new CCurvePoint();
    p->m_posx = float(i) / float(kPoints - 1);
    // Neighbouring values jump about (0, 4, 8, 1, ...), so the curve is not flat between points.
    p->m_value = float((i * 37) % 11);
    points.push_back(p);
  }
  channel->SetPoints(points.data(), kPoints);
  channel->m_type = kAnimCurveCatmullRom;
  // Evaluated once after the points and type are set, which keeps first-use work out of the timed
  // loops; BM_EvaluateByHand reads m_samples without calling Evaluate itself.
  channel->Evaluate(0);
  g_world->channel = channel;
  RValue* raw = g_world->channelValue.Raw();
  raw->pObj = channel;
  raw->flags = 0;
  raw->kind = kKindStruct;
  return *g_world;
}

void BM_ChannelEvaluate(benchmark::State& state) {
  World& w = MakeWorld();
  double sum = 0;
  for (auto _ : state)
    for (int32_t k = 0; k < kCalls; ++k) sum += script::Call(nullptr, nullptr, w.evaluate, w.channelValue, Position(k)).Real();
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ChannelEvaluate)->Unit(benchmark::kMillisecond);

// Needs n >= 2 and samples in ascending x. The search narrows lo and hi until adjacent: with x at
// 0, 0.25, 0.5, 0.75, 1 and x = 0.6, lo becomes 2, then hi 3, and the result lies 0.4 of the way
// from s[2].y to s[3].y. Since hi starts at n - 1 and only lo = mid < hi is assigned, s[lo + 1]
// stays in range even at x = 1.
float EvaluateByHand(const CurveSample* s, int32_t n, float x) {
  x = x < 0 ? 0 : (x > 1 ? 1 : x);
  int32_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (x >= s[mid].x) lo = mid;
    else hi = mid;
  }
  const CurveSample& a = s[lo];
  const CurveSample& b = s[lo + 1];
  // Two samples sharing an x would divide by zero, so the first one's y is taken.
  return a.x == b.x ? a.y : a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}

void BM_EvaluateByHand(benchmark::State& state) {
  World& w = MakeWorld();
  // Copied before the timed loop, so the copy costs the anchor nothing.
  const std::vector<CurveSample> samples(w.channel->m_samples, w.channel->m_samples + w.channel->m_sampleCount);
  double sum = 0;
  for (auto _ : state)
    for (int32_t k = 0; k < kCalls; ++k)
      sum += EvaluateByHand(samples.data(), int32_t(samples.size()), float(Position(k)));
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EvaluateByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_ChannelEvaluate", "BM_EvaluateByHand"))
    PrintRatio("animcurve_channel_evaluate / binary search and lerp by hand", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
