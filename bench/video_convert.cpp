// The video player's BT.601 conversion of one 1920 x 1080 YUYV422 frame into RGBA, and beside it the
// anchor: the scaler's own YUYV422-to-RGBA conversion of the same frame at the same size. After the
// runs the ratio converter / scaler is printed (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "input/Video_Convert.h"
#include "platform/video.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> bytes(size_t(kWidth) * 2 * kHeight);
  uint32_t seed = 1;
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return bytes;
}

void BM_Converter(benchmark::State& state) {
  const std::vector<uint8_t> in = Frame();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    Video_ConvertYUY2(in.data(), in.size(), size_t(kWidth) * 2, kWidth, kHeight, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Scaler(benchmark::State& state) {
  const std::vector<uint8_t> in = Frame();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  plat::VideoScaler* scaler = plat::Video_ScalerNew(kWidth, kHeight);
  for (auto _ : state) {
    plat::Video_ScalerRun(scaler, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  plat::Video_ScalerFree(scaler);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaler)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Converter", "BM_Scaler"))
    PrintRatio("1920 x 1080 YUYV422 to RGBA: converter / scaler", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
