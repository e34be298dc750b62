// Tests of the JSON parser: values and error lines per input, number conversion, member names,
// depth limit and reading back what the writer wrote.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"

namespace vexle::typing::text::json {
namespace {

using namespace std::string_literals;

// The count-and-character constructor is needed: a std::string built from the plain literal "\0"
// stops at the terminator and is empty. The error lines show this byte both for a real NUL in the
// text and where the text has ended, so "42" expects unexpected(kNul).
const std::string kNul(1, '\0');

// An error line: the message text (ending in an opening quote), the characters shown, "'\n".
struct ErrorLine {
  const char* message;
  // Each call returns one complete line, so an input that reports several errors is expected as a
  // sum of calls, in the order in which the lines are printed.
  std::string operator()(const std::string& shown) const { return message + shown + "'\n"; }
};
// These prefixes are compared byte for byte with what is printed, so letter case counts, including
// the "Error:" of colon beside the "ERROR:" of its neighbours.
const ErrorLine unknown{"ERROR: Parse: Unknown starting character '"};
const ErrorLine array_separator{"ERROR: Array: Expected ',' or ']', found '"};
const ErrorLine colon{"Error: Object: Expected colon, found '"};
const ErrorLine comma{"ERROR: Object: Expected comma, found '"};
const ErrorLine hex{"ERROR: String: Expected hex character in unicode escape, found '"};
const ErrorLine boolean{"ERROR: Bool: Expected 'true' or 'false', found '"};
const ErrorLine null{"ERROR: Null: Expected 'null', found '"};
const ErrorLine exponent{"ERROR: Number: Expected a number for exponent, found '"};
const ErrorLine unexpected{"ERROR: Number: unexpected character '"};
const ErrorLine unterminated{"ERROR: String: Expected closing '\"', found '"};
const ErrorLine too_deep{"ERROR: Parse: Nesting deeper than 256 levels, found '"};

struct Parsed {
  JSON value;
  std::string errors;  // what went to standard error
};

// Loads the text while standard error is captured, so every call yields the value together with
// just the lines printed for that text. An exception from the load passes through to the caller,
// which thrown_by relies on.
Parsed parse(const std::string& text) {
  testing::internal::CaptureStderr();
  try {
    JSON value = JSON::Load(text);
    return {std::move(value), testing::internal::GetCapturedStderr()};
  } catch (...) {
    // The captured text is dropped, but the call itself matters: it ends the capture. GoogleTest
    // allows one stderr capture at a time, so leaving it open would abort the next parse().
    testing::internal::GetCapturedStderr();
    throw;
  }
}

// Depth 1 with a two-space tab is the layout in which the expected values here are spelled:
// members of the outermost object are indented by two spaces and its closing brace by none.
std::string text_of(const JSON& value) { return value.dump(1, "  "); }

// Text in; the value (as the writer writes it) and the exact error lines out.
TEST(JsonParser, ValuesAndErrorLines) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because some inputs contain NUL bytes; the s suffix on
    // those literals keeps the bytes after the NUL.
    std::string text;
    std::string value;
    std::string errors;
  };
  // The rows pin how parsing goes on after an error. An array with a bad separator loses the
  // elements already read ("[1 2]" gives "[]"), while an object keeps its earlier members. A
  // failed literal does not advance: "[tru]" reports the four characters "tru]", then the array
  // finds the same "t". A failed number does consume the offending character: in "{1:2}" the
  // number takes the ":", so the colon check sees "2". A number also needs a following character
  // to end it, hence "42 " gives 42 but "42" gives null.
  const Case cases[] = {
      // Dispatch.
      {"empty", "", "null", unknown(kNul)},
      {"whitespace only", " \t\r\n", "null", unknown(kNul)},
      {"plus", "+1", "null", unknown("+")},
      {"point", ".5", "null", unknown(".")},
      {"closing brace", "}", "null", unknown("}")},
      {"letter", "x", "null", unknown("x")},
      {"high byte, not whitespace", "\xa0 7", "null", unknown("\xa0")},
      {"NUL byte", "\0 7"s, "null", unknown(kNul)},
      {"vertical tab and form feed", "\v\f\t 7\v", "7", ""},
      {"trailing text ignored", "{} xyz", "{\n\n}", ""},
      // Numbers.
      {"integer and space", "42 ", "42", ""},
      {"integer at the end", "42", "null", unexpected(kNul)},
      {"integer in array", "[42]", "[42]", ""},
      {"negative zero", "[-0]", "[0]", ""},
      {"leading zeros", "[007]", "[7]", ""},
      {"trailing point", "[5.]", "[5.000000]", ""},
      {"two points", "[1.2.3]", "[1.200000]", ""},
      {"minus inside", "[12-3]", "[12]", ""},
      {"point first after minus", "[-.5]", "[-0.500000]", ""},
      {"negative float zero", "[-0.0]", "[-0.000000]", ""},
      {"extreme integers", "[-9223372036854775808,9223372036854775807]",
       "[-9223372036854775808, 9223372036854775807]", ""},
      {"exponent makes a float", "[2e3]", "[2000.000000]", ""},
      {"exponent with plus", "[1E+5]", "[100000.000000]", ""},
      {"exponent with zero", "[1e05]", "[100000.000000]", ""},
      {"exponent on a float", "[1.5e1 ]", "[15.000000]", ""},
      {"exponent ends the number", "[2e1\t,1]", "[20.000000, 1]", ""},
      {"unexpected character", "[1x]", "[null]", unexpected("x")},
      {"NUL byte ends nothing", "[1\0]"s, "[null]", unexpected(kNul)},
      {"bad exponent end", "[1ex]", "[null]", exponent("x")},
      {"exponent digits then letter", "[1e5x]", "[null]", exponent("x")},
      {"plus then minus", "[1e+-5]", "[]", exponent("-") + array_separator("5")},
      {"exponent at the end", "1e5", "null", exponent(kNul)},
      // Literals.
      {"literals", "[true,false,null]", "[true, false, null]", ""},
      {"literal at the end", "true", "true", ""},
      {"longer word", "falsehood", "false", ""},
      {"cut-off true", "tru", "null", boolean("tru")},
      {"cut-off false", "fals", "null", boolean("fals")},
      {"cut-off null", "nul", "null", null("nul")},
      {"wrong null", "nulx]", "null", null("nulx")},
      {"literal in array", "[tru]", "[]", boolean("tru]") + array_separator("t")},
      // Arrays.
      {"empty array", " [ \n ] ", "[]", ""},
      {"trailing comma", "[1,]", "[1, null]", unknown("]")},
      {"missing comma", "[1 2]", "[]", array_separator("2")},
      {"unclosed after number", "[1", "[]", unexpected(kNul) + array_separator(kNul)},
      {"only a bracket", "[", "[]", unknown(kNul) + array_separator(kNul)},
      {"whitespace between", "[1\v,\f2]", "[1, 2]", ""},
      // Objects.
      {"empty object", "{}", "{\n\n}", ""},
      {"empty object with whitespace", "{ \t\n }", "{\n\n}", ""},
      {"last duplicate wins", "{\"a\":1,\"a\":2}", "{\n  \"a\" : 2\n}", ""},
      {"members ordered by name", "{\"b\":[1,{\"c\":true}],\"a\":null}",
       "{\n  \"a\" : null,\n  \"b\" : [1, {\n      \"c\" : true\n    }]\n}", ""},
      {"missing colon", "{\"a\" 1}", "{\n\n}", colon("1")},
      {"missing comma", "{\"a\":1 \"b\":2}", "{\n  \"a\" : 1\n}", comma("\"")},
      {"number as name", "{1 : 2}", "{\n  \"\" : 2\n}", ""},
      {"number as name ends badly", "{1:2}", "{\n\n}", unexpected(":") + colon("2")},
      {"trailing comma", "{\"a\":1,}", "{\n  \"a\" : 1\n}", unknown("}") + colon("}")},
      {"missing value", "{\"a\":}", "{\n  \"a\" : null\n}", unknown("}")},
      {"only a brace", "{", "{\n\n}", unknown(kNul) + colon(kNul)},
      // Strings.
      {"escapes", "\"\\\"\\/\\b\\f\\n\\r\\t\\\\\\q\"", "\"\\\"/\\b\\f\\n\\r\\t\\\\\\\\\"", ""},
      {"unicode escape kept", "\"\\u00e9\"", "\"\\\\u00e9\"", ""},
      {"bad unicode escape", "\"\\u00g9\"", "\"\"", hex("g")},
      {"bad unicode escape in array", "[\"\\u00g9\"]", "[]", hex("g") + array_separator("u")},
      {"NUL byte in unicode escape", "\"\\u0\0\""s, "\"\"", hex(kNul)},
      {"NUL byte in a string", "\"a\0b\""s, "\"a\0b\""s, ""},
      {"raw bytes", "\"\x01\t中\"", "\"\x01\\t中\"", ""},
      // Text that ends inside a string: what came before the cut is kept.
      {"no closing quote", "\"abc", "\"abc\"", unterminated(kNul)},
      {"ends after a backslash", "\"ab\\", "\"ab\"", unterminated(kNul)},
      {"ends inside a unicode escape", "\"ab\\u00", "\"ab\"", unterminated(kNul)},
      {"ends after an escape", "\"a\\n", "\"a\\n\"", unterminated(kNul)},
      {"unclosed string in array", "[\"ab", "[]", unterminated(kNul) + array_separator(kNul)},
      {"unclosed name", "{\"ab", "{\n\n}", unterminated(kNul) + colon(kNul)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = parse(c.text);
    // Value and errors are compared separately because an error does not imply a null result; what
    // remains of the value after an error is part of the expected behaviour.
    EXPECT_EQ(text_of(parsed.value), c.value);
    EXPECT_EQ(parsed.errors, c.errors);
  }
}

// The exception that parsing text throws, as "invalid_argument stol"; empty if none is thrown.
std::string thrown_by(const std::string& text) {
  // Only the two exception types of std::stol and std::stod are turned into text; any other
  // exception leaves this function and fails the test. The wording after the type comes from the
  // standard library, and the expected strings are the bare function names that libstdc++ uses.
  try {
    parse(text);
  } catch (const std::invalid_argument& error) {
    return "invalid_argument "s + error.what();
  } catch (const std::out_of_range& error) {
    return "out_of_range "s + error.what();
  }
  // Also reached for malformed text that merely prints error lines, since those do not throw.
  return "";
}

TEST(JsonParser, ConversionFailuresThrow) {
  struct Case {
    std::string text;
    const char* thrown;
  };
  // The function name shows which conversion was chosen. A mantissa with a point goes to stod, one
  // without goes to stol even if an exponent follows, and the exponent goes to stol. So
  // "99999999999999999999e1" is out of range as an integer, although a double could hold it. In
  // the last two rows 1e400 lies above the largest double, about 1.8e308, and 1e-401 below the
  // smallest subnormal, about 4.9e-324.
  const Case cases[] = {
      {"[1e]", "invalid_argument stol"},
      {"[1e-]", "invalid_argument stol"},
      {"[-]", "invalid_argument stol"},
      {"[--5]", "invalid_argument stol"},
      {"[-e5]", "invalid_argument stol"},
      {"[-.]", "invalid_argument stod"},
      {"[99999999999999999999]", "out_of_range stol"},
      {"[-9223372036854775809]", "out_of_range stol"},
      {"[1e99999999999999999999]", "out_of_range stol"},
      {"{\"a\":[{\"b\":99999999999999999999e1}]}", "out_of_range stol"},
      // strtod's range errors, overflow and underflow.
      {"[1" + std::string(400, '0') + ".0]", "out_of_range stod"},
      {"[0." + std::string(400, '0') + "1]", "out_of_range stod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(thrown_by(c.text), c.thrown);
  }
}

// The power of ten is applied by one multiplication, not by converting the whole literal.
TEST(JsonParser, ExponentScalesByOneMultiplication) {
  // Mantissa and power are kept apart so that the expected value is computed by the same single
  // multiplication; a literal such as 1.1e-1 would be rounded by the compiler as a whole.
  struct Case {
    const char* text;
    double mantissa;
    double power;
  };
  const Case cases[] = {
      {"[1.1e-1]", 1.1, -1},
      {"[1e-5]", 1.0, -5},
      {"[7e22]", 7.0, 22},
      {"[-3.3e-3]", -3.3, -3},
      {"[123456789e-300]", 123456789.0, -300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JSON value = parse(c.text).value;
    bool ok = false;
    // The comparison is exact on purpose. EXPECT_DOUBLE_EQ tolerates a few units in the last place
    // and would also accept the result of converting the whole literal.
    EXPECT_EQ(value[0].read_float(ok), c.mantissa * std::pow(10.0, c.power));
    EXPECT_TRUE(ok);
  }
  JSON value = parse("[1.1e-1]").value;
  bool ok = false;
  EXPECT_NE(value[0].read_float(ok), 0.11);  // 1.1 * 0.1 is not the double nearest 0.11
  // An exponent that is too large does not throw, unlike a too long mantissa: the power becomes
  // infinity, so 1 * inf is infinity and 0 * inf is NaN.
  JSON overflowing = parse("[1e400,0e400]").value;
  EXPECT_TRUE(std::isinf(overflowing[0].read_float(ok)));
  EXPECT_TRUE(std::isnan(overflowing[1].read_float(ok)));
}

// Names are held as json_escape of the string read, so the held name is what the writer writes.
TEST(JsonParser, MemberNamesAreHeldEscaped) {
  // Without the C++ escapes the first name reads a\"b in the text. It is read as a"b and held as
  // a\"b again. The unicode escape is not decoded, so its backslash is kept and then doubled, and
  // s\/ becomes s/, since a slash needs no escape.
  const Parsed parsed = parse("{\"a\\\"b\":1, \"\\u00e9\":2, \"t\\tb\":3, \"s\\/\":4}");
  std::vector<std::string> names;
  for (const auto& [name, value] : parsed.value.object_members()) {
    names.push_back(name);
  }
  // Members are walked by the bytes of the held name, so the one starting with a backslash (0x5c)
  // comes before "a" (0x61).
  EXPECT_EQ(names, (std::vector<std::string>{"\\\\u00e9", "a\\\"b", "s/", "t\\tb"}));
  EXPECT_EQ(json_unescape(names[1]), "a\"b");
  // Written and read back, every name is held the same.
  EXPECT_EQ(text_of(parse(text_of(parsed.value)).value), text_of(parsed.value));
}

// Repeats open and close equally often around inner: nested(2, "[", "1", "]") is "[[1]]". With
// zero levels the result is inner alone.
std::string nested(int levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    text += open;
  }
  text += inner;
  for (int i = 0; i < levels; ++i) {
    text += close;
  }
  return text;
}

// 256 levels read; the 257th stops the parse with one error line, however deep the text goes.
TEST(JsonParser, NestingIsBounded) {
  const std::string deepest = nested(256, "[", "", "]");
  Parsed parsed = parse(deepest);
  EXPECT_EQ(parsed.errors, "");
  EXPECT_EQ(text_of(parsed.value), deepest);

  // The trailing word and the closing brackets must cause no further lines once the limit is hit.
  // The expected value has 255 outer arrays around "[null]", that is 256 levels, with null where
  // level 257 would have been.
  parsed = parse(nested(257, "[", "", "]") + "garbage");
  EXPECT_EQ(parsed.errors, too_deep("["));
  EXPECT_EQ(text_of(parsed.value), nested(255, "[", "[null]", "]"));

  // None of the 256 arrays left open may add its own separator error, and the parser must not
  // recurse once per bracket.
  parsed = parse(std::string(1000000, '['));
  EXPECT_EQ(parsed.errors, too_deep("["));
  EXPECT_EQ(text_of(parsed.value), nested(255, "[", "[null]", "]"));

  parsed = parse(nested(257, "{\"k\":", "1", "}"));
  EXPECT_EQ(parsed.errors, too_deep("{"));
  JSON* level = &parsed.value;
  // The top object is level 1, so 255 steps end at level 256. The kind is asserted before each
  // step because subscripting by name turns any other kind into an object, which would hide a
  // wrong shape.
  for (int depth = 1; depth < 256; ++depth) {
    ASSERT_EQ(level->kind(), JSON::Kind::Object) << depth;
    level = &(*level)["k"];
  }
  EXPECT_EQ(text_of(*level), "{\n  \"k\" : null\n}");

  // A name that nests too deep stops the parse before the member is set.
  parsed = parse("{" + nested(256, "[", "", "]") + ":1}");
  // The object is level 1, so the 256 arrays in the name's place reach level 257. No colon error
  // follows.
  EXPECT_EQ(parsed.errors, too_deep("["));
  EXPECT_EQ(text_of(parsed.value), "{\n\n}");
}

// The deepest text the parser accepts is read, copied, written and destroyed on a thread with a
// 512 KiB stack.
TEST(JsonParser, DeepestTextFitsASmallStack) {
  struct Work {
    // Each repetition opens an array and an object, so 128 of them make exactly the 256 levels
    // allowed.
    std::string text = nested(128, "[{\"k\":", "1", "}]");
    std::string written;
  } work;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  // The lambda captures nothing, which lets it convert to the function pointer that pthread_create
  // takes. Both values are its locals, so their destructors run on the small stack too.
  const auto run = [](void* argument) -> void* {
    auto* work = static_cast<Work*>(argument);
    const JSON value = JSON::Load(work->text);
    const JSON copy = value;
    // With an empty tab nothing is indented; otherwise the padding would grow with every level.
    work->written = copy.dump(1, "");
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  // The thread writes into work, a local of this function, so it must be joined before
  // work.written is read or the function returns.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  const Parsed expected = parse(work.text);
  EXPECT_EQ(expected.errors, "");
  // The two texts differ in layout, so both are brought to the same form by parsing and writing
  // again before they are compared.
  EXPECT_EQ(text_of(parse(work.written).value), text_of(expected.value));
}

// What the writer writes reads back to the same document.
TEST(JsonParser, ReadsBackWhatTheWriterWrote) {
  JSON document;
  JSON& frequency = document["_doc_token_frequency"] = Object();
  for (const char* token : {"a", "中文", "-7", "42", "x y", "\x01"}) {
    // The parser holds names escaped, so they are escaped here as well to match after reading
    // back. The size is in bytes and is cast because JSON takes no unsigned values.
    frequency[json_escape(token)] = static_cast<int64_t>(std::string(token).size());
  }
  frequency[json_escape("quote\"back\\slash\ttab")] = -1;
  document["_b"] = 0.75;
  document["_doc_count"] = 2;
  document["_doc_length_average"] = 2.5;
  document["_k1"] = 1.2;
  // This string holds a literal backslash, u0041 and a quote. It must come back as those
  // characters and not as "A". Setting position 3 first makes four elements, with nulls at 0 and 2
  // in the end.
  document["list"][3] = "\\u0041\"";
  document["list"][1] = Object();
  const std::string text = text_of(document);
  const Parsed parsed = parse(text);
  EXPECT_EQ(parsed.errors, "");
  EXPECT_EQ(text_of(parsed.value), text);
  JSON read = parsed.value;
  std::vector<std::string> tokens;
  for (const auto& [name, count] : read["_doc_token_frequency"].object_members()) {
    tokens.push_back(json_unescape(name));
  }
  // The order is that of unsigned bytes: 0x01, "-" (0x2d), "4" (0x34), the letters, and last the
  // names whose UTF-8 starts above 0x7f.
  EXPECT_EQ(tokens, (std::vector<std::string>{"\x01", "-7", "42", "a", "quote\"back\\slash\ttab",
                                              "x y", "中文"}));
}

}  // namespace
}  // namespace vexle::typing::text::json
