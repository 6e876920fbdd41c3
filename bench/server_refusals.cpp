// A full server and a burst of peers: 30 peers connect together (non-blocking connects, all at
// once) to a server of the runner's (127.0.0.1) that holds its one client already, and the frames
// (server polls, 60 a second) refuse them. One iteration: the burst, until every peer has its
// answer; its time is the slowest peer's, from its connect to its answer. Rows for a raw TCP
// server and a WebSocket server (whose peers speak first: each sends five bytes at once) and for
// a server of the runner's handshake (whose peers wait). Ends with the slowest answer of each row
// against 250 ms (goal: at most 1).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "platform/socket.h"
#include "bench_net.h"
#include "ratio_reporter.h"

namespace {

using bench_net::FreePort;
using bench_net::Loopback;
using Clock = std::chrono::steady_clock;
constexpr int kPeers = 30;
constexpr auto kFrame = std::chrono::microseconds(16667);
constexpr double kAnswerBoundMs = 250;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};

// A full server of the type: listening on 127.0.0.1, its one client connected and accepted.
struct FullServer {
  uint16_t port = 0;
  int first = -1;
  bool ready = false;
};

FullServer MakeFullServer(int32_t type, bool raw) {
  static QuietConsole quiet;
  DebugConsole = &quiet;
  MemoryManager::Start();
  Network_Startup();
  FullServer s;
  s.port = FreePort();
  if (Network_CreateServer(type, s.port, 1, raw, plat::kSocketLoopbackAddress) < 0) return s;
  s.first = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(s.port);
  if (connect(s.first, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return s;
  for (int i = 0; i < 10; ++i) Network_ServerPoll();
  s.ready = true;
  return s;
}

// One burst: the slowest peer's time from its connect to its answer (or to the end, 5 s).
double OneBurst(const FullServer& s, bool speakFirst) {
  std::vector<int> peers(kPeers);
  std::vector<Clock::time_point> started(kPeers);
  std::vector<double> answered(kPeers, -1);
  const sockaddr_in a = Loopback(s.port);
  for (int i = 0; i < kPeers; ++i) {
    peers[i] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    started[i] = Clock::now();
    connect(peers[i], reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  std::vector<bool> spoke(kPeers, !speakFirst);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  int left = kPeers;
  Clock::time_point nextFrame = Clock::now();
  while (left > 0 && Clock::now() < end) {
    if (Clock::now() >= nextFrame) {
      Network_ServerPoll();
      nextFrame += kFrame;
    }
    for (int i = 0; i < kPeers; ++i) {
      if (answered[i] >= 0) continue;
      if (!spoke[i]) spoke[i] = send(peers[i], "hello", 5, MSG_NOSIGNAL) == 5;
      pollfd p{peers[i], POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        answered[i] = std::chrono::duration<double>(Clock::now() - started[i]).count();
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double slowest = 0;
  for (int i = 0; i < kPeers; ++i) {
    slowest = std::max(slowest, answered[i] < 0 ? 5.0 : answered[i]);
    close(peers[i]);
  }
  for (int i = 0; i < 3; ++i) Network_ServerPoll();  // the closes
  return slowest;
}

void Burst(benchmark::State& state, int which, int32_t type, bool raw, bool speakFirst) {
  static FullServer servers[3];
  FullServer& s = servers[which];
  if (!s.ready) s = MakeFullServer(type, raw);
  if (!s.ready) {
    state.SkipWithError("no full server");
    return;
  }
  for (auto _ : state) state.SetIterationTime(OneBurst(s, speakFirst));
}

void BM_RawServerBurst(benchmark::State& state) { Burst(state, 0, eSocketType_tcp, true, true); }
void BM_WebSocketServerBurst(benchmark::State& state) { Burst(state, 1, eSocketType_ws, false, true); }
void BM_HandshakeServerBurst(benchmark::State& state) { Burst(state, 2, eSocketType_tcp, false, false); }

BENCHMARK(BM_RawServerBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WebSocketServerBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_HandshakeServerBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* row;
    const char* what;
  } rows[] = {
      {"BM_RawServerBurst/iterations:5/manual_time", "slowest refusal of 30 peers, raw TCP server / 250 ms"},
      {"BM_WebSocketServerBurst/iterations:5/manual_time", "slowest refusal of 30 peers, WebSocket server / 250 ms"},
      {"BM_HandshakeServerBurst/iterations:5/manual_time", "slowest refusal of 30 peers, handshake server / 250 ms"},
  };
  for (const auto& r : rows)
    if (auto ms = reporter.Median(r.row)) PrintRatio(r.what, *ms / kAnswerBoundMs, 1.0);
  benchmark::Shutdown();
  return 0;
}
