// A peer's burst: 40,000 framed packets of one byte each sent to a game's server (127.0.0.1) in
// one write, and the frames that read them, post their 40,000 networking events (each with its
// async_load map and its buffer) and deliver them in the asynchronous pass, until every event was
// delivered (NetworkBurstFrame). The anchor (MapsByHand) is the maps alone, made without the
// runner's handle tables: 40,000 maps with the same six entries as an event's, all alive at once,
// then destroyed. Before timing, one burst is run and its events counted. Ends with the ratio of the
// two, at most 2: the data-structure and buffer tables take each handle without a walk over the
// table, so an event costs about one map's worth however many are alive at once (a walk from slot
// 0 for each handle made the same burst about ten times the anchor).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Memory_Manager.h"
#include "data/Http_Request.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "platform/socket.h"
#include "bench_net.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kPackets = 40000;

int64_t g_delivered = 0;
void CountDelivery(int32_t, int32_t map) { g_delivered += map >= 0 ? 1 : 0; }

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// The burst: each packet the runner's 12-byte header and one byte.
const std::string& Burst() {
  static const std::string burst = [] {
    std::string b;
    for (int32_t i = 0; i < kPackets; ++i) b += Words({Network_PacketMagic, kPacketHeaderSize, 1}) + char('a' + i % 26);
    return b;
  }();
  return burst;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

std::string ReceiveSome(int fd, size_t count) {
  std::string out;
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) break;
    char buffer[256];
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

// A server of the runner's (framed, with its handshake) on 127.0.0.1 and one peer that completed
// the handshake; made once for the run.
struct Connection {
  int peer = -1;
  bool ready = false;
};

Connection& Connect() {
  static Connection c = [] {
    Connection made;
    MemoryManager::Start();
    Network_Startup();
    const uint16_t port = bench_net::FreePort();
    if (Network_CreateServer(eSocketType_tcp, port, 4, false, plat::kSocketLoopbackAddress) < 0) return made;
    made.peer = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(made.peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in a = bench_net::Loopback(port);
    if (connect(made.peer, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return made;
    std::string hello;
    for (int i = 0; i < 500 && hello.size() < size_t(kHandshakeHelloSize); ++i) {
      Network_ServerPoll();
      hello += ReceiveSome(made.peer, size_t(kHandshakeHelloSize) - hello.size());
    }
    SendAll(made.peer, Words({kHandshakeSig1, kHandshakeSig2, uint32_t(kHandshakeAnswerSize), 0}));
    std::string reply;
    for (int i = 0; i < 500 && reply.size() < size_t(kHandshakeReplySize); ++i) {
      Network_ServerPoll();
      reply += ReceiveSome(made.peer, size_t(kHandshakeReplySize) - reply.size());
    }
    Async_ProcessList(CountDelivery);  // the connect event
    made.ready = reply.size() == size_t(kHandshakeReplySize);
    return made;
  }();
  return c;
}

// One burst: written by the peer from a thread of its own (the server's reads make room for it),
// read and delivered by the frames until every event has been delivered. The number delivered.
int64_t OneBurst(Connection& c) {
  const int64_t before = g_delivered;
  std::thread writer([&] { SendAll(c.peer, Burst()); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (g_delivered - before < kPackets && std::chrono::steady_clock::now() < until) {
    Network_ServerPoll();
    Async_ProcessList(CountDelivery);
  }
  writer.join();
  return g_delivered - before;
}

void BM_NetworkBurstFrame(benchmark::State& state) {
  Connection& c = Connect();
  if (!c.ready) {
    state.SkipWithError("no connection to the runner's server");
    return;
  }
  for (auto _ : state) {
    if (OneBurst(c) != kPackets) {
      state.SkipWithError("the burst's events were not all delivered");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

// The maps alone: each with an event's six entries, kept in a plain array while all are alive.
void BM_MapsByHand(benchmark::State& state) {
  MemoryManager::Start();
  std::vector<CDS_Map*> maps(kPackets);
  for (auto _ : state) {
    for (int32_t i = 0; i < kPackets; ++i) {
      auto* m = new CDS_Map(CDS_Map::kDefaultBuckets);
      m->AddNamed("type", 3, nullptr);
      m->AddNamed("id", 1, nullptr);
      m->AddNamed("buffer", i, nullptr);
      m->AddNamed("size", 1, nullptr);
      m->AddNamed("ip", 0, "127.0.0.1");
      m->AddNamed("port", 5000, nullptr);
      maps[size_t(i)] = m;
    }
    for (CDS_Map* m : maps) delete m;
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

BENCHMARK(BM_NetworkBurstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapsByHand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    Connection& c = Connect();
    const int64_t delivered = c.ready ? OneBurst(c) : 0;
    std::printf("one burst of %d packets delivered %lld events\n", kPackets, static_cast<long long>(delivered));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (auto r = reporter.Ratio("BM_NetworkBurstFrame/real_time", "BM_MapsByHand/real_time"))
    PrintRatio("network burst of 40,000 packets / 40,000 maps by hand", *r, 2.0);
  benchmark::Shutdown();
  return 0;
}
