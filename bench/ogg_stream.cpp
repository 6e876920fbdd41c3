// The stream player's refill: one pass of a thread slot refilling its 32 stereo channels (one 16 KB
// block each, with the markers, the unqueue and queue and the buffer hand-over), against the anchor:
// ov_read of the same blocks from 32 decoders into an array. The device plays one block of every
// source between passes, outside the timing. After the runs the ratio pass / plain decode is printed.
#include <benchmark/benchmark.h>

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_sounds.h"
#include "ratio_reporter.h"
#include "audio/AL.h"
#include "audio/Audio_Main.h"
#include "audio/Audio_Stream.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/Options_Main.h"
#include "datapack/FormWriter.h"
#include "datapack/SoundWriter.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr int32_t kChannels = 32;          // one slot of the default 128 sources
constexpr int32_t kBlockBytes = 16384;     // one refill block
constexpr int32_t kBlockFrames = 4096;     // of 16-bit stereo

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

int64_t g_micros = 1000000;
const plat::ClockOps kClock = {[]() -> int64_t { return 1000000; }, []() { return g_micros; },
                               []() { return g_micros / 1000; }, [](int64_t) {}};
// Workers never start: the slots' passes run in the frame's update, where they can be timed.
const plat::ThreadOps kNoThreads = {[](plat::ThreadEntry, void*, const char*, int* error) -> plat::NativeThread* {
                                      *error = 11;
                                      return nullptr;
                                    },
                                    plat::Thread_RealOps().setPriority, plat::Thread_RealOps().join,
                                    plat::Thread_RealOps().id};

struct World {
  bool ready = false;
  std::vector<uint8_t> ogg;
  std::vector<uint8_t> image;
};

// Ten seconds of stereo at 48 kHz from the generator program.
std::vector<uint8_t> MakeOgg() {
  const auto path = std::filesystem::temp_directory_path() / ("bench_ogg_" + std::to_string(std::random_device{}()) + ".ogg");
  const std::string command = std::string(QVL_MAKE_OGG) + " " + path.string() + " 2 48000 480000";
  if (std::system(command.c_str()) != 0) std::abort();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// Audio on the thread-less test device with 32 looping voices of the compressed sound on the
// sources of slot 0 (0, 4, ..., 124): 128 are started and all but those stopped.
World& Get() {
  static World w;
  if (w.ready) return w;
  w.ready = true;
  MemoryManager::Start();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  GC_InitGlobals(0);
  plat::Clock_SetOps(&kClock);
  Timing_Init();
  plat::Thread_SetOps(&kNoThreads);
  plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
  plat::AudioDeviceSpec spec;
  spec.frequency = 48000;
  spec.channels = 2;
  spec.format = plat::kAudioF32;
  plat::AudioDevice_TestConfigure(spec, false);
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  w.ogg = MakeOgg();
  std::vector<std::optional<datapack::SoundInfo>> sounds(1);
  sounds[0] = datapack::SoundInfo{"snd_music", "music.ogg", w.ogg};
  sounds[0]->kind = 102;
  bench_sounds::LoadPacked(sounds, &w.image);
  std::vector<int32_t> voices;
  for (int32_t v = 0; v < 4 * kChannels; ++v) {
    AudioPlayParams p;
    p.InitSimple(0, 1, true);
    voices.push_back(Audio_Play(p));
  }
  for (int32_t v = 0; v < 4 * kChannels; ++v)
    if (v % 4 != 0) Audio_StopVoice(Audio_GetVoice(voices[size_t(v)]), true);
  for (int i = 0; i < 3; ++i) {
    g_micros += 20000;
    COggAudio::Update();
  }
  return w;
}

void BM_WorkerPass(benchmark::State& state) {
  Get();
  for (auto _ : state) {
    state.PauseTiming();
    plat::AudioDevice_TestRender(kBlockFrames);
    g_micros += 20000;
    state.ResumeTiming();
    COggAudio::Update();
  }
  state.SetBytesProcessed(state.iterations() * kChannels * kBlockBytes);
}

// The anchor: the same blocks decoded by ov_read into an array, 32 decoders over the same data.
struct MemSource {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};
size_t Read(void* dst, size_t size, size_t count, void* user) {
  auto* m = static_cast<MemSource*>(user);
  const size_t n = std::min(size * count, m->bytes->size() - m->at);
  std::memcpy(dst, m->bytes->data() + m->at, n);
  m->at += n;
  return n;
}
int Seek(void* user, ogg_int64_t offset, int whence) {
  auto* m = static_cast<MemSource*>(user);
  const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->bytes->size();
  m->at = std::min(base + size_t(offset), m->bytes->size());
  return 0;
}
long Tell(void* user) { return long(static_cast<MemSource*>(user)->at); }

void BM_PlainDecode(benchmark::State& state) {
  World& w = Get();
  std::vector<MemSource> sources(kChannels, MemSource{&w.ogg});
  std::vector<OggVorbis_File> files(kChannels);
  const ov_callbacks callbacks = {Read, Seek, [](void*) { return 0; }, Tell};
  for (int32_t c = 0; c < kChannels; ++c) ov_open_callbacks(&sources[size_t(c)], &files[size_t(c)], nullptr, 0, callbacks);
  std::vector<char> block(kBlockBytes);
  for (auto _ : state) {
    for (OggVorbis_File& f : files) {
      int got = 0;
      while (got < kBlockBytes) {
        int bitstream = 0;
        const long n = ov_read(&f, block.data() + got, kBlockBytes - got, &bitstream);
        if (n <= 0) {
          ov_pcm_seek(&f, 0);
          continue;
        }
        got += int(n);
      }
      benchmark::DoNotOptimize(block.data());
    }
  }
  for (OggVorbis_File& f : files) ov_clear(&f);
  state.SetBytesProcessed(state.iterations() * kChannels * kBlockBytes);
}

BENCHMARK(BM_WorkerPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_WorkerPass", "BM_PlainDecode"))
    PrintRatio(std::to_string(kChannels) + " stereo channels: worker pass / plain ov_read", *ratio, 1.2);
  benchmark::Shutdown();
  return 0;
}
