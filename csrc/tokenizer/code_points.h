// Text held the way CPython holds a str, as code points of one fixed width, read and converted
// without the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Replaces out with the UTF-8 encoding of text, which holds no surrogate.
void encode_utf8(CodePoints text, std::string& out);

// The largest of the size code points of text from offset on (0 for none).
uint32_t max_code_point(CodePoints text, size_t offset, size_t size);

// Copies the size code points of text from offset on to out, as code points of out_width bytes,
// which must hold each of them.
void copy_code_points(CodePoints text, size_t offset, size_t size, void* out, int out_width);

}  // namespace vexle::typing::text
