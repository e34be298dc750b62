// Sorting byte strings, and rows that stand for them, by their order key first: a number compared
// in one step that decides between most pairs, so that only rows sharing a key compare in full.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hash_bytes.h"

namespace vexle::typing::text {

// The first eight bytes of a token as a number that orders like them (zeros after a shorter
// token), so that sorting tokens by it first spares most comparisons of their bytes.
inline uint64_t order_key(std::string_view token) {
  return __builtin_bswap64(load_short(token.data(), std::min<size_t>(token.size(), 8)));
}

// A value with the order key it sorts by.
template <typename Value>
struct OrderKeyed {
  uint64_t key;
  Value value;
};

// The fewest rows whose keys are radix sorted. A radix sort's passes over its 65536 counts make it
// slower than comparing keys for short lists, and its moves of whole rows for long lists of large
// rows: measured, it wins from some 32768 rows of 16 bytes and 262144 of 32.
template <typename Row>
constexpr size_t kRadixSortRows = sizeof(Row) <= 16 ? size_t{1} << 15 : size_t{1} << 18;

// Sorts the rows by key: a radix sort, 16 bits a pass, that skips a pass where all keys share the
// digit. Stable. buffer is scratch memory, of any content.
template <typename Rows>
void radix_sort_keys(Rows& rows, Rows& buffer) {
  buffer.resize(rows.size());
  std::vector<size_t> starts(size_t{1} << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const auto& row : rows) {
      ++starts[(row.key >> shift) & 0xFFFF];
    }
    if (std::find(starts.begin(), starts.end(), rows.size()) != starts.end()) {
      continue;
    }
    size_t start = 0;
    for (size_t& count : starts) {
      start += std::exchange(count, start);
    }
    for (const auto& row : rows) {
      buffer[starts[(row.key >> shift) & 0xFFFF]++] = row;
    }
    rows.swap(buffer);
  }
}

// Sorts rows (a vector of OrderKeyed values) by key, then each run of rows that share a key by
// less(value, value), which must order them as their keys do where keys differ. buffer is scratch
// memory for long lists, of any content; it is left so.
template <typename Rows, typename Less>
void sort_by_order_key(Rows& rows, Less less, Rows& buffer) {
  using Row = typename Rows::value_type;
  if (rows.size() >= kRadixSortRows<Row>) {
    radix_sort_keys(rows, buffer);
  } else {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  }
  for (auto run = rows.begin(); run != rows.end();) {
    const auto run_end =
        std::find_if(run + 1, rows.end(), [&](const Row& other) { return other.key != run->key; });
    if (run_end - run > 1) {
      std::sort(run, run_end, [&](const Row& a, const Row& b) { return less(a.value, b.value); });
    }
    run = run_end;
  }
}

}  // namespace vexle::typing::text
