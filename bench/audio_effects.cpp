// The effect DSPs on their hot path. BM_LPF2Effect runs the low-pass effect over 480 stereo
// frames (10 ms at 48 kHz); its anchor BM_LPF2ByHand runs a textbook direct-form I biquad loop
// with the same coefficients over the same block. BM_FullChain runs a bus's eight slots filled
// (the eight-band EQ, reverb, delay, tremolo, bitcrusher, low-pass, high-pass, low shelf) over
// one null-device period (1600 stereo frames, 33.3 ms). After the runs the ratio effect / hand loop is printed (goal: at
// most 1.2) and the chain's share of the period (goal: below 10%).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "audio/Effect_DSP.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kFilterFrames = 480;
constexpr int32_t kPeriodFrames = 1600;
constexpr int32_t kChannels = 2;

std::vector<float> Signal(int32_t frames) {
  std::vector<float> s(static_cast<size_t>(frames) * kChannels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(0.0131f * static_cast<float>(i)) + 0.1f * ((i * 7919) % 13 - 6) / 6.0f;
  return s;
}

void BM_LPF2Effect(benchmark::State& state) {
  LPF2Effect lpf({0, 500, 1.5f});
  const std::vector<float> input = Signal(kFilterFrames);
  std::vector<float> block = input;
  for (auto _ : state) {
    block = input;
    lpf.Process(block.data(), kChannels, kFilterFrames);
    benchmark::DoNotOptimize(block.data());
  }
}

// The anchor: the same section written as a textbook loop (frame by frame, each channel's
// history in arrays).
void BM_LPF2ByHand(benchmark::State& state) {
  const BiquadCoefficients k = Biquad_Compute(kBiquadLowPass, 500, 1.5f, 1, kRate);
  float x1[kChannels] = {}, x2[kChannels] = {}, y1[kChannels] = {}, y2[kChannels] = {};
  const std::vector<float> input = Signal(kFilterFrames);
  std::vector<float> block = input;
  for (auto _ : state) {
    block = input;
    float* s = block.data();
    for (int32_t f = 0; f < kFilterFrames; ++f) {
      for (int32_t c = 0; c < kChannels; ++c) {
        const float x = s[f * kChannels + c];
        const float y = k.b0 * x + k.b1 * x1[c] + k.b2 * x2[c] - k.a1 * y1[c] - k.a2 * y2[c];
        x2[c] = x1[c];
        x1[c] = x;
        y2[c] = y1[c];
        y1[c] = y;
        s[f * kChannels + c] = y;
      }
    }
    benchmark::DoNotOptimize(block.data());
  }
}

void BM_FullChain(benchmark::State& state) {
  // The EQ's bands as the EQ struct would make them (tilted defaults), held here.
  std::vector<std::shared_ptr<AudioEffect>> bands = {
      std::make_shared<HPF2Effect>(std::vector<float>{0, 10, 1}),
      std::make_shared<LoShelfEffect>(std::vector<float>{0, 200, 1, 3.98f}),
      std::make_shared<PeakEQEffect>(std::vector<float>{0, 500, 1, 0.063f}),
      std::make_shared<PeakEQEffect>(std::vector<float>{0, 1000, 1, 1}),
      std::make_shared<PeakEQEffect>(std::vector<float>{0, 2000, 1, 1}),
      std::make_shared<PeakEQEffect>(std::vector<float>{0, 3000, 1, 1}),
      std::make_shared<HiShelfEffect>(std::vector<float>{0, 5000, 1, 7.94f}),
      std::make_shared<LPF2Effect>(std::vector<float>{0, 20000, 1}),
  };
  auto eq = std::make_shared<EQEffect>();
  for (size_t b = 0; b < bands.size(); ++b) eq->m_parts[b] = bands[b];
  std::vector<std::shared_ptr<AudioEffect>> slots = {
      eq,
      std::make_shared<Reverb1Effect>(std::vector<float>{0, 0.7f, 0.1f, 0.35f}),
      std::make_shared<DelayEffect>(std::vector<float>{0, 0.2f, 0.5f, 0.35f}),
      std::make_shared<TremoloEffect>(std::vector<float>{0, 5, 1, 0.5f, 2}),
      std::make_shared<BitcrusherEffect>(std::vector<float>{0, 1, 20, 8, 0.8f}),
      std::make_shared<LPF2Effect>(std::vector<float>{0, 500, 1.5f}),
      std::make_shared<HPF2Effect>(std::vector<float>{0, 1500, 1.5f}),
      std::make_shared<LoShelfEffect>(std::vector<float>{0, 500, 1, 2}),
  };
  const std::vector<float> input = Signal(kPeriodFrames);
  std::vector<float> block = input;
  for (auto _ : state) {
    block = input;
    for (const std::shared_ptr<AudioEffect>& dsp : slots) dsp->Process(block.data(), kChannels, kPeriodFrames);
    benchmark::DoNotOptimize(block.data());
  }
}

BENCHMARK(BM_LPF2Effect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LPF2ByHand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullChain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_LPF2Effect", "BM_LPF2ByHand"))
    PrintRatio("LPF2Effect / textbook biquad loop", *ratio, 1.2);
  if (const auto chain = reporter.Median("BM_FullChain")) {
    const double periodMicros = 1e6 * kPeriodFrames / kRate;
    PrintRatio("full 8-slot chain / the period's real time", *chain / periodMicros, 0.10);
  }
  benchmark::Shutdown();
  return 0;
}
