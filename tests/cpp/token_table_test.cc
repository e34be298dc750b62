// The statistics table against a std::map doing the same, through growth, inline and arena keys.
#include "bm25/token_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vexle::typing::text {
namespace {

std::map<std::string, int32_t> contents(const TokenTable& table) {
  std::map<std::string, int32_t> entries;
  table.for_each([&](std::string_view token, int32_t count) {
    EXPECT_TRUE(entries.emplace(token, count).second) << "key held twice: " << token;
  });
  return entries;
}

TEST(TokenTable, AgreesWithAMapThroughGrowth) {
  TokenTable table;
  std::map<std::string, int32_t> expected;
  std::mt19937_64 random(7);
  // Keys of every length around the inline limit, with shared prefixes, NUL and high bytes.
  for (int i = 0; i < 20000; ++i) {
    std::string token(random() % 20, 'a');
    for (char& c : token) {
      c = "ab\0\xff"[random() % 4];
    }
    token += std::to_string(random() % 3000);
    const int32_t delta = static_cast<int32_t>(random() % 5 + 1);
    if (random() % 10 == 0) {
      table.set(token, delta);
      expected[token] = delta;
    } else {
      table.add(token, hash_with_first_word(token), delta);
      expected[token] += delta;
    }
  }
  EXPECT_EQ(table.size(), expected.size());
  EXPECT_EQ(contents(table), expected);
  for (const auto& [token, count] : expected) {
    const int32_t* found = table.find(token);
    ASSERT_NE(found, nullptr) << token;
    EXPECT_EQ(*found, count);
  }
  EXPECT_EQ(table.find("absent"), nullptr);
  EXPECT_EQ(table.find(std::string(9, '\0')), nullptr);
}

TEST(TokenTable, EmptyKeyAndKeysThatDifferOnlyInLength) {
  TokenTable table;
  EXPECT_EQ(table.find(""), nullptr);
  for (const std::string& token :
       {std::string(), std::string(1, '\0'), std::string(8, 'x'), std::string(9, 'x')}) {
    table.add(token, hash_with_first_word(token), 1);
  }
  EXPECT_EQ(contents(table),
            (std::map<std::string, int32_t>{
                {"", 1}, {std::string(1, '\0'), 1}, {"xxxxxxxx", 1}, {"xxxxxxxxx", 1}}));
}

// A new table has no slots: lookups and adds on it start from nothing.
TEST(TokenTable, LookupsAndAddsOnANewTable) {
  TokenTable table;
  const std::string_view keys[] = {"a", "longer than twelve bytes"};
  const auto hashed_key_at = [&](size_t i) {
    return std::pair{keys[i], hash_with_first_word(keys[i])};
  };
  int found = 0;
  table.find_all(2, hashed_key_at,
                 [&](size_t, const int32_t* count) { found += count != nullptr; });
  EXPECT_EQ(found, 0);
  table.add_all(2, hashed_key_at, [](size_t i) { return static_cast<int32_t>(i + 1); });
  EXPECT_EQ(contents(table),
            (std::map<std::string, int32_t>{{"a", 1}, {"longer than twelve bytes", 2}}));
}

TEST(TokenTable, MaxCountBoundsEveryCount) {
  TokenTable table;
  EXPECT_EQ(table.max_count(), 0);
  table.add("a", hash_with_first_word("a"), 5);
  table.set("b", 9);
  table.add("a", hash_with_first_word("a"), 2);
  EXPECT_EQ(table.max_count(), 9);
  table.set("b", -3);
  EXPECT_GE(table.max_count(), 7);
}

TEST(TokenTable, HashesDependOnEveryByte) {
  const std::string base = "the quick brown fox jumps over";
  for (size_t length = 0; length <= base.size(); ++length) {
    const std::string token = base.substr(0, length);
    for (size_t i = 0; i < length; ++i) {
      std::string changed = token;
      changed[i] ^= 1;
      EXPECT_NE(hash_bytes(token), hash_bytes(changed)) << length << " " << i;
    }
  }
}

// The table compares a short key's first word, as the hash read it or as the lookup reads it when
// the caller has the hash alone, with the one read from a slot: all must agree at every length.
TEST(TokenTable, FirstWordsAgree) {
  const std::string bytes = "abcdefghijklmnop";
  TokenTable table;
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view key(bytes.data(), length);
    uint64_t padded = 0;  // the bytes followed by zeros, as slots hold them
    std::memcpy(&padded, key.data(), std::min<size_t>(length, 8));
    EXPECT_EQ(first_word(key), padded) << length;
    EXPECT_EQ(hash_with_first_word(key).first_word, first_word(key)) << length;
    EXPECT_EQ(hash_with_first_word(key).hash, hash_bytes(key)) << length;
    if (length % 2 == 0) {
      table.add(key, HashedBytes{hash_bytes(key), first_word(key)}, 1);
      table.add(key, HashedBytes{hash_bytes(key), first_word(key)}, 1);
    } else {
      table.add(key, hash_bytes(key), 1);
      table.add(key, hash_bytes(key), 1);
    }
  }
  EXPECT_EQ(table.size(), bytes.size() + 1);
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const int32_t* count = table.find(std::string(bytes, 0, length));
    ASSERT_NE(count, nullptr) << length;
    EXPECT_EQ(*count, 2) << length;
  }
}

// Keys that differ only in their low bytes, as short words and small numbers do, must not run
// together in a linearly probed table: the mean distance of a key from its home slot stays near
// what uniformly random hashes give, 0.5 * (1 / (1 - load) - 1).
TEST(TokenTable, ShortKeysSpreadOverLinearProbes) {
  const auto word = [](size_t rank) {  // "baa", "bab", ...: three letters up to rank 16,900
    std::string letters;
    for (size_t value = rank + 26 * 26; value != 0; value /= 26) {
      letters.insert(letters.begin(), static_cast<char>('a' + value % 26));
    }
    return letters;
  };
  const struct {
    const char* name;
    std::function<std::string(size_t)> key;
  } cases[] = {{"words", word}, {"decimal numbers", [](size_t i) { return std::to_string(i); }}};
  for (const auto& c : cases) {
    constexpr size_t kSlots = 16384;
    constexpr size_t kKeys = 10000;
    std::vector<bool> used(kSlots);
    double displacement = 0;
    for (size_t i = 0; i < kKeys; ++i) {
      size_t slot = hash_bytes(c.key(i)) & (kSlots - 1);
      for (; used[slot]; slot = (slot + 1) & (kSlots - 1)) {
        displacement += 1;
      }
      used[slot] = true;
    }
    const double load = static_cast<double>(kKeys) / kSlots;
    const double uniform = 0.5 * (1 / (1 - load) - 1);
    EXPECT_LT(displacement / kKeys, 1.25 * uniform) << c.name;
  }
}

}  // namespace
}  // namespace vexle::typing::text
