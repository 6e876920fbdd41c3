// ALC_Device: the output devices under the AL layer: the platform's output device (SDL2 in the
// runner), the null device that keeps the mixing clock without a sound card, opening, closing,
// and the fall-back to the null device when the output cannot be opened or is lost.
#pragma once
#include <cstdint>

#include "audio/AL.h"

namespace plat {
struct AudioDevice;
struct AudioDeviceOps;
}  // namespace plat

// Speakers: the columns of the panning table and the entries of the speaker map.
enum Speaker : int32_t {
  kSpeakerFrontLeft = 0,
  kSpeakerFrontRight = 1,
  kSpeakerFrontCentre = 2,
  kSpeakerLowFrequency = 3,
  kSpeakerBackLeft = 4,
  kSpeakerBackRight = 5,
  kSpeakerBackCentre = 6,
  kSpeakerSideLeft = 7,
  kSpeakerSideRight = 8,
};
constexpr int kPanningRows = 512;

struct ALCdevice_struct {
  ALCdevice_struct() = default;
  virtual ~ALCdevice_struct();
  ALCdevice_struct(const ALCdevice_struct&) = delete;
  ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

  // Rewrites the speaker map into the output order of the device's format.
  virtual void SetChannelMap();
  virtual void OpenPlayback(const char* name);
  virtual void PausePlayback();
  virtual void ResumePlayback();
  virtual void StartMixer();
  virtual void StopMixer();
  virtual int32_t AvailableSamples() { return 0; }
  virtual const char* Label() const { return "ALCdevice_struct"; }

  int32_t format = AL_FORMAT_STEREO16;
  int32_t frequency = 48000;
  int32_t updateSize = 1600;
  int32_t numUpdates = 1;
  uint32_t listenerMask = 1;
  int32_t channelCount = 2;
  int32_t speakerMap[kMaxOutputChannels] = {};
  float panning[kPanningRows][kMaxOutputChannels] = {};
};

// A device over a platform output table: the one installed (SDL2 in the runner, the test form in
// tests) or, for the null device, the platform's null form.
class ALCdevice_platform : public ALCdevice_struct {
 public:
  explicit ALCdevice_platform(const plat::AudioDeviceOps* ops) : m_ops(ops) {}
  ~ALCdevice_platform() override;
  void OpenPlayback(const char* name) override;
  void PausePlayback() override;
  void ResumePlayback() override;
  void StartMixer() override;
  void StopMixer() override;
  const char* Label() const override { return "ALCdevice_platform"; }
  // True when the platform device was opened and has since been lost.
  bool Lost() const;
  bool IsOpen() const { return m_device != nullptr; }

 protected:
  const plat::AudioDeviceOps* m_ops;
  plat::AudioDevice* m_device = nullptr;
  int32_t m_frameBytes = 0;
  uint8_t m_silence = 0;
  bool m_started = false;

  static void Callback(void* user, uint8_t* stream, int32_t bytes);
};

// No output: a thread of its own mixes a period of updateSize frames whenever one is due on the
// clock and discards it, so sounds still start, advance and end in real time.
class ALCdevice_null final : public ALCdevice_platform {
 public:
  ALCdevice_null();
  void OpenPlayback(const char* name) override;
  const char* Label() const override { return "ALCdevice_null"; }
};

// The output device: the platform's, or the null device when that cannot be opened (with the
// fall-back line on the output console). Never null.
ALCdevice_struct* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice_struct* device);

// The AL format of an obtained output: channels 2, 4, 6, 7, 8 give stereo, quad, 5.1, 6.1, 7.1 and
// any other count mono, in float, 16-bit or 8-bit as the device takes them.
int32_t ALC_FormatFor(int32_t channels, int32_t bytesPerSample);

// Checks the current context's device: one that was lost while running is reported on the debug
// console, closed and replaced by the null device so that playing sources still advance and end.
// True when a replacement happened. Called once per audio frame.
bool ALC_CheckDevice();

// Lets ALC_InitDefault succeed again: the audio shut-down calls it once it has destroyed the context,
// so that a relaunch inside the same process (which stands for a new process) starts audio anew.
void ALC_ResetInit();
