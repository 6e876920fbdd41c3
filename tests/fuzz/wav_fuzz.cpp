// Fuzz target: arbitrary bytes as a WAVE image through WAV_LoadBuffer; a buffer that loads is then
// played through the mixer on the thread-less test device, looping or not, at a pitch and with loop
// points taken from the input, for a few periods.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/AL.h"
#include "audio/ALC_Device.h"
#include "audio/Audio_Bus.h"
#include "audio/Mixer.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "platform/audio_device.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  GC_InitGlobals(0);
  plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
  plat::AudioDeviceSpec spec;
  spec.frequency = 44100;
  spec.channels = 2;
  spec.format = plat::kAudioS16;
  plat::AudioDevice_TestConfigure(spec, false);
  alcMakeContextCurrent(alcCreateContext(alcOpenDevice(nullptr)));
  g_pAudioBusManager = new AudioBusManager();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  // The image must outlive its buffer, as the game data image does.
  const std::vector<uint8_t> image(data, data + size);
  const uint32_t buffer = WAV_LoadBuffer(image.data(), static_cast<int64_t>(image.size()));
  if (buffer != 0) {
    // Play settings from the image's last bytes (inside the samples or not, it does not matter).
    uint8_t knobs[4] = {};
    std::memcpy(knobs, image.data() + (size >= 4 ? size - 4 : 0), size >= 4 ? 4 : size);
    uint32_t source = 0;
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcei(source, AL_LOOPING, knobs[0] & 1);
    alSourcef(source, AL_PITCH, static_cast<float>(knobs[1]) / 8.0f);
    alSourceLoopPoint(source, AL_LOOP_START_SECONDS, knobs[2] / 1000.0);
    alSourceLoopPoint(source, AL_LOOP_END_SECONDS, knobs[3] / 500.0);
    alSource3f(source, AL_POSITION, static_cast<float>(knobs[2]) - 128, 0, static_cast<float>(knobs[3]) - 128);
    alSourcePlay(source);
    for (int i = 0; i < 3; ++i) plat::AudioDevice_TestRender(512);
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(1, &source);
  }
  // Buffers that failed after being generated stay; delete every one so that nothing grows.
  for (;;) {
    ALCcontext* c = CurrentALContext();
    if (c->bufferHead == nullptr) break;
    const uint32_t id = c->bufferHead->id;
    alDeleteBuffers(1, &id);
  }
  (void)alGetError();
  return 0;
}
