// Tests of the JSON value: kinds, native assignments, subscripts, typed reads, copies and moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "json/json.h"

namespace vexle::typing::text::json {
namespace {

using Kind = JSON::Kind;

// Comparing two such texts compares kinds, values and nesting of whole trees at once, with floats
// compared to six decimals.
std::string text_of(const JSON& value) { return value.dump(1, "  "); }

// The names are collected in the order of the walk and not sorted, so tests can check that order
// too. Kinds other than an object yield an empty list.
std::vector<std::string> names_of(const JSON& value) {
  std::vector<std::string> names;
  for (const auto& [name, member] : value.object_members()) {
    names.push_back(name);
  }
  return names;
}

// The kinds are numbered in this order from 0.
static_assert(static_cast<int>(Kind::Null) == 0 && static_cast<int>(Kind::Object) == 1 &&
              static_cast<int>(Kind::Array) == 2 && static_cast<int>(Kind::String) == 3 &&
              static_cast<int>(Kind::Float) == 4 && static_cast<int>(Kind::Integer) == 5 &&
              static_cast<int>(Kind::Boolean) == 6);
// The four-byte kind, four bytes of padding and an eight-byte payload make 16. A further field or
// a wider payload stops the build here.
static_assert(sizeof(Kind) == 4 && sizeof(JSON) == 16, "a kind and one word of payload");
// Unsigned and character values have no native kind: they must not slip in as a Float.
static_assert(!std::is_constructible_v<JSON, unsigned> && !std::is_constructible_v<JSON, size_t> &&
              !std::is_constructible_v<JSON, char> && !std::is_assignable_v<JSON&, uint64_t> &&
              !std::is_assignable_v<JSON&, char>);

// Native values, by construction and by assignment over a value of another kind.
TEST(JsonValue, NativeValuesTakeTheirKind) {
  struct Case {
    const char* name;
    JSON constructed;
    Kind kind;
    std::string text;
  };
  // The "on" row guards an overload trap: a char pointer converts to bool by a built-in
  // conversion, which C++ prefers over building a std::string, so without a fitting constructor
  // the literal would become a Boolean. The row with a NUL passes its length explicitly, as the
  // byte would otherwise end the string.
  const Case cases[] = {
      {"default", JSON(), Kind::Null, "null"},
      {"int32 -1", JSON(int32_t{-1}), Kind::Integer, "-1"},
      {"int8", JSON(int8_t{-128}), Kind::Integer, "-128"},
      {"int16", JSON(int16_t{32767}), Kind::Integer, "32767"},
      {"int64 min", JSON(std::numeric_limits<int64_t>::min()), Kind::Integer,
       "-9223372036854775808"},
      {"long long", JSON(-7LL), Kind::Integer, "-7"},
      {"double", JSON(2.0), Kind::Float, "2.000000"},
      {"float widened", JSON(1.5f), Kind::Float, "1.500000"},
      {"true", JSON(true), Kind::Boolean, "true"},
      {"false", JSON(false), Kind::Boolean, "false"},
      {"literal is a string", JSON("on"), Kind::String, "\"on\""},
      {"std::string with NUL", JSON(std::string("a\0b", 3)), Kind::String,
       std::string("\"a\0b\"", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.constructed.kind(), c.kind);
    EXPECT_EQ(text_of(c.constructed), c.text) << "constructed";
    // The target starts as an object that holds an array, so the assignment has to replace a
    // nested tree and not just an empty value.
    JSON assigned = Object();
    assigned["x"] = Array();
    assigned = c.constructed;
    EXPECT_EQ(assigned.kind(), c.kind);
    EXPECT_EQ(text_of(assigned), text_of(c.constructed)) << "assigned";
  }
  JSON value = "text";
  value = int32_t{-1};
  bool ok = false;
  EXPECT_EQ(value.read_integer(ok), -1);
  EXPECT_TRUE(ok);
  value = "literal";
  EXPECT_EQ(value.kind(), Kind::String);
  // The byte 0xff is not valid UTF-8; it is expected to pass through unchanged.
  value = std::string("bytes\xff");
  EXPECT_EQ(value.escaped_text(), "bytes\xff");
  value = true;
  EXPECT_EQ(value.kind(), Kind::Boolean);
  value = 0.25;
  value = 0.5;  // same kind: overwritten in place
  EXPECT_EQ(value.read_float(ok), 0.5);
}

TEST(JsonValue, TypedReadsNeverConvert) {
  struct Case {
    const char* name;
    JSON value;
    bool is_integer;
    int64_t integer;
    bool is_float;
    double number;
  };
  // A read of the wrong kind yields 0 with ok false. Integer and float do not stand in for each
  // other: JSON(3.0) fails as an integer although 3 would be exact, and JSON(7) fails as a float.
  const Case cases[] = {
      {"integer 7", JSON(7), true, 7, false, 0.0},
      {"float 3.0", JSON(3.0), false, 0, true, 3.0},
      {"float -0.5", JSON(-0.5), false, 0, true, -0.5},
      {"null", JSON(), false, 0, false, 0.0},
      {"boolean", JSON(true), false, 0, false, 0.0},
      {"string", JSON("7"), false, 0, false, 0.0},
      {"object", Object(), false, 0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag starts as the opposite of what is expected, so a read that forgets to set it, on
    // success or on failure, is caught.
    bool ok = !c.is_integer;
    EXPECT_EQ(c.value.read_integer(ok), c.integer);
    EXPECT_EQ(ok, c.is_integer);
    ok = !c.is_float;
    EXPECT_EQ(c.value.read_float(ok), c.number);
    EXPECT_EQ(ok, c.is_float);
  }
}

TEST(JsonValue, SetKindKeepsTheSameKindAndEmptiesAnother) {
  JSON value = Object();
  value["a"] = 1;
  // Setting the kind a value already has must leave its contents alone, so "a" is still there
  // afterwards.
  value.set_kind(Kind::Object);
  EXPECT_EQ(names_of(value), std::vector<std::string>{"a"});
  value.set_kind(Kind::Array);
  EXPECT_EQ(text_of(value), "[]");
  value.set_kind(Kind::String);
  EXPECT_EQ(text_of(value), "\"\"");
  // Going back to Object after other kinds gives an empty one; the earlier member "a" does not
  // return.
  value.set_kind(Kind::Object);
  EXPECT_EQ(text_of(value), "{\n\n}");
  value.set_kind(Kind::Null);
  EXPECT_EQ(text_of(value), "null");
  EXPECT_EQ(text_of(Array()), "[]");
}

// Subscripting by name turns any other kind into an object holding just that member.
TEST(JsonValue, NameSubscriptMakesAnObject) {
  struct Case {
    const char* name;
    JSON before;
  };
  JSON array = Array();
  // Leaves three elements, [null, null, 5], so that the array row has contents to lose when it
  // becomes an object.
  array[2] = 5;
  const Case cases[] = {
      {"null", JSON()},     {"array", array},     {"string", JSON("s")},
      {"integer", JSON(4)}, {"float", JSON(4.5)}, {"boolean", JSON(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy is taken because the subscript changes the value and the cases are const.
    JSON value = c.before;
    EXPECT_EQ(value["k"].kind(), Kind::Null);
    EXPECT_EQ(value.kind(), Kind::Object);
    EXPECT_EQ(names_of(value), std::vector<std::string>{"k"});
  }
  JSON object;
  object["k"] = 1;
  // A repeated name overwrites the member, so the text below shows "k" once, with 2.
  object["k"] = 2;
  object["j"];  // a read through the subscript adds the member
  EXPECT_EQ(text_of(object), "{\n  \"j\" : null,\n  \"k\" : 2\n}");
}

TEST(JsonValue, PositionSubscriptGrowsAnArray) {
  JSON value = Array();
  // Position 5 grows the empty array to six elements, the first five null. The later value[1] lies
  // inside that size and changes only its own element.
  JSON& last = value[5];
  last = 9;
  EXPECT_EQ(text_of(value), "[null, null, null, null, null, 9]");
  value[1] = true;
  EXPECT_EQ(text_of(value), "[null, true, null, null, null, 9]");

  JSON object;
  object["a"] = 1;
  // A position on an object makes it an array and drops its members, the mirror of what a name
  // does to an array.
  object[0] = "x";
  EXPECT_EQ(text_of(object), "[\"x\"]");
  // One past the largest position wraps to 0 in size_t, so the needed size cannot be expressed;
  // the subscript has to throw and not take the wrapped size.
  EXPECT_THROW(object[std::numeric_limits<size_t>::max()], std::length_error);
}

// Names are ordered by unsigned bytes with a prefix first, not as signed chars.
TEST(JsonValue, MembersAreWalkedInUnsignedByteOrder) {
  JSON value;
  // The names are inserted out of order. Compared as signed chars, "\x80" (-128) and "\xff" (-1)
  // would sort before "B"; as unsigned bytes they come after "\x7f".
  for (const char* name : {"pear", "\xff", "ab", "", "\x80", "a", "B", "\x7f", "apple"}) {
    value[name] = 1;
  }
  EXPECT_EQ(names_of(value), (std::vector<std::string>{"", "B", "a", "ab", "apple", "pear", "\x7f",
                                                       "\x80", "\xff"}));
  // Walking the members of a value that is not an object is allowed and finds nothing.
  for (const JSON& other : {JSON(), Array(), JSON("s"), JSON(1)}) {
    EXPECT_TRUE(names_of(other).empty());
  }
}

TEST(JsonValue, EscapedTextEscapesStringsOnly) {
  EXPECT_EQ(JSON("say \"hi\"\t\\").escaped_text(), "say \\\"hi\\\"\\t\\\\");
  EXPECT_EQ(JSON(12).escaped_text(), "");
  EXPECT_EQ(Object().escaped_text(), "");
}

// A model-like document with every kind below the top.
JSON sample() {
  JSON value;
  // One statement builds three levels, since each subscript turns a null into the container it
  // needs. Using position 1 first leaves a null at position 0, which the next statement fills.
  value["list"][1]["deep"] = "text";
  value["list"][0] = 1.5;
  value["name"] = "n";
  value["count"] = 3;
  return value;
}

TEST(JsonValue, CopiesAreDeepAndIndependent) {
  const JSON source = sample();
  const std::string before = text_of(source);
  JSON copy = source;
  // The edits touch a nested member, an array element, a direct member and a new name, so a copy
  // that shares storage at one of these levels would show up in source.
  copy["list"][1]["deep"] = "changed";
  copy["list"][0] = 0;
  copy["name"] = "m";
  copy["extra"] = true;
  EXPECT_EQ(text_of(source), before);

  JSON assigned = Array();
  assigned = source;
  EXPECT_EQ(text_of(assigned), before);
  assigned["list"][1]["deep"] = 1;
  EXPECT_EQ(text_of(source), before);

  // From a value inside the target itself.
  JSON nested = sample();
  // The right side lives inside the tree being replaced. It has to be copied before the old
  // contents are released, or the copy would read freed memory.
  nested = nested["list"];
  EXPECT_EQ(text_of(nested), text_of(JSON(sample())["list"]));
  const JSON& self = nested;
  // Both sides are the same object here, so the assignment must not clear its target before
  // reading it.
  nested = self;
  EXPECT_EQ(text_of(nested), text_of(JSON(sample())["list"]));
}

TEST(JsonValue, MovesLeaveNull) {
  JSON source = sample();
  const std::string before = text_of(source);
  JSON moved(std::move(source));
  // Null after a move is a promise of this class; C++ itself leaves the state of a moved-from
  // object to its type.
  EXPECT_EQ(source.kind(), Kind::Null);
  EXPECT_EQ(text_of(moved), before);

  JSON target = JSON("old");
  target = std::move(moved);
  EXPECT_EQ(moved.kind(), Kind::Null);
  EXPECT_EQ(text_of(target), before);
  moved["reused"] = 1;  // a moved-from value may be used again
  EXPECT_EQ(names_of(moved), std::vector<std::string>{"reused"});

  // From a member of the target itself.
  target = std::move(target["list"][1]);
  // The moved member was owned by the target, so it must be taken out before the old tree is
  // destroyed.
  EXPECT_EQ(text_of(target), "{\n  \"deep\" : \"text\"\n}");
}

}  // namespace
}  // namespace vexle::typing::text::json
