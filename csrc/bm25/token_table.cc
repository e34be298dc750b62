// The statistics table's insertion and growth.
#include "bm25/token_table.h"

#include <algorithm>
#include <stdexcept>

namespace vexle::typing::text {
namespace {

// Tables start at this many slots. Those of fewer than kHalfFullBelow slots stay at most half full,
// larger ones three quarters.
// Rationale: the number of steps a probe takes varies from lookup to lookup, the more so the
// fuller the table, and the branch on each step mispredicts. Trained again into a table of 16,384
// slots, 61% full, a document of 10,000 distinct words took a fifth longer than into one of
// 32,768. A table that is kept half full has 16,384 slots at most, 344 kB; in large ones, the
// memory per token matters more.
constexpr size_t kMinCapacity = 16;
constexpr size_t kHalfFullBelow = 32768;

size_t grow_at(size_t capacity) {
  return capacity < kHalfFullBelow ? capacity / 2 : capacity - capacity / 4;
}

}  // namespace

size_t TokenTable::capacity_for(size_t entries) {
  size_t capacity = kMinCapacity;
  while (grow_at(capacity) < entries) {
    capacity *= 2;
  }
  return capacity;
}

void TokenTable::reserve_more(size_t count) {
  const size_t wanted = capacity_for(_size + count);
  if (wanted > _slots.size()) {
    grow_to(wanted);
  }
}

int32_t& TokenTable::insert_at(size_t index, std::string_view token, uint64_t hash) {
  if (token.size() > kMaxKeyLength) {
    throw std::length_error("a token may hold at most 4294967295 bytes");
  }
  Slot& slot = _slots[index];
  slot.length = static_cast<uint32_t>(token.size());
  slot.count = 0;
  std::memset(slot.key, 0, kInlineKey);
  if (token.size() <= kInlineKey) {
    if (!token.empty()) {
      std::memcpy(slot.key, token.data(), token.size());
    }
  } else {
    const uint64_t offset = _arena.size();
    std::memcpy(slot.key, &offset, sizeof(offset));
    _arena.append(token);
  }
  _control[index] = tag(hash);
  ++_size;
  return slot.count;
}

void TokenTable::set(std::string_view token, int32_t count) {
  const HashedBytes hashed = hash_with_first_word(token);
  if (_size >= _grow_at) {
    grow_to(capacity_for(_size + 1));
  }
  const size_t index = probe(token, hashed);
  (_control[index] == kEmpty ? insert_at(index, token, hashed.hash) : _slots[index].count) = count;
  _max_count = std::max(_max_count, count);
}

void TokenTable::grow_to(size_t capacity) {
  LargeVector<uint8_t> control(capacity, kEmpty);
  LargeVector<Slot> slots(capacity);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < _slots.size(); ++i) {
    if (_control[i] == kEmpty) {
      continue;
    }
    const uint64_t hash = hash_bytes(key(_slots[i]));
    size_t index = hash & mask;
    while (control[index] != kEmpty) {
      index = (index + 1) & mask;
    }
    control[index] = _control[i];
    slots[index] = _slots[i];
  }
  _control = std::move(control);
  _slots = std::move(slots);
  _mask = mask;
  _grow_at = grow_at(capacity);
}

}  // namespace vexle::typing::text
