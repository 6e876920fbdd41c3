// Fuzz target: arbitrary bytes as capture packets. The first bytes choose the fake capture device's
// rate and channel count, whether capturing is on and how much the reader takes between packets;
// the rest is cut into packets (some of them failed reads) pushed through the capture device's
// conversion into its ring. Checks that the ring always holds whole samples and never more than
// it can.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/ALC_Capture.h"
#include "core/Console.h"
#include "platform/audio_device.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    DebugConsole = &g_quiet;
    OutputConsole = &g_quiet;
    plat::AudioCapture_SetOps(&plat::AudioCapture_TestOps());
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  plat::AudioCaptureSpec spec;
  spec.frequency = kRates[data[0] % 8];
  spec.channels = 1 + data[1] % 3;  // 3: a format the device does not take
  plat::AudioCapture_TestConfigure({"fuzz"}, spec);
  ALC_CaptureDeviceNames();
  ALCdevice_capture* device = alcCaptureOpenDevice("fuzz", 16000, 0x1101, 32000);
  if (device == nullptr) return 0;
  if (data[2] & 1) alcCaptureStart(device);
  const int32_t take = (data[2] >> 1) * 97;
  std::vector<int16_t> out(static_cast<size_t>(kCaptureBufferSamples));
  size_t at = 3;
  while (at + 2 <= size) {
    // A packet: its length in floats (times 37), a failed read when the top bit is set.
    const int32_t floats = (data[at] | (data[at + 1] & 0x7F) << 8) * 37 % 40000;
    const bool failed = (data[at + 1] & 0x80) != 0;
    at += 2;
    std::vector<float> packet(static_cast<size_t>(floats));
    for (size_t i = 0; i < packet.size() && at < size; ++i, ++at) packet[i] = static_cast<float>(static_cast<int8_t>(data[at])) / 40.0f;
    plat::AudioCapture_TestPush(failed ? nullptr : packet.data(), floats * 4);
    const int32_t available = device->AvailableSamples();
    if (available < 0 || available >= kCaptureBufferSamples) std::abort();
    const int32_t bytes = alcCaptureSamples(device, out.data(), take < available ? take : available);
    if (bytes % 2 != 0) std::abort();
  }
  alcCaptureCloseDevice(device);
  return 0;
}
