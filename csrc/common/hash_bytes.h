// Byte strings as machine words: the short-key loads and the hash that the statistics table, the
// distinct index and the segmenter's word index share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vexle::typing::text {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "short keys are compared as words");

// Up to 8 bytes as the little-endian word that holds them followed by zeros, read without a
// byte loop: four two-byte loads at 0, 2, 4 and 6, each moved back so as to end at the last byte.
// Loads that overlap read the same bytes into the same places.
// Rationale: no branch on the length from 2 bytes on. Words of 3 and 4 letters, or Chinese words
// of 1 and 2 characters, mispredicted a branch between a short and a long way of loading; among
// 30,000 shuffled words of 3 and 4 letters, that branch cost a fifth of a training step.
inline uint64_t load_short(const char* p, size_t n) {
  if (n < 2) {
    return n == 0 ? 0 : uint64_t{static_cast<unsigned char>(p[0])};
  }
  const size_t last = n - 2;
  uint64_t word = 0;
  for (size_t k = 0; k < 4; ++k) {
    const size_t at = std::min<size_t>(2 * k, last);
    uint16_t pair;
    std::memcpy(&pair, p + at, sizeof(pair));
    word |= uint64_t{pair} << (8 * at);
  }
  return word;
}

// In the header, so that the table probes and the distinct index inline it: a call per token is a
// tenth of a training step on short tokens.
namespace hash_detail {

inline uint64_t load64(const char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// The high and low halves of the 128-bit product, folded together.
inline uint64_t fold_multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The seed and the two odd multipliers are the first three default secrets of Wang Yi's wyhash,
// whose folded multiply this hash also uses.
constexpr uint64_t kSeed = 0xa0761d6478bd642fULL;
constexpr uint64_t kOdd1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kOdd2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace hash_detail

// A hash of bytes, and their first word as load_short reads up to 8 of them, which the hash reads
// too: a table that holds short keys as words takes it from here instead of reading the key again.
struct HashedBytes {
  uint64_t hash;
  uint64_t first_word;  // only for up to 16 bytes
};

// The first word of up to 16 bytes: the first 8 of more than 8, else all of them.
inline uint64_t first_word(std::string_view bytes) {
  return bytes.size() > 8 ? hash_detail::load64(bytes.data())
                          : load_short(bytes.data(), bytes.size());
}

// A 64-bit hash of the bytes, well mixed in every bit, with their first word.
inline HashedBytes hash_with_first_word(std::string_view bytes) {
  using namespace hash_detail;
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t state = kSeed ^ static_cast<uint64_t>(n);
  for (; n > 16; p += 16, n -= 16) {
    state = fold_multiply(load64(p) ^ kOdd1, load64(p + 8) ^ state);
  }
  const uint64_t a = first_word({p, n});
  // A key of up to 8 bytes is multiplied by itself, not by a constant: the folded product of a
  // key and a constant differs little between keys that differ in their low bytes only (short
  // words, numbers), and such keys ran together in the linearly probed tables.
  const uint64_t b = n > 8 ? load64(p + n - 8) : a;
  return {fold_multiply(a ^ kOdd1 ^ state, b ^ kOdd2), a};
}

// The hash alone.
inline uint64_t hash_bytes(std::string_view bytes) { return hash_with_first_word(bytes).hash; }

}  // namespace vexle::typing::text
