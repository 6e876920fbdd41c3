// Small allocations through the memory manager against the C runtime's malloc/free, same pattern.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/Memory_Manager.h"
#include "ratio_reporter.h"

namespace {

// Runs one allocate-then-free pattern through two interchangeable policy types, so the allocator
// behind A is the sole difference between the timed loops. Each iteration fills a batch of live
// blocks and then empties it, on one to four threads, and main divides the times at matching
// thread counts.
constexpr int kBatch = 256;
// Mixed small sizes as scripts produce them (strings, slots, small records).
constexpr int kSizes[] = {8, 16, 24, 32, 48, 64, 100, 200, 400, 512};

struct ManagerAlloc {
  static void* Alloc(size_t n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, false); }
  static void Free(void* p) { MemoryManager::Free(p); }
};
struct RuntimeAlloc {
  static void* Alloc(size_t n) { return std::malloc(n); }
  static void Free(void* p) { std::free(p); }
};

template <class A>
void BM_SmallAllocations(benchmark::State& state) {
  MemoryManager::Start();
  // Local to the call, so with several threads each one frees only blocks it allocated itself.
  std::vector<void*> live(kBatch);
  for (auto _ : state) {
    // The 10 must match the number of entries in kSizes; 256 blocks make 25 full rounds plus the
    // first six sizes.
    for (int i = 0; i < kBatch; ++i) live[i] = A::Alloc(kSizes[i % 10]);
    benchmark::DoNotOptimize(live.data());
    // Frees in reverse order, newest block first.
    for (int i = kBatch - 1; i >= 0; --i) A::Free(live[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK_TEMPLATE(BM_SmallAllocations, ManagerAlloc)->Name("memory_manager/small_alloc_free")->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SmallAllocations, RuntimeAlloc)->Name("c_runtime/small_alloc_free")->ThreadRange(1, 4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"small allocations, 1 thread: memory manager / malloc", "memory_manager/small_alloc_free/real_time/threads:1", "c_runtime/small_alloc_free/real_time/threads:1"},
      {"small allocations, 4 threads: memory manager / malloc", "memory_manager/small_alloc_free/real_time/threads:4", "c_runtime/small_alloc_free/real_time/threads:4"},
  });
}
