// Memory manager: size-class routing, clearing, realloc, guards, figures, threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(MemoryManagerTest, ReallocOfHeapBlockToSameSizeOrZero) {
  void* p = MemoryManager::Alloc(1000, __FILE__, __LINE__, false);
  EXPECT_EQ(MemoryManager::Realloc(p, 1000, __FILE__, __LINE__), p);
  auto before = MemoryManager::GetHeapFigures();
  EXPECT_EQ(MemoryManager::Realloc(p, 0, __FILE__, __LINE__), nullptr);
  auto after = MemoryManager::GetHeapFigures();
  EXPECT_EQ(before.bytes - after.bytes, 1000u);
  EXPECT_GE(after.peak, before.bytes);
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

using MemoryManagerDeathTest = MemoryManagerTest;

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

std::string g_oomText;
int g_oomFlag = 0;
void RecordOutOfMemory(const char* text, int flag) {
  g_oomText = text;
  g_oomFlag = flag;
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

TEST_F(MemoryManagerTest, FreeFiguresStayExactWithElementsHeldByThreads) {
  MemoryManager::Free(MemoryManager::Alloc(32, __FILE__, __LINE__, false));
  auto* pool = static_cast<CBucket<32, 0x40000, 1>*>(MemoryManager::GetPool(2));
  const int32_t capacity = pool->UsedCount() + pool->FreeCount();
  const uint64_t before = MemoryManager::GetPoolFreeBytes();
  void* mine = MemoryManager::Alloc(32, __FILE__, __LINE__, false);
  EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), before - 32);
  std::vector<void*> kept;
  std::thread([&kept] {
    std::vector<void*> all;
    for (int i = 0; i < 300; ++i) all.push_back(MemoryManager::Alloc(32, __FILE__, __LINE__, false));
    for (int i = 0; i < 300; ++i) (i % 2 ? kept : all).push_back(all[i]);
    for (int i = 300; i < static_cast<int>(all.size()); ++i) MemoryManager::Free(all[i]);
  }).join();
  ASSERT_EQ(kept.size(), 150u);
  if (pool->UsedCount() + pool->FreeCount() == capacity) {  // no block was added meanwhile
    EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), before - 32 - 150 * 32);
  }
  const int32_t used = pool->UsedCount();
  for (void* p : kept) MemoryManager::Free(p);
  MemoryManager::Free(mine);
  EXPECT_EQ(pool->UsedCount(), used - 151);
  if (pool->UsedCount() + pool->FreeCount() == capacity) {
    EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), before);
  }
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
