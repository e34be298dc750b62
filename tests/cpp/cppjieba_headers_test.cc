// cppjieba's headers through tokenizer/cppjieba_headers.h, in a program built with assert on
// (asserts_on/CMakeLists.txt): the segmenter and those headers leave assert on in the files that
// include them, and cppjieba's own asserts compiled out.
#include "tokenizer/cppjieba_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "tokenizer/jieba_segmenter.h"

namespace {

#ifdef NDEBUG
constexpr bool kAssertOn = false;
#else
constexpr bool kAssertOn = true;
#endif

TEST(CppjiebaHeaders, LeaveAssertOnInTheFilesThatIncludeThem) {
  EXPECT_TRUE(kAssertOn);
  EXPECT_DEATH(assert(!kAssertOn), "Assertion .*kAssertOn.* failed");
}

// GetStringFromRunes asserts that its last character does not start before its first one.
TEST(CppjiebaHeaders, CompileCppjiebasAssertsOut) {
  const std::string text = "ab";
  cppjieba::RuneStrArray runes;
  ASSERT_TRUE(cppjieba::DecodeUTF8RunesInString(text, runes));
  EXPECT_EQ(cppjieba::GetStringFromRunes(text, runes.begin() + 1, runes.begin()), "");
}

}  // namespace
