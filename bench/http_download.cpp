// The main thread's frame while a large HTTP body downloads: a 256 MiB body served on 127.0.0.1 is
// fetched with http_get while the main thread runs frames at 60 per second, each frame allocating and
// freeing heap blocks of assorted sizes (every block lock of the memory manager is taken) and running
// the asynchronous pass; once with the body's length announced and once without. Reported per round
// and as the median of five rounds: the worst frame while the body downloads against the worst frame
// with no download, of as many frames (a second just before, the rest just after; their ratio; the
// goal is at most 1.2), the same for the median frame,
// and the frame that delivers the body to the script.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "data/Function_File.h"
#include "data/Http_Request.h"
#include "library/Function_Data_Structures.h"
#include "ratio_reporter.h"

namespace {

constexpr int64_t kBodyBytes = int64_t{256} << 20;
constexpr int kBaselineFrames = 60;  // 1 s at 60 frames per second
constexpr int kRounds = 5;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
// Heap blocks a frame makes and frees: sizes from 1 KiB to 64 KiB, past the pools.
constexpr int kFrameBlocks = 512;

using Clock = std::chrono::steady_clock;

// Serves one GET with a body of kBodyBytes in 64 KiB sends, its length announced or, without,
// the body ending when the connection closes.
class BodyServer {
 public:
  explicit BodyServer(bool announce) : m_announce(announce) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 4);
    socklen_t n = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~BodyServer() {
    m_stop = true;
    m_thread.join();
    close(m_listen);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/big"; }

 private:
  void Serve() {
    int c = -1;
    for (int i = 0; i < 600 && c < 0 && !m_stop; ++i) {
      pollfd p{m_listen, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) c = accept(m_listen, nullptr, nullptr);
    }
    if (c < 0) return;
    char in[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, in, sizeof in, 0);
      if (n <= 0) break;
      request.append(in, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\n" +
                             (m_announce ? "Content-Length: " + std::to_string(kBodyBytes) + "\r\n" : std::string()) +
                             "Connection: close\r\n\r\n";
    send(c, head.data(), head.size(), MSG_NOSIGNAL);
    std::vector<char> block(64 << 10, 'x');
    for (int64_t sent = 0; sent < kBodyBytes && !m_stop;) {
      const ssize_t n = send(c, block.data(), std::min<int64_t>(kBodyBytes - sent, block.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    close(c);
  }
  bool m_announce;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void Deliver(int32_t, int32_t) {}

// One frame's work; returns its duration in microseconds.
double Frame(std::vector<void*>* blocks) {
  const auto start = Clock::now();
  for (int i = 0; i < kFrameBlocks; ++i)
    (*blocks)[i] = MemoryManager::Alloc(1024 + (i * 7919) % (63 << 10), __FILE__, __LINE__, false);
  for (int i = 0; i < kFrameBlocks; ++i) MemoryManager::Free((*blocks)[i]);
  Async_ProcessList(Deliver);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figures {
  double worst = 0, median = 0;
};
Figures Measure(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  if (times.empty()) return {};
  return {times.back(), times[times.size() / 2]};
}

int32_t HttpGetBuiltin(const std::string& url) {
  int32_t id = -1;
  Function_Find("http_get", &id);
  RValue arg, result;
  Code_InitString(&arg, url.c_str());
  RValue_InitUndefined(&result);
  RValue* args[] = {&arg};
  Code_CallBuiltin(nullptr, nullptr, &result, 1, id, args);
  RValue_Free(&arg);
  return static_cast<int32_t>(result.val);
}

// One round: frames with no download, then frames while the body downloads up to the frame that
// delivers it, then frames with no download until there are as many as the download took. The
// worst frame of each part is the figure; the machine's own hiccups (other processes, the
// scheduler) reach both parts alike, so rounds are repeated and the median taken.
struct Round {
  Figures idle, busy;
  double delivery = 0;
  int downloadFrames = 0;
};

Round RunRound(std::vector<void*>* blocks, bool announce) {
  BodyServer server(announce);
  Round r;
  std::vector<double> baseline, during;
  auto next = Clock::now();
  for (int i = 0; i < kBaselineFrames; ++i) {
    baseline.push_back(Frame(blocks));
    next += kFramePeriod;
    std::this_thread::sleep_until(next);
  }
  HttpGetBuiltin(server.Url());
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < until) {
    const double t = Frame(blocks);
    if (HttpThreads_Running() == 0) {
      r.delivery = t;  // the pass found the thread ended and delivered the body in this frame
      break;
    }
    during.push_back(t);
    next += kFramePeriod;
    std::this_thread::sleep_until(std::max(next, Clock::now()));
  }
  r.downloadFrames = static_cast<int>(during.size());
  // The worst of more frames is the worse by chance alone: the idle part gets as many frames as the
  // download took, the rest of them after it.
  while (baseline.size() < during.size()) {
    next += kFramePeriod;
    std::this_thread::sleep_until(std::max(next, Clock::now()));
    baseline.push_back(Frame(blocks));
  }
  r.idle = Measure(baseline);
  r.busy = Measure(during);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_FrameWhileDownloading(benchmark::State& state) {
  MemoryManager::Start();
  InitFileFunctions();
  InitDSFunctions();
  std::vector<void*> blocks(kFrameBlocks);
  std::vector<double> worstRatios, medianRatios, deliveries;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const Round r = RunRound(&blocks, state.range(0) != 0);
      worstRatios.push_back(r.busy.worst / r.idle.worst);
      medianRatios.push_back(r.busy.median / r.idle.median);
      deliveries.push_back(r.delivery);
      std::printf("round %d: no download worst %.0f us (median %.0f); %lld MiB downloading over %d frames: worst %.0f us "
                  "(median %.0f); ratio %.2f; delivering frame %.0f us\n",
                  i, r.idle.worst, r.idle.median, static_cast<long long>(kBodyBytes >> 20), r.downloadFrames,
                  r.busy.worst, r.busy.median, worstRatios.back(), r.delivery);
    }
  }
  state.counters["worst_ratio"] = Median(worstRatios);
  state.counters["median_ratio"] = Median(medianRatios);
  state.counters["delivering_frame_us"] = Median(deliveries);
  std::printf("median over %d rounds: worst-frame ratio %.2f, median ratio %.2f, delivering frame %.0f us\n", kRounds,
              Median(worstRatios), Median(medianRatios), Median(deliveries));
  const std::string length = state.range(0) != 0 ? "length announced" : "length not announced";
  PrintRatio("worst frame while downloading / worst frame idle, " + length, Median(worstRatios), 1.2);
  PrintRatio("median frame while downloading / median frame idle, " + length, Median(medianRatios));
  std::fflush(stdout);
}

// Argument 1: the length is announced; 0: the body runs to the end of the connection.
BENCHMARK(BM_FrameWhileDownloading)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The ratios are printed by the benchmark itself.
int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, {}); }
