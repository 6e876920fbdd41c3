// Frame pacing at 60 frames per second for 5 seconds on the real clock: how far each frame's start
// lands from its deadline (the previous start plus 1/60 s), median and worst, for Run_Frame beside
// a plain loop sleeping until each deadline with the standard library (the anchor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "room/Room_Class.h"
#include "app/Run_Main.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "objects/Instance_Lists.h"
#include "ratio_reporter.h"

namespace {

constexpr int kFrames = 300;  // 5 s at 60 frames per second
constexpr int32_t kSpeed = 60;  // the room's speed: the frame loop paces to it
constexpr double kPeriod = 1000000.0 / kSpeed;

struct Figures {
  double median = 0, worst = 0;
};

// Deviations of each start from the previous start plus one period, in microseconds.
Figures Measure(const std::vector<int64_t>& starts) {
  std::vector<double> deviations;
  for (size_t i = 1; i < starts.size(); ++i)
    deviations.push_back(std::abs(double(starts[i] - starts[i - 1]) - kPeriod));
  std::sort(deviations.begin(), deviations.end());
  return {deviations[deviations.size() / 2], deviations.back()};
}

Figures g_runFrame, g_anchor;  // the last run's figures of each row, for the ratio at the end

void Report(benchmark::State& state, const char* name, const Figures& f) {
  state.counters["median_us"] = f.median;
  state.counters["worst_us"] = f.worst;
  std::printf("%s: median deviation %.1f us, worst %.1f us over %d frames\n", name, f.median, f.worst, kFrames);
  std::fflush(stdout);
}

void BM_RunFramePacing(benchmark::State& state) {
  MemoryManager::Start();
  Timing_Init();
  GC_SetEnabled(false);
  SetSchedulerResolution(1);
  CRoom room;
  room.m_speed = kSpeed;  // a room left at the default speed of 30 would run at half the measured period
  Run_Room = &room;
  g_GameRunning = true;
  Figures f;
  for (auto _ : state) {
    Run_ResetFrameTiming();
    std::vector<int64_t> starts;
    starts.reserve(kFrames + 1);
    Run_Frame();  // the first frame starts the pacing
    for (int i = 0; i < kFrames; ++i) {
      Run_Frame();
      starts.push_back(Timing_GetMicroseconds());
    }
    f = Measure(starts);
  }
  g_GameRunning = false;
  Run_Room = nullptr;
  SetSchedulerResolution(0);
  Report(state, "Run_Frame", f);
  g_runFrame = f;
}

void BM_SleepUntilAnchor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Figures f;
  for (auto _ : state) {
    std::vector<int64_t> starts;
    auto deadline = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      deadline += std::chrono::microseconds(int64_t(kPeriod));
      std::this_thread::sleep_until(deadline);
      starts.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
    }
    f = Measure(starts);
  }
  Report(state, "sleep_until anchor", f);
  g_anchor = f;
}

BENCHMARK(BM_RunFramePacing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepUntilAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_runFrame.median > 0 && g_anchor.median > 0)
    PrintRatio("median deviation from the deadline: Run_Frame / sleep_until anchor", g_runFrame.median / g_anchor.median);
  benchmark::Shutdown();
  return 0;
}
