// One mix period (1024 frames, 48 kHz float stereo) of 32, 128 and 256 playing voices through the
// mixer (gains, panning, resampling, gain ramps, buses, conversion, the advance), and beside it two
// anchors: a plain float loop over the same sources (linear interpolation, two gains per voice)
// into the same block, and OpenAL Soft's loopback device (`BM_OpenALSoftByHand`, linear resampler)
// rendering the same voices at the same pitch and places. The voices are looping mono 16-bit
// sounds at 44100 Hz spread around the listener. After the runs the ratios mixer / plain loop and
// mixer / OpenAL Soft (processor time) of each voice count are printed, and every run reports its
// speed as a multiple of real time ("x_realtime": period length / time per period).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "openal/OpenAlMixer.h"
#include "audio/AL.h"
#include "audio/ALC_Device.h"
#include "audio/Audio_Bus.h"
#include "audio/Mixer.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "platform/audio_device.h"

namespace {

constexpr int32_t kFrames = 1024;
constexpr int32_t kRate = 48000;
constexpr int32_t kSourceRate = 44100;
constexpr int32_t kSoundFrames = 44100;  // one second, looping
constexpr int32_t kMaxVoices = 256;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

struct World {
  ALCdevice_struct* device = nullptr;
  std::vector<std::vector<int16_t>> sounds;
  std::vector<uint32_t> sources;
  std::vector<float> out;
};

World& Get() {
  static World w;
  if (w.device != nullptr) return w;
  MemoryManager::Start();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  GC_InitGlobals(0);
  plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
  plat::AudioDeviceSpec spec;
  spec.frequency = kRate;
  spec.channels = 2;
  spec.format = plat::kAudioF32;
  spec.frames = kFrames;
  plat::AudioDevice_TestConfigure(spec, false);
  w.device = alcOpenDevice(nullptr);
  alcMakeContextCurrent(alcCreateContext(w.device));
  g_pAudioBusManager = new AudioBusManager();
  w.sounds.resize(kMaxVoices);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    std::vector<int16_t>& s = w.sounds[static_cast<size_t>(v)];
    s.resize(kSoundFrames);
    for (int32_t i = 0; i < kSoundFrames; ++i)
      s[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(i * (0.01 + v * 0.0003)));
  }
  w.out.assign(static_cast<size_t>(kFrames) * 2, 0);
  return w;
}

struct Place {
  float x, y, z;
};
// Voice v's place around the listener.
Place PlaceOf(int32_t v) {
  const float angle = static_cast<float>(v) * 0.7f;
  return {4 * std::sin(angle), 0, -4 * std::cos(angle)};
}

// Plays the first n sounds, each on its own source at its own place around the listener.
void StartVoices(World& w, int32_t n) {
  if (!w.sources.empty()) alDeleteSources(static_cast<int32_t>(w.sources.size()), w.sources.data());
  w.sources.assign(static_cast<size_t>(n), 0);
  alGenSources(n, w.sources.data());
  for (int32_t v = 0; v < n; ++v) {
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, w.sounds[static_cast<size_t>(v)].data(), kSoundFrames * 2, kSourceRate);
    const uint32_t s = w.sources[static_cast<size_t>(v)];
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcei(s, AL_LOOPING, 1);
    const Place p = PlaceOf(v);
    alSource3f(s, AL_POSITION, p.x, p.y, p.z);
    alSourcePlay(s);
  }
}

void ReportRealTime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kFrames) / kRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Mixer(benchmark::State& state) {
  World& w = Get();
  const auto n = static_cast<int32_t>(state.range(0));
  StartVoices(w, n);
  for (auto _ : state) {
    Audio_Mix(w.device, w.out.data(), kFrames, true);
    Mixer_AdvanceSources(w.device, kFrames);
    benchmark::DoNotOptimize(w.out.data());
  }
  ReportRealTime(state);
}

// The anchor: what a minimal mixer of the same voices does, with gains fixed per voice.
void BM_PlainLoop(benchmark::State& state) {
  World& w = Get();
  const auto n = static_cast<size_t>(state.range(0));
  struct Voice {
    const int16_t* data;
    double position;
    float left, right;
  };
  std::vector<Voice> voices(n);
  for (size_t v = 0; v < n; ++v) {
    const float angle = static_cast<float>(v) * 0.7f;
    voices[v] = {w.sounds[v].data(), 0, 0.7f * std::cos(angle / 2), 0.7f * std::sin(angle / 2)};
  }
  const double step = static_cast<double>(kSourceRate) / kRate;
  for (auto _ : state) {
    float* out = w.out.data();
    for (int32_t i = 0; i < kFrames * 2; ++i) out[i] = 0;
    for (Voice& v : voices) {
      double p = v.position;
      for (int32_t t = 0; t < kFrames; ++t) {
        const auto i = static_cast<int32_t>(p);
        const float f = static_cast<float>(p - i);
        const int32_t j = i + 1 < kSoundFrames ? i + 1 : 0;
        const float x = (1 - f) * (v.data[i] / 32768.0f) + f * (v.data[j] / 32768.0f);
        out[t * 2] += x * v.left;
        out[t * 2 + 1] += x * v.right;
        p += step;
        if (p >= kSoundFrames) p -= kSoundFrames;
      }
      v.position = p;
    }
    benchmark::DoNotOptimize(w.out.data());
  }
  ReportRealTime(state);
}

// The reference: OpenAL Soft's loopback device mixing the same voices into the same block.
void BM_OpenALSoftByHand(benchmark::State& state) {
  World& w = Get();
  std::string problem;
  if (!openal_mixer::Open(kRate, &problem)) return state.SkipWithError(problem.c_str());
  const auto n = static_cast<int32_t>(state.range(0));
  std::vector<openal_mixer::Voice> voices;
  for (int32_t v = 0; v < n; ++v) {
    const Place p = PlaceOf(v);
    voices.push_back({w.sounds[static_cast<size_t>(v)].data(), kSoundFrames, kSourceRate, p.x, p.y, p.z, 1.0f});
  }
  openal_mixer::Play(voices);
  for (auto _ : state) {
    openal_mixer::Render(w.out.data(), kFrames);
    benchmark::DoNotOptimize(w.out.data());
  }
  ReportRealTime(state);
}

BENCHMARK(BM_Mixer)->Arg(32)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Arg(32)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenALSoftByHand)->Arg(32)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"32", "128", "256"}) {
    if (const auto ratio = reporter.Ratio(std::string("BM_Mixer/") + n, std::string("BM_PlainLoop/") + n))
      PrintRatio(std::string(n) + " voices: mixer / plain float loop", *ratio, 1.5);
    if (const auto ratio = reporter.Ratio(std::string("BM_Mixer/") + n, std::string("BM_OpenALSoftByHand/") + n,
                                          RatioReporter::kCpu))
      PrintRatio(std::string(n) + " voices: mixer / OpenAL Soft, processor time", *ratio, 1.0);
  }
  benchmark::Shutdown();
  return 0;
}
