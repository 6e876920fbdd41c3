// ALC_Capture: the capture device under the recording builtins: a platform capture device whose
// packets are converted to 16-bit mono at 16 kHz into a ring buffer, the capture device names,
// and the alc capture entry points.
//
// Invariant: the ring holds whole 16-bit samples only (written and read two bytes at a time).
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/ALC_Device.h"
#include "core/RingBuffer.h"

constexpr int32_t kCaptureRate = 16000;
constexpr int32_t kCaptureBufferSamples = 32000;  // the ring: about two seconds
constexpr int32_t kCaptureStagingFloats = 2048;   // input samples of one piece of a packet
constexpr int32_t kCaptureStagingSamples = 2048;  // output samples of one piece
constexpr int32_t kCaptureNamesBytes = 1024;      // the name list, each name and the list NUL-ended

// Converts float frames (1 or 2 channels, 2 averaged) at `rate` into 16-bit mono at 16 kHz,
// clamping each sample to -1..1 first. `position` is the read position in 1/16384 frames,
// 0 at the start of a packet, carried from one piece of the packet to the next. Returns the
// samples written (at most capacity), or -1 for another channel count.
int32_t Capture_ConvertPacket(const float* in, int32_t frames, int32_t channels, int32_t rate, int64_t* position,
                              int16_t* out, int32_t capacity);

class ALCdevice_capture final : public ALCdevice_struct {
 public:
  ALCdevice_capture() = default;
  ~ALCdevice_capture() override;
  // Opens the platform device of that name at 16 kHz mono float; false when it cannot be opened.
  bool OpenCapture(const char* name);
  void CloseCapture();
  void StartCapture() { m_capturing.store(true, std::memory_order_relaxed); }
  void StopCapture() { m_capturing.store(false, std::memory_order_relaxed); }
  // Bytes read: up to count samples.
  int32_t CaptureSamples(void* buffer, int32_t count);
  int32_t AvailableSamples() override;
  const char* Label() const override { return "ALCdevice_capture"; }

  int32_t captureRate = kCaptureRate;
  int32_t captureChannels = 1;

 private:
  static void Callback(void* user, const uint8_t* packet, int32_t bytes);
  void OnPacket(const uint8_t* packet, int32_t bytes);
  void WriteSamples(const int16_t* samples, int32_t count);

  plat::AudioDevice* m_device = nullptr;
  RingBuffer m_ring;
  bool m_ringMade = false;
  std::atomic<bool> m_capturing{false};  // off: the device still runs and records silence
  float m_staging[kCaptureStagingFloats] = {};
  int16_t m_samples[kCaptureStagingSamples] = {};
};

// The capture device names, rebuilt on every call: each name NUL-ended, the list ended by an empty
// name, within kCaptureNamesBytes.
const char* ALC_CaptureDeviceNames();
// The named device (which the last name list must hold), or null. Frequency, format and buffer size
// are fixed: 16 kHz, 16-bit mono, 32000 samples.
ALCdevice_capture* alcCaptureOpenDevice(const char* name, int32_t frequency, int32_t format, int32_t bufferSize);
void alcCaptureStart(ALCdevice_capture* device);
void alcCaptureStop(ALCdevice_capture* device);
// Bytes read into buffer: up to count samples.
int32_t alcCaptureSamples(ALCdevice_capture* device, void* buffer, int32_t count);
// Stops and closes the device and deletes it.
bool alcCaptureCloseDevice(ALCdevice_capture* device);
