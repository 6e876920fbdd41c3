// DS_Sort: the comparison sort of the containers and of array_sort — a bottom-up merge sort
// that stays inside its ranges whatever the comparator answers.
//
// Script comparators need not order consistently (mixed kinds, callbacks that answer at
// random); a sort that trusts the comparator to stop a scan could walk out of the buffer.
// The elements are sorted in a scratch block and written back only when the sort is done,
// so a comparator that raises an error leaves them as they were.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/Memory_Manager.h"

// Frees a scratch block on every exit.
class DsScratchBlock {
 public:
  explicit DsScratchBlock(uint64_t bytes)
      : m_block(MemoryManager::Alloc(bytes, "library/DS_Sort.h", __LINE__, false)) {}
  ~DsScratchBlock() { MemoryManager::Free(m_block); }
  DsScratchBlock(const DsScratchBlock&) = delete;
  DsScratchBlock& operator=(const DsScratchBlock&) = delete;
  void* Get() const { return m_block; }

 private:
  void* m_block;
};

// Sorts the n elements at from (raw moves), with to (room for n more) as the other buffer, and
// returns whichever of the two holds the sorted elements; both are overwritten. An element moves
// ahead of an earlier one only when comesFirst(later, earlier) is true, so equal elements keep
// their order.
template <class T, class ComesFirst>
T* DS_MergePasses(T* from, T* to, int32_t n, ComesFirst&& comesFirst) {
  static_assert(std::is_trivially_copyable_v<T>);
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = width < n - lo ? lo + width : n;
      const int32_t hi = 2 * width < n - lo ? lo + 2 * width : n;
      const T* i = from + lo;
      const T* const iEnd = from + mid;
      const T* j = iEnd;
      const T* const jEnd = from + hi;
      T* k = to + lo;
      while (i < iEnd && j < jEnd) *k++ = comesFirst(*j, *i) ? *j++ : *i++;
      while (i < iEnd) *k++ = *i++;
      while (j < jEnd) *k++ = *j++;
    }
    T* swap = from;
    from = to;
    to = swap;
    if (width > n / 2) break;
  }
  return from;
}

// Sorts items[0..n) (raw moves) in a scratch block, as DS_MergePasses orders them.
template <class T, class ComesFirst>
void DS_MergeSort(T* items, int32_t n, ComesFirst&& comesFirst) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (n < 2) return;
  DsScratchBlock scratch(sizeof(T) * 2 * static_cast<uint64_t>(n));
  if (scratch.Get() == nullptr) return;
  T* from = static_cast<T*>(scratch.Get());
  std::memcpy(static_cast<void*>(from), items, sizeof(T) * static_cast<size_t>(n));
  const T* sorted = DS_MergePasses(from, from + n, n, comesFirst);
  std::memcpy(static_cast<void*>(items), sorted, sizeof(T) * static_cast<size_t>(n));
}
