// Audio test set-up: a context on the thread-less test device (48 kHz float stereo unless a test asks
// otherwise), the bus registry, a hand-driven clock, captured consoles, and helpers that make
// buffers, play sources and render blocks.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/AL.h"
#include "audio/ALC_Device.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_Main.h"
#include "audio/EndOfPlayback.h"
#include "audio/Mixer.h"
#include "core/Timing.h"
#include "core/capture_console.h"
#include "data/Function_Http.h"
#include "data/Http_Request.h"
#include "library/Function_Json.h"
#include "core/gc_fixture.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "testing/test_clock.h"

namespace testing_audio {

// Microseconds by hand. Waits (the collector thread's) sleep a millisecond at most for real and move
// nothing: only the test moves this clock.
using ManualClock = testing_clock::TestClock;
inline void InstallManualClock() { ManualClock::Install({.longestSleep = 1000, .waitsMove = false}); }

inline plat::AudioDeviceSpec Spec(int32_t rate, int32_t channels, plat::AudioSampleFormat format = plat::kAudioF32) {
  plat::AudioDeviceSpec s;
  s.frequency = rate;
  s.channels = channels;
  s.format = format;
  s.frames = 1024;
  return s;
}

class AudioWorld {
 public:
  static constexpr int32_t kVoiceSources = 8;
  // Opens the output with the given platform table (the test device, which obtains the given spec
  // or fails to open when asked to).
  void Enter(const plat::AudioDeviceSpec& device, bool manualClock = true,
             const plat::AudioDeviceOps* ops = &plat::AudioDevice_TestOps(), bool failDevice = false) {
    world.Enter(true);
    if (manualClock) {
      InstallManualClock();
    }
    savedDebug = DebugConsole;
    savedOutput = OutputConsole;
    DebugConsole = &debug;
    OutputConsole = &output;
    plat::AudioDevice_SetOps(ops);
    plat::AudioDevice_TestConfigure(device, failDevice);
    (void)alGetError();
    this->device = alcOpenDevice(nullptr);
    context = alcCreateContext(this->device);
    alcMakeContextCurrent(context);
    g_pAudioBusManager = new AudioBusManager();
    Audio_CreateSources(kVoiceSources);  // the voices' sources, whose names the playback events use
    Mixer_SetLastMixTime(0);
    Audio_SetTickTime(0);
    Json_InstallBuiltins();  // ds_maps for the asynchronous events
  }
  void Leave() {
    EndOfPlayback().Clear();  // nothing of this test reaches the next
    EndOfPlayback().Update();
    Async_ClearList();
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_JsonBuiltins = JsonBuiltins_Defaults();
    Audio_DeleteSources();
    alcCloseDevice(device);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    delete g_pAudioBusManager;
    g_pAudioBusManager = nullptr;
    plat::AudioDevice_SetOps(nullptr);
    plat::AudioDevice_TestConfigure(Spec(48000, 2), false);
    plat::Clock_SetOps(nullptr);
    Timing_Init();
    DebugConsole = savedDebug;
    OutputConsole = savedOutput;
    (void)alGetError();
    world.Leave();
  }

  testing_core::GCWorld world;
  testing_core::CaptureConsole debug, output;
  tagIConsole* savedDebug = nullptr;
  tagIConsole* savedOutput = nullptr;
  ALCdevice_struct* device = nullptr;
  ALCcontext* context = nullptr;
};

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override { audio.Enter(DeviceSpec()); }
  void TearDown() override { audio.Leave(); }
  virtual plat::AudioDeviceSpec DeviceSpec() const { return Spec(48000, 2); }

  // A buffer over samples kept alive by the fixture.
  template <typename T>
  uint32_t Buffer(int32_t format, std::vector<T> samples, int32_t rate = 48000) {
    auto& bytes = keep.emplace_back(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    uint32_t id = 0;
    alGenBuffers(1, &id);
    alBufferData(id, format, bytes.data(), static_cast<int32_t>(bytes.size()), rate);
    return id;
  }
  uint32_t Constant(float value, int32_t frames, int32_t rate = 48000) {
    return Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(static_cast<size_t>(frames), value), rate);
  }
  // A source on the buffer, unattenuated and straight ahead, not yet playing.
  uint32_t Source(uint32_t buffer) {
    uint32_t id = 0;
    alGenSources(1, &id);
    alSourcei(id, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcei(id, AL_DISTANCE_MODEL, AL_NONE);
    alSource3f(id, AL_POSITION, 0, 0, -1);
    return id;
  }
  uint32_t Play(uint32_t buffer) {
    const uint32_t id = Source(buffer);
    alSourcePlay(id);
    return id;
  }
  // One block of the test device as floats (the device format must be float).
  std::vector<float> Render(int32_t frames) {
    const uint8_t* bytes = plat::AudioDevice_TestRender(frames);
    std::vector<float> out(static_cast<size_t>(frames) * audio.device->channelCount);
    if (bytes != nullptr) std::memcpy(out.data(), bytes, out.size() * sizeof(float));
    return out;
  }
  static int32_t State(uint32_t source) {
    int32_t state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
  }
  static int32_t Geti(uint32_t source, int32_t parameter) {
    int32_t v = -1;
    alGetSourcei(source, parameter, &v);
    return v;
  }
  // The frame tick's first step, then the asynchronous pass: the Audio Playback Ended maps posted.
  using EventMap = std::map<std::string, std::string>;
  static std::vector<EventMap> PlaybackEvents() {
    EndOfPlayback().Update();
    static std::vector<EventMap> events;
    events.clear();
    Async_ProcessList([](int32_t event, int32_t map) {
      EventMap entries;
      if (event == kEventAudioPlaybackEnded) {
        g_AsyncNeighbours.forEachEntry(
            map, [](void* user, const char* k, bool, const char* v) { (*static_cast<EventMap*>(user))[k] = v; },
            &entries);
      }
      entries["event"] = std::to_string(event);
      events.push_back(entries);
    });
    return events;
  }
  // The voice source index of an AL source name (-1 for a source that is no voice's).
  static int32_t SourceIndex(uint32_t name) {
    for (int32_t i = 0; i < AudioWorld::kVoiceSources; ++i)
      if (Audio_GetSourceName(i) == name) return i;
    return -1;
  }
  static ALsource* Record(uint32_t source) { return AL_FindSource(CurrentALContext(), source); }

  AudioWorld audio;
  std::vector<std::vector<uint8_t>> keep;
};

}  // namespace testing_audio
