// CDS_Priority: the priority queue behind a ds_priority handle: entries of a value and a
// priority in no particular order, taken out by highest or lowest priority.
//
// Invariant: entries 0 to count - 1 are in use; slots from count on hold no references.
#pragma once
#include <cstdint>

#include "core/Value.h"

class DS_GCProxy;

class CDS_Priority {
 public:
  static constexpr int32_t kGrowSlots = 16;

  CDS_Priority() = default;
  virtual ~CDS_Priority();
  CDS_Priority(const CDS_Priority&) = delete;
  CDS_Priority& operator=(const CDS_Priority&) = delete;

  void Add(const RValue* value, const RValue* priority);
  void ChangePriority(const RValue* value, const RValue* priority);
  // The priority slot of the first entry whose value equals value, or null.
  RValue* FindPriority(const RValue* value);
  // The value slot of the entry with the highest (lowest) priority; the first of equal
  // extremes wins. Null when empty.
  RValue* FindMax();
  RValue* FindMin();
  // result becomes the real 0, then the chosen entry's value; the last entry takes its place.
  void DeleteMax(RValue* result);
  void DeleteMin(RValue* result);
  void DeleteValue(const RValue* value);
  void Clear();
  void Assign(const CDS_Priority* source);
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }

  char* WriteToString() const;
  bool ReadFromString(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_valueCapacity = 0;
  RValue* m_values = nullptr;
  int32_t m_priorityCapacity = 0;
  RValue* m_priorities = nullptr;
  DS_GCProxy* m_proxy = nullptr;

  // Index of the chosen entry (sign +1 for the maximum, -1 for the minimum), or -1.
  int32_t Choose(int32_t sign) const;
  int32_t FindEntry(const RValue* value) const;
  void Remove(int32_t index);
  void StoreValueAt(int32_t i, const RValue* value);
  void StorePriorityAt(int32_t i, const RValue* priority);
};
