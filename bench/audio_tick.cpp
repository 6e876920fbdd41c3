// The audio frame tick with 128 looping voices on 16 emitters that move every frame (fades, the
// per-voice gain push, the emitter pass with its state checks and position pushes, the listener),
// and beside it the anchor: the same gains and positions pushed with al* calls in a plain loop.
// After the runs the ratio tick / plain loop is printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_sounds.h"
#include "ratio_reporter.h"
#include "audio/AL.h"
#include "audio/ALC_Device.h"
#include "audio/Audio_Main.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/Options_Main.h"
#include "datapack/FormWriter.h"
#include "datapack/SoundWriter.h"
#include "platform/audio_device.h"

namespace {

constexpr int32_t kVoices = 128;
constexpr int32_t kEmitters = 16;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

struct World {
  bool ready = false;
  std::vector<uint8_t> image;
  std::vector<int32_t> voiceIds;
  int64_t frame = 0;
};

// Audio on the thread-less test device (nothing mixes, so every voice keeps playing), one looping
// sound, 16 emitters with 8 voices each.
World& Get() {
  static World w;
  if (w.ready) return w;
  w.ready = true;
  MemoryManager::Start();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  GC_InitGlobals(0);
  Timing_Init();
  plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  std::vector<std::optional<datapack::SoundInfo>> sounds(1);
  sounds[0] = datapack::SoundInfo{"snd_loop", "loop.wav",
                                  datapack::MakeWav(1, 16, 48000, std::vector<int16_t>(48000, 8000))};
  bench_sounds::LoadPacked(sounds, &w.image);
  Audio_SetFalloffModel(2);
  for (int32_t e = 0; e < kEmitters; ++e) Audio_EmitterCreate();
  for (int32_t v = 0; v < kVoices; ++v) {
    AudioPlayParams p;
    p.InitOnEmitter(v % kEmitters, 0, true, 1);
    w.voiceIds.push_back(Audio_Play(p));
  }
  return w;
}

void MoveEmitters(World& w) {
  ++w.frame;
  for (int32_t e = 0; e < kEmitters; ++e) {
    const double a = 0.01 * static_cast<double>(w.frame) + e;
    Audio_EmitterSetPosition(e, 200 * std::cos(a), 200 * std::sin(a), 0);
  }
}

void BM_AudioTick(benchmark::State& state) {
  World& w = Get();
  for (auto _ : state) {
    MoveEmitters(w);
    Audio_Tick();
  }
}

// The anchor: each voice's gain, position and velocity pushed straight to its source.
void BM_PlainPush(benchmark::State& state) {
  World& w = Get();
  std::vector<uint32_t> sources;
  std::vector<int32_t> emitterOf;
  for (int32_t v = 0; v < kVoices; ++v) {
    CNoise* voice = Audio_GetVoice(w.voiceIds[static_cast<size_t>(v)]);
    sources.push_back(voice->Source());
    emitterOf.push_back(v % kEmitters);
  }
  for (auto _ : state) {
    MoveEmitters(w);
    for (int32_t v = 0; v < kVoices; ++v) {
      const CEmitter* e = Audio_GetEmitter(emitterOf[static_cast<size_t>(v)]);
      const uint32_t s = sources[static_cast<size_t>(v)];
      alSourcef(s, AL_GAIN, e->gain);
      alSource3f(s, AL_POSITION, e->x, e->y, e->z);
      alSource3f(s, AL_VELOCITY, e->vx, e->vy, e->vz);
    }
  }
}

BENCHMARK(BM_AudioTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPush)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_AudioTick", "BM_PlainPush"))
    PrintRatio(std::to_string(kVoices) + " voices on " + std::to_string(kEmitters) +
                   " emitters: Audio_Tick / plain al* pushes",
               *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
