// UTF-8 decoded as cppjieba decodes it: leniently, so that its words and offsets are the ones that
// cppjieba finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexle::typing::text {

using Rune = uint32_t;

// One character and the number of bytes it took; a length of 0 means that cppjieba cannot decode
// the bytes. Continuation bytes are not checked and any byte up to 0xdf leads two bytes, as in
// cppjieba's DecodeUTF8ToRune: only a lead byte above 0xf7, or a character cut off by the end of
// the text, fails.
struct DecodedRune {
  Rune rune;
  uint32_t length;
};

inline DecodedRune decode_rune(const char* text, size_t size) {
  const auto byte = [text](size_t at) { return static_cast<Rune>(static_cast<uint8_t>(text[at])); };
  if (size == 0) {
    return {0, 0};
  }
  const Rune lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  if (lead <= 0xdf && size > 1) {
    return {(lead & 0x1f) << 6 | (byte(1) & 0x3f), 2};
  }
  if (lead <= 0xef && size > 2) {
    return {(lead & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f), 3};
  }
  if (lead <= 0xf7 && size > 3) {
    return {(lead & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f),
            4};
  }
  return {0, 0};
}

// Every character decodes to less than this.
constexpr Rune kRuneLimit = Rune{1} << 21;

// Replaces runes with the characters of the text and offsets with the byte offset of each, followed
// by the text's size; returns false, with both empty, where cppjieba fails to decode the text. The
// text is shorter than 4 GiB.
inline bool decode_runes(std::string_view text, std::vector<Rune>& runes,
                         std::vector<uint32_t>& offsets) {
  runes.clear();
  offsets.clear();
  for (size_t at = 0; at < text.size();) {
    const DecodedRune decoded = decode_rune(text.data() + at, text.size() - at);
    if (decoded.length == 0) {
      runes.clear();
      offsets.clear();
      return false;
    }
    runes.push_back(decoded.rune);
    offsets.push_back(static_cast<uint32_t>(at));
    at += decoded.length;
  }
  offsets.push_back(static_cast<uint32_t>(text.size()));
  return true;
}

// The characters of a text, or none when it does not decode.
inline std::vector<Rune> decode_runes(std::string_view text) {
  std::vector<Rune> runes;
  std::vector<uint32_t> offsets;
  decode_runes(text, runes, offsets);
  return runes;
}

}  // namespace vexle::typing::text
