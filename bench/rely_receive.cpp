// Reliable UDP receive: RELY_Receive of 1,000 512-byte data datagrams from one peer, beside
// CRC32_Buffer over the same bytes (offset 4 to the end of each datagram, what the CRC check
// itself reads) in the same run. The datagrams come in two batches of fresh sequence numbers
// that take turns, so every datagram is new to the peer's ring (which remembers the last 255)
// and the acknowledgements fall due as they would (one at each 254 pending numbers; with no
// socket behind the slot their sends fail). The records are released after each 1,000, as the
// timers would drop the failed entries. Before timing, every datagram is checked to be
// delivered. The goal is at most 1.5 times the CRC loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "net/Network_Reliable.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kDatagrams = 1000;
constexpr int32_t kDatagramBytes = 512;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Setup() {
  static const bool started = [] {
    MemoryManager::Start();
    CRC32_InitTable();
    DebugConsole = &g_quiet;
    return true;
  }();
  (void)started;
}

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

using Batch = std::vector<std::vector<uint8_t>>;

Batch MakeBatch(uint32_t firstSequence) {
  Batch b(kDatagrams, std::vector<uint8_t>(kDatagramBytes));
  for (int32_t n = 0; n < kDatagrams; ++n) {
    uint8_t* p = b[n].data();
    for (int32_t i = kRelySequencedHeader; i < kDatagramBytes; ++i) p[i] = static_cast<uint8_t>(n * 7 + i);
    p[4] = kRelyData;
    StoreU32(p + 8, firstSequence + uint32_t(n));
    StoreU32(p, CRC32_Buffer(p + 4, kDatagramBytes - 4));
  }
  return b;
}

const Batch& Batches(int which) {
  static const Batch a = MakeBatch(1), b = MakeBatch(1 + kDatagrams);
  return which == 0 ? a : b;
}

int32_t ReceiveBatch(const Batch& batch) {
  int32_t delivered = 0;
  for (const auto& d : batch) {
    int32_t length = 0;
    if (RELY_Receive(0, d.data(), kDatagramBytes, "127.0.0.1", 40000, &length) != nullptr) ++delivered;
  }
  RELY_Shutdown();
  return delivered;
}

void BM_RelyReceive(benchmark::State& state) {
  Setup();
  if (ReceiveBatch(Batches(0)) != kDatagrams || ReceiveBatch(Batches(1)) != kDatagrams) {
    state.SkipWithError("a datagram was not delivered");
    return;
  }
  int which = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReceiveBatch(Batches(which)));
    which ^= 1;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kDatagrams * kDatagramBytes);
}
BENCHMARK(BM_RelyReceive);

void BM_Crc32SameBytes(benchmark::State& state) {
  Setup();
  int which = 0;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const auto& d : Batches(which)) sum += CRC32_Buffer(d.data() + 4, kDatagramBytes - 4);
    benchmark::DoNotOptimize(sum);
    which ^= 1;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kDatagrams * kDatagramBytes);
}
BENCHMARK(BM_Crc32SameBytes);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"RELY_Receive / CRC32 of the same bytes", "BM_RelyReceive", "BM_Crc32SameBytes", 1.5},
  });
}
