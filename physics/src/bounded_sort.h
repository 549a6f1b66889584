#pragma once
// Unstable in-place sorts that stay inside the array whatever the comparison
// answers. The contact order treats NaN as equal to everything, which is not a
// strict weak order; std::sort may then read past the ends, these cannot.
// Both are deterministic: the same input gives the same output.
#include <cstdint>
#include <utility>

namespace halvex {

// `less(a, b)` answers whether a goes before b. Heap sort: O(n log n), no
// extra memory.
template <class T, class Less>
void bounded_heap_sort(T* items, std::int32_t count, Less less) {
  auto sift_down = [&](std::int32_t root, std::int32_t end) {
    while (true) {
      std::int32_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && less(items[child], items[child + 1])) ++child;
      if (!less(items[root], items[child])) return;
      std::swap(items[root], items[child]);
      root = child;
    }
  };
  for (std::int32_t start = count / 2 - 1; start >= 0; --start) sift_down(start, count);
  for (std::int32_t end = count - 1; end > 0; --end) {
    std::swap(items[0], items[end]);
    sift_down(0, end);
  }
}

// Insertion sort for the few points of one manifold.
template <class T, class Less>
void bounded_insertion_sort(T* items, std::int32_t count, Less less) {
  for (std::int32_t i = 1; i < count; ++i) {
    for (std::int32_t j = i; j > 0 && less(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
  }
}

}  // namespace halvex
