// Fuzz target: arbitrary bytes as datagrams reaching a reliable UDP socket, through RELY_Receive.
// The input is a run of records {length byte, sender byte, datagram}; the sender byte picks one
// of four peers (ports) and whether the datagram's CRC is put right first, so that inputs get
// past the check to the types, sequence numbers and acknowledgements. The timers run after
// each record with a clock that moves half a second a record. A payload handed out must lie
// inside its datagram. The acknowledgements and resends have no socket to go to (their sends
// fail), and everything is released at the end of each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "data/Buffer_Manager.h"
#include "net/Network_Reliable.h"
#include "platform/clock.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Check(bool condition) {
  if (!condition) std::abort();
}

int64_t g_nowUs = 0;
const plat::ClockOps kClock = {[] { return int64_t(1000000); }, [] { return g_nowUs; },
                               [] { return g_nowUs / 1000; }, [](int64_t) {}};

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    DebugConsole = &g_quiet;
    plat::Clock_SetOps(&kClock);
    Timing_Init();
    CRC32_InitTable();
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> datagram;
  for (size_t at = 0; at + 2 <= size;) {
    const size_t length = data[at];
    const uint8_t sender = data[at + 1];
    at += 2;
    const size_t n = length < size - at ? length : size - at;
    datagram.assign(data + at, data + at + n);
    at += n;
    if ((sender & 0x80) != 0 && n >= 4)
      StoreU32(datagram.data(), CRC32_Buffer(datagram.data() + 4, static_cast<int32_t>(n - 4)));
    int32_t payloadLength = -1;
    const uint8_t* payload = RELY_Receive(0, datagram.data(), static_cast<int32_t>(n), "127.0.0.1",
                                          40000 + (sender & 3), &payloadLength);
    if (payload != nullptr) {
      Check(payload >= datagram.data() && payloadLength >= 0);
      Check(payload + payloadLength == datagram.data() + n);
    }
    g_nowUs += 500000;
    RELY_Timers();
  }
  RELY_Shutdown();
  Buffer_FreeAll();
  return 0;
}
