// CDS_Queue: the first-in, first-out container behind a ds_queue handle, with a moving head.
//
// Invariants between calls: 0 <= head <= tail <= capacity <= allocated slots.
// - slots head to tail - 1 hold the queue's items;
// - slots before head keep the values already dequeued, each with its own reference, until
//   compaction or a clear releases them (the text form writes them);
// - slots from tail on hold no references: the real 0 when never used, undefined after a
//   clear. Storage is never shrunk by a clear, so a cleared queue reuses it.
#pragma once
#include <cstdint>

#include "core/Value.h"

class DS_GCProxy;

class CDS_Queue {
 public:
  // Slots added each time the storage is full; also the least dead head space that makes
  // a dequeue compact the queue.
  static constexpr int32_t kGrowSlots = 16;

  CDS_Queue() = default;
  virtual ~CDS_Queue();
  CDS_Queue(const CDS_Queue&) = delete;
  CDS_Queue& operator=(const CDS_Queue&) = delete;

  void Enqueue(const RValue* value);
  // The slot of the dequeued value (it keeps the value), or null when empty.
  RValue* Dequeue();
  RValue* Head() { return m_head < m_tail ? &m_items[m_head] : nullptr; }
  RValue* Tail() { return m_head < m_tail ? &m_items[m_tail - 1] : nullptr; }
  int32_t Size() const { return m_tail - m_head; }
  bool Empty() const { return m_head == m_tail; }
  // Head and tail 0, every slot released to undefined, capacity 0; the storage stays.
  void Clear();
  // ds_queue_copy: a null source clears; otherwise every slot up to the capacity is copied.
  void Assign(const CDS_Queue* source);

  char* WriteToString() const;
  bool ReadFromString(const char* text, bool legacy);

  int32_t m_tail = 0;
  int32_t m_head = 0;
  int32_t m_capacity = 0;
  RValue* m_items = nullptr;
  DS_GCProxy* m_proxy = nullptr;
  int32_t m_allocated = 0;  // slots in m_items; at least m_capacity

  // Makes at least capacity slots addressable (new ones the real 0) and sets the capacity.
  void SetCapacity(int32_t capacity);
  void StoreAt(int32_t i, const RValue* value);
};
