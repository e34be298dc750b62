// Which texts have the model file's written layout, and what is read from them.
#include "bm25/model_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vexle::typing::text {
namespace {

using Members = std::vector<std::pair<std::string, int32_t>>;

const std::string kHead =
    "{\n  \"_b\" : 0.750000,\n  \"_doc_count\" : 2,\n  \"_doc_length_average\" : 2.500000,\n"
    "  \"_doc_token_frequency\" : {\n";
const std::string kTail = "\n  },\n  \"_k1\" : 1.200000\n}";

std::string model(const std::string& members) { return kHead + members + kTail; }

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

  const std::string text = model(
      "    \"42\" : 2,\n    \"a\\\"b\" : -3,\n    \"a\\\\u00e9\" : 4294967297,\n"
      "    \"tab\\there\" : 7,\n    \"\xe5\x8c\x97\" : 1");
  const WrittenLayout layout(text);
  ASSERT_TRUE(layout.found());
  EXPECT_EQ(layout.member_count(), 5u);
  EXPECT_EQ(layout.without_members(), model(""));
  EXPECT_EQ(
      members_of(layout),
      (Members{{"42", 2}, {"a\"b", -3}, {"a\\u00e9", 1}, {"tab\there", 7}, {"\xe5\x8c\x97", 1}}));
}

TEST(WrittenLayout, LeavesEveryOtherTextToTheReader) {
  struct Case {
    const char* name;
    std::string text;
  };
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

TEST(WrittenLayout, WritesMembersAsTheWriterDoes) {
  json::JSON document;
  document["_doc_token_frequency"] = json::Object();
  document["_k1"] = 1.2;
  const std::string empty = document.dump(1, "  ");
  document["_doc_token_frequency"]["a\\\"b"] = 2;
  document["_doc_token_frequency"]["z"] = -2147483648LL;
  EXPECT_EQ(std::string_view(with_token_members(empty, {{"a\\\"b", 2}, {"z", INT32_MIN}})),
            document.dump(1, "  "));
  EXPECT_EQ(std::string_view(with_token_members(empty, {})), empty);
}

}  // namespace
}  // namespace vexle::typing::text
