// Splitting received bytes into packets: UnpackQVS over 1 MB of 64-byte framed packets (a 12-byte
// header and 52 payload bytes each) on a framed stream socket, beside a plain loop over the same
// headers in the same run (magic, header size and payload size checked, the payload summed the same
// way). The stream is cut into 4,096-byte reads as a socket delivers it, so packets that straddle
// two reads go through the socket's partial-packet buffer. Before timing, both are run once and
// compared: the same packet count and the same sum. The goal is at most 1.5 times the plain loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Memory_Manager.h"
#include "net/Network_Socket.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kStreamBytes = 1 << 20;
constexpr uint32_t kPacketBytes = 64;
constexpr uint32_t kPayloadBytes = kPacketBytes - kPacketHeaderSize;
constexpr size_t kReadBytes = 4096;

void Setup() {
  static const bool started = [] {
    MemoryManager::Start();
    return true;
  }();
  (void)started;
}

uint32_t Load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> s;
    s.reserve(kStreamBytes);
    for (uint32_t n = 0; s.size() + kPacketBytes <= kStreamBytes; ++n) {
      const uint32_t header[3] = {Network_PacketMagic, kPacketHeaderSize, kPayloadBytes};
      s.insert(s.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 12);
      for (uint32_t i = 0; i < kPayloadBytes; ++i) s.push_back(static_cast<uint8_t>(n + i));
    }
    return s;
  }();
  return stream;
}

struct Result {
  size_t packets = 0;
  uint64_t sum = 0;
};

// What is done with each packet: its first and last byte, so the packet must really be there.
inline void Take(Result* r, const uint8_t* packet, int32_t length) {
  ++r->packets;
  r->sum += length > 0 ? packet[0] + packet[length - 1] : 0;
}

Result SplitWithUnpack(tdSocket* socket) {
  const std::vector<uint8_t>& s = Stream();
  Result r;
  for (size_t at = 0; at < s.size(); at += kReadBytes) {
    const uint8_t* cursor = s.data() + at;
    const uint8_t* end = s.data() + std::min(at + kReadBytes, s.size());
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    while (UnpackQVS(socket, &cursor, &end, &packet, &length)) Take(&r, packet, length);
  }
  return r;
}

// The same headers read straight from the whole stream: no reads, no partial packets.
Result SplitPlain() {
  const std::vector<uint8_t>& s = Stream();
  Result r;
  const uint8_t* p = s.data();
  const uint8_t* end = p + s.size();
  while (end - p >= 12) {
    const uint32_t size = Load(p + 8);
    if (Load(p) != Network_PacketMagic || Load(p + 4) != kPacketHeaderSize || end - p - 12 < int64_t(size)) break;
    Take(&r, p + 12, static_cast<int32_t>(size));
    p += 12 + size;
  }
  return r;
}

void BM_UnpackQVS(benchmark::State& state) {
  Setup();
  tdSocket socket(eSocketType_tcp);
  const Result plain = SplitPlain();
  const Result unpacked = SplitWithUnpack(&socket);
  if (plain.packets != unpacked.packets || plain.sum != unpacked.sum) {
    state.SkipWithError("UnpackQVS and the plain loop disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(SplitWithUnpack(&socket));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Stream().size()));
}
BENCHMARK(BM_UnpackQVS);

void BM_PlainHeaderLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SplitPlain());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Stream().size()));
}
BENCHMARK(BM_PlainHeaderLoop);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"UnpackQVS / plain header loop", "BM_UnpackQVS", "BM_PlainHeaderLoop", 1.5},
  });
}
