// CDS_Stack: the last-in, first-out container behind a ds_stack handle.
//
// Slots from count to capacity - 1 hold no references (a popped value leaves its slot).
#pragma once
#include <cstdint>

#include "core/Value.h"

class DS_GCProxy;

class CDS_Stack {
 public:
  // Slots added each time the storage is full.
  static constexpr int32_t kGrowSlots = 16;

  CDS_Stack() = default;
  virtual ~CDS_Stack();
  CDS_Stack(const CDS_Stack&) = delete;
  CDS_Stack& operator=(const CDS_Stack&) = delete;

  void Push(const RValue* value);
  // Moves the top value into out (raw storage) and removes it; false when empty.
  bool Pop(RValue* out);
  // The top slot, or null when empty.
  RValue* Top() { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
  // Releases the items, frees the storage and releases the proxy.
  void Clear();
  // ds_stack_copy: a null source clears.
  void Assign(const CDS_Stack* source);
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }

  // The text form; the text comes from the memory manager and the caller frees it.
  char* WriteToString() const;
  // False, leaving the stack as it was, when the record's tag is not a stack tag.
  bool ReadFromString(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_items = nullptr;
  DS_GCProxy* m_proxy = nullptr;

  // Storage of exactly capacity slots; new slots read as the real 0.
  void ResizeStorage(int32_t capacity);
  void StoreAt(int32_t i, const RValue* value);
};
