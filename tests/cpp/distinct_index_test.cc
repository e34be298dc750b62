// The distinct index against a std::map doing the same, over lists that one index takes in turn.
#include "common/distinct_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/hash_bytes.h"

namespace vexle::typing::text {
namespace {

struct Expected {
  uint32_t position;
  uint32_t count;
};

// The rows the index should hold for items, in the order of first occurrence.
std::vector<Expected> first_occurrences(const std::vector<std::string>& items) {
  std::map<std::string, size_t> row_of;
  std::vector<Expected> rows;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const auto [at, inserted] = row_of.try_emplace(items[i], rows.size());
    if (inserted) {
      rows.push_back({i, 0});
    }
    ++rows[at->second].count;
  }
  return rows;
}

// One index takes lists long and short in turn, so that a list finds the slots and rows of a longer
// one before it; a constant hash makes every item collide, so that only equality tells them apart.
TEST(DistinctIndex, FindsTheFirstOccurrencesOfListAfterList) {
  struct Case {
    const char* name;
    uint64_t (*hash)(std::string_view);
  };
  const Case cases[] = {
      {"hash_bytes", hash_bytes},
      {"all colliding", [](std::string_view) -> uint64_t { return 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistinctIndex index;
    std::mt19937_64 random(3);
    for (const size_t length :
         {size_t{0}, size_t{5000}, size_t{3}, size_t{40}, size_t{0}, size_t{1200}, size_t{1}}) {
      if (c.hash != hash_bytes && length > 1500) {
        continue;  // quadratic when every item collides
      }
      std::vector<std::string> items(length);
      for (std::string& item : items) {
        item = std::to_string(random() % (length / 2 + 1));
        item.resize(random() % 3 == 0 ? 0 : item.size(), '\0');
      }
      index.start(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        const DistinctIndex::Row& row =
            index.add(i, c.hash(items[i]), [&](size_t other) { return items[other] == items[i]; });
        EXPECT_EQ(items[row.position], items[i]) << i;
      }
      const std::vector<Expected> expected = first_occurrences(items);
      ASSERT_EQ(index.rows().size(), expected.size()) << length;
      for (size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(index.rows()[r].position, expected[r].position) << length << " row " << r;
        EXPECT_EQ(index.rows()[r].count, expected[r].count) << length << " row " << r;
        EXPECT_EQ(index.rows()[r].hash, c.hash(items[expected[r].position]));
      }
      index.trim(4096);  // drops the memory of the longer lists only
    }
  }
}

TEST(DistinctIndex, RefusesListsBeyondThirtyTwoBitRows) {
  DistinctIndex index;
  EXPECT_THROW(index.start(DistinctIndex::kMaxItems + 1), std::length_error);
}

}  // namespace
}  // namespace vexle::typing::text
