// The allocator of the large buffers: huge-page alignment, and values kept across reallocation.
#include "bm25/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vexle::typing::text {
namespace {

// Huge-page advice needs whole, aligned huge pages; small buffers come from the usual heap.
TEST(HugePageAllocator, LargeBuffersAreAlignedAndEveryBufferHoldsItsValues) {
  constexpr size_t kHugePage = HugePageAllocator<char>::kHugePage;
  constexpr size_t kLeast = HugePageAllocator<char>::kLeastHugeBuffer / sizeof(uint64_t);
  for (const size_t count :
       {size_t{10}, kLeast - 1, kLeast, kHugePage / 8 + 1, 3 * kHugePage / 8 + 5}) {
    LargeVector<uint64_t> values(count);
    for (size_t i = 0; i < count; ++i) {
      values[i] = i * 7;
    }
    if (count >= kLeast) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % kHugePage, 0u) << count;
    }
    values.push_back(1);  // moves the values into a new buffer
    EXPECT_EQ(values[count - 1], (count - 1) * 7);
    EXPECT_EQ(values.back(), 1u);
  }
  EXPECT_THROW(HugePageAllocator<uint64_t>().allocate(SIZE_MAX / 4), std::bad_array_new_length);
}

}  // namespace
}  // namespace vexle::typing::text
