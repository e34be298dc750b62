// The order-key sort against std::sort of the byte strings, on both sides of the radix threshold.
#include "bm25/order_key_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexle::typing::text {
namespace {

// Distinct byte strings that often share their first eight bytes or are prefixes of each other,
// with NUL and bytes of 0x80 and above.
std::vector<std::string> distinct_strings(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::string> strings;
  for (size_t i = 0; strings.size() < count; ++i) {
    std::string text(random() % 12, '\0');
    for (char& c : text) {
      c = "a\0\x7f\x80\xff"[random() % 5];
    }
    strings.push_back(text + std::to_string(i));
  }
  return strings;
}

// Rows of two sizes, which take the radix sort from different lengths on.
TEST(OrderKeySort, OrdersLikeTheBytesOnBothSidesOfTheRadixThreshold) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{100}, kRadixSortRows<OrderKeyed<int>>,
                             kRadixSortRows<OrderKeyed<std::string_view>> + 7}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> strings = distinct_strings(count, count);
    std::vector<std::string> expected = strings;
    std::sort(expected.begin(), expected.end());

    std::vector<OrderKeyed<uint32_t>> by_row(count);
    std::vector<OrderKeyed<std::pair<std::string_view, int>>> by_view(count);
    for (uint32_t i = 0; i < count; ++i) {
      by_row[i] = {order_key(strings[i]), i};
      by_view[i] = {order_key(strings[i]), {strings[i], 0}};
    }
    std::vector<OrderKeyed<uint32_t>> row_buffer;
    sort_by_order_key(
        by_row, [&](uint32_t a, uint32_t b) { return strings[a] < strings[b]; }, row_buffer);
    std::vector<OrderKeyed<std::pair<std::string_view, int>>> view_buffer;
    sort_by_order_key(
        by_view, [](const auto& a, const auto& b) { return a.first < b.first; }, view_buffer);

    ASSERT_EQ(by_row.size(), count);
    ASSERT_EQ(by_view.size(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(strings[by_row[i].value], expected[i]) << i;
      EXPECT_EQ(by_view[i].value.first, expected[i]) << i;
    }
  }
}

}  // namespace
}  // namespace vexle::typing::text
