// Byte strings as machine words: the short-key loads and the hash that the statistics table, the
// distinct index and the segmenter's word index share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vexle::typing::text {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "short keys are compared as words");

// Up to 8 bytes as the little-endian word that holds them followed by zeros, read without a
// byte loop: two loads that overlap for 4 to 8 bytes, three single bytes below that.
inline uint64_t load_short(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) {
    return 0;
  }
  const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// A 64-bit hash of the bytes, well mixed in every bit.
uint64_t hash_bytes(std::string_view bytes);

}  // namespace vexle::typing::text
