// Splitting data file text into views exactly as cppjieba splits it into copies: fields as
// limonp::Split makes them, lines as std::getline reads them.
#include "tokenizer/jieba_data_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tokenizer/cppjieba_headers.h"

namespace vexle::typing::text {
namespace {

// Copies each view into a string of its own, so the result does not depend on the text's lifetime.
// The loop ends when next returns false, which keeps an empty field apart from the end of the
// text.
std::vector<std::string> fields_of(std::string_view text, char separator) {
  std::vector<std::string> fields;
  SplitFields split(text, separator);
  for (std::string_view field; split.next(field);) {
    fields.emplace_back(field);
  }
  return fields;
}

TEST(SplitFields, AreThoseOfLimonpSplitAndTheLinesOfGetline) {
  const char* const texts[] = {
      "",
      " ",
      "  ",
      "a",
      "a ",
      " a",
      "a  b",
      "a b c",
      "a b c ",
      "a b c  ",
      "\xe5\x8c\x97 3 n",
      "a\tb c",
      "a:b,c:d,",
      ",,",
      "a:b:",
      ":b",
      "\n",
      "\n\n",
      "a\n",
      "a\nb",
      "a\n\nb\n",
      "\na b\n ",
      "\xff \x80",
  };
  // Each literal becomes a named string that lives through the loop body, since the fields are
  // split as views of it.
  for (const std::string text : texts) {
    for (const char separator : {' ', ',', ':', '\n'}) {
      SCOPED_TRACE(testing::PrintToString(text) + " at " + testing::PrintToString(separator));
      std::vector<std::string> expected;
      // Both sides keep an empty field between two separators but add none after a final one:
      // "a\n\nb\n" at '\n' gives "a", "" and "b".
      limonp::Split(text, expected, std::string(1, separator));
      EXPECT_EQ(fields_of(text, separator), expected);
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    EXPECT_EQ(fields_of(text, '\n'), lines) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace vexle::typing::text
