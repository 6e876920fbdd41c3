// A game's timer drawn every frame for an hour: a text that changes every frame ("Time 12:34.56"),
// each frame's text a new element and model that the library caches and its per-frame tick lets go.
// One iteration is one frame (the text drawn, the frame ended, the library's tick and the collector's
// step); the run is an hour of frames at 60 a second. The resident memory and the count of names in
// the runner's member-name table are printed after a warm-up minute and at the end; the ratio is the
// end's resident memory over the start's (goal: flat, at most 1.1). The anchor is the start itself:
// a cache that keeps anything of every text drawn grows with the hour.
//
// Two more rows measure 200 texts a frame with string_width_zavadizi, as a HUD that lays out its
// labels does: the same 200 texts every frame (`CycledTexts`, the anchor), then 200 new texts every
// frame (`NewTexts`), each row 1,000 frames with the library's tick and the collector's step. The
// resident memory is printed at every 100th frame of the new row. The library keeps every text's
// element and model for ten frames after its last use, so the new row holds ten frames of texts
// (2,000 elements and models) where the cycled row holds 200: what it must show is that this stays
// a fixed multiple, not a growth. The ratio of its resident memory at the end over the cycled row's
// is about 4 (4.2 measured; goal: at most 5, room for noise), and the new row's end over its middle
// shows that it has levelled off (1.01 measured; goal: at most 1.1). The heap in use (the memory manager's live
// blocks) is printed beside the resident memory, which keeps the highest heap the row reached. After
// the new texts stop, the library's ticks run until every text has aged out, the collector runs
// twice as gc_collect makes it, and the live objects are printed against the count before the new
// row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Variable_Names.h"
#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;
using textlib_bench::Builtin;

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
  double resident = 0, heap = 0, names = 0, elements = 0, models = 0;
};

Figures Measure() {
  TdObjectBase* global = GC_GetGlobalObject();
  const Value cache = script::CallScript(qvl_Script___zavadizi_get_cache_state, global, global);
  Figures f;
  f.resident = ResidentBytes();
  int64_t used = 0, poolFree = 0, peak = 0;
  Debug_GetMemoryUsage(&used, &poolFree, &peak);
  f.heap = double(used);
  f.names = Variable_MemberNameCount();
  f.elements = Builtin("array_length", {script::Target(cache, v_ecache_array).Get()}).Real();
  f.models = Builtin("ds_map_size", {script::Target(cache, v_mcache_dict).Get()}).Real();
  return f;
}

void Print(const char* when, const Figures& f) {
  std::printf("%s: resident memory %.1f MB, heap in use %.1f MB, member names %.0f, cached elements %.0f, cached models %.0f\n",
              when, f.resident / 1e6, f.heap / 1e6, f.names, f.elements, f.models);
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

// The library started once for every row, with fnt_bench its default font and the draw font.
bool Started() {
  static const bool started = [] {
    if (!textlib_bench::StartWithTextShaders(textlib_bench::FontManifest("textlib_timer_memory").c_str(),
                                             "timer_memory"))
      return false;
    textlib_bench::FirstFrame({Value("Time 00:00.00")});
    return true;
  }();
  return started;
}

void BM_TimerHour(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  static const bool warm = [] {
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

// ---- 200 texts measured a frame ----

constexpr int kMeasuredPerFrame = 200;
constexpr int kMeasureFrames = 1000;
constexpr int kReportEvery = 100;
// Ticks after the new texts stop: an element lives 11 frames, and the sweeps go round what is left
// well within this.
constexpr int kAgeOutFrames = 300;

// One frame of a HUD's labels: each text measured in the draw font, the frame ended, the library's
// tick and the collector's step.
void MeasureFrame(const std::vector<Value>& texts) {
  TdObjectBase* global = GC_GetGlobalObject();
  double sum = 0;
  for (const Value& text : texts)
    sum += script::CallScript(qvl_Script_string_width_zavadizi, global, global, text).Real();
  benchmark::DoNotOptimize(sum);
  textlib_bench::EndFrame();
  script::CallScript(qvl_Script___zavadizi_tick, global, global);
  Run_StepCollect(nullptr);
}

std::string ScoreText(int64_t n) { return "Score " + std::to_string(n); }

Figures g_cycledEnd, g_newMiddle, g_newEnd;
int32_t g_liveBefore = 0, g_liveAfter = 0;
bool g_cycledMeasured = false, g_newMeasured = false;

void BM_CycledTexts(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  std::vector<Value> texts;
  for (int i = 0; i < kMeasuredPerFrame; ++i) texts.emplace_back(ScoreText(i).c_str());
  for (auto _ : state) MeasureFrame(texts);
  g_cycledEnd = Measure();
  g_liveBefore = GC_LiveCount();
  g_cycledMeasured = true;
}
BENCHMARK(BM_CycledTexts)->Iterations(kMeasureFrames)->Unit(benchmark::kMillisecond);

void BM_NewTexts(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  static int64_t next = 1000000;
  std::vector<Value> texts(kMeasuredPerFrame);
  int frame = 0;
  for (auto _ : state) {
    for (Value& text : texts) text = Value(ScoreText(next++).c_str());
    MeasureFrame(texts);
    if (++frame % kReportEvery == 0) {
      const Figures f = Measure();
      std::printf("new texts, frame %d: resident memory %.1f MB, heap in use %.1f MB, cached elements %.0f, live objects %d\n",
                  frame, f.resident / 1e6, f.heap / 1e6, f.elements, GC_LiveCount());
      if (frame == kMeasureFrames / 2) g_newMiddle = f;
    }
  }
  g_newEnd = Measure();
  // The texts stop: they age out, and gc_collect runs twice.
  const std::vector<Value> none;
  for (int i = 0; i < kAgeOutFrames; ++i) MeasureFrame(none);
  for (int i = 0; i < 2; ++i) {
    Builtin("gc_collect", {});
    Run_StepCollect(nullptr);
  }
  g_liveAfter = GC_LiveCount();
  g_newMeasured = g_newMiddle.resident > 0;
}
BENCHMARK(BM_NewTexts)->Iterations(kMeasureFrames)->Unit(benchmark::kMillisecond);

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
  if (g_cycledMeasured && g_newMeasured) {
    Print("200 texts measured a frame, the same each frame, at the end", g_cycledEnd);
    Print("200 new texts measured a frame, half-way", g_newMiddle);
    Print("200 new texts measured a frame, at the end", g_newEnd);
    std::printf("live objects: %d after the cycled texts, %d after the new texts aged out and two gc_collect\n",
                g_liveBefore, g_liveAfter);
    PrintRatio("resident memory, 200 new texts a frame / the same 200 texts a frame",
               g_newEnd.resident / g_cycledEnd.resident, 5.0);
    PrintRatio("resident memory, 200 new texts a frame: end / half-way", g_newEnd.resident / g_newMiddle.resident, 1.1);
  }
  benchmark::Shutdown();
  return 0;
}
