// Which texts have the model file's written layout, and what is read from them.
#include "bm25/model_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vexle::typing::text {
namespace {

using Members = std::vector<std::pair<std::string, int32_t>>;

// The layout is matched to the byte: two-space indents, a space on both sides of each colon and
// six decimals. The members' object opens last in this part, so member lines can follow directly.
const std::string kHead =
    "{\n  \"_b\" : 0.750000,\n  \"_doc_count\" : 2,\n  \"_doc_length_average\" : 2.500000,\n"
    "  \"_doc_token_frequency\" : {\n";
// Starts with the newline that ends the last member line, so members are passed without one of
// their own.
const std::string kTail = "\n  },\n  \"_k1\" : 1.200000\n}";

// Members come indented by four spaces and joined by a comma and a newline. With none, the two
// newlines meet and leave a blank line inside the braces, which is also how the writer prints an
// empty object.
std::string model(const std::string& members) { return kHead + members + kTail; }

// A vector rather than a map, so that a wrong order or a repeated name would show in the
// comparison.
Members members_of(const WrittenLayout& layout) {
  Members members;
  layout.for_each_member(
      [&](std::string_view token, int32_t count) { members.emplace_back(token, count); });
  return members;
}

TEST(WrittenLayout, FindsTheWritersTextAndItsMembers) {
  const std::string empty_text = model("");
  const WrittenLayout empty(empty_text);
  ASSERT_TRUE(empty.found());
  EXPECT_EQ(empty.member_count(), 0u);
  EXPECT_EQ(empty.without_members(), model(""));

  // Names ascend by their bytes, as the layout requires. The third holds an escaped backslash
  // followed by plain u00e9, not a unicode escape, so it is accepted and read with one backslash.
  // Its count, 4294967297, is 2^32 + 1 and comes out as 1 in 32 bits.
  const std::string text = model(
      "    \"42\" : 2,\n    \"a\\\"b\" : -3,\n    \"a\\\\u00e9\" : 4294967297,\n"
      "    \"tab\\there\" : 7,\n    \"北\" : 1");
  const WrittenLayout layout(text);
  ASSERT_TRUE(layout.found());
  EXPECT_EQ(layout.member_count(), 5u);
  EXPECT_EQ(layout.without_members(), model(""));
  EXPECT_EQ(members_of(layout),
            (Members{{"42", 2}, {"a\"b", -3}, {"a\\u00e9", 1}, {"tab\there", 7}, {"北", 1}}));
}

TEST(WrittenLayout, LeavesEveryOtherTextToTheReader) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text departs from the layout in one respect. The 19-digit count is refused although it
  // would fit in 64 bits, and the truncated text stops just before the count, since the ten
  // characters kept are the indent, the quoted name and the colon with its spaces.
  const Case cases[] = {
      {"trailing space", model("") + " "},
      {"carriage returns", "{\r\n" + model("").substr(2)},
      {"names out of order", model("    \"b\" : 1,\n    \"a\" : 1")},
      {"a name twice", model("    \"a\" : 1,\n    \"a\" : 2")},
      {"a unicode escape", model("    \"\\u00e9\" : 1")},
      {"an escaped slash", model("    \"a\\/b\" : 1")},
      {"a raw tab in a name", model("    \"a\tb\" : 1")},
      {"a count of 19 digits", model("    \"a\" : 1234567890123456789")},
      {"a count with an exponent", model("    \"a\" : 1e3")},
      {"a count with a point", model("    \"a\" : 1.0")},
      {"a count with two signs", model("    \"a\" : --1")},
      {"a missing separator", model("    \"a\" : 1\n    \"b\" : 1")},
      {"a not-a-number",
       "{\n  \"_b\" : nan" + kHead.substr(kHead.find(",\n  \"_doc_count")) + kTail},
      {"an exponent", "{\n  \"_b\" : 1e2" + kHead.substr(kHead.find(",\n  \"_doc_count")) + kTail},
      {"no k1", kHead + "\n  }\n}"},
      {"members of another order", "{\n  \"_doc_count\" : 2,\n  \"_b\" : 0.75" +
                                       kHead.substr(kHead.find(",\n  \"_doc_length")) + kTail},
      {"truncated", model("    \"a\" : 1").substr(0, kHead.size() + 10)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(WrittenLayout(c.text).found()) << c.name;
  }
}

// The JSON writer's text of the same document is the reference; every text written with finite
// numbers is found again, with its members.
TEST(WrittenLayout, WritesTheModelAsTheWriterDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ModelNumbers numbers;
    TokenMembers members;
    bool found;
  };
  // Names carry their escapes as characters: the second is a, backslash, quote, b. They must be
  // listed in ascending byte order, or the text would not be found again.
  const Case cases[] = {
      {"a fresh model", {0.75, 0, 0.0, 1.2}, {}, true},
      {"escaped names and extreme counts",
       {0.75, 2, 2.5, 1.2},
       {{"42", 1}, {"a\\\"b", 2}, {"tab\\t", INT32_MAX}, {"z", INT32_MIN}, {"北", 0}},
       true},
      {"numbers of every sign and size", {-2.5, -7, 1e20, 1e-7}, {{"a", -1}}, true},
      {"numbers that are not finite", {nan, INT64_MIN, -inf, inf}, {{"a", 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::JSON document;
    document["_b"] = c.numbers.b;
    document["_doc_count"] = c.numbers.doc_count;
    document["_doc_length_average"] = c.numbers.doc_length_average;
    document["_k1"] = c.numbers.k1;
    // Assigned even when there are no members, so the document holds an empty object there.
    json::JSON& tokens = document["_doc_token_frequency"] = json::Object();
    for (const auto& [name, count] : c.members) {
      tokens[name] = count;
    }
    const std::string text(model_text(c.numbers, c.members));
    // Checked for the non-finite numbers too: their text must still match the writer's, although
    // the layout then refuses it.
    EXPECT_EQ(text, document.dump(1, "  "));
    const WrittenLayout layout(text);
    EXPECT_EQ(layout.found(), c.found);
    if (c.found) {
      EXPECT_EQ(layout.member_count(), c.members.size());
      EXPECT_EQ(layout.without_members(), std::string(model_text(c.numbers, {})));
    }
  }
}

}  // namespace
}  // namespace vexle::typing::text
