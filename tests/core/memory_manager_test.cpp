// Memory manager: size-class routing, clearing, realloc, guards, figures, threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "core/CBucket.h"
#include "core/Memory_Manager.h"

namespace {

// Made during static initialisation, before anyone starts the manager.
void* g_blockBeforeStart = MemoryManager::Alloc(100, __FILE__, __LINE__, false);

class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager::Start(); }
};

int PoolSizeOf(void* p) {
  CBucketBase* pool = MemoryManager::FindPool(p);
  return pool ? pool->GetSize() : 0;
}

TEST_F(MemoryManagerTest, BlockMadeBeforeStartIsAGuardedHeapBlock) {
  if (!g_blockBeforeStart) GTEST_SKIP() << "the block made before start was freed by an earlier repeat";
  EXPECT_TRUE(MemoryManager::IsBlock(g_blockBeforeStart));
  EXPECT_EQ(PoolSizeOf(g_blockBeforeStart), 0);
  auto before = MemoryManager::GetHeapFigures();
  MemoryManager::Free(g_blockBeforeStart);
  g_blockBeforeStart = nullptr;
  auto after = MemoryManager::GetHeapFigures();
  EXPECT_EQ(before.bytes - after.bytes, 100u);
  EXPECT_EQ(before.blocks - after.blocks, 1u);
}

// A pool's block is carved from memory that is never given back, yet counts, reallocates and
// frees like a heap block; a block too large for a region comes from the heap.
TEST_F(MemoryManagerTest, PoolBlocksCountAndFreeLikeHeapBlocks) {
  for (const uint64_t size : {uint64_t(1000), uint64_t(1) << 20, uint64_t(6) << 20}) {
    SCOPED_TRACE(size);
    const auto before = MemoryManager::GetHeapFigures();
    auto* block = static_cast<unsigned char*>(MemoryManager::AllocPoolBlock(size, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(MemoryManager::IsBlock(block));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[size - 1], 0);
    const auto made = MemoryManager::GetHeapFigures();
    EXPECT_EQ(made.bytes - before.bytes, size);
    EXPECT_EQ(made.blocks - before.blocks, 1u);
    block[size - 1] = 7;
    auto* moved = static_cast<unsigned char*>(MemoryManager::Realloc(block, size + 100, __FILE__, __LINE__));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[size - 1], 7);
    EXPECT_EQ(moved[size + 99], 0);
    MemoryManager::Free(moved);
    const auto after = MemoryManager::GetHeapFigures();
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.blocks, before.blocks);
  }
}

TEST_F(MemoryManagerTest, RoutesRequestsBySize) {
  EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
  const struct {
    uint64_t size;
    int poolSize;  // 0: a heap block
  } cases[] = {{1, 8},   {8, 8},       {9, 16},       {17, 32},  {64, 64},     {65, 128},
               {256, 256}, {257, 512}, {512, 512},  {513, 0},  {16383, 0}, {16384, 16384},
               {16385, 0}};
  for (const auto& c : cases) {
    void* p = MemoryManager::Alloc(c.size, __FILE__, __LINE__, false);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(PoolSizeOf(p), c.poolSize) << "size " << c.size;
    EXPECT_EQ(MemoryManager::IsBlock(p), c.poolSize == 0) << "size " << c.size;
    const uintptr_t alignment = c.poolSize ? c.poolSize : 16;  // pool elements align to their size
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << "size " << c.size;
    MemoryManager::Free(p);
  }
}

TEST_F(MemoryManagerTest, ClearFlagZeroesReusedPoolElements) {
  auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(48, __FILE__, __LINE__, false));
  std::memset(p, 0xAB, 48);
  MemoryManager::Free(p);
  auto* q = static_cast<unsigned char*>(MemoryManager::Alloc(48, __FILE__, __LINE__, true));
  EXPECT_EQ(q, p) << "the freed element is reused first";
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], 0) << i;
  MemoryManager::Free(q);

  auto* h = static_cast<unsigned char*>(MemoryManager::Alloc(3000, __FILE__, __LINE__, true));
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(h[i], 0) << i;
  MemoryManager::Free(h);
}

TEST_F(MemoryManagerTest, ReallocKeepsContentsAcrossClasses) {
  auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(10, __FILE__, __LINE__, false));
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i + 1);
  EXPECT_EQ(MemoryManager::Realloc(p, 16, __FILE__, __LINE__), p) << "same class size: same element";
  auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, 17, __FILE__, __LINE__));
  ASSERT_NE(q, p);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], i + 1);
  EXPECT_EQ(q[16], 0) << "bytes past the old size read zero";

  auto* r = static_cast<unsigned char*>(MemoryManager::Realloc(q, 2000, __FILE__, __LINE__));
  EXPECT_TRUE(MemoryManager::IsBlock(r));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], i + 1);
  auto* s = static_cast<unsigned char*>(MemoryManager::Realloc(r, 12, __FILE__, __LINE__));
  EXPECT_EQ(PoolSizeOf(s), 16);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s[i], i + 1);
  MemoryManager::Free(s);

  void* n = MemoryManager::Realloc(nullptr, 40, __FILE__, __LINE__);
  EXPECT_EQ(PoolSizeOf(n), 64);
  MemoryManager::Free(n);
}

// A grown heap block is not taken cleared: its old part is copied and only the grown part cleared,
// also when the C heap hands back memory that held other bytes.
TEST_F(MemoryManagerTest, ReallocOfHeapBlockClearsTheGrownPart) {
  constexpr size_t kOld = 100000, kNew = 300000;
  void* dirty = MemoryManager::Alloc(kNew, __FILE__, __LINE__, false);
  std::memset(dirty, 0xCD, kNew);
  MemoryManager::Free(dirty);
  auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(kOld, __FILE__, __LINE__, false));
  std::memset(p, 0x5A, kOld);
  auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, kNew, __FILE__, __LINE__));
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < kOld; ++i) ASSERT_EQ(q[i], 0x5A) << i;
  for (size_t i = kOld; i < kNew; ++i) ASSERT_EQ(q[i], 0) << i;
  MemoryManager::Free(q);
}

TEST_F(MemoryManagerTest, ReallocOfHeapBlockToSameSizeOrZero) {
  void* p = MemoryManager::Alloc(1000, __FILE__, __LINE__, false);
  EXPECT_EQ(MemoryManager::Realloc(p, 1000, __FILE__, __LINE__), p);
  auto before = MemoryManager::GetHeapFigures();
  EXPECT_EQ(MemoryManager::Realloc(p, 0, __FILE__, __LINE__), nullptr);
  auto after = MemoryManager::GetHeapFigures();
  EXPECT_EQ(before.bytes - after.bytes, 1000u);
  EXPECT_GE(after.peak, before.bytes);
}

using MemoryManagerDeathTest = MemoryManagerTest;

std::string g_oomText;
int g_oomFlag = 0;
void RecordOutOfMemory(const char* text, int flag) {
  g_oomText = text;
  g_oomFlag = flag;
}

// A heap block resized again and again (grown, shrunk, grown past the size the C runtime maps on
// its own) keeps its bytes up to the smaller size, comes back cleared past the old one, stays a
// registered block under its new address, and moves the figures by the change in size alone.
TEST_F(MemoryManagerTest, ResizedHeapBlocksKeepBytesFiguresAndRegistration) {
  uint64_t size = 40000;
  auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
  ASSERT_NE(p, nullptr);
  auto fill = [](unsigned char* block, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) block[i] = static_cast<unsigned char>(i * 7 + 3);
  };
  fill(p, 0, size);
  for (const uint64_t next : {uint64_t(60000), uint64_t(90001), uint64_t(5000), uint64_t(5000) + 1,
                              uint64_t(2) << 20, uint64_t(40) << 20, uint64_t(1) << 20, uint64_t(3000)}) {
    SCOPED_TRACE(next);
    const auto before = MemoryManager::GetHeapFigures();
    auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, next, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    const auto after = MemoryManager::GetHeapFigures();
    EXPECT_EQ(after.bytes - before.bytes, next - size);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_GE(after.peak, after.bytes);
    EXPECT_TRUE(MemoryManager::IsBlock(q));
    if (q != p) {
      EXPECT_FALSE(MemoryManager::IsBlock(p));
    }
    const uint64_t kept = next < size ? next : size;
    for (uint64_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 3)) << i;
    for (uint64_t i = kept; i < next; ++i) ASSERT_EQ(q[i], 0) << i;
    fill(q, kept, next);
    p = q;
    size = next;
  }
  const auto before = MemoryManager::GetHeapFigures();
  MemoryManager::Free(p);
  EXPECT_EQ(before.bytes - MemoryManager::GetHeapFigures().bytes, size);
}

// When the C runtime has no memory for the larger block, the block stays where it was, registered
// and counted as before, and the handler hears of the failed request.
TEST_F(MemoryManagerDeathTest, ResizeWithoutMemoryLeavesTheBlockAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stops the process on a failed request";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(100000, __FILE__, __LINE__, false));
        std::memset(p, 0x42, 100000);
        const auto before = MemoryManager::GetHeapFigures();
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = uint64_t(3) << 30;  // 3 GB of address space in all
        setrlimit(RLIMIT_AS, &limit);
        MemoryManager::SetOutOfMemoryHandler(RecordOutOfMemory);
        const uint64_t wanted = uint64_t(4000) << 20;
        if (MemoryManager::Realloc(p, wanted, __FILE__, __LINE__) != nullptr) std::_Exit(2);
        const auto after = MemoryManager::GetHeapFigures();
        if (after.bytes != before.bytes || after.blocks != before.blocks) std::_Exit(3);
        if (!MemoryManager::IsBlock(p) || p[0] != 0x42 || p[99999] != 0x42) std::_Exit(4);
        if (g_oomText != "Memory allocation failed: Attempting to allocate 4194304000 bytes\n") std::_Exit(5);
        MemoryManager::Free(p);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ResizeQuiet keeps a block's bytes up to the smaller size whatever the block (a pool element, a
// heap block, an aligned block), leaves a registered block under its new address, and moves the
// figures by the change in size alone; the path grown past the size the C runtime maps on its own
// is the one a downloading body takes.
TEST_F(MemoryManagerTest, ResizeQuietKeepsBytesFiguresAndRegistration) {
  struct Start {
    const char* kind;
    uint64_t size;
    uint64_t alignment;  // 0: Alloc
  };
  for (const Start& start : {Start{"pool element", 100, 0}, Start{"heap block", 40000, 0},
                             Start{"aligned block", 5000, 64}}) {
    SCOPED_TRACE(start.kind);
    uint64_t size = start.size;
    auto* p = static_cast<unsigned char*>(
        start.alignment != 0 ? MemoryManager::AllocAligned(size, start.alignment, __FILE__, __LINE__, false)
                             : MemoryManager::Alloc(size, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    auto fill = [](unsigned char* block, uint64_t from, uint64_t to) {
      for (uint64_t i = from; i < to; ++i) block[i] = static_cast<unsigned char>(i * 7 + 3);
    };
    fill(p, 0, size);
    for (const uint64_t next : {uint64_t(60000), uint64_t(40) << 20, uint64_t(100) << 20, uint64_t(1) << 20,
                                uint64_t(300)}) {
      SCOPED_TRACE(next);
      const auto before = MemoryManager::GetHeapFigures();
      auto* q = static_cast<unsigned char*>(MemoryManager::ResizeQuiet(p, next));
      ASSERT_NE(q, nullptr);
      const auto after = MemoryManager::GetHeapFigures();
      // Pool elements are counted by their pools, an aligned block by the bytes it is carved from.
      const bool counted = PoolSizeOf(p) == 0 && PoolSizeOf(q) == 0 && !(start.alignment != 0 && size == start.size);
      if (counted) {
        EXPECT_EQ(after.bytes - before.bytes, next - size);
      }
      EXPECT_TRUE(MemoryManager::IsBlock(q) || PoolSizeOf(q) != 0);
      const uint64_t kept = next < size ? next : size;
      for (uint64_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 3)) << i;
      fill(q, kept, next);
      p = q;
      size = next;
    }
    MemoryManager::Free(p);
  }
}

// A resize the C runtime has no memory for gives null and leaves the block where it was, registered
// and counted as before, without a word to the out-of-memory handler: the caller handles it.
TEST_F(MemoryManagerDeathTest, ResizeQuietWithoutMemoryLeavesTheBlockAndSaysNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stops the process on a failed request";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(100000, __FILE__, __LINE__, false));
        std::memset(p, 0x42, 100000);
        const auto before = MemoryManager::GetHeapFigures();
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = uint64_t(3) << 30;  // 3 GB of address space in all
        setrlimit(RLIMIT_AS, &limit);
        g_oomText.clear();
        MemoryManager::SetOutOfMemoryHandler(RecordOutOfMemory);
        if (MemoryManager::ResizeQuiet(p, uint64_t(4000) << 20) != nullptr) std::_Exit(2);
        const auto after = MemoryManager::GetHeapFigures();
        if (after.bytes != before.bytes || after.blocks != before.blocks) std::_Exit(3);
        if (!MemoryManager::IsBlock(p) || p[0] != 0x42 || p[99999] != 0x42) std::_Exit(4);
        if (!g_oomText.empty()) std::_Exit(5);
        MemoryManager::Free(p);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryManagerTest, AlignedBlocks) {
  for (uint64_t align : {8u, 64u, 256u, 4096u}) {
    for (uint64_t size : {1u, 100u, 5000u}) {
      void* p = MemoryManager::AllocAligned(size, align, __FILE__, __LINE__, true);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << size << "/" << align;
      auto* bytes = static_cast<unsigned char*>(p);
      for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0);
      std::memset(p, 0x5A, size);
      if (PoolSizeOf(p) == 0) {
        EXPECT_TRUE(MemoryManager::IsBlock(p));
      }
      void* q = MemoryManager::Realloc(p, size + 1, __FILE__, __LINE__);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(static_cast<unsigned char*>(q)[size - 1], 0x5A);
      MemoryManager::Free(q);
    }
  }
  EXPECT_EQ(MemoryManager::AllocAligned(10, 3, __FILE__, __LINE__, false), nullptr) << "alignment not a power of two";
}

TEST_F(MemoryManagerTest, IsBlockOnlyForHeapAndAlignedBlocks) {
  void* pool = MemoryManager::Alloc(24, __FILE__, __LINE__, false);
  void* heap = MemoryManager::Alloc(600, __FILE__, __LINE__, false);
  void* aligned = MemoryManager::AllocAligned(600, 128, __FILE__, __LINE__, false);
  EXPECT_FALSE(MemoryManager::IsBlock(nullptr));
  EXPECT_FALSE(MemoryManager::IsBlock(pool));
  EXPECT_TRUE(MemoryManager::IsBlock(heap));
  EXPECT_TRUE(MemoryManager::IsBlock(aligned));
  MemoryManager::Free(pool);
  MemoryManager::Free(heap);
  MemoryManager::Free(aligned);
  EXPECT_FALSE(MemoryManager::IsBlock(heap));
}

TEST_F(MemoryManagerTest, ForeignPointerGoesToTheCRuntime) {
  // Freed without reading anything outside the foreign block (the sanitizer
  // build would report an out-of-bounds read of guard words), and without being
  // taken for a heap block or a pool element: none of the figures move.
  const MemoryManager::HeapFigures before = MemoryManager::GetHeapFigures();
  const uint64_t poolFreeBefore = MemoryManager::GetPoolFreeBytes();
  void* foreign = std::malloc(24);
  MemoryManager::Free(foreign);
  MemoryManager::Free(nullptr);
  const MemoryManager::HeapFigures after = MemoryManager::GetHeapFigures();
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), poolFreeBefore);
}

TEST_F(MemoryManagerDeathTest, DamagedGuardWordsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(700, __FILE__, __LINE__, false));
        p[-20] ^= 0xFF;  // an underrun into the header
        MemoryManager::Free(p);
      },
      "guard words of heap block .* are damaged");
  EXPECT_DEATH(
      {
        auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(700, __FILE__, __LINE__, false));
        p[-14] = 0;
        MemoryManager::Realloc(p, 900, __FILE__, __LINE__);
      },
      "damaged");
}

TEST_F(MemoryManagerDeathTest, ReallocOfForeignBlockStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* foreign = std::malloc(64);
        MemoryManager::Realloc(foreign, 128, __FILE__, __LINE__);
      },
      "Why are we reallocing a block that we didn't alloc");
}

TEST_F(MemoryManagerTest, FailedAllocationCallsTheHandler) {
  MemoryManager::OutOfMemoryHandlerFn saved = MemoryManager::GetOutOfMemoryHandler();
  const uint64_t huge = uint64_t(1) << 62;
  g_oomText.clear();
  MemoryManager::SetOutOfMemoryHandler(nullptr);
  EXPECT_EQ(MemoryManager::Alloc(huge, __FILE__, __LINE__, false), nullptr);
  EXPECT_TRUE(g_oomText.empty());

  MemoryManager::SetOutOfMemoryHandler(RecordOutOfMemory);
  EXPECT_EQ(MemoryManager::Alloc(huge, __FILE__, __LINE__, false), nullptr);
  EXPECT_EQ(g_oomText, "Memory allocation failed: Attempting to allocate 4611686018427387904 bytes\n");
  EXPECT_EQ(g_oomFlag, 1);
  MemoryManager::SetOutOfMemoryHandler(saved);
}

TEST_F(MemoryManagerTest, FreesFromOtherThreadsKeepCountsExact) {
  void* warm = MemoryManager::Alloc(32, __FILE__, __LINE__, false);  // pools exist from here
  auto* pool = static_cast<CBucket<32, 0x40000, 1>*>(MemoryManager::GetPool(2));
  ASSERT_NE(pool, nullptr);
  MemoryManager::Free(warm);
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  const int32_t usedBefore = pool->UsedCount();
  const int32_t totalBefore = pool->UsedCount() + pool->FreeCount();

  std::vector<std::vector<void*>> blocks(kThreads);
  for (auto& list : blocks)
    for (int i = 0; i < kPerThread; ++i) list.push_back(MemoryManager::Alloc(20 + i % 12, __FILE__, __LINE__, false));
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (void* p : blocks[t]) MemoryManager::Free(p);
      // Churn while the others free.
      for (int i = 0; i < 2000; ++i) MemoryManager::Free(MemoryManager::Alloc(30, __FILE__, __LINE__, false));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(pool->UsedCount(), usedBefore);
  EXPECT_GE(pool->UsedCount() + pool->FreeCount(), totalBefore);
  EXPECT_EQ((pool->UsedCount() + pool->FreeCount()) % (CBucket<32, 0x40000, 1>::kElementsPerBlock), 0);
}

// One request size per class, so that every pool has its first block before figures are compared.
constexpr uint64_t kClassRequests[MemoryManager::kPoolClassCount] = {8, 16, 32, 64, 100, 200, 400, 16384};

void WarmAllPools() {
  for (uint64_t size : kClassRequests) MemoryManager::Free(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
}

int32_t CachedInAllPools() {
  int32_t total = 0;
  for (int i = 0; i < MemoryManager::kPoolClassCount; ++i) total += MemoryManager_CachedElements(MemoryManager::GetPool(i));
  return total;
}

using Pool128 = CBucket<128, 0x80000, 1>;

int32_t UsedInPool(int classIndex) {
  CBucketBase* pool = MemoryManager::GetPool(classIndex);
  switch (classIndex) {
    case 0: return static_cast<CBucket<8, 0x20000, 1>*>(pool)->UsedCount();
    case 1: return static_cast<CBucket<16, 0x40000, 1>*>(pool)->UsedCount();
    case 2: return static_cast<CBucket<32, 0x40000, 1>*>(pool)->UsedCount();
    case 3: return static_cast<CBucket<64, 0x80000, 1>*>(pool)->UsedCount();
    case 4: return static_cast<Pool128*>(pool)->UsedCount();
    case 5: return static_cast<CBucket<256, 0x100000, 1>*>(pool)->UsedCount();
    case 6: return static_cast<CBucket<512, 0x200000, 1>*>(pool)->UsedCount();
    default: return static_cast<CBucket<16384, 0x40000, 1>*>(pool)->UsedCount();
  }
}

// A thread that stops at a point until main lets it go on; no allocation of its own.
class Gate {
 public:
  void Open() { m_open.store(true); }
  void Wait() {
    while (!m_open.load()) std::this_thread::yield();
  }

 private:
  std::atomic<bool> m_open{false};
};

TEST_F(MemoryManagerTest, FreeFiguresStayExactWithElementsHeldByThreads) {
  WarmAllPools();
  auto* pool = static_cast<Pool128*>(MemoryManager::GetPool(4));
  ASSERT_NE(pool, nullptr);
  constexpr int kTaken = 300;
  std::array<void*, kTaken> taken{};
  Gate start, holding, finish;
  // The thread exists before the figures are read: its own start-up is not counted.
  std::thread worker([&] {
    start.Wait();
    for (void*& p : taken) p = MemoryManager::Alloc(100, __FILE__, __LINE__, false);
    for (int i = 0; i < kTaken; i += 2) MemoryManager::Free(taken[i]);  // into the thread's cache
    holding.Open();
    finish.Wait();
  });
  const int32_t used0 = pool->UsedCount();
  const int32_t capacity0 = used0 + pool->FreeCount();
  const uint64_t free0 = MemoryManager::GetPoolFreeBytes();
  start.Open();
  holding.Wait();

  const int32_t cachedWhileHeld = MemoryManager_CachedElements(pool);
  const int32_t used = pool->UsedCount();
  const int32_t capacity = used + pool->FreeCount();
  EXPECT_EQ(used, used0 + kTaken / 2) << "elements in the thread's cache are free, not used";
  EXPECT_EQ((capacity - capacity0) % Pool128::kElementsPerBlock, 0);
  EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), free0 + uint64_t(capacity - capacity0) * 128 - (kTaken / 2) * 128);

  finish.Open();
  worker.join();
  EXPECT_LT(MemoryManager_CachedElements(pool), cachedWhileHeld) << "the ended thread's cache went back";
  EXPECT_EQ(pool->UsedCount(), used0 + kTaken / 2);
  EXPECT_EQ(pool->UsedCount() + pool->FreeCount(), capacity);
  for (int i = 1; i < kTaken; i += 2) MemoryManager::Free(taken[i]);
  EXPECT_EQ(pool->UsedCount(), used0);
  EXPECT_EQ(pool->FreeCount(), capacity - used0);
}

// Elements left in an ended thread's cache would count as used for good.
TEST_F(MemoryManagerTest, ThreadThatEndsGivesItsCachedElementsBack) {
  WarmAllPools();
  int32_t usedBefore[MemoryManager::kPoolClassCount];
  for (int i = 0; i < MemoryManager::kPoolClassCount; ++i) usedBefore[i] = UsedInPool(i);
  // Threads that allocate and free every class, some freeing what another allocated, and end.
  constexpr int kThreads = 3, kEach = 500;
  std::array<std::array<void*, kEach>, kThreads> made{};
  for (int round = 0; round < 2; ++round) {
    std::array<std::thread, kThreads> threads;  // no allocation of main's while the figures are compared
    for (int t = 0; t < kThreads; ++t)
      threads[t] = std::thread([&made, t] {
        for (int i = 0; i < kEach; ++i)
          made[t][i] = MemoryManager::Alloc(kClassRequests[i % MemoryManager::kPoolClassCount], __FILE__, __LINE__, false);
        for (int i = 0; i < kEach; i += 3) MemoryManager::Free(made[t][i]);
      });
    for (auto& th : threads) th.join();
    std::thread([&made] {  // frees what the ended threads left
      for (auto& list : made)
        for (int i = 0; i < kEach; ++i)
          if (i % 3) MemoryManager::Free(list[i]);
    }).join();
    for (int i = 0; i < MemoryManager::kPoolClassCount; ++i)
      EXPECT_EQ(UsedInPool(i), usedBefore[i]) << "class " << i << ", round " << round;
  }
  // What the ended threads gave back is checked like the rest of the pool's free elements.
  auto* pool = static_cast<Pool128*>(MemoryManager::GetPool(4));
  const int64_t checkedBefore = g_BucketCheckedEntries;
  pool->CheckFreeList();
  EXPECT_EQ(g_BucketCheckedEntries - checkedBefore, pool->FreeCount() - MemoryManager_CachedElements(pool));
  EXPECT_FALSE(g_BucketFreeListCorrupt);
}

TEST_F(MemoryManagerTest, FiguresReadWhileAThreadMovesChainsStayExact) {
  WarmAllPools();
  auto* pool = static_cast<Pool128*>(MemoryManager::GetPool(4));
  // Enough free elements that the churn below never makes a block.
  {
    std::array<void*, 1000> spare{};
    for (void*& p : spare) p = MemoryManager::Alloc(100, __FILE__, __LINE__, false);
    for (void* p : spare) MemoryManager::Free(p);
  }
  const int32_t used0 = pool->UsedCount();
  const int32_t capacity0 = used0 + pool->FreeCount();
  constexpr int kLive = 200;
  std::atomic<bool> done{false};
  std::thread churn([&done] {
    std::array<void*, kLive> live{};
    for (int round = 0; round < 3000; ++round) {
      for (void*& p : live) p = MemoryManager::Alloc(100, __FILE__, __LINE__, false);
      for (void* p : live) MemoryManager::Free(p);
    }
    done.store(true);
  });
  int reads = 0, wrong = 0;
  int32_t wrongUsed = 0, wrongFree = 0;
  while (!done.load()) {
    const int32_t used = pool->UsedCount();
    const int32_t freeCount = pool->FreeCount();
    if (used < used0 || used > used0 + kLive || freeCount < capacity0 - used0 - kLive || freeCount > capacity0 - used0) {
      if (wrong++ == 0) wrongUsed = used, wrongFree = freeCount;
    }
    ++reads;
  }
  churn.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(wrong, 0) << "first wrong read: used " << wrongUsed << ", free " << wrongFree << " (at rest: used "
                      << used0 << ", free " << capacity0 - used0 << ", at most " << kLive << " held)";
  EXPECT_EQ(pool->UsedCount(), used0);
  EXPECT_EQ(pool->UsedCount() + pool->FreeCount(), capacity0);
}

TEST_F(MemoryManagerTest, FreshPoolElementsGoOutFromTheTopDown) {
  WarmAllPools();
  auto* pool = static_cast<CBucket<512, 0x200000, 1>*>(MemoryManager::GetPool(6));
  // More than the pool holds free, so the last ones come from a block made for this thread.
  const int count = pool->FreeCount() + 300;
  std::vector<void*> made(count);
  std::thread([&made] {
    for (void*& p : made) p = MemoryManager::Alloc(400, __FILE__, __LINE__, false);
  }).join();
  for (int i = count - 250; i < count; ++i)
    ASSERT_EQ(static_cast<char*>(made[i - 1]) - static_cast<char*>(made[i]), 512) << i;
  EXPECT_EQ(static_cast<unsigned char*>(made[count - 1])[8], 0x78) << "a fresh element keeps the fill";
  for (void* p : made) MemoryManager::Free(p);
}

// A thread that ends during process exit, after the main thread's cache was given back and
// after the static objects made later than this file's were destroyed.
std::thread* g_lateThread = nullptr;
Gate* g_lateGate = nullptr;
void* g_keptByMain = nullptr;

void EndTheLateThread() {
  if (!g_lateThread) return;
  if (CachedInAllPools() != 0) {
    std::fputs("the main thread's cache was not given back at exit\n", stderr);
    std::_Exit(2);
  }
  auto* pool = static_cast<Pool128*>(MemoryManager::GetPool(4));
  const int32_t used = pool->UsedCount();
  g_lateGate->Open();
  g_lateThread->join();
  delete g_lateThread;
  g_lateThread = nullptr;
  MemoryManager::Free(g_keptByMain);  // straight to the pool: the main thread's cache has ended
  MemoryManager::Free(MemoryManager::Alloc(100, __FILE__, __LINE__, false));
  if (CachedInAllPools() != 0 || pool->UsedCount() != used - 1) {
    std::fprintf(stderr, "figures wrong after the late thread ended: cached %d, used %d (was %d)\n",
                 CachedInAllPools(), pool->UsedCount(), used);
    std::_Exit(3);
  }
  std::fputs("late thread ended with exact figures\n", stderr);
}
const int g_lateThreadHook = std::atexit(EndTheLateThread);

TEST_F(MemoryManagerDeathTest, ThreadsEndingDuringExitGiveTheirCachesBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(g_lateThreadHook, 0);
  EXPECT_EXIT(
      {
        WarmAllPools();
        g_keptByMain = MemoryManager::Alloc(100, __FILE__, __LINE__, false);
        static Gate gate;
        g_lateGate = &gate;
        g_lateThread = new std::thread([] {
          g_lateGate->Wait();
          std::array<void*, 400> made{};
          for (int i = 0; i < 400; ++i) made[i] = MemoryManager::Alloc(kClassRequests[i % 7], __FILE__, __LINE__, false);
          for (int i = 0; i < 400; i += 2) MemoryManager::Free(made[i]);
          for (int i = 1; i < 400; i += 2) MemoryManager::Free(made[i]);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "late thread ended with exact figures");
}

TEST_F(MemoryManagerTest, ReportStatsGivesNonzeroFiguresInOrder) {
  void* p = MemoryManager::Alloc(5000, __FILE__, __LINE__, false);
  std::vector<std::string> names;
  MemoryManager::ReportStats([](void* user, const char* name, int64_t value) {
    EXPECT_GT(value, 0);
    static_cast<std::vector<std::string>*>(user)->push_back(name);
  }, &names, true);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "totalUsed");
  EXPECT_EQ(names.back(), "peakUsage");
  MemoryManager::Free(p);
}

TEST(CBucketTest, StandalonePoolCarvesFromTheTopAndCountsExactly) {
  static CBucket<16, 1048576, 0> pool;
  pool.Init();
  constexpr int kPerBlock = 65535;
  std::vector<void*> taken;
  taken.push_back(pool.Take(false));
  for (int i = 1; i < kPerBlock; ++i) {
    taken.push_back(pool.Take(false));
    ASSERT_LT(taken[i], taken[i - 1]) << "fresh elements come from the highest address down";
  }
  EXPECT_EQ(pool.m_pBlocks->next, nullptr) << "one block holds 65,535 elements";
  EXPECT_EQ(pool.FreeCount(), 0);
  // A fresh element holds the fill byte past its free-list link.
  EXPECT_EQ(static_cast<unsigned char*>(taken[5])[8], 0x78);
  taken.push_back(pool.Take(false));
  ASSERT_NE(pool.m_pBlocks->next, nullptr);

  void* outside[2] = {};
  EXPECT_FALSE(pool.Free(outside));
  EXPECT_EQ(pool.UsedCount(), kPerBlock + 1);

  for (void* p : taken) ASSERT_TRUE(pool.Free(p));
  EXPECT_EQ(pool.UsedCount(), 0);
  EXPECT_EQ(pool.FreeCount(), 2 * kPerBlock);
  int64_t checkedBefore = g_BucketCheckedEntries;
  pool.CheckFreeList();
  EXPECT_EQ(g_BucketCheckedEntries - checkedBefore, 2 * kPerBlock);
  EXPECT_FALSE(g_BucketFreeListCorrupt);
}

TEST(CBucketTest, SizesAndCapacities) {
  static CBucket<16384, 262144, 1> big;
  EXPECT_EQ(big.GetSize(), 16384);
  EXPECT_EQ((CBucket<16384, 262144, 1>::kElementsPerBlock), 15);
  EXPECT_EQ((CBucket<8, 131072, 1>::kElementsPerBlock), 16383);
  EXPECT_EQ((CBucket<32768, 1048576, 0>::kElementsPerBlock), 31);
}

}  // namespace
