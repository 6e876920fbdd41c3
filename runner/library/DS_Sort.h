// DS_Sort: the comparison sort of the containers and of array_sort — a bottom-up merge sort
// over a caller's buffer that stays inside its ranges whatever the comparator answers.
//
// Script comparators need not order consistently (mixed kinds, callbacks that answer at
// random); a sort that trusts the comparator to stop a scan could walk out of the buffer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

// Sorts items[0..n): an element moves ahead of an earlier one only when
// comesFirst(later, earlier) is true, so equal elements keep their order.
template <class T, class ComesFirst>
void DS_MergeSort(T* items, int32_t n, ComesFirst&& comesFirst) {
  if (n < 2) return;
  std::vector<T> a(items, items + n);
  std::vector<T> b(static_cast<size_t>(n));
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, n);
      const int32_t hi = std::min(lo + 2 * width, n);
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) b[k++] = comesFirst(a[j], a[i]) ? a[j++] : a[i++];
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    a.swap(b);
    if (width > n / 2) break;
  }
  std::copy(a.begin(), a.end(), items);
}
