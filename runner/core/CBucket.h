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
  // The most elements that one batch moves between a thread cache and a pool.
  static constexpr int kMaxBatch = 128;
  // Moves up to max (at most kMaxBatch) free elements into out[0..n) and adds n to *cached
  // under the pool's lock; returns n. out[n - 1] is the element the pool would have handed
  // out first. Until ReturnBatch gives them back they are handed out to the pool; the figures
  // add *cached back as free, so moving elements between a cache and its pool never shows.
  virtual int TakeBatch(void** out, int max, std::atomic<int32_t>* cached) = 0;
  // Gives count (at most kMaxBatch) elements back and lowers *cached by count.
  virtual void ReturnBatch(void* const* elements, int count, std::atomic<int32_t>* cached) = 0;
};

// First 16 bytes of every pool block.
struct CBucketBlockHeader {
  CBucketBlockHeader* next;  // next block of the same pool
  CBucketBase* owner;        // owning pool (pools with the flag set)
};

namespace MemoryManager {
void* Alloc(uint64_t size, const char* file, int line, bool clear);
void* AllocPoolBlock(uint64_t size, const char* file, int line);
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
// batches that thread caches gave back (m_batches), which go out again
// without their elements being read.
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
    while (m_batches != nullptr) RetireBatch();
    m_used = 0;
    m_free = 0;
    Mutex_EnsureCreated(&m_lock, "BucketMutex");
  }

  int GetSize() override { return kElementBytes; }

  // Pops an element, making a new block first when nothing is free.
  void* Take(bool clear) {
    MutexLock hold(&m_lock);
    void* element = nullptr;
    if (!m_pFreeList && m_batches != nullptr) {
      Batch* b = m_batches;
      element = b->elements[--b->count];
      if (b->count == 0) RetireBatch();
    } else {
      if (!m_pFreeList && !AddBlock()) return nullptr;
      element = m_pFreeList;
      m_pFreeList = *static_cast<void**>(element);
    }
    --m_free;
    ++m_used;
    if (clear) std::memset(element, 0, kElementBytes);
    return element;
  }

  int TakeBatch(void** out, int max, std::atomic<int32_t>* cached) override {
    MutexLock hold(&m_lock);
    int taken = 0;
    if (m_batches != nullptr) {
      // A batch a cache gave back goes out as it is, without reading its elements.
      Batch* b = m_batches;
      taken = b->count < max ? b->count : max;
      b->count -= taken;
      std::memcpy(out, b->elements + b->count, sizeof(void*) * size_t(taken));
      if (b->count == 0) RetireBatch();
    } else {
      if (!m_pFreeList && !AddBlock()) return 0;
      while (taken < max && m_pFreeList) {
        out[taken++] = m_pFreeList;
        m_pFreeList = *static_cast<void**>(m_pFreeList);
      }
      for (int i = 0, j = taken - 1; i < j; ++i, --j) {  // the list's head goes out first
        void* t = out[i];
        out[i] = out[j];
        out[j] = t;
      }
    }
    m_free -= taken;
    m_used += taken;
    cached->store(cached->load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
    return taken;
  }

  void ReturnBatch(void* const* elements, int count, std::atomic<int32_t>* cached) override {
    MutexLock hold(&m_lock);
    Batch* b = m_spareBatches;
    if (b != nullptr)
      m_spareBatches = b->next;
    else
      b = static_cast<Batch*>(std::malloc(sizeof(Batch)));
    if (b != nullptr) {
      b->count = count;
      std::memcpy(b->elements, elements, sizeof(void*) * size_t(count));
      b->next = m_batches;
      m_batches = b;
    } else {
      for (int i = 0; i < count; ++i) {  // no record to keep them in: onto the free list
        *static_cast<void**>(elements[i]) = m_pFreeList;
        m_pFreeList = elements[i];
      }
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
    for (void* e = m_pFreeList; e; e = *static_cast<void**>(e)) CheckElementLocked(e);
    for (Batch* b = m_batches; b; b = b->next)
      for (int i = 0; i < b->count; ++i) CheckElementLocked(b->elements[i]);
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
  // Elements given back by a thread cache, kept as their addresses. Records come from the C
  // runtime heap, like the memory manager's own tables, and are reused, never given back.
  struct Batch {
    Batch* next;
    int32_t count;
    void* elements[kMaxBatch];
  };
  Batch* m_batches = nullptr;       // most recently given back first
  Batch* m_spareBatches = nullptr;  // emptied records

  void RetireBatch() {
    Batch* b = m_batches;
    m_batches = b->next;
    b->next = m_spareBatches;
    m_spareBatches = b;
  }

  void CheckElementLocked(void* e) {
    ++g_BucketCheckedEntries;
    if (!ContainsLocked(e)) {
      g_BucketFreeListCorrupt = true;
      CBucket_ReportCorruptFreeList(e, kElementBytes);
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
    void* raw = kPoolFlag ? MemoryManager::AllocPoolBlock(kBlockAllocBytes, __FILE__, kMemoryManagerLine)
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
