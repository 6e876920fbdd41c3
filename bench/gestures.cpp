// The gesture step with ten touches moving together (45 pairs, histories full at 63 samples, the
// rotate walk reaching all of them, no gesture starting), beside a plain loop that computes the
// same pairwise inch distances, movement cosines and line angles over the same samples. The ratio
// of the two is the recognisers' own cost (goal: at most 3).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench_game.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "input/Gesture_Main.h"
#include "input/IO_Main.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Object_Main.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kTouches = 10;
constexpr int32_t kSamples = 63;  // a full history
constexpr int64_t kFrame = 16667;
constexpr float kDpi = 96.0f;

QVL_EVENT(obj_bench_gesture, Gesture, 75) { QVL_FRAME; }

struct BenchClock {
  static inline int64_t now = 1000000;
  static int64_t Frequency() { return 1000000; }
  static int64_t Counter() { return now; }
  static int64_t TickMs() { return now / 1000; }
  static void Wait(int64_t micros) { now += micros; }
};
const plat::ClockOps kClock = {BenchClock::Frequency, BenchClock::Counter, BenchClock::TickMs, BenchClock::Wait};

int32_t g_frame = 0;
std::vector<uint8_t> g_image;

// Touch i sits on a row, all ten sliding right and back together by up to 40 pixels.
void Place(int32_t frame) {
  const int32_t shift = frame % 80 < 40 ? frame % 80 : 80 - frame % 80;
  for (int32_t i = 0; i < kTouches; ++i) {
    g_IO.mouseDown[i * kIOMouseButtons] = 1;
    g_IO.deviceX[i] = 100 + 60 * i + shift;
    g_IO.deviceY[i] = 300 + 25 * (i % 3);
  }
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  bench_game::BindCompiledNames();
  plat::Window_SetOps(&plat::Window_NullOps());
  plat::Clock_SetOps(&kClock);
  Timing_Init();
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench_gestures";
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo object;
  object.name = "obj_bench_gesture";
  object.events.push_back(
      {kEventGesture, 75, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_bench_gesture_Gesture_75")), true});
  datapack::WriteObjects(form.Add("OBJT"), {object}, header.version);
  form.AddStrings();
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(g_image, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  uint8_t* objt = bench_game::FindChunk(g_image, "OBJT", &size);
  Object_Init();
  Object_Load(objt, size, image);
  Object_BuildEventLists();
  IO_Init();
  // No touch turns into a drag, and the rotate walk looks at every kept sample.
  g_GestureSettings.dragTime = INT64_MAX / 2;
  g_GestureSettings.dragDistance = 1000.0f;
  g_GestureSettings.rotateTime = INT64_MAX / 2;
  for (; g_frame < 2 * kSamples; ++g_frame) {
    BenchClock::now += kFrame;
    Place(g_frame);
    Gesture_Update();
  }
}

void BM_GestureUpdate(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    BenchClock::now += kFrame;
    Place(++g_frame);
    Gesture_Update();
  }
  if (Gesture_ActiveCount() != kTouches || !Gesture_PendingEvents().empty()) state.SkipWithError("a gesture started");
  state.SetItemsProcessed(state.iterations() * kTouches * (kTouches - 1) / 2);
}

// The same arithmetic on plain arrays: per pair, the movement of both touches since their start,
// the unit vector between them and the cosines, then the line angle of every sample pair with its
// wrapped change.
struct Sample {
  float ix, iy;
};
void BM_PlainPairwiseLoop(benchmark::State& state) {
  Sample history[kTouches][kSamples];
  Sample start[kTouches];
  for (int32_t i = 0; i < kTouches; ++i) {
    start[i] = {float(100 + 60 * i) / kDpi, float(300 + 25 * (i % 3)) / kDpi};
    for (int32_t k = 0; k < kSamples; ++k)
      history[i][k] = {float(100 + 60 * i + k % 40) / kDpi, float(300 + 25 * (i % 3)) / kDpi};
  }
  constexpr double kPi = std::numbers::pi;
  for (auto _ : state) {
    double total = 0;
    for (int32_t a = 0; a < kTouches; ++a)
      for (int32_t b = a + 1; b < kTouches; ++b) {
        const Sample& la = history[a][kSamples - 1];
        const Sample& lb = history[b][kSamples - 1];
        const double max = double(la.ix) - start[a].ix, may = double(la.iy) - start[a].iy;
        const double mbx = double(lb.ix) - start[b].ix, mby = double(lb.iy) - start[b].iy;
        const double na = std::sqrt(max * max + may * may), nb = std::sqrt(mbx * mbx + mby * mby);
        const double ux = double(lb.ix) - la.ix, uy = double(lb.iy) - la.iy;
        const double nu = std::sqrt(ux * ux + uy * uy);
        total += (max * ux + may * uy) / (na * nu + 1) - (mbx * ux + mby * uy) / (nb * nu + 1) +
                 (max * mbx + may * mby) / (na * nb + 1);
        double previous = 0, sum = 0;
        for (int32_t k = kSamples - 1; k >= 0; --k) {
          const double dx = double(history[b][k].ix) - history[a][k].ix;
          const double dy = double(history[b][k].iy) - history[a][k].iy;
          const double length = std::sqrt(dx * dx + dy * dy);
          double angle = std::acos(dy / length);
          if (dx < 0) angle = 2 * kPi - angle;
          if (k < kSamples - 1) {
            double change = angle - previous;
            while (change > kPi) change -= 2 * kPi;
            while (change < -kPi) change += 2 * kPi;
            sum += change;
          }
          previous = angle;
        }
        total += sum;
      }
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTouches * (kTouches - 1) / 2);
}

BENCHMARK(BM_GestureUpdate);
BENCHMARK(BM_PlainPairwiseLoop);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"gesture step / plain pairwise loop", "BM_GestureUpdate", "BM_PlainPairwiseLoop", 3},
  });
}
