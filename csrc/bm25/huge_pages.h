// An allocator for the large buffers of the statistics table and the model file: buffers of 1 MiB
// or more are rounded up to whole 2 MiB pages and asked to be backed by transparent huge pages.
// Rationale: a fresh buffer is faulted in page by page the first time it is written. On virtual
// machines a 4 KiB page fault can cost ten microseconds, so that filling a table of a million
// tokens spent more time in faults than in work, and the first document of 30,000 distinct tokens
// trained into a new model a third of its time; a 2 MiB page takes 512 times fewer. The rounding
// costs a buffer of 1 to 2 MiB at most its own size again. Where the system gives no huge pages
// the advice is ignored and nothing else changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vexle::typing::text {

template <typename T>
struct HugePageAllocator {
  using value_type = T;

  static constexpr size_t kHugePage = size_t{2} << 20;
  // The size from which a buffer lies on huge pages.
  static constexpr size_t kLeastHugeBuffer = kHugePage / 2;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    const size_t bytes = count * sizeof(T);
    if (bytes < kLeastHugeBuffer) {
      return std::allocator<T>().allocate(count);
    }
    // Whole huge pages, aligned to their size, so that the advice covers every page.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    ::madvise(memory, rounded, MADV_HUGEPAGE);  // advice only: a failure leaves small pages
    return static_cast<T*>(memory);
  }

  void deallocate(T* memory, size_t count) {
    if (count * sizeof(T) < kLeastHugeBuffer) {
      std::allocator<T>().deallocate(memory, count);
    } else {
      std::free(memory);
    }
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const HugePageAllocator<U>&) const {
    return false;
  }
};

// A vector and a text whose storage, once large, lies on huge pages.
template <typename T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;
using LargeText = std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>>;

}  // namespace vexle::typing::text
