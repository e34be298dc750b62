// Tests of the JSON writer: the fixed layout, number formats, escaping and member names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "json/json.h"

namespace vexle::typing::text::json {
namespace {

// Goes through operator<< where the other tests call dump. The expected layout shows that
// streaming matches depth 1 with a two-space tab.
std::string streamed(const JSON& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

TEST(JsonWriter, LayoutOfNestedValues) {
  // The members are assigned from "e" back to "a", yet are expected in name order, since the
  // writer does not keep the order of insertion.
  JSON value;
  value["e"] = Object();
  value["c"]["d"] = "x";
  value["b"][0] = true;
  value["b"][1] = JSON();
  value["a"] = 1;
  EXPECT_EQ(streamed(value),
            "{\n"
            "  \"a\" : 1,\n"
            "  \"b\" : [true, null],\n"
            "  \"c\" : {\n"
            "    \"d\" : \"x\"\n"
            "  },\n"
            "  \"e\" : {\n"
            "\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, DepthAndTab) {
  JSON inner;
  inner["k"] = 1;
  JSON array = Array();
  array[0] = inner;
  array[1] = Array();
  struct Case {
    const char* name;
    JSON value;
    int depth;
    std::string tab;
    std::string text;
  };
  // Members are padded with depth times the tab, and the closing brace with that padding less two
  // characters, whatever the tab's length. The wide tab at depth 2 gives 8 dashes and then 6; one
  // tab character at depth 3 gives 3 and then 1. If the padding is shorter than two, the brace
  // gets none, and a depth of zero or below pads nothing. An array passes its objects one level
  // more.
  const Case cases[] = {
      {"top-level empty object", Object(), 1, "  ", "{\n\n}"},
      {"empty object deeper", Object(), 3, "  ", "{\n\n    }"},
      {"object at depth 0", inner, 0, "  ", "{\n\"k\" : 1\n}"},
      {"negative depth", inner, -4, "  ", "{\n\"k\" : 1\n}"},
      {"tab of one character", inner, 3, "\t", "{\n\t\t\t\"k\" : 1\n\t}"},
      {"closing pad shorter than two", inner, 1, "\t", "{\n\t\"k\" : 1\n}"},
      {"wide tab", inner, 2, "----", "{\n--------\"k\" : 1\n------}"},
      {"object inside an array", array, 1, "  ", "[{\n    \"k\" : 1\n  }, []]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.dump(c.depth, c.tab), c.text);
  }
}

// "%f" and "%ld" are the reference: the writer must print exactly what printf prints.
std::string printf_fixed(double value) {
  // The longest output is a sign, 309 digits, the point and six decimals, 317 characters, so 400
  // leaves room for the terminator.
  char text[400];
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

TEST(JsonWriter, FloatsAsPrintfFixed) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.500000"},
      {-2.5, "-2.500000"},
      {1e-7, "0.000000"},
      {-1e-7, "-0.000000"},
      {-0.0, "-0.000000"},
      {1e20, "100000000000000000000.000000"},
      {0.0078125, "0.007812"},  // an exact tie rounds to even
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JSON(c.value).dump(1, "  "), c.text);
    // Checks the table itself against printf, so a wrong expectation is told apart from a wrong
    // writer.
    EXPECT_EQ(printf_fixed(c.value), c.text);
  }
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Raw bit patterns cover the whole exponent range, so very large and very small magnitudes and
    // both signs occur.
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    ASSERT_EQ(JSON(value).dump(1, "  "), printf_fixed(value)) << std::hexfloat << value;
    // The top 24 bits, divided by a power of two from 2^0 to 2^47, give moderate values with
    // digits after the point. An odd number over 128 has a seventh decimal of 5 and nothing after
    // it, an exact tie in the rounding that raw patterns would rarely hit.
    const double scaled = std::ldexp(static_cast<double>(bits >> 40), -static_cast<int>(bits % 48));
    ASSERT_EQ(JSON(scaled).dump(1, "  "), printf_fixed(scaled)) << std::hexfloat << scaled;
  }
}

TEST(JsonWriter, IntegersAsPrintfLong) {
  std::mt19937_64 random(11);
  // The minimum has no positive counterpart in int64_t, so a writer that simply negates would
  // overflow on it.
  for (int64_t value :
       {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{0},
        int64_t{-1}, static_cast<int64_t>(random()), static_cast<int64_t>(random())}) {
    char text[32];
    // The cast matches "%ld" where int64_t is not the same type as long.
    std::snprintf(text, sizeof(text), "%ld", static_cast<long>(value));
    EXPECT_EQ(JSON(value).dump(1, "  "), text);
  }
}

TEST(JsonWriter, EscapesSevenBytesOnly) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"\b", "\\b"},
      {"\t", "\\t"},
      {"\n", "\\n"},
      {"\f", "\\f"},
      {"\r", "\\r"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\\u00e9", "\\\\u00e9"},
      {std::string("\0\x01\x0b\x1f\x7f/", 6), std::string("\0\x01\x0b\x1f\x7f/", 6)},
      {"中\x80\xff", "中\x80\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(json_escape(c.raw), c.escaped);
    EXPECT_EQ(JSON(c.raw).dump(1, "  "), "\"" + c.escaped + "\"");
  }
}

// Every string survives escaping and unescaping: all bytes alone, all pairs, random strings.
TEST(JsonWriter, UnescapeInvertsEscape) {
  std::string all;
  // The counter is an int because a char cannot reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
  }
  // Pairs include a backslash followed by "n": it is escaped to two backslashes and "n", and must
  // come back as those two characters and not as a newline.
  for (char first : all) {
    for (char second : all) {
      const std::string text{first, second};
      ASSERT_EQ(json_unescape(json_escape(text)), text);
    }
  }
  ASSERT_EQ(json_unescape(json_escape(all)), all);
  std::mt19937 random(3);
  // Backslashes, the letters used in escapes and the raw bytes they produce are mixed, so that
  // runs of backslashes before such letters are frequent. Lengths run from 0 to 11.
  const std::string alphabet = "\\\"btnfru\b\t\n\f\r\x80";
  for (int i = 0; i < 10000; ++i) {
    std::string text(random() % 12, ' ');
    for (char& c : text) {
      c = alphabet[random() % alphabet.size()];
    }
    ASSERT_EQ(json_unescape(json_escape(text)), text);
  }
  // Text that no escape produced stays as it is.
  EXPECT_EQ(json_unescape("a\\u00e9\\q\\"), "a\\u00e9\\q\\");
}

// Names the parser held (escaped form) are written as held; any other name is escaped on the way
// out, so that the text stays valid and reads back as the name's escaped form.
TEST(JsonWriter, MemberNames) {
  struct Case {
    const char* name;
    std::string held;
    std::string written;
  };
  // The first four names are already in escaped form or need no escape and are written as held.
  // The last four contain a raw quote, a raw tab or a backslash that starts no known escape, and
  // are escaped. Thus a"b and a\"b produce the same text.
  const Case cases[] = {
      {"escaped quote", "a\\\"b", "a\\\"b"},
      {"escaped backslash and tab", "\\\\\\t", "\\\\\\t"},
      {"escaped unicode escape", "\\\\u00e9", "\\\\u00e9"},
      {"raw bytes", "\x01\x7f\xc3\xa9/", "\x01\x7f\xc3\xa9/"},
      {"raw quote", "a\"b", "a\\\"b"},
      {"raw tab", "a\tb", "a\\tb"},
      {"backslash before u", "\\u00e9", "\\\\u00e9"},
      {"lone trailing backslash", "x\\", "x\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JSON value;
    value[c.held] = 1;
    const std::string text = value.dump(1, "  ");
    EXPECT_EQ(text, "{\n  \"" + c.written + "\" : 1\n}");
    const JSON read = JSON::Load(text);
    // An assertion and not an expectation, because the next line dereferences begin(), which an
    // empty object does not allow.
    ASSERT_NE(read.object_members().begin(), read.object_members().end());
    EXPECT_EQ(read.object_members().begin()->first, c.written);
  }
}

}  // namespace
}  // namespace vexle::typing::text::json
