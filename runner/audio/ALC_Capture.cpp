// ALC_Capture: capture devices: the name list, the packet conversion to 16-bit mono at 16 kHz
// and the ring buffer the recording pass reads.
#include "audio/ALC_Capture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Console.h"
#include "platform/audio_device.h"

namespace {

constexpr int64_t kFractionOne = 16384;  // positions count 1/16384 frames
char g_names[kCaptureNamesBytes];

// Loud input is clamped (wrapped 16-bit values would turn it into noise); a NaN is silence.
float Clamp1(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f)); }

int16_t ToSample(float v) { return static_cast<int16_t>(Clamp1(v) * 32767.0f); }

}  // namespace

int32_t Capture_ConvertPacket(const float* in, int32_t frames, int32_t channels, int32_t rate, int64_t* position,
                              int16_t* out, int32_t capacity) {
  if (channels != 1 && channels != 2) return -1;
  const auto step = static_cast<int64_t>(static_cast<double>(rate) / kCaptureRate * kFractionOne);
  if (step <= 0) return 0;
  int64_t pos = *position;
  int32_t count = 0;
  const int64_t end = static_cast<int64_t>(frames) * kFractionOne;
  while (pos < end && count < capacity) {
    const int64_t i = pos / kFractionOne;
    if (channels == 1) {
      out[count++] = ToSample(in[i]);
    } else {
      const float l = Clamp1(in[2 * i]), r = Clamp1(in[2 * i + 1]);
      out[count++] = static_cast<int16_t>((r * 32767.0f + l * 32767.0f) * 0.5f);
    }
    pos += step;
  }
  *position = pos - end;  // what the next piece starts with
  return count;
}

// ---- the device ----

ALCdevice_capture::~ALCdevice_capture() { CloseCapture(); }

bool ALCdevice_capture::OpenCapture(const char* name) {
  plat::AudioCaptureSpec wanted;
  wanted.frequency = kCaptureRate;
  wanted.channels = 1;
  plat::AudioCaptureSpec obtained = wanted;
  if (!m_ringMade) m_ringMade = m_ring.Create(static_cast<uint64_t>(kCaptureBufferSamples) * 2);
  std::string error;
  m_device = plat::AudioCapture_Ops().open(name, wanted, &obtained, Callback, this, &error);
  if (m_device == nullptr) {
    DebugConsole->Output("could not open capture device %s: %s\n", name, error.c_str());
    return false;
  }
  captureRate = obtained.frequency;
  captureChannels = obtained.channels;
  if (captureChannels != 1 && captureChannels != 2)
    DebugConsole->Output("Unhandled input format : %d channels, %d bits per sample\n", captureChannels, 32);
  return true;
}

void ALCdevice_capture::CloseCapture() {
  // The platform close waits for a running callback: nothing writes the ring afterwards.
  if (m_device != nullptr) plat::AudioCapture_Ops().close(m_device);
  m_device = nullptr;
  if (m_ringMade) m_ring.Destroy();
  m_ringMade = false;
}

void ALCdevice_capture::Callback(void* user, const uint8_t* packet, int32_t bytes) {
  static_cast<ALCdevice_capture*>(user)->OnPacket(packet, bytes);
}

void ALCdevice_capture::WriteSamples(const int16_t* samples, int32_t count) {
  // Only whole samples: a split one would shift every later sample by a byte. The reader only
  // frees space, so what is writable now stays writable.
  const int32_t writable = m_ring.GetWritable() & ~1;
  const int32_t bytes = std::min(count * 2, writable);
  if (bytes > 0) m_ring.Write(samples, bytes);
}

void ALCdevice_capture::OnPacket(const uint8_t* packet, int32_t bytes) {
  const int32_t channels = captureChannels;
  if (channels != 1 && channels != 2) return;  // reported at the open
  const int32_t frameBytes = 4 * channels;
  int32_t frames = bytes > 0 ? bytes / frameBytes : 0;
  // A large packet converts in pieces that fit the staging areas (also for rates below 16 kHz,
  // which give more samples out than frames in).
  int32_t pieceFrames = kCaptureStagingFloats / channels;
  if (captureRate < kCaptureRate)
    pieceFrames = std::max<int32_t>(1, static_cast<int32_t>(int64_t(kCaptureStagingSamples - 1) * captureRate / kCaptureRate));
  // A failed read (no data) and a device that is not capturing give silence.
  const bool silent = packet == nullptr || !m_capturing.load(std::memory_order_relaxed);
  int64_t position = 0;
  const uint8_t* at = packet;
  while (frames > 0) {
    const int32_t n = std::min(frames, pieceFrames);
    if (silent) std::memset(m_staging, 0, static_cast<size_t>(n) * frameBytes);
    else std::memcpy(m_staging, at, static_cast<size_t>(n) * frameBytes);
    const int32_t count =
        Capture_ConvertPacket(m_staging, n, channels, captureRate, &position, m_samples, kCaptureStagingSamples);
    if (count > 0) WriteSamples(m_samples, count);
    frames -= n;
    if (at != nullptr) at += static_cast<size_t>(n) * frameBytes;
  }
}

int32_t ALCdevice_capture::CaptureSamples(void* buffer, int32_t count) {
  if (!m_ringMade || count <= 0) return 0;
  return m_ring.Read(buffer, count * 2);
}

int32_t ALCdevice_capture::AvailableSamples() { return m_ringMade ? m_ring.GetReadable() / 2 : 0; }

// ---- alc entry points ----

const char* ALC_CaptureDeviceNames() {
  std::memset(g_names, 0, sizeof(g_names));
  std::vector<std::string> names;
  plat::AudioCapture_Ops().list(&names);
  size_t offset = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name and its NUL, with room for the list's closing empty name.
    if (offset + names[i].size() + 1 >= sizeof(g_names)) {
      DebugConsole->Output("out of space for device string %d\n", static_cast<int32_t>(i));
      break;
    }
    std::memcpy(g_names + offset, names[i].c_str(), names[i].size() + 1);
    offset += names[i].size() + 1;
  }
  return g_names;
}

ALCdevice_capture* alcCaptureOpenDevice(const char* name, int32_t, int32_t, int32_t) {
  bool found = false;
  for (const char* n = g_names; *n != '\0' && !found; n += std::strlen(n) + 1)
    found = name != nullptr && std::strcmp(n, name) == 0;
  if (!found) {
    DebugConsole->Output("could not find device %s\n", name != nullptr ? name : "");
    return nullptr;
  }
  auto* device = new ALCdevice_capture();
  device->frequency = kCaptureRate;
  if (!device->OpenCapture(name)) {
    delete device;
    return nullptr;
  }
  return device;
}

void alcCaptureStart(ALCdevice_capture* device) {
  if (device != nullptr) device->StartCapture();
}

void alcCaptureStop(ALCdevice_capture* device) {
  if (device != nullptr) device->StopCapture();
}

int32_t alcCaptureSamples(ALCdevice_capture* device, void* buffer, int32_t count) {
  return device != nullptr ? device->CaptureSamples(buffer, count) : 0;
}

bool alcCaptureCloseDevice(ALCdevice_capture* device) {
  if (device == nullptr) return true;
  device->StopCapture();
  device->CloseCapture();
  delete device;
  return true;
}
