// A game's timer drawn every frame for an hour: a text that changes every frame ("Time 12:34.56"),
// each frame's text a new element and model that the library caches and its per-frame tick lets go.
// One iteration is one frame (the text drawn, the frame ended, the library's tick and the collector's
// step); the run is an hour of frames at 60 a second. The resident memory and the count of names in
// the runner's member-name table are printed after a warm-up minute and at the end; the ratio is the
// end's resident memory over the start's (goal: flat, at most 1.1). The anchor is the start itself:
// a cache that keeps anything of every text drawn grows with the hour.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/Run_Main.h"
#include "core/Variable_Names.h"
#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;

constexpr int kFramesPerSecond = 60;
constexpr int kWarmUpFrames = 60 * kFramesPerSecond;
constexpr int kHourFrames = 3600 * kFramesPerSecond;

script::Variable v_draw("draw");
script::Variable v_ecache_array("__ecache_array"), v_mcache_dict("__mcache_dict");

// The process's resident memory in bytes (/proc/self/statm's second field, in pages).
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  statm >> size >> resident;
  return resident * double(sysconf(_SC_PAGESIZE));
}

// The timer's text at frame n: minutes, seconds and hundredths, so each frame's differs.
std::string TimerText(int64_t frame) {
  const int64_t hundredths = frame * 100 / kFramesPerSecond;
  char text[64];
  std::snprintf(text, sizeof text, "Time %02lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
  return text;
}

struct Figures {
  double resident = 0, names = 0, elements = 0, models = 0;
};

Figures Measure() {
  TdObjectBase* global = GC_GetGlobalObject();
  const Value cache = script::CallScript(qvl_Script___zavadizi_get_cache_state, global, global);
  Figures f;
  f.resident = ResidentBytes();
  f.names = Variable_MemberNameCount();
  f.elements = textlib_bench::Builtin("array_length", {script::Target(cache, v_ecache_array).Get()}).Real();
  f.models = textlib_bench::Builtin("ds_map_size", {script::Target(cache, v_mcache_dict).Get()}).Real();
  return f;
}

void Print(const char* when, const Figures& f) {
  std::printf("%s: resident memory %.1f MB, member names %.0f, cached elements %.0f, cached models %.0f\n", when,
              f.resident / 1e6, f.names, f.elements, f.models);
}

int64_t g_frame = 0;

void Frame() {
  TdObjectBase* global = GC_GetGlobalObject();
  const Value element = script::CallScript(qvl_Script_zavadizi, global, global, TimerText(g_frame++).c_str());
  zavadizi::CallMemberWith(global, element, v_draw, Value(10), Value(10));
  textlib_bench::EndFrame();
  script::CallScript(qvl_Script___zavadizi_tick, global, global);
  Run_StepCollect(nullptr);
}

Figures g_start, g_end;
bool g_measured = false;

void BM_TimerHour(benchmark::State& state) {
  static const bool started =
      textlib_bench::StartWithTextShaders(textlib_bench::FontManifest("textlib_timer_memory").c_str(), "timer_memory");
  if (!started) {
    state.SkipWithError("the library did not start");
    return;
  }
  static const bool warm = [] {
    textlib_bench::FirstFrame({Value("Time 00:00.00")});
    for (int i = 0; i < kWarmUpFrames; ++i) Frame();
    return true;
  }();
  (void)warm;
  g_start = Measure();
  for (auto _ : state) Frame();
  g_end = Measure();
  g_measured = true;
}
BENCHMARK(BM_TimerHour)->Iterations(kHourFrames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_measured) {
    Print("start (after a minute of frames)", g_start);
    Print("end (after an hour more)", g_end);
    PrintRatio("resident memory after an hour of a timer / after its first minute", g_end.resident / g_start.resident,
               1.1);
  }
  benchmark::Shutdown();
  return 0;
}
