// The byte-string hash.
#include "common/hash_bytes.h"

namespace vexle::typing::text {
namespace {

uint64_t load64(const char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// The high and low halves of the 128-bit product, folded together.
uint64_t fold_multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The seed and the two odd multipliers are the first three default secrets of Wang Yi's wyhash,
// whose folded multiply this hash also uses.
constexpr uint64_t kSeed = 0xa0761d6478bd642fULL;
constexpr uint64_t kOdd1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kOdd2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace

uint64_t hash_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t state = kSeed ^ static_cast<uint64_t>(n);
  for (; n > 16; p += 16, n -= 16) {
    state = fold_multiply(load64(p) ^ kOdd1, load64(p + 8) ^ state);
  }
  const uint64_t a = n > 8 ? load64(p) : load_short(p, n);
  const uint64_t b = n > 8 ? load64(p + n - 8) : 0;
  return fold_multiply(a ^ kOdd1 ^ state, b ^ kOdd2);
}

}  // namespace vexle::typing::text
