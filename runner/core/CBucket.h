// CBucket: fixed-size pools of equal elements carved from large blocks; memory is never given back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Mutex.h"

class CBucketBase {
 public:
  virtual void Init() = 0;
  virtual void CheckFreeList() = 0;
  virtual int GetSize() = 0;
  virtual bool Free(void* element) = 0;
  // Detaches up to max elements from the head of the free list, in free-list order and
  // null-terminated, into *head, and stores the count moved into *cached under the pool's
  // lock. Until ReturnChain gives them back they are handed out to the pool; the figures
  // add *cached back as free, so moving elements between a cache and its pool never shows.
  virtual int TakeChain(void** head, int max, std::atomic<int32_t>* cached) = 0;
  // Pushes count elements chained from head to tail back and lowers *cached by count.
  virtual void ReturnChain(void* head, void* tail, int count, std::atomic<int32_t>* cached) = 0;
};

// First 16 bytes of every pool block.
struct CBucketBlockHeader {
  CBucketBlockHeader* next;  // next block of the same pool
  CBucketBase* owner;        // owning pool (pools with the flag set)
};

namespace MemoryManager {
void* Alloc(uint64_t size, const char* file, int line, bool clear);
void RegisterPoolBlock(void* first, void* last);
}  // namespace MemoryManager

// Consistency-check figures of CheckFreeList.
extern int64_t g_BucketCheckedEntries;
extern bool g_BucketFreeListCorrupt;
[[noreturn]] void CBucket_ReportCorruptFreeList(const void* element, int elementSize);
// Elements of a memory-manager pool parked in the per-thread caches: free to the figures,
// handed out to the pool. Called under the pool's lock, which every move between a cache
// and the pool holds, so the sum is exact against the pool's counts.
int32_t MemoryManager_CachedElements(const CBucketBase* pool);

// Invariant, between calls and under m_lock: every element is either handed
// out (m_used) or free (m_free), and m_used + m_free is the capacity of all
// blocks made so far. A free element lies on the free list or in one of the
// chains that thread caches gave back whole (m_chains), which go out whole
// again without a walk over their elements.
template <int kElementBytes, int kBlockBytes, int kPoolFlag>
class CBucket : public CBucketBase {
 public:
  static_assert((kElementBytes & (kElementBytes - 1)) == 0, "element sizes are powers of two");
  static constexpr int kElementsPerBlock = kBlockBytes / kElementBytes - 1;
  static constexpr size_t kBlockAllocBytes = sizeof(CBucketBlockHeader) + kBlockBytes + kElementBytes;
  static constexpr int kMemoryManagerLine = 1856;

  constexpr CBucket() = default;

  void Init() override {
    m_pBlocks = nullptr;
    m_pFreeList = nullptr;
    m_chainCount = 0;
    m_used = 0;
    m_free = 0;
    Mutex_EnsureCreated(&m_lock, "BucketMutex");
  }

  int GetSize() override { return kElementBytes; }

  // Pops an element, making a new block first when the free list is empty.
  void* Take(bool clear) {
    MutexLock hold(&m_lock);
    if (!m_pFreeList && !RefillFreeList()) return nullptr;
    void* element = m_pFreeList;
    m_pFreeList = *static_cast<void**>(element);
    --m_free;
    ++m_used;
    if (clear) std::memset(element, 0, kElementBytes);
    return element;
  }

  int TakeChain(void** head, int max, std::atomic<int32_t>* cached) override {
    MutexLock hold(&m_lock);
    int taken = 0;
    if (m_chainCount > 0 && m_chains[m_chainCount - 1].count <= max) {
      const Chain& chain = m_chains[--m_chainCount];  // null-terminated already
      *head = chain.head;
      taken = chain.count;
    } else {
      if (!m_pFreeList && !RefillFreeList()) {
        *head = nullptr;
        return 0;
      }
      void* first = m_pFreeList;
      void* last = first;
      taken = 1;
      for (void* next; taken < max && (next = *static_cast<void**>(last)) != nullptr; ++taken) last = next;
      m_pFreeList = *static_cast<void**>(last);
      *static_cast<void**>(last) = nullptr;
      *head = first;
    }
    m_free -= taken;
    m_used += taken;
    cached->store(cached->load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
    return taken;
  }

  void ReturnChain(void* head, void* tail, int count, std::atomic<int32_t>* cached) override {
    MutexLock hold(&m_lock);
    if (m_chainCount < m_chainCapacity || GrowChains()) {
      *static_cast<void**>(tail) = nullptr;
      m_chains[m_chainCount++] = Chain{head, count};
    } else {
      *static_cast<void**>(tail) = m_pFreeList;
      m_pFreeList = head;
    }
    m_free += count;
    m_used -= count;
    cached->store(cached->load(std::memory_order_relaxed) - count, std::memory_order_relaxed);
  }

  bool Free(void* element) override {
    MutexLock hold(&m_lock);
    // Standalone pools check the address; the memory manager's pools are only
    // handed elements it has already found in its block table.
    if (kPoolFlag == 0 && !ContainsLocked(element)) return false;
    PushFree(element);
    --m_used;
    return true;
  }

  void CheckFreeList() override {
    MutexLock hold(&m_lock);
    CheckChainLocked(m_pFreeList);
    for (int i = 0; i < m_chainCount; ++i) CheckChainLocked(m_chains[i].head);
  }

  bool Contains(const void* p) {
    MutexLock hold(&m_lock);
    return ContainsLocked(p);
  }

  // Elements held by callers / free, counting the elements parked in thread caches as free.
  int32_t UsedCount() {
    MutexLock hold(&m_lock);
    return m_used - (kPoolFlag ? MemoryManager_CachedElements(this) : 0);
  }
  int32_t FreeCount() {
    MutexLock hold(&m_lock);
    return m_free + (kPoolFlag ? MemoryManager_CachedElements(this) : 0);
  }

  CBucketBlockHeader* m_pBlocks = nullptr;  // most recent block first
  void* m_pFreeList = nullptr;
  int32_t m_used = 0;
  int32_t m_free = 0;
  Mutex m_lock;  // "BucketMutex"

 private:
  struct Chain {
    void* head;  // null-terminated
    int32_t count;
  };
  // From the C runtime heap, like the memory manager's own tables; never given back.
  Chain* m_chains = nullptr;  // most recently given back last
  int32_t m_chainCount = 0;
  int32_t m_chainCapacity = 0;

  // False when there is no room for a larger list: the chain then joins the free list.
  bool GrowChains() {
    const int32_t capacity = m_chainCapacity ? m_chainCapacity * 2 : 64;
    auto* grown = static_cast<Chain*>(std::realloc(m_chains, sizeof(Chain) * size_t(capacity)));
    if (!grown) return false;
    m_chains = grown;
    m_chainCapacity = capacity;
    return true;
  }

  // Makes the free list non-empty: from a chain given back, else from a new block.
  bool RefillFreeList() {
    if (m_chainCount > 0) {
      m_pFreeList = m_chains[--m_chainCount].head;
      return true;
    }
    return AddBlock();
  }

  void CheckChainLocked(void* head) {
    for (void* e = head; e; e = *static_cast<void**>(e)) {
      ++g_BucketCheckedEntries;
      if (!ContainsLocked(e)) {
        g_BucketFreeListCorrupt = true;
        CBucket_ReportCorruptFreeList(e, kElementBytes);
      }
    }
  }

  void PushFree(void* element) {
    *static_cast<void**>(element) = m_pFreeList;
    m_pFreeList = element;
    ++m_free;
  }

  bool ContainsLocked(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p);
    for (CBucketBlockHeader* b = m_pBlocks; b; b = b->next) {
      auto start = reinterpret_cast<uintptr_t>(b) + sizeof(CBucketBlockHeader);
      if (a >= start && a < start + kBlockBytes) return true;
    }
    return false;
  }

  bool AddBlock() {
    void* raw = kPoolFlag ? MemoryManager::Alloc(kBlockAllocBytes, __FILE__, kMemoryManagerLine, true)
                          : ::operator new(kBlockAllocBytes, std::nothrow);
    if (!raw) return false;
    auto* block = static_cast<CBucketBlockHeader*>(raw);
    auto* area = reinterpret_cast<unsigned char*>(block + 1);
    std::memset(area, 0x78, kBlockAllocBytes - sizeof(CBucketBlockHeader));
    block->next = m_pBlocks;
    block->owner = nullptr;
    m_pBlocks = block;
    // Elements are aligned to their own size; the last one in memory becomes
    // the head, so fresh elements are handed out from the top down.
    auto first = (reinterpret_cast<uintptr_t>(area) + kElementBytes) & ~static_cast<uintptr_t>(kElementBytes - 1);
    for (int i = 0; i < kElementsPerBlock; ++i) PushFree(reinterpret_cast<void*>(first + uintptr_t(i) * kElementBytes));
    if (kPoolFlag) {
      MemoryManager::RegisterPoolBlock(area, area + kBlockBytes - 1);
      block->owner = this;
    }
    return true;
  }
};
