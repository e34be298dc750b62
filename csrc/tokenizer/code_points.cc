// Fixed-width code points: surrogate search, UTF-8 encoding, and the narrowing copy of a range.
#include "tokenizer/code_points.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "common/utf8.h"

namespace vexle::typing::text {
namespace {

// Calls f with text's code points as a pointer to their unsigned type.
template <typename F>
auto with_units(CodePoints text, F f) {
  switch (text.width) {
    case 1:
      return f(static_cast<const uint8_t*>(text.data));
    case 2:
      return f(static_cast<const uint16_t*>(text.data));
    default:
      return f(static_cast<const uint32_t*>(text.data));
  }
}

template <typename Out, typename In>
void narrow(const In* in, size_t size, void* out) {
  Out* to = static_cast<Out*>(out);
  for (size_t i = 0; i < size; ++i) {
    to[i] = static_cast<Out>(in[i]);
  }
}

}  // namespace

bool has_surrogate(CodePoints text) {
  if (text.width == 1) {
    return false;
  }
  return with_units(text, [&](const auto* units) {
    // No early exit, and an accumulator of the units' own type (gcc vectorises no bool one): the
    // loop is vectorised, which matters here because it runs under the interpreter lock.
    using Unit = std::remove_const_t<std::remove_pointer_t<decltype(units)>>;
    Unit found = 0;
    for (size_t i = 0; i < text.size; ++i) {
      found |= static_cast<Unit>((units[i] & 0xfffff800u) == 0xd800u);
    }
    return found != 0;
  });
}

void encode_utf8(CodePoints text, std::string& out) {
  out.resize(text.size * utf8_bound(text.width));
  const char* end = with_units(
      text, [&](const auto* units) { return encode_utf8(units, text.size, out.data()); });
  if (end == nullptr) {
    throw std::invalid_argument("encode_utf8: a surrogate has no UTF-8 form");
  }
  out.resize(static_cast<size_t>(end - out.data()));
}

uint32_t max_code_point(CodePoints text, size_t offset, size_t size) {
  return with_units(text, [&](const auto* units) {
    uint32_t max = 0;
    for (size_t i = offset; i < offset + size; ++i) {
      max = std::max<uint32_t>(max, units[i]);
    }
    return max;
  });
}

void narrow_code_points(CodePoints text, size_t offset, size_t size, void* out, int out_width) {
  with_units(text, [&](const auto* units) {
    if (out_width == 1) {
      narrow<uint8_t>(units + offset, size, out);
    } else if (out_width == 2) {
      narrow<uint16_t>(units + offset, size, out);
    } else {
      narrow<uint32_t>(units + offset, size, out);
    }
    return 0;
  });
}

}  // namespace vexle::typing::text
