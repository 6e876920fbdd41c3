// MemoryManager: size-class pools, guarded heap blocks, the block table, figures and the out-of-memory path.
//
// Invariants between calls:
// - every live heap block and every aligned block that differs from its raw
//   block has one entry in the block registry (user address -> raw user address,
//   0 for a plain heap block), so an address is recognised as ours without
//   reading memory outside it;
// - the block table lists every pool block, sorted by its first byte;
// - the figures count the requested sizes of live heap blocks only.
// Lock order: a block lock, then a "BucketMutex", then "MemoryRegionMutex" (alone), then "MemoryManagerMutex" or
// "MemoryCacheListMutex". No lock is held while a block's bytes are copied or while the C
// runtime allocates or frees a heap block: both take as long as the block is large.
#include "core/Memory_Manager.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/CBucket.h"
#include "core/Console.h"
#include "core/Mutex.h"
#include "platform/process.h"

namespace {

constexpr const char* kSourcePath = "core/Memory_Manager.cpp";
constexpr int kSizeLimitLine = 1856;
// Block locks serialise free and realloc of one address; 32 keeps contention
// low without a lock per block.
constexpr int kBlockLockCount = 32;
constexpr int kBlockTableInitialCapacity = 16;
constexpr size_t kRegistryInitialCapacity = 1024;
constexpr size_t kOutOfMemoryTextBytes = 1024;

struct MemBlockHeader {
  uint64_t zero;
  uint32_t size;
  uint32_t guard1;
  uint32_t guard2;
  uint8_t unused[12];
};
static_assert(sizeof(MemBlockHeader) == MemoryManager::kHeaderBytes);

// Writes a block's header and gives the block's user address just past it.
void* StampHeader(MemBlockHeader* header, uint64_t size) {
  header->zero = 0;
  header->size = static_cast<uint32_t>(size);
  header->guard1 = MemoryManager::kGuardWord1;
  header->guard2 = MemoryManager::kGuardWord2;
  return header + 1;
}

MemBlockHeader* HeaderOf(const void* user) {
  return reinterpret_cast<MemBlockHeader*>(const_cast<char*>(static_cast<const char*>(user)) - MemoryManager::kHeaderBytes);
}

bool GuardsIntact(const void* user) {
  const MemBlockHeader* h = HeaderOf(user);
  return h->guard1 == MemoryManager::kGuardWord1 && h->guard2 == MemoryManager::kGuardWord2;
}

constinit Mutex g_mmMutex;  // "MemoryManagerMutex"
std::atomic<bool> g_started{false};
std::atomic<bool> g_poolsReady{false};
std::atomic<Mutex*> g_blockLocks{nullptr};
std::atomic<MemoryManager::OutOfMemoryHandlerFn> g_outOfMemoryHandler{nullptr};
std::atomic<uint64_t (*)()> g_externalPoolFreeBytes{nullptr};

uint64_t g_bytes = 0;
uint64_t g_blocks = 0;
uint64_t g_peak = 0;

constinit CBucket<8, 0x20000, 1> g_pool8;
constinit CBucket<16, 0x40000, 1> g_pool16;
constinit CBucket<32, 0x40000, 1> g_pool32;
constinit CBucket<64, 0x80000, 1> g_pool64;
constinit CBucket<128, 0x80000, 1> g_pool128;
constinit CBucket<256, 0x100000, 1> g_pool256;
constinit CBucket<512, 0x200000, 1> g_pool512;
constinit CBucket<16384, 0x40000, 1> g_pool16384;

Mutex* MMMutex() { return Mutex_EnsureCreated(&g_mmMutex, "MemoryManagerMutex"); }

// ---- block table: sorted {first, last} pairs of pool blocks ----
struct BlockRange {
  uintptr_t first;
  uintptr_t last;
};
// Frees look owners up without "MemoryManagerMutex": the table is a seqlock.
// Writers (under the mutex) make the sequence odd while they change it; a
// reader retries when the sequence moved under it. Tables replaced by growth
// are kept, so a reader's pointer never dangles.
std::atomic<BlockRange*> g_table{nullptr};
std::atomic<int> g_tableCount{0};
int g_tableCapacity = 0;
std::atomic<uint32_t> g_tableSequence{0};
constexpr int kMaxRetiredTables = 64;  // growth by 3/2 from 16 never needs more
BlockRange* g_retiredTables[kMaxRetiredTables];
int g_retiredTableCount = 0;

// Per thread, the pool blocks that recent look-ups found, by address bits above a block's size.
struct BlockHint {
  uintptr_t first;
  uintptr_t last;
  CBucketBase* owner;
};
constexpr int kBlockHintCount = 16;
constinit thread_local BlockHint t_blockHints[kBlockHintCount] = {};

uintptr_t LoadRelaxed(const uintptr_t& word) {
  return std::atomic_ref<uintptr_t>(const_cast<uintptr_t&>(word)).load(std::memory_order_relaxed);
}
void StoreRelaxed(uintptr_t& word, uintptr_t value) {
  std::atomic_ref<uintptr_t>(word).store(value, std::memory_order_relaxed);
}

// ---- registry of heap and aligned blocks (open addressing, backward-shift delete) ----
struct RegistryEntry {
  uintptr_t key;   // user address; 0 = empty
  uintptr_t base;  // raw user address of an aligned block, 0 for a heap block
};
RegistryEntry* g_registry = nullptr;
size_t g_registryCapacity = 0;
size_t g_registryCount = 0;

size_t RegistrySlot(uintptr_t key, size_t mask) {
  return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

void RegistryInsertRaw(RegistryEntry* table, size_t capacity, uintptr_t key, uintptr_t base) {
  size_t mask = capacity - 1;
  size_t i = RegistrySlot(key, mask);
  while (table[i].key != 0 && table[i].key != key) i = (i + 1) & mask;
  table[i] = {key, base};
}

// Caller holds "MemoryManagerMutex". Returns false when no memory is left for the registry.
bool RegistryInsert(uintptr_t key, uintptr_t base) {
  if ((g_registryCount + 1) * 2 > g_registryCapacity) {
    size_t capacity = g_registryCapacity ? g_registryCapacity * 2 : kRegistryInitialCapacity;
    auto* table = static_cast<RegistryEntry*>(std::calloc(capacity, sizeof(RegistryEntry)));
    if (!table) return false;
    for (size_t i = 0; i < g_registryCapacity; ++i)
      if (g_registry[i].key) RegistryInsertRaw(table, capacity, g_registry[i].key, g_registry[i].base);
    std::free(g_registry);
    g_registry = table;
    g_registryCapacity = capacity;
  }
  RegistryInsertRaw(g_registry, g_registryCapacity, key, base);
  ++g_registryCount;
  return true;
}

// RegistryInsert for a block that has just left the registry and comes back (resized, or not): the
// registry never fills past half, so when no memory is left to grow it the entry still fits.
void RegistryInsertReturning(uintptr_t key) {
  if (RegistryInsert(key, 0)) return;
  if (g_registry == nullptr || g_registryCount + 1 >= g_registryCapacity) std::abort();
  RegistryInsertRaw(g_registry, g_registryCapacity, key, 0);
  ++g_registryCount;
}

RegistryEntry* RegistryFind(uintptr_t key) {
  if (!g_registry || key == 0) return nullptr;
  size_t mask = g_registryCapacity - 1;
  for (size_t i = RegistrySlot(key, mask);; i = (i + 1) & mask) {
    if (g_registry[i].key == key) return &g_registry[i];
    if (g_registry[i].key == 0) return nullptr;
  }
}

void RegistryErase(RegistryEntry* e) {
  size_t mask = g_registryCapacity - 1;
  size_t hole = static_cast<size_t>(e - g_registry);
  size_t i = hole;
  for (;;) {
    i = (i + 1) & mask;
    if (g_registry[i].key == 0) break;
    size_t home = RegistrySlot(g_registry[i].key, mask);
    // Move the entry back when the hole lies between its home slot and its slot.
    bool movable = (i > hole) ? (home <= hole || home > i) : (home <= hole && home > i);
    if (movable) {
      g_registry[hole] = g_registry[i];
      hole = i;
    }
  }
  g_registry[hole] = {0, 0};
  --g_registryCount;
}

[[noreturn]] void ReportGuardDamage(const void* user) {
  std::fprintf(stderr, "Memory corruption: the guard words of heap block %p are damaged (size field %u)\n", user,
               HeaderOf(user)->size);
  std::fflush(stderr);
  std::abort();
}

// Takes a registered heap block out of the registry and the figures; caller holds
// "MemoryManagerMutex". The result is the raw block, for the caller to give back to the C runtime
// once the mutex is left: returning a large block unmaps it, which must not hold up other threads.
void* UnregisterHeapBlockLocked(RegistryEntry* entry) {
  void* user = reinterpret_cast<void*>(entry->key);
  if (!GuardsIntact(user)) ReportGuardDamage(user);
  uint32_t size = HeaderOf(user)->size;
  RegistryErase(entry);
  g_bytes -= size;
  --g_blocks;
  return HeaderOf(user);
}

CBucketBase* const g_pools[MemoryManager::kPoolClassCount] = {&g_pool8,   &g_pool16,  &g_pool32,  &g_pool64,
                                                               &g_pool128, &g_pool256, &g_pool512, &g_pool16384};

CBucketBase* PoolForClass(int classIndex) {
  return classIndex >= 0 && classIndex < MemoryManager::kPoolClassCount ? g_pools[classIndex] : nullptr;
}

int ClassForSize(uint64_t size) {
  if (size == 0) return -1;
  if (size <= 8) return 0;
  if (size <= 16) return 1;
  if (size <= 32) return 2;
  if (size <= 64) return 3;
  if (size <= 128) return 4;
  if (size <= 256) return 5;
  if (size <= 512) return 6;
  if (size == 16384) return 7;
  return -1;
}

void* TakeFromClass(int classIndex, bool clear) {
  switch (classIndex) {
    case 0: return g_pool8.Take(clear);
    case 1: return g_pool16.Take(clear);
    case 2: return g_pool32.Take(clear);
    case 3: return g_pool64.Take(clear);
    case 4: return g_pool128.Take(clear);
    case 5: return g_pool256.Take(clear);
    case 6: return g_pool512.Take(clear);
    case 7: return g_pool16384.Take(clear);
    default: return nullptr;
  }
}

void EnsurePools() {
  if (g_poolsReady.load(std::memory_order_acquire)) return;
  MutexLock hold(MMMutex());
  if (g_poolsReady.load(std::memory_order_relaxed)) return;
  if (!g_table.load(std::memory_order_relaxed)) {
    auto* table = static_cast<BlockRange*>(std::malloc(sizeof(BlockRange) * kBlockTableInitialCapacity));
    g_tableCapacity = table ? kBlockTableInitialCapacity : 0;
    g_tableCount.store(0, std::memory_order_relaxed);
    g_table.store(table, std::memory_order_release);
  }
  for (int i = 0; i < MemoryManager::kPoolClassCount; ++i) PoolForClass(i)->Init();
  g_poolsReady.store(true, std::memory_order_release);
}

// ---- per-thread caches of pool elements ----
// Each thread keeps a stack of free elements' addresses per size class in front of the shared
// pools, so most takes and frees touch no lock and no element memory. A stack is refilled with
// up to kCacheBatch elements in the order the pool would hand them out (fresh elements still
// go out from the highest address down) and gives kCacheBatch back once it is full.
// Cached elements are handed out as far as the pools know; the figures add them back as
// free (MemoryManager_CachedElements), and every move between a cache and a pool updates
// the cache's count under the pool's lock, so the figures read exact at any moment.
// A thread gives its elements back when it ends; from then on its takes and frees go
// straight to the pools. The pools and locks are never torn down, so a thread may end
// at any time, also after the static objects of the process are destroyed.
constexpr size_t kClassBytes[MemoryManager::kPoolClassCount] = {8, 16, 32, 64, 128, 256, 512, 16384};
constexpr int kCacheBatch[MemoryManager::kPoolClassCount] = {64, 64, 64, 64, 64, 64, 64, 2};
constexpr int kCacheSlots = CBucketBase::kMaxBatch;  // a full stack fits one batch
static_assert(2 * 64 <= kCacheSlots);

// Trivially destructible, so that it stays usable while the thread's other thread-local
// objects are destroyed; CacheFlusher below gives its elements back.
struct ThreadCache {
  void* slots[MemoryManager::kPoolClassCount][kCacheSlots];  // the top of a stack goes out first
  // Written by the owning thread (under the pool's lock when elements move to or from the
  // pool); read by whoever reports the figures, under "MemoryCacheListMutex".
  std::atomic<int32_t> count[MemoryManager::kPoolClassCount];
  ThreadCache* next;
  ThreadCache* prev;
  bool registered;  // linked in g_caches
  bool ended;       // the elements were given back: takes and frees go to the pools
};

constinit Mutex g_cacheListMutex;  // "MemoryCacheListMutex": the list of thread caches
ThreadCache* g_caches = nullptr;

Mutex* CacheListMutex() { return Mutex_EnsureCreated(&g_cacheListMutex, "MemoryCacheListMutex"); }

constinit thread_local ThreadCache t_cache{};

int CacheLimit(int cls) { return 2 * kCacheBatch[cls]; }

// Gives the n elements at the bottom of the stack of class cls (the longest there) back.
void ReturnFromCache(ThreadCache* c, int cls, int n) {
  const int count = c->count[cls].load(std::memory_order_relaxed);
  g_pools[cls]->ReturnBatch(c->slots[cls], n, &c->count[cls]);
  std::memmove(c->slots[cls], c->slots[cls] + n, sizeof(void*) * size_t(count - n));
}

// Ends the thread's cache: elements back to the pools, then out of the list. The counts
// drop under the pools' locks, so a reader never sees the elements twice or not at all.
void EndThreadCache(ThreadCache* c) {
  c->ended = true;
  if (!c->registered) return;
  for (int cls = 0; cls < MemoryManager::kPoolClassCount; ++cls) {
    const int n = c->count[cls].load(std::memory_order_relaxed);
    if (n > 0) g_pools[cls]->ReturnBatch(c->slots[cls], n, &c->count[cls]);
  }
  MutexLock hold(CacheListMutex());
  if (c->prev)
    c->prev->next = c->next;
  else
    g_caches = c->next;
  if (c->next) c->next->prev = c->prev;
  c->registered = false;
}

// Its destructor runs when the thread ends (for the main thread: in exit, before the
// static objects are destroyed). Made on the thread's first use of its cache.
struct CacheFlusher {
  bool armed = false;
  ~CacheFlusher() {
    if (armed) EndThreadCache(&t_cache);
  }
};
thread_local CacheFlusher t_flusher;

// Links the calling thread's cache; false when the thread has already ended its cache.
bool RegisterCache(ThreadCache* c) {
  if (c->ended) return false;
  if (!c->registered) {
    t_flusher.armed = true;
    MutexLock hold(CacheListMutex());
    c->next = g_caches;
    c->prev = nullptr;
    if (g_caches) g_caches->prev = c;
    g_caches = c;
    c->registered = true;
  }
  return true;
}

int ClassOfPool(const CBucketBase* pool) {
  int cls = -1;
  for (int i = 0; i < MemoryManager::kPoolClassCount; ++i) cls = g_pools[i] == pool ? i : cls;
  return cls;
}

[[gnu::noinline]] void* RefillAndTake(int cls, bool clear) {
  ThreadCache* c = &t_cache;
  if (!RegisterCache(c)) return TakeFromClass(cls, clear);
  const int n = g_pools[cls]->TakeBatch(c->slots[cls], kCacheBatch[cls], &c->count[cls]);
  if (n == 0) return nullptr;
  void* element = c->slots[cls][n - 1];
  c->count[cls].store(n - 1, std::memory_order_relaxed);
  if (clear) std::memset(element, 0, kClassBytes[cls]);
  return element;
}

inline void* TakeCached(int cls, bool clear) {
  ThreadCache* c = &t_cache;
  const int n = c->count[cls].load(std::memory_order_relaxed);
  if (n == 0) return RefillAndTake(cls, clear);
  void* element = c->slots[cls][n - 1];
  c->count[cls].store(n - 1, std::memory_order_relaxed);
  if (clear) std::memset(element, 0, kClassBytes[cls]);
  return element;
}

[[gnu::noinline]] void FreeUncached(int cls, void* element) {
  ThreadCache* c = &t_cache;
  if (!RegisterCache(c)) {
    g_pools[cls]->Free(element);
    return;
  }
  const int n = c->count[cls].load(std::memory_order_relaxed);
  c->slots[cls][n] = element;  // a cache that was never linked is empty
  c->count[cls].store(n + 1, std::memory_order_relaxed);
}

inline void FreeCached(int cls, void* element) {
  ThreadCache* c = &t_cache;
  if (!c->registered) return FreeUncached(cls, element);
  int n = c->count[cls].load(std::memory_order_relaxed);
  if (n == CacheLimit(cls)) {
    ReturnFromCache(c, cls, kCacheBatch[cls]);
    n -= kCacheBatch[cls];
  }
  c->slots[cls][n] = element;
  c->count[cls].store(n + 1, std::memory_order_relaxed);
}

void* AllocFromPool(uint64_t size, bool clear) {
  if (!g_started.load(std::memory_order_acquire)) return nullptr;
  int cls = ClassForSize(size);
  if (cls < 0) return nullptr;
  EnsurePools();
  return TakeCached(cls, clear);
}

// cleared: the block is taken zeroed from the C runtime heap, which need not clear memory that
// is fresh from the system.
// The C runtime is called outside "MemoryManagerMutex": clearing a large block, or one reused from
// the heap, takes as long as its size, and other threads' allocations must not wait for it.
void* AllocHeapBlock(uint64_t size, bool cleared) {
  if (size > MemoryManager::kMaxBlockBytes) return nullptr;  // the header keeps a 32-bit size
  const uint64_t bytes = size + MemoryManager::kHeaderBytes;
  auto* header = static_cast<MemBlockHeader*>(cleared ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!header) return nullptr;
  void* user = StampHeader(header, size);
  {
    MutexLock hold(MMMutex());
    if (RegistryInsert(reinterpret_cast<uintptr_t>(user), 0)) {
      g_bytes += size;
      if (g_bytes > g_peak) g_peak = g_bytes;
      ++g_blocks;
      return user;
    }
  }
  std::free(header);
  return nullptr;
}

// ---- regions of the pools' blocks ----
// Pool blocks are never given back, so they are carved one after the other from large regions
// mapped on 2 MB boundaries, where the system may use huge pages: filling a fresh block then costs
// a fault per 2 MB instead of one per page. A carved block is registered like a heap block (same
// header, figures and registry entry); it only never goes back to the C runtime.
constexpr size_t kRegionBytes = size_t(16) << 20;
constexpr size_t kRegionBlockLimit = kRegionBytes / 4;  // larger blocks come from the heap
constexpr uintptr_t kRegionAlign = 64;
constexpr int kMaxRegions = 256;
constinit Mutex g_regionMutex;  // "MemoryRegionMutex": the carving point and the region list
uintptr_t g_regionNext = 0;
uintptr_t g_regionEnd = 0;
std::atomic<uintptr_t> g_regionStarts[kMaxRegions] = {};
std::atomic<int> g_regionCount{0};

Mutex* RegionMutex() { return Mutex_EnsureCreated(&g_regionMutex, "MemoryRegionMutex"); }

bool InRegion(const void* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const int count = g_regionCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    const uintptr_t start = g_regionStarts[i].load(std::memory_order_relaxed);
    if (a - start < kRegionBytes) return true;
  }
  return false;
}

// Gives a raw heap block back to the C runtime; carved pool blocks stay where they are.
void ReleaseRaw(void* raw) {
  if (raw && InRegion(raw)) return;
  std::free(raw);
}

// A registered block of size bytes carved from a region, zeroed; null when no region can be had.
void* AllocRegionBlock(uint64_t size) {
  const uint64_t bytes = (size + MemoryManager::kHeaderBytes + kRegionAlign - 1) & ~uint64_t(kRegionAlign - 1);
  if (bytes > kRegionBlockLimit) return nullptr;
  MemBlockHeader* header = nullptr;
  {
    MutexLock hold(RegionMutex());
    if (g_regionEnd - g_regionNext < bytes) {
      const int count = g_regionCount.load(std::memory_order_relaxed);
      if (count == kMaxRegions) return nullptr;
      void* region = plat::Process_MapLargePageRegion(kRegionBytes);
      if (!region) return nullptr;
      g_regionStarts[count].store(reinterpret_cast<uintptr_t>(region), std::memory_order_relaxed);
      g_regionCount.store(count + 1, std::memory_order_release);
      g_regionNext = reinterpret_cast<uintptr_t>(region);
      g_regionEnd = g_regionNext + kRegionBytes;
    }
    header = reinterpret_cast<MemBlockHeader*>(g_regionNext);
    g_regionNext += bytes;
  }
  void* user = StampHeader(header, size);
  MutexLock hold(MMMutex());
  if (!RegistryInsert(reinterpret_cast<uintptr_t>(user), 0)) return nullptr;  // the carved bytes stay unused
  g_bytes += size;
  if (g_bytes > g_peak) g_peak = g_bytes;
  ++g_blocks;
  return user;
}

// With clear, the block comes zeroed: a pool element over its whole class size, a heap block
// over the requested size.
void* AllocRaw(uint64_t size, bool clear) {
  if (void* p = AllocFromPool(size, clear)) return p;
  return AllocHeapBlock(size, clear);
}

Mutex* LockBlock(const void* p) {
  Mutex* locks = g_blockLocks.load(std::memory_order_acquire);
  if (!locks) {
    MutexLock hold(MMMutex());
    locks = g_blockLocks.load(std::memory_order_relaxed);
    if (!locks) {
      locks = static_cast<Mutex*>(std::calloc(kBlockLockCount, sizeof(Mutex)));
      if (!locks) std::abort();
      for (int i = 0; i < kBlockLockCount; ++i) Mutex_Create(&locks[i], "MemoryManagerReallocMutex");
      g_blockLocks.store(locks, std::memory_order_release);
    }
  }
  auto a = reinterpret_cast<uint64_t>(p);
  Mutex* m = &locks[(((a >> 8) ^ a) * 7) & (kBlockLockCount - 1)];
  Mutex_Lock(m);
  return m;
}

void PrintFigures() {
  int64_t used, freeBytes, peak;
  Debug_GetMemoryUsage(&used, &freeBytes, &peak);
  const struct {
    const char* format;
    int64_t value;
  } lines[] = {{"Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used},
               {"Free memory = %lld (0x%08llx) bytes %.2fMB\n", freeBytes},
               {"Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak}};
  for (const auto& l : lines)
    if (l.value != 0)
      OutputConsole->Output(l.format, static_cast<long long>(l.value), static_cast<unsigned long long>(l.value),
                            static_cast<double>(static_cast<float>(l.value) / 1048576.0f));
}

}  // namespace

int64_t g_BucketCheckedEntries = 0;
bool g_BucketFreeListCorrupt = false;

int32_t MemoryManager_CachedElements(const CBucketBase* pool) {
  const int cls = ClassOfPool(pool);
  if (cls < 0) return 0;
  int32_t total = 0;
  // Lock order: the pool's lock (held by the caller), then the list's.
  MutexLock hold(CacheListMutex());
  for (ThreadCache* c = g_caches; c; c = c->next) total += c->count[cls].load(std::memory_order_relaxed);
  return total;
}

void CBucket_ReportCorruptFreeList(const void* element, int elementSize) {
  std::fprintf(stderr, "Pool free list corrupt: element %p of the %d-byte pool lies outside its blocks\n", element,
               elementSize);
  std::fflush(stderr);
  std::abort();
}

namespace MemoryManager {

void Start() {
  plat::Process_KeepFreedHeapMemory();
  MMMutex();
  CacheListMutex();
  g_started.store(true, std::memory_order_release);
}

bool IsStarted() { return g_started.load(std::memory_order_acquire); }

void* Alloc(uint64_t size, const char* /*file*/, int /*line*/, bool clear) {
  if (size == 0) return nullptr;
  void* p = AllocRaw(size, clear);
  if (!p) {
    OutOfMemoryHandlerFn handler = g_outOfMemoryHandler.load();
    if (handler) {
      PrintFigures();
      char text[kOutOfMemoryTextBytes];
      std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                    static_cast<unsigned long long>(size));
      handler(text, 1);
    }
    return nullptr;
  }
  return p;  // cleared by AllocRaw when asked
}

void* AllocPoolBlock(uint64_t size, const char* file, int line) {
  if (void* p = AllocRegionBlock(size)) return p;
  return Alloc(size, file, line, true);
}

void* AllocAligned(uint64_t size, uint64_t alignment, const char* /*file*/, int /*line*/, bool clear) {
  if (size == 0) return nullptr;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (size > std::numeric_limits<uint64_t>::max() - alignment) return nullptr;
  void* raw = AllocRaw(size + alignment - 1, false);
  if (!raw) return nullptr;
  auto rawAddr = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (rawAddr + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  if (aligned != rawAddr) {
    auto* words = reinterpret_cast<uint32_t*>(aligned);
    words[-2] = kAlignedMarker;
    words[-1] = static_cast<uint32_t>(aligned - rawAddr) | 0x80000000u;
    bool registered = false;
    void* unregistered = nullptr;
    {
      MutexLock hold(MMMutex());
      registered = RegistryInsert(aligned, rawAddr);
      if (!registered)
        if (RegistryEntry* e = RegistryFind(rawAddr)) unregistered = UnregisterHeapBlockLocked(e);
    }
    if (!registered) {
      ReleaseRaw(unregistered);
      return nullptr;
    }
  }
  if (clear) std::memset(reinterpret_cast<void*>(aligned), 0, size);
  return reinterpret_cast<void*>(aligned);
}

void Free(void* p) {
  if (!p) return;
  // Pool elements need no block lock: an element has one owner, and its free is the end of it.
  if (CBucketBase* pool = FindPool(p)) {
    FreeCached(ClassOfPool(pool), p);
    return;
  }
  Mutex* blockLock = LockBlock(p);
  void* raw = nullptr;
  {
    MutexLock hold(MMMutex());
    RegistryEntry* e = RegistryFind(reinterpret_cast<uintptr_t>(p));
    if (e && e->base == 0) {
      raw = UnregisterHeapBlockLocked(e);
    } else if (e) {
      uintptr_t base = e->base;
      RegistryErase(e);
      if (RegistryEntry* b = RegistryFind(base)) raw = UnregisterHeapBlockLocked(b);
    } else {
      raw = p;  // not made here: the C runtime owns it
    }
  }
  // The block is no longer registered: the C runtime gets it back after the lock, since unmapping a
  // large block would hold up the frees of unrelated blocks that share the lock.
  Mutex_Unlock(blockLock);
  ReleaseRaw(raw);
}

void* Realloc(void* p, uint64_t size, const char* file, int line) {
  if (!p) return Alloc(size, file, line, true);
  const bool pooled = ClassForSize(size) >= 0;
  Mutex* blockLock = LockBlock(p);
  uint64_t oldSize = 0;
  void* raw = nullptr;  // a plain heap block out of the registry, resized by the C runtime below
  {
    MutexLock hold(MMMutex());
    if (CBucketBase* pool = FindPool(p)) {
      oldSize = static_cast<uint64_t>(pool->GetSize());
    } else if (RegistryEntry* e = RegistryFind(reinterpret_cast<uintptr_t>(p))) {
      if (e->base == 0) {
        if (!GuardsIntact(p)) ReportGuardDamage(p);
        oldSize = HeaderOf(p)->size;
        // A heap block that stays one is resized where it lies when the C runtime can: growing
        // into the free memory after it copies nothing.
        if (!pooled && size != oldSize && size != 0 && size <= kMaxBlockBytes && !InRegion(p))
          raw = UnregisterHeapBlockLocked(e);
      } else {
        void* base = reinterpret_cast<void*>(e->base);
        if (!GuardsIntact(base)) ReportGuardDamage(base);
        oldSize = HeaderOf(base)->size - (e->key - e->base);
      }
    } else {
      static const char kMessage[] = "Why are we reallocing a block that we didn't alloc?!\n";
      DebugConsole->Output("%s", kMessage);
      std::fputs(kMessage, stderr);
      std::abort();
    }
  }
  // The block lock only guards the look-up: the copy below takes as long as the block is large,
  // and frees of unrelated blocks that share the lock must not wait for it. The block itself has
  // one owner, the caller, who neither frees nor moves it elsewhere meanwhile.
  Mutex_Unlock(blockLock);
  if (raw != nullptr) {
    // Out of the registry the block is the caller's alone until it is entered again, under its
    // new address or, when the C runtime has no memory for it, under its old one.
    auto* header = static_cast<MemBlockHeader*>(std::realloc(raw, size + kHeaderBytes));
    void* user = header != nullptr ? StampHeader(header, size) : p;
    const uint64_t held = header != nullptr ? size : oldSize;
    {
      MutexLock hold(MMMutex());
      RegistryInsertReturning(reinterpret_cast<uintptr_t>(user));
      g_bytes += held;
      if (g_bytes > g_peak) g_peak = g_bytes;
      ++g_blocks;
    }
    if (header != nullptr) {
      if (size > oldSize) std::memset(static_cast<char*>(user) + oldSize, 0, size - oldSize);
      return user;
    }
    // No memory for the larger block: the path below reports it and leaves the block as it was.
  }
  if (size == oldSize) return p;
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  // A pool element is taken cleared over its whole class size, as before. A heap block holds exactly
  // its size: only the grown part is cleared, since the copy overwrites the rest (clearing a large
  // block whole before copying into it wrote most of it twice).
  void* fresh = Alloc(size, file, line, pooled);
  if (fresh) {
    std::memcpy(fresh, p, oldSize < size ? oldSize : size);
    if (!pooled && size > oldSize) std::memset(static_cast<char*>(fresh) + oldSize, 0, size - oldSize);
    Free(p);
  }
  return fresh;
}

void* ResizeQuiet(void* p, uint64_t size) {
  if (!p || size == 0 || size > kMaxBlockBytes) return nullptr;
  Mutex* blockLock = LockBlock(p);
  uint64_t oldSize = 0;
  void* raw = nullptr;  // a plain heap block out of the registry, resized by the C runtime below
  {
    MutexLock hold(MMMutex());
    if (CBucketBase* pool = FindPool(p)) {
      oldSize = static_cast<uint64_t>(pool->GetSize());
    } else if (RegistryEntry* e = RegistryFind(reinterpret_cast<uintptr_t>(p))) {
      const uintptr_t base = e->base == 0 ? e->key : e->base;
      if (!GuardsIntact(reinterpret_cast<void*>(base))) ReportGuardDamage(reinterpret_cast<void*>(base));
      oldSize = HeaderOf(reinterpret_cast<void*>(base))->size - (e->key - base);
      if (e->base == 0 && ClassForSize(size) < 0 && !InRegion(p)) raw = UnregisterHeapBlockLocked(e);
    } else {
      std::fprintf(stderr, "ResizeQuiet: %p is no block of the memory manager\n", p);
      std::abort();
    }
  }
  Mutex_Unlock(blockLock);  // as in Realloc: the block is the caller's alone meanwhile
  if (raw != nullptr) {
    auto* header = static_cast<MemBlockHeader*>(std::realloc(raw, size + kHeaderBytes));
    void* user = header != nullptr ? StampHeader(header, size) : p;
    MutexLock hold(MMMutex());
    RegistryInsertReturning(reinterpret_cast<uintptr_t>(user));
    g_bytes += header != nullptr ? size : oldSize;
    if (g_bytes > g_peak) g_peak = g_bytes;
    ++g_blocks;
    return header != nullptr ? user : nullptr;
  }
  void* fresh = AllocAligned(size, 1, kSourcePath, __LINE__, false);  // the quiet form of Alloc
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, p, oldSize < size ? oldSize : size);
  Free(p);
  return fresh;
}

void* ReallocSlot(void** slot, uint64_t size, const char* file, int line) {
  *slot = Realloc(*slot, size, file, line);
  return *slot;
}

bool IsBlock(const void* p) {
  if (!p) return false;
  MutexLock hold(MMMutex());
  return RegistryFind(reinterpret_cast<uintptr_t>(p)) != nullptr;
}

CBucketBase* FindPool(const void* p) {
  if (!g_poolsReady.load(std::memory_order_acquire)) return nullptr;
  const auto a = reinterpret_cast<uintptr_t>(p);
  // Pool blocks are never given back, so a block found once stays this thread's answer.
  BlockHint& hint = t_blockHints[(a >> 18) % kBlockHintCount];
  if (a - hint.first <= hint.last - hint.first && hint.owner != nullptr) return hint.owner;
  for (;;) {
    const uint32_t sequence = g_tableSequence.load(std::memory_order_acquire);
    if (sequence & 1) continue;  // a writer is inside
    const BlockRange* table = g_table.load(std::memory_order_acquire);
    const int count = g_tableCount.load(std::memory_order_acquire);
    CBucketBase* owner = nullptr;
    uintptr_t first = 0, last = 0;
    if (table && count > 0) {
      // Lower bound in the flat list first0, last0, first1, last1, ...
      // Branch-free, so that frees of mixed classes do not stall on mispredictions.
      const auto* flat = reinterpret_cast<const uintptr_t*>(table);
      const uintptr_t* base = flat;
      for (int n = count * 2; n > 1;) {
        const int half = n / 2;
        base = LoadRelaxed(base[half - 1]) < a ? base + half : base;
        n -= half;
      }
      int pos = static_cast<int>(base - flat) + (LoadRelaxed(*base) < a ? 1 : 0);
      // An address equal to a block's first byte lands on the even position of that block.
      if (pos < count * 2 && (pos & 1) == 0 && LoadRelaxed(flat[pos]) == a) pos += 1;
      if (pos & 1) {
        first = LoadRelaxed(flat[pos - 1]);
        last = LoadRelaxed(flat[pos]);
        owner = (reinterpret_cast<CBucketBlockHeader*>(first) - 1)->owner;
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_tableSequence.load(std::memory_order_relaxed) == sequence) {
      if (owner != nullptr) hint = BlockHint{first, last, owner};
      return owner;
    }
  }
}

void RegisterPoolBlock(void* first, void* last) {
  MutexLock hold(MMMutex());
  const uint32_t sequence = g_tableSequence.load(std::memory_order_relaxed);
  g_tableSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  BlockRange* table = g_table.load(std::memory_order_relaxed);
  const int count = g_tableCount.load(std::memory_order_relaxed);
  if (count + 1 >= g_tableCapacity) {
    const int capacity = g_tableCapacity ? g_tableCapacity * 3 / 2 : kBlockTableInitialCapacity;
    auto* grown = static_cast<BlockRange*>(std::malloc(sizeof(BlockRange) * capacity));
    // Pool memory already handed to the pool cannot be tracked otherwise.
    if (!grown || g_retiredTableCount == kMaxRetiredTables) std::abort();
    if (table) std::memcpy(grown, table, sizeof(BlockRange) * count);
    if (table) g_retiredTables[g_retiredTableCount++] = table;
    table = grown;
    g_tableCapacity = capacity;
    g_table.store(table, std::memory_order_release);
  }
  const auto f = reinterpret_cast<uintptr_t>(first);
  int at = 0;
  while (at < count && table[at].first <= f) ++at;
  for (int i = count; i > at; --i) {
    StoreRelaxed(table[i].first, table[i - 1].first);
    StoreRelaxed(table[i].last, table[i - 1].last);
  }
  StoreRelaxed(table[at].first, f);
  StoreRelaxed(table[at].last, reinterpret_cast<uintptr_t>(last));
  g_tableCount.store(count + 1, std::memory_order_release);
  g_tableSequence.store(sequence + 2, std::memory_order_release);
}

CBucketBase* GetPool(int classIndex) {
  if (!g_poolsReady.load(std::memory_order_acquire)) return nullptr;
  return PoolForClass(classIndex);
}

uint64_t GetPoolFreeBytes() {
  uint64_t total = 0;
  if (g_poolsReady.load(std::memory_order_acquire)) {
    total += uint64_t(g_pool8.FreeCount()) * 8 + uint64_t(g_pool16.FreeCount()) * 16 +
             uint64_t(g_pool32.FreeCount()) * 32 + uint64_t(g_pool64.FreeCount()) * 64 +
             uint64_t(g_pool128.FreeCount()) * 128 + uint64_t(g_pool256.FreeCount()) * 256 +
             uint64_t(g_pool512.FreeCount()) * 512 + uint64_t(g_pool16384.FreeCount()) * 16384;
  }
  if (auto external = g_externalPoolFreeBytes.load()) total += external();
  return total;
}

HeapFigures GetHeapFigures() {
  MutexLock hold(MMMutex());
  return {g_bytes, g_blocks, g_peak};
}

void ReportStats(StatsCallback callback, void* user, bool quiet) {
  int64_t used, freeBytes, peak;
  Debug_GetMemoryUsage(&used, &freeBytes, &peak);
  if (callback) {
    if (used) callback(user, "totalUsed", used);
    if (freeBytes) callback(user, "free", freeBytes);
    if (peak) callback(user, "peakUsage", peak);
  }
  if (!quiet) PrintFigures();
}

void LogEvent(const char* /*fmt*/, ...) {
  // Nothing opens the memory event log in this engine.
}

void SetOutOfMemoryHandler(OutOfMemoryHandlerFn handler) { g_outOfMemoryHandler.store(handler); }
OutOfMemoryHandlerFn GetOutOfMemoryHandler() { return g_outOfMemoryHandler.load(); }
void SetExternalPoolFreeBytes(uint64_t (*source)()) { g_externalPoolFreeBytes.store(source); }

void* Malloc(size_t size) { return Alloc(size, kSourcePath, 1012, false); }
void* Calloc(size_t count, size_t size) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
  return Alloc(count * size, kSourcePath, 1012, true);
}
void* ReallocPlain(void* p, size_t size) { return Realloc(p, size, kSourcePath, 1012); }
char* StrDup(const char* text) {
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(Alloc(n, kSourcePath, kSizeLimitLine, false));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace MemoryManager

void Debug_GetMemoryUsage(int64_t* used, int64_t* freeBytes, int64_t* peak) {
  MemoryManager::HeapFigures f = MemoryManager::GetHeapFigures();
  *used = static_cast<int64_t>(f.bytes);
  *freeBytes = static_cast<int64_t>(MemoryManager::GetPoolFreeBytes());
  *peak = static_cast<int64_t>(f.peak);
}
