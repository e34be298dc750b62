// DistinctIndex: the first occurrence of each distinct item of a list, with its number of
// occurrences; the encoder counts tokens with it and the segmenter finds repeated words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vexle::typing::text {

// The caller hashes its items and says when two are equal; the index keeps one row per distinct
// item, in the order of first occurrence, and finds the rows through slots probed linearly, sized
// for the whole list and at most half full.
// Its memory outlives a list: an index that is kept (one per thread, say) allocates nothing for a
// list no longer than those before it, and trim hands back what a long list made it hold.
// Not thread-safe.
class DistinctIndex {
 public:
  struct Row {
    uint32_t position;  // of the first occurrence
    uint32_t count;
    uint64_t hash;
  };
  // The most items a list may hold: positions and row numbers are 32-bit.
  static constexpr size_t kMaxItems = UINT32_MAX - 1;

  // Starts a list of at most items items, forgetting the previous one. Throws std::length_error
  // beyond kMaxItems.
  void start(size_t items) {
    if (items > kMaxItems) {
      throw std::length_error("a list may hold at most 4294967294 items");
    }
    size_t capacity = kMinSlots;
    while (capacity < 2 * items) {
      capacity *= 2;
    }
    if (_slots.size() < capacity) {
      _slots = std::vector<uint32_t>(capacity, kEmpty);
    } else {
      std::fill_n(_slots.begin(), capacity, kEmpty);
    }
    _mask = capacity - 1;
    _rows.clear();
    _rows.reserve(items);
  }

  // Counts the item at position, whose hash is hash, as occurring count times; same(other) says
  // whether the item at position other equals it. Returns the item's row. At most as many items as
  // start was given; the caller makes sure that no row's count overflows.
  template <typename Same>
  const Row& add(size_t position, uint64_t hash, Same same, uint32_t count = 1) {
    size_t slot = hash & _mask;
    for (; _slots[slot] != kEmpty; slot = (slot + 1) & _mask) {
      Row& row = _rows[_slots[slot] - 1];
      if (row.hash == hash && same(size_t{row.position})) {
        row.count += count;
        return row;
      }
    }
    _rows.push_back({static_cast<uint32_t>(position), count, hash});
    _slots[slot] = static_cast<uint32_t>(_rows.size());
    return _rows.back();
  }

  // The rows of the current list, in the order of first occurrence.
  const std::vector<Row>& rows() const { return _rows; }

  // Frees the memory when it holds more than max_bytes, so that one long list does not pin it.
  void trim(size_t max_bytes) {
    if (_slots.capacity() * sizeof(uint32_t) + _rows.capacity() * sizeof(Row) > max_bytes) {
      _slots = {};
      _rows = {};
      _mask = 0;
    }
  }

 private:
  static constexpr uint32_t kEmpty = 0;  // else 1 + the number of the slot's row
  static constexpr size_t kMinSlots = 16;

  std::vector<uint32_t> _slots;
  std::vector<Row> _rows;
  size_t _mask = 0;
};

}  // namespace vexle::typing::text
