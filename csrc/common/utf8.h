// UTF-8 from code points of one fixed width, as CPython holds a str (the segmenter encodes its
// sentences with it, the encoder's binding its str tokens), and the check of UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The offset of the first byte that does not belong to a well-formed UTF-8 character (stray,
// truncated, overlong, a surrogate or past U+10FFFF), or npos: no Python str encodes to such bytes.
inline size_t find_non_utf8(std::string_view text) {
  const auto byte = [text](size_t at) { return static_cast<unsigned char>(text[at]); };
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      low = lead == 0xe0 ? 0xa0 : low;
      high = lead == 0xed ? 0x9f : high;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      low = lead == 0xf0 ? 0x90 : low;
      high = lead == 0xf4 ? 0x8f : high;
    } else {
      return at;
    }
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
      return at;
    }
    for (size_t next = at + 2; next < at + length; ++next) {
      if ((byte(next) & 0xc0) != 0x80) {
        return at;
      }
    }
    at += length;
  }
  return std::string::npos;
}

}  // namespace vexle::typing::text
