// The asynchronous list: posting n ready events (as a burst of network packets or finished jobs
// posts them in one frame) and delivering them all in one asynchronous pass, against the same
// records in a std::deque under a lock (AsyncListByHand; goal 3: bench/README.md). Ends with the
// ratio per n and the time per record at 100,000 against 10,000 (linear: about 1).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "core/Memory_Manager.h"
#include "data/Http_Request.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kEvent = 70;
int64_t g_delivered = 0;

void CountDelivery(int32_t event, int32_t map) { g_delivered += event + map; }

void BM_AsyncList(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) Async_PostEvent(-1, kEvent);
    Async_ProcessList(CountDelivery);
  }
  benchmark::DoNotOptimize(g_delivered);
  state.SetItemsProcessed(state.iterations() * n);
}

// The same records: a posted event (map, event, buffer) in a block of the size of the list's record,
// one allocation each, posted under a lock and delivered in posting order.
struct PostedByHand {
  int32_t map, event, buffer;
  std::byte record[sizeof(HTTP_REQ_CONTEXT)];
};

void BM_AsyncListByHand(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  std::recursive_mutex lock;
  std::deque<PostedByHand*> list;
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) {
      std::lock_guard<std::recursive_mutex> hold(lock);
      list.push_back(new PostedByHand{-1, kEvent, -1, {}});
    }
    std::lock_guard<std::recursive_mutex> hold(lock);
    while (!list.empty()) {
      PostedByHand* r = list.front();
      list.pop_front();
      CountDelivery(r->event, r->map);
      delete r;
    }
  }
  benchmark::DoNotOptimize(g_delivered);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_AsyncList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncListByHand)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MemoryManager::Start();  // the pools, as in the runner
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"10000", "100000"}) {
    if (const auto ratio = reporter.Ratio(std::string("BM_AsyncList/") + n, std::string("BM_AsyncListByHand/") + n))
      PrintRatio(std::string(n) + " records: asynchronous list / std::deque", *ratio, 3);
  }
  if (const auto growth = reporter.Ratio("BM_AsyncList/100000", "BM_AsyncList/10000"))
    PrintRatio("time per record, 100,000 against 10,000 (linear: about 1)", *growth / 10);
  benchmark::Shutdown();
  return 0;
}
