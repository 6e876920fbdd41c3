// Pointer arrays and the ring buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/Memory_Manager.h"
#include "core/RingBuffer.h"
#include "core/cArray.h"

namespace {

// Checks the pointer arrays for slot bounds and ownership, and the ring buffer for capacity, order
// and use from two threads. Ownership is observed from outside: Tracked counts its living objects
// for the array that deletes, and the memory manager's byte count serves the one that frees
// blocks. The inner scopes end the arrays' lives early, so that their destructors have run before
// the last check.
struct Tracked {
  static inline int alive = 0;
  Tracked() { ++alive; }
  virtual ~Tracked() { --alive; }
};

TEST(cArrayTest, ClearSlotBounds) {
  cArray<Tracked*> a;
  EXPECT_FALSE(a.ClearSlot(0));
  a.SetLength(3);
  EXPECT_EQ(a.Length(), 3u);
  EXPECT_EQ(a.Get(2), nullptr);
  Tracked t;
  // The plain array does not own its elements: t lives on the stack, so neither ClearSlot nor
  // Clear may delete it.
  a.Set(1, &t);
  EXPECT_TRUE(a.ClearSlot(1));
  EXPECT_EQ(a.Get(1), nullptr);
  EXPECT_FALSE(a.ClearSlot(3));  // index equal to the length
  a.Clear();
  EXPECT_EQ(a.Length(), 0u);
  EXPECT_EQ(a.Items(), nullptr);
}

TEST(cArrayTest, OwningArrayDeletesDroppedElements) {
  Tracked::alive = 0;
  {
    cOwningArrayDelete<Tracked*> a;
    a.SetLength(5);
    for (uint64_t i = 0; i < 5; ++i) a.Set(i, new Tracked);
    EXPECT_EQ(Tracked::alive, 5);
    a.SetLength(2);  // elements 2, 3 and 4 go
    EXPECT_EQ(Tracked::alive, 2);
    a.SetLength(5);  // three null items come
    EXPECT_EQ(a.Get(4), nullptr);
    // Shrinking to 2 and growing again keeps elements 0 and 1; the deleted ones do not return as
    // stale pointers.
    EXPECT_NE(a.Get(1), nullptr);
    a.SetLength(0);
    EXPECT_EQ(Tracked::alive, 0);
    a.SetLength(2);
    a.Set(0, new Tracked);
  }
  EXPECT_EQ(Tracked::alive, 0);  // the destructor deletes what is left
}

TEST(cArrayTest, OwningArrayFreeReleasesBlocks) {
  // Blocks above the pool sizes are heap blocks, which the memory manager's figures count.
  constexpr uint64_t kBlockBytes = 1000;
  auto heldBytes = [] { return MemoryManager::GetHeapFigures().bytes; };
  const uint64_t before = heldBytes();
  {
    cOwningArrayFree<char*> a;
    a.SetLength(2);
    // Taken after SetLength, so the array's own storage is already included and the next
    // difference is the block alone.
    const uint64_t withStorage = heldBytes();
    a.Set(0, static_cast<char*>(MemoryManager::Alloc(kBlockBytes, __FILE__, __LINE__, false)));
    EXPECT_EQ(heldBytes(), withStorage + kBlockBytes);
    EXPECT_TRUE(a.ClearSlot(0));
    EXPECT_EQ(heldBytes(), withStorage) << "clearing a slot frees its block";
    a.Set(1, static_cast<char*>(MemoryManager::Alloc(kBlockBytes, __FILE__, __LINE__, false)));
  }
  EXPECT_EQ(heldBytes(), before) << "the destructor frees what is left, and the storage";
}

TEST(RingBufferTest, HoldsOneLessThanItsSize) {
  RingBuffer r;
  ASSERT_TRUE(r.Create(8));
  EXPECT_EQ(r.GetWritable(), 7);
  // One byte of the eight stays unused, so 7 of the 10 are taken and the return value tells the
  // caller how many. Reading 3 leaves 4, which is why the next write of 4 bytes stores 3 and drops
  // W.
  EXPECT_EQ(r.Write("abcdefghij", 10), 7);
  char out[16] = {};
  EXPECT_EQ(r.Read(out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(r.Write("XYZW", 4), 3);
  EXPECT_EQ(r.GetReadable(), 7);
  EXPECT_EQ(r.Read(out, 16), 7);
  EXPECT_EQ(std::string(out, 7), "defgXYZ");  // in order across the wrap
  EXPECT_EQ(r.Read(out, 4), 0);
  EXPECT_EQ(r.GetReadable(), 0);
  r.Destroy();
}

TEST(RingBufferTest, OneWriterOneReader) {
  RingBuffer r;
  ASSERT_TRUE(r.Create(64));
  constexpr int kTotal = 20000;
  std::thread writer([&] {
    int sent = 0;
    while (sent < kTotal) {
      uint8_t b = static_cast<uint8_t>(sent & 0xFF);
      // Write returns 0 while the buffer is full, so the same byte is offered again until the
      // reader has made room.
      sent += r.Write(&b, 1);
    }
  });
  int received = 0;
  bool ordered = true;
  while (received < kTotal) {
    uint8_t buf[32];
    int n = r.Read(buf, sizeof(buf));
    // The writer sends the low byte of a running count, so the expected value follows from the
    // position: byte 300 has to be 300 & 0xFF = 44. One flag gathers the result instead of 20000
    // separate checks.
    for (int i = 0; i < n; ++i) ordered = ordered && buf[i] == static_cast<uint8_t>((received + i) & 0xFF);
    received += n;
  }
  // The writer uses r by reference, so it has to finish before Destroy.
  writer.join();
  EXPECT_TRUE(ordered);
  r.Destroy();
}

}  // namespace
