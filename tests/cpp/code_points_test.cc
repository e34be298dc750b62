// Code points held as CPython holds a str: UTF-8 checked against cppjieba's decoder, surrogates at
// their bounds, and the copy into a narrower width.
#include "tokenizer/code_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tokenizer/cppjieba_headers.h"

namespace vexle::typing::text {
namespace {

// The view is built from the vector's own data pointer, so the vector must outlive every use of
// it. A temporary passed here lives to the end of the full expression, which is why the tests nest
// the vector, this call and the function under test in one statement.
template <typename Unit>
CodePoints view_of(const std::vector<Unit>& units) {
  return {units.data(), units.size(), static_cast<int>(sizeof(Unit))};
}

// Random code points below limit, surrogates left out, with the range's edges among them.
template <typename Unit>
std::vector<Unit> random_units(uint32_t limit, std::mt19937& random) {
  std::vector<Unit> units = {0, 0x7f, 0x80};
  for (const uint32_t edge :
       {0xffu, 0x7ffu, 0x800u, 0xd7ffu, 0xe000u, 0xffffu, 0x10000u, 0x10ffffu}) {
    // Without this test the cast would wrap an edge too wide for Unit: with a limit of 0x100 only
    // 0xff is added, while 0x7ff would turn into a second 0xff.
    if (edge < limit) {
      units.push_back(static_cast<Unit>(edge));
    }
  }
  std::uniform_int_distribution<uint32_t> code_point(0, limit - 1);
  // A surrogate drawn is dropped and drawn again, so the result has exactly 5000 units whatever
  // the limit.
  while (units.size() < 5000) {
    const uint32_t c = code_point(random);
    if (c < 0xd800 || c > 0xdfff) {
      units.push_back(static_cast<Unit>(c));
    }
  }
  return units;
}

template <typename Unit>
std::string utf8_of(const std::vector<Unit>& units) {
  // The old content must be gone afterwards: an encoder that appended would fail each comparison,
  // even that of the empty text.
  std::string utf8 = "stale";
  encode_utf8(view_of(units), utf8);
  return utf8;
}

template <typename Unit>
void expect_decoded_back(const std::vector<Unit>& units) {
  const std::string utf8 = utf8_of(units);
  cppjieba::RuneStrArray runes;
  ASSERT_TRUE(cppjieba::DecodeUTF8RunesInString(utf8.data(), utf8.size(), runes));
  // Stops before the loop, which indexes both sequences by the same i.
  ASSERT_EQ(runes.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(runes[i].rune, units[i]) << i;
  }
}

TEST(CodePoints, Utf8HasTheShortestFormOfEachCodePoint) {
  EXPECT_EQ(utf8_of(std::vector<uint8_t>{'a', 0x7f, 0x80, 0xe9, 0xff}),
            "a\x7f\xc2\x80\xc3\xa9\xc3\xbf");
  // 0x5317 is 0101 001100 010111 in bits, which gives e5 8c 97; 0x7ff and 0x800 are the last
  // two-byte and the first three-byte form.
  EXPECT_EQ(utf8_of(std::vector<uint16_t>{0x7ff, 0x800, 0x5317, 0xffff}),
            "\xdf\xbf\xe0\xa0\x80\xe5\x8c\x97\xef\xbf\xbf");
  EXPECT_EQ(utf8_of(std::vector<uint32_t>{0x10000, 0x1f600, 0x10ffff}),
            "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
}

TEST(CodePoints, Utf8DecodesBackToTheCodePointsOfEachWidth) {
  std::mt19937 random(3);
  expect_decoded_back(random_units<uint8_t>(0x100, random));
  expect_decoded_back(random_units<uint16_t>(0x10000, random));
  expect_decoded_back(random_units<uint32_t>(0x110000, random));
  EXPECT_EQ(utf8_of(std::vector<uint16_t>{}), "");
}

TEST(CodePoints, SurrogatesAreFoundAtTheirBounds) {
  struct Case {
    uint32_t code_point;
    bool surrogate;
  } cases[] = {{0xd7ff, false}, {0xd800, true}, {0xdbff, true},
               {0xdc00, true},  {0xdfff, true}, {0xe000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_point);
    EXPECT_EQ(has_surrogate(
                  view_of(std::vector<uint16_t>{'a', static_cast<uint16_t>(c.code_point), 'b'})),
              c.surrogate);
    EXPECT_EQ(has_surrogate(view_of(std::vector<uint32_t>{0x1f600, c.code_point})), c.surrogate);
  }
  // A one-byte unit is a whole code point, so 0xd8 here is U+00D8 and not the upper half of a
  // surrogate.
  EXPECT_FALSE(has_surrogate(view_of(std::vector<uint8_t>{0xd8, 0xff})));
  std::string utf8;
  EXPECT_THROW(encode_utf8(view_of(std::vector<uint16_t>{'a', 0xdc00}), utf8),
               std::invalid_argument);
}

TEST(CodePoints, ASurrogateIsFoundAtEveryPositionOfALongText) {
  // The sizes lie on both sides of 16 units, and 40 leaves a remainder of 8 after two blocks of
  // 16.
  for (size_t size : {1, 15, 16, 17, 40}) {
    for (size_t at = 0; at < size; ++at) {
      SCOPED_TRACE(testing::Message() << size << " units, surrogate at " << at);
      // The fillers lie on either side of the surrogates, 0x5317 below and 0x1f600 above, so only
      // the unit planted later can be found.
      std::vector<uint16_t> narrow(size, 0x5317);
      std::vector<uint32_t> wide(size, 0x1f600);
      EXPECT_FALSE(has_surrogate(view_of(narrow)));
      EXPECT_FALSE(has_surrogate(view_of(wide)));
      narrow[at] = 0xdc00;
      wide[at] = 0xdbff;
      EXPECT_TRUE(has_surrogate(view_of(narrow)));
      EXPECT_TRUE(has_surrogate(view_of(wide)));
    }
  }
}

TEST(CodePoints, RangesCopyIntoTheWidthOfTheirLargestCodePoint) {
  // The arguments after the view are a start and a count: 1, 3 picks 'a', 0xe9, 'b'. Both ends
  // hold 0x1f600, so a maximum taken beyond the range would show.
  const std::vector<uint32_t> text = {0x1f600, 'a', 0xe9, 'b', 0x5317, 0x4eac, 0x1f600};
  EXPECT_EQ(max_code_point(view_of(text), 1, 3), 0xe9u);
  EXPECT_EQ(max_code_point(view_of(text), 1, 0), 0u);
  std::vector<uint8_t> narrow(3);
  copy_code_points(view_of(text), 1, 3, narrow.data(), 1);
  EXPECT_EQ(narrow, (std::vector<uint8_t>{'a', 0xe9, 'b'}));
  EXPECT_EQ(max_code_point(view_of(text), 3, 3), 0x5317u);
  std::vector<uint16_t> wide(3);
  copy_code_points(view_of(text), 3, 3, wide.data(), 2);
  EXPECT_EQ(wide, (std::vector<uint16_t>{'b', 0x5317, 0x4eac}));
  std::vector<uint32_t> same(2);
  copy_code_points(view_of(text), 5, 2, same.data(), 4);
  EXPECT_EQ(same, (std::vector<uint32_t>{0x4eac, 0x1f600}));
}

// Copies of one width take a path of their own for each size up to 16 bytes.
template <typename Unit>
void expect_exact_copies(uint32_t first) {
  // The furthest read ends at 3 + 20 = 23, inside the 24 units.
  std::vector<Unit> text(24);
  for (size_t i = 0; i < text.size(); ++i) {
    // Consecutive values make a copy from a wrong offset visible; the byte case runs from 97 to
    // 120, so it neither wraps nor meets the 0xff used as guard.
    text[i] = static_cast<Unit>(first + i);
  }
  for (size_t size = 0; size <= 20; ++size) {
    for (size_t offset : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << size << " code points from " << offset);
      // One guard unit stands before and one after the destination. A write outside the range
      // changes a guard, and at size 0 both must stay as they were.
      std::vector<Unit> out(size + 2, 0xff);
      copy_code_points(view_of(text), offset, size, out.data() + 1, sizeof(Unit));
      std::vector<Unit> expected(size + 2, 0xff);
      std::copy_n(text.begin() + offset, size, expected.begin() + 1);
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(CodePoints, CopiesOfOneWidthWriteExactlyTheirRange) {
  expect_exact_copies<uint8_t>('a');
  expect_exact_copies<uint16_t>(0x4e00);
  expect_exact_copies<uint32_t>(0x1f600);
}

}  // namespace
}  // namespace vexle::typing::text
