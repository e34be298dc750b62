// The statistics table's hash function, probing and growth.
#include "bm25/token_table.h"

#include <algorithm>
#include <stdexcept>

namespace vexle::typing::text {
namespace {

uint64_t load64(const char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

uint64_t load32(const char* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// The high and low halves of the 128-bit product, folded together.
uint64_t fold_multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

constexpr uint64_t kSeed = 0xa0761d6478bd642fULL;
constexpr uint64_t kOdd1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kOdd2 = 0x8ebc6af09c88c6e3ULL;

// Tables start at this many slots and stay at most three quarters full.
constexpr size_t kMinCapacity = 16;

size_t capacity_for(size_t entries) {
  size_t capacity = kMinCapacity;
  while (capacity - capacity / 4 < entries) {
    capacity *= 2;
  }
  return capacity;
}

}  // namespace

uint64_t hash_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t state = kSeed ^ static_cast<uint64_t>(n);
  for (; n > 16; p += 16, n -= 16) {
    state = fold_multiply(load64(p) ^ kOdd1, load64(p + 8) ^ state);
  }
  uint64_t a = 0;
  uint64_t b = 0;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
        (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  return fold_multiply(a ^ kOdd1 ^ state, b ^ kOdd2);
}

size_t TokenTable::probe(std::string_view token, uint64_t hash) const {
  const size_t mask = _slots.size() - 1;
  const uint8_t wanted = tag(hash);
  for (size_t index = hash & mask;; index = (index + 1) & mask) {
    const uint8_t control = _control[index];
    if (control == kEmpty) {
      return index;
    }
    if (control == wanted && key(_slots[index]) == token) {
      return index;
    }
  }
}

const int32_t* TokenTable::find(std::string_view token, uint64_t hash) const {
  if (_size == 0) {
    return nullptr;
  }
  const size_t index = probe(token, hash);
  return _control[index] == kEmpty ? nullptr : &_slots[index].count;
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
  if (token.size() <= kInlineKey) {
    if (!token.empty()) {
      std::memcpy(slot.key.bytes, token.data(), token.size());
    }
  } else {
    slot.key.offset = _arena.size();
    _arena.append(token);
  }
  _control[index] = tag(hash);
  ++_size;
  return slot.count;
}

void TokenTable::add(std::string_view token, uint64_t hash, int32_t delta) {
  if (_size + 1 > _slots.size() - _slots.size() / 4) {
    grow_to(capacity_for(_size + 1));
  }
  const size_t index = probe(token, hash);
  int32_t& count = _control[index] == kEmpty ? insert_at(index, token, hash) : _slots[index].count;
  count += delta;
  _max_count = std::max(_max_count, count);
}

void TokenTable::set(std::string_view token, int32_t count) {
  const uint64_t hash = hash_bytes(token);
  if (_size + 1 > _slots.size() - _slots.size() / 4) {
    grow_to(capacity_for(_size + 1));
  }
  const size_t index = probe(token, hash);
  (_control[index] == kEmpty ? insert_at(index, token, hash) : _slots[index].count) = count;
  _max_count = std::max(_max_count, count);
}

void TokenTable::grow_to(size_t capacity) {
  std::vector<uint8_t> control(capacity, kEmpty);
  std::vector<Slot> slots(capacity);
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
}

}  // namespace vexle::typing::text
