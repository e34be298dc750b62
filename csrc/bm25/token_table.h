// TokenTable, the encoder's statistics table: a count per byte-string token in one flat
// open-addressing hash table, with short keys held in the slots and longer ones in an arena.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bm25/huge_pages.h"
#include "common/hash_bytes.h"

namespace vexle::typing::text {

// Counts keyed by byte string. Lookups take views, so that a token is never copied to be found.
// Entries are never removed; counts are set or incremented through the table, which keeps an
// upper bound of every count it holds. Not thread-safe; concurrent const calls are fine.
class TokenTable {
 public:
  // The longest key the table holds; longer keys are refused with std::length_error.
  static constexpr size_t kMaxKeyLength = UINT32_MAX;

  size_t size() const { return _size; }
  // An upper bound of every count held (0 for an empty table): the largest count ever stored.
  int32_t max_count() const { return _max_count; }

  // The count of token, or nullptr when the table does not hold it. The lookups that take a hash
  // take hash_with_first_word(token), or hash_bytes(token) from a caller that has only that; the
  // lookup then reads the first word itself.
  const int32_t* find(std::string_view token) const {
    return find(token, hash_with_first_word(token));
  }
  template <typename Hashed>
  const int32_t* find(std::string_view token, Hashed hashed) const {
    if (_size == 0) {
      return nullptr;
    }
    const size_t index = probe(token, hashed);
    return _control[index] == kEmpty ? nullptr : &_slots[index].count;
  }
  // Adds delta to the count of token, inserting it with count delta when absent. The caller
  // makes sure that the sum does not overflow.
  template <typename Hashed>
  void add(std::string_view token, Hashed hashed, int32_t delta) {
    if (_size >= _grow_at) {
      grow_to(capacity_for(_size + 1));
    }
    const size_t index = probe(token, hashed);
    int32_t& count =
        _control[index] == kEmpty ? insert_at(index, token, hash_of(hashed)) : _slots[index].count;
    count += delta;
    if (count > _max_count) {
      _max_count = count;
    }
  }
  // Adds delta_at(i) to the count of each key of (key, hashed) = hashed_key_at(i), i < count, in
  // order, as add does. The caller makes sure that no count overflows.
  template <typename HashedKeyAt, typename DeltaAt>
  void add_all(size_t count, HashedKeyAt hashed_key_at, DeltaAt delta_at) {
    for_each_hashed(count, hashed_key_at, [&](size_t i, std::string_view key, auto hashed) {
      add(key, hashed, delta_at(i));
    });
  }
  // Calls found(i, find(key, hashed)) for each (key, hashed) = hashed_key_at(i), i < count, in
  // order.
  template <typename HashedKeyAt, typename Found>
  void find_all(size_t count, HashedKeyAt hashed_key_at, Found found) const {
    for_each_hashed(count, hashed_key_at, [&](size_t i, std::string_view key, auto hashed) {
      found(i, find(key, hashed));
    });
  }
  // Sets the count of token, inserting it when absent.
  void set(std::string_view token, int32_t count);
  // Makes room for count more entries, so that as many inserts rehash nothing.
  void reserve_more(size_t count);

  // Calls visit(token, count) for every entry, in no particular order.
  template <typename Visit>
  void for_each(Visit visit) const {
    for (size_t i = 0; i < _slots.size(); ++i) {
      if (_control[i] != kEmpty) {
        visit(key(_slots[i]), _slots[i].count);
      }
    }
  }

 private:
  // A key of up to kInlineKey bytes is held in the slot itself, a longer one in the arena.
  static constexpr size_t kInlineKey = 12;
  static constexpr uint8_t kEmpty = 0;

  // key holds an inline key followed by zeros, or the key's offset in the arena in its first
  // eight bytes. Twenty bytes: twelve-byte keys cover decimal integers up to 10^12.
  struct Slot {
    char key[kInlineKey];
    uint32_t length;
    int32_t count;
  };
  // An inline key as two words, the bytes after it zero.
  struct InlineKey {
    uint64_t low;
    uint32_t high;
    bool operator==(const InlineKey& other) const { return low == other.low && high == other.high; }
  };

  // The inline form of a key of up to kInlineKey bytes, given its first word.
  // Rationale: a lookup takes the first word from the hashing, which reads it too. Read twice, the
  // key's length was branched on twice, and words of mixed lengths mispredict that branch: a
  // lookup among 30,000 short words took a third longer.
  static InlineKey inline_key(std::string_view key, uint64_t first_word) {
    return {first_word,
            key.size() > 8 ? static_cast<uint32_t>(load_short(key.data() + 8, key.size() - 8)) : 0};
  }
  static uint64_t hash_of(HashedBytes hashed) { return hashed.hash; }
  static uint64_t hash_of(uint64_t hash) { return hash; }
  // The first word of a key of up to 16 bytes, from its hashing when the caller has it.
  // Rationale: a caller with the hash alone hashed the token long before (counting a list's
  // tokens); read while the lookups are prepared, its bytes would be waited for before the table's
  // memory is requested, which made a first document of 30,000 distinct words train 10% slower.
  static uint64_t first_word_of(std::string_view, HashedBytes hashed) { return hashed.first_word; }
  static uint64_t first_word_of(std::string_view token, uint64_t) { return first_word(token); }
  static uint64_t arena_offset(const Slot& slot) {
    uint64_t offset;
    std::memcpy(&offset, slot.key, sizeof(offset));
    return offset;
  }
  // Control byte of a used slot: the hash's top 7 bits with the high bit set.
  static uint8_t tag(uint64_t hash) { return static_cast<uint8_t>(0x80 | (hash >> 57)); }
  std::string_view key(const Slot& slot) const {
    return {slot.length <= kInlineKey ? slot.key : _arena.data() + arena_offset(slot), slot.length};
  }
  // The index of the slot holding token, or of the empty slot where it would go.
  template <typename Hashed>
  size_t probe(std::string_view token, Hashed hashed) const {
    const uint8_t wanted = tag(hash_of(hashed));
    const bool is_inline = token.size() <= kInlineKey;
    const InlineKey wanted_key =
        is_inline ? inline_key(token, first_word_of(token, hashed)) : InlineKey{0, 0};
    for (size_t index = hash_of(hashed) & _mask;; index = (index + 1) & _mask) {
      const uint8_t control = _control[index];
      if (control == kEmpty) {
        return index;
      }
      const Slot& slot = _slots[index];
      if (control == wanted && slot.length == token.size() &&
          (is_inline ? inline_key({slot.key, kInlineKey}, first_word({slot.key, kInlineKey})) ==
                           wanted_key
                     : std::memcmp(_arena.data() + arena_offset(slot), token.data(),
                                   token.size()) == 0)) {
        return index;
      }
    }
  }
  // Starts loading the memory that a lookup of this hash reads first. A lookup that misses the
  // cache waits on two loads; a caller that knows its next hashes overlaps those waits. A slot
  // that straddles two cache lines (one in four) asks for both: its length and count lie at its
  // end. That end is an address computed as a number: the slots of an empty table are null, and
  // an offset from null is undefined even where nothing is read.
  void prefetch(uint64_t hash) const {
    const size_t index = hash & _mask;
    __builtin_prefetch(_control.data() + index);
    const uintptr_t slot = reinterpret_cast<uintptr_t>(_slots.data() + index);
    __builtin_prefetch(reinterpret_cast<const void*>(slot));
    __builtin_prefetch(reinterpret_cast<const void*>(slot + sizeof(Slot) - 1));
  }
  // Calls use(i, key, hashed) for each (key, hashed) = hashed_key_at(i), i < count, in order. The
  // memory for each key of a chunk is requested before the first of them is used, so that the
  // waits for it overlap. That pays from a few thousand keys on, where the table and the caller's
  // token objects no longer fit the caches near a core together, and costs nothing measurable on
  // smaller tables. Chunks of 16 while the slots fit a core's own cache (1 MiB), 32 beyond: when
  // other work has pushed a large table out to memory between calls, 16 waits in flight left a
  // train of 100,000 distinct tokens a fifth slower than 32, while 32 cost a table of 1,000 keys
  // 6%.
  template <typename HashedKeyAt, typename Use>
  void for_each_hashed(size_t count, HashedKeyAt hashed_key_at, Use use) const {
    constexpr size_t kShortChunk = 16;
    constexpr size_t kLongChunk = 32;
    constexpr size_t kNearTableBytes = size_t{1} << 20;
    const size_t chunk_size =
        _slots.size() * sizeof(Slot) > kNearTableBytes ? kLongChunk : kShortChunk;
    decltype(hashed_key_at(0)) keys[kLongChunk];
    for (size_t first = 0; first < count; first += chunk_size) {
      const size_t chunk = std::min(chunk_size, count - first);
      for (size_t i = 0; i < chunk; ++i) {
        keys[i] = hashed_key_at(first + i);
        prefetch(hash_of(keys[i].second));
      }
      for (size_t i = 0; i < chunk; ++i) {
        use(first + i, keys[i].first, keys[i].second);
      }
    }
  }
  static size_t capacity_for(size_t entries);
  int32_t& insert_at(size_t index, std::string_view token, uint64_t hash);
  void grow_to(size_t capacity);

  LargeVector<uint8_t> _control;  // one byte a slot: kEmpty or tag(hash)
  LargeVector<Slot> _slots;
  std::string _arena;   // the bytes of the keys longer than kInlineKey
  size_t _mask = 0;     // the number of slots less one
  size_t _grow_at = 0;  // the size at which the next insert grows the table
  size_t _size = 0;
  int32_t _max_count = 0;
};

}  // namespace vexle::typing::text
