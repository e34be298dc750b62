// UTF-8 from code points of one fixed width, as CPython holds a str: the segmenter encodes its
// sentences with it, the encoder's binding its str tokens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexle::typing::text {

// The most bytes that UTF-8 takes for a code point of width bytes (1, 2 or 4).
constexpr size_t utf8_bound(int width) { return width == 1 ? 2 : width == 2 ? 3 : 4; }

// Encodes size code points as UTF-8 at out, which has room for utf8_bound(sizeof(Unit)) bytes a
// code point. Returns the end, or nullptr at a surrogate (U+D800 to U+DFFF), which has no UTF-8.
template <typename Unit>
char* encode_utf8(const Unit* units, size_t size, char* out) {
  for (size_t i = 0; i < size; ++i) {
    const uint32_t c = units[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xc0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3f));
    } else if (c >= 0xd800 && c <= 0xdfff) {
      return nullptr;
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xe0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      *out++ = static_cast<char>(0x80 | (c & 0x3f));
    } else {
      *out++ = static_cast<char>(0xf0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      *out++ = static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace vexle::typing::text
