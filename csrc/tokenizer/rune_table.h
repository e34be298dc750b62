// A map from every character to a small value, in pages of 256 characters: one lookup costs two
// array reads, and the characters that have no value share one page of defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokenizer/rune_decoding.h"

namespace vexle::typing::text {

template <typename Value>
class RuneTable {
 public:
  RuneTable() : _page_of(kRuneLimit >> kPageBits, 0), _values(kPageSize, Value{}) {}

  // The value of the rune: Value{} unless set.
  Value get(Rune rune) const {
    if (rune >= kRuneLimit) {
      return Value{};
    }
    return _values[(size_t{_page_of[rune >> kPageBits]} << kPageBits) | (rune & (kPageSize - 1))];
  }

  // Sets the value of a rune below kRuneLimit.
  void set(Rune rune, Value value) {
    uint32_t& page = _page_of[rune >> kPageBits];
    if (page == 0) {
      page = static_cast<uint32_t>(_values.size() >> kPageBits);
      _values.resize(_values.size() + kPageSize, Value{});
    }
    _values[(size_t{page} << kPageBits) | (rune & (kPageSize - 1))] = value;
  }

 private:
  static constexpr int kPageBits = 8;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;

  std::vector<uint32_t> _page_of;  // page 0 holds only defaults
  std::vector<Value> _values;
};

}  // namespace vexle::typing::text
