// Text held the way CPython holds a str, as code points of one fixed width, read and converted
// without the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vexle::typing::text {

// A view of size code points, each width (1, 2 or 4) bytes wide.
struct CodePoints {
  const void* data = nullptr;
  size_t size = 0;
  int width = 1;
};

// Whether text holds a surrogate (U+D800 to U+DFFF), which has no UTF-8 form.
bool has_surrogate(CodePoints text);

// Replaces out with the UTF-8 encoding of text, which holds no surrogate (std::invalid_argument
// otherwise).
void encode_utf8(CodePoints text, std::string& out);

// The largest of the size code points of text from offset on (0 for none).
uint32_t max_code_point(CodePoints text, size_t offset, size_t size);

// Copies the size code points of text from offset on to out, as code points of another width
// (out_width bytes), which must hold each of them.
void narrow_code_points(CodePoints text, size_t offset, size_t size, void* out, int out_width);

// Copies size bytes. Inline: a word has few bytes, and a call to memcpy costs more than copying
// them.
inline void copy_bytes(const void* from, size_t size, void* to) {
  const char* in = static_cast<const char*>(from);
  char* out = static_cast<char*>(to);
  if (size >= 4 && size <= 16) {
    // Two copies that overlap in the middle cover every size in their range.
    if (size >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, in, 8);
      std::memcpy(&tail, in + size - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + size - 8, &tail, 8);
    } else {
      uint32_t head, tail;
      std::memcpy(&head, in, 4);
      std::memcpy(&tail, in + size - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + size - 4, &tail, 4);
    }
  } else if (size < 4 && size > 0) {
    out[0] = in[0];
    out[size / 2] = in[size / 2];
    out[size - 1] = in[size - 1];
  } else {
    std::memcpy(out, in, size);
  }
}

// Copies the size code points of text from offset on to out, as code points of out_width bytes,
// which must hold each of them.
inline void copy_code_points(CodePoints text, size_t offset, size_t size, void* out,
                             int out_width) {
  if (out_width == text.width) {
    copy_bytes(static_cast<const char*>(text.data) + offset * out_width, size * out_width, out);
  } else {
    narrow_code_points(text, offset, size, out, out_width);
  }
}

}  // namespace vexle::typing::text
