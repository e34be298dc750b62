// The JSON document value: a tagged union of seven kinds that owns everything below it, with a
// lenient text reader and a writer of fixed layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace vexle::typing::text::json {

// The standard signed integer types, which a JSON stores as an Integer, and the floating-point
// types it stores as a Float. Unsigned and character types are neither: assigning one does not
// compile, rather than turning silently into a Float.
template <typename T>
inline constexpr bool kIsSignedInteger =
    std::is_same_v<T, signed char> || std::is_same_v<T, short> || std::is_same_v<T, int> ||
    std::is_same_v<T, long> || std::is_same_v<T, long long>;
template <typename T>
inline constexpr bool kIsReal = std::is_same_v<T, float> || std::is_same_v<T, double>;

// One JSON value: a kind and one word of payload. Objects, arrays and strings live in storage of
// their own that the value owns exclusively; copies are deep, and a moved-from value is Null.
// No operation fails on a wrong kind: subscripts convert the value, typed reads report through a
// flag.
//
// Not thread-safe: distinct values may be used on different threads at once, but a value must not
// be changed while another thread reads or changes it. Copying, destroying and writing recurse
// once per nesting level; the parser bounds the nesting of what it builds.
class JSON {
 public:
  enum class Kind : int32_t { Null, Object, Array, String, Float, Integer, Boolean };

  // Object members by name, ordered by unsigned bytes with a prefix first.
  using ObjectMap = std::map<std::string, JSON, std::less<>>;
  using ArrayElements = std::deque<JSON>;
  class Members;

  // A Null value.
  JSON() noexcept;
  // Construction from a native value: as its assignment below, starting from Null.
  template <typename Integer, std::enable_if_t<kIsSignedInteger<Integer>, int> = 0>
  JSON(Integer value);
  template <typename Real, std::enable_if_t<kIsReal<Real>, int> = 0>
  JSON(Real value);
  template <typename Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int> = 0>
  JSON(Bool value);
  JSON(std::string text);
  JSON(const char* text);

  JSON(const JSON& other);
  JSON(JSON&& other) noexcept;
  JSON& operator=(const JSON& other);
  JSON& operator=(JSON&& other) noexcept;
  ~JSON();

  // Assignments of native values: the value takes the kind (set_kind) and then stores a signed
  // integer widened to 64 bits as an Integer, a float or double as a Float, a bool (only a bool:
  // a pointer never turns into one) as a Boolean, and a copy of a byte string as a String.
  template <typename Integer, std::enable_if_t<kIsSignedInteger<Integer>, int> = 0>
  JSON& operator=(Integer value) noexcept {
    return assign_integer(value);
  }
  template <typename Real, std::enable_if_t<kIsReal<Real>, int> = 0>
  JSON& operator=(Real value) noexcept {
    return assign_float(value);
  }
  template <typename Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int> = 0>
  JSON& operator=(Bool value) noexcept {
    return assign_boolean(value);
  }
  JSON& operator=(std::string text);
  JSON& operator=(const char* text);

  // Releases the payload unless the kind is already `kind`; a new Object, Array or String is empty.
  void set_kind(Kind kind);

  // Makes the value an Object and returns its member `name`, inserted as Null if missing.
  JSON& operator[](std::string_view name);
  // Makes the value an Array, grows it with Null elements to index + 1 if shorter, and returns the
  // element at index. Throws std::length_error for an index no array can reach.
  JSON& operator[](size_t index);

  Kind kind() const noexcept { return _kind; }
  // The integer if the kind is Integer (ok true), else 0 (ok false); a Float is never converted.
  int64_t read_integer(bool& ok) const noexcept;
  // The double if the kind is Float (ok true), else 0.0 (ok false); an Integer is never converted.
  double read_float(bool& ok) const noexcept;
  // json_escape of a String's bytes; the empty string for every other kind.
  std::string escaped_text() const;
  // The (name, value) pairs of an Object in name order; an empty range for every other kind.
  Members object_members() const noexcept;

  // Parses text leniently: a syntax error writes one line to std::cerr and yields a null or
  // partial value; text after the first value is ignored. Throws std::invalid_argument or
  // std::out_of_range ("stol", "stod") when a number cannot be converted.
  static JSON Load(const std::string& text);
  // The text of the value at nesting level depth (1 for a top-level value), indented with tab.
  std::string dump(int depth, std::string tab) const;

 private:
  union Payload {
    int64_t integer;  // also the zero word of Null
    double number;
    bool boolean;
    ObjectMap* object;
    ArrayElements* array;
    std::string* string;
  };

  JSON& assign_integer(int64_t value) noexcept;
  JSON& assign_float(double value) noexcept;
  JSON& assign_boolean(bool value) noexcept;
  void release() noexcept;
  void write(std::string& out, int64_t depth, std::string_view tab) const;

  Kind _kind;
  Payload _payload;
};

template <typename Integer, std::enable_if_t<kIsSignedInteger<Integer>, int>>
JSON::JSON(Integer value) : JSON() {
  assign_integer(value);
}

template <typename Real, std::enable_if_t<kIsReal<Real>, int>>
JSON::JSON(Real value) : JSON() {
  assign_float(value);
}

template <typename Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int>>
JSON::JSON(Bool value) : JSON() {
  assign_boolean(value);
}

// A read-only range over an object's members.
class JSON::Members {
 public:
  using const_iterator = ObjectMap::const_iterator;

  Members(const_iterator begin, const_iterator end) : _begin(begin), _end(end) {}
  const_iterator begin() const { return _begin; }
  const_iterator end() const { return _end; }

 private:
  const_iterator _begin;
  const_iterator _end;
};

// A new Object with no members.
JSON Object();
// A new Array with no elements.
JSON Array();

// Writes value.dump(1, "  ") and nothing else.
std::ostream& operator<<(std::ostream& stream, const JSON& value);

// The escape set, one entry per byte: the letter that json_escape writes after a backslash in place
// of the byte, or 0 for a byte written unchanged. The writer, the parser, json_unescape and the
// model file's layout all take their escapes from here.
inline constexpr std::array<char, 256> kEscapeLetters = [] {
  std::array<char, 256> letters{};
  letters['\b'] = 'b';
  letters['\t'] = 't';
  letters['\n'] = 'n';
  letters['\f'] = 'f';
  letters['\r'] = 'r';
  letters['"'] = '"';
  letters['\\'] = '\\';
  return letters;
}();

// The escape set read the other way: for each letter, the byte that a backslash and the letter
// stand for in json_escape's output, or 0 for a letter that follows no backslash there (NUL is
// written unchanged, so 0 is never an escaped byte).
inline constexpr std::array<char, 256> kUnescapedBytes = [] {
  static_assert(kEscapeLetters[0] == 0);
  std::array<char, 256> bytes{};
  for (size_t byte = 0; byte < 256; ++byte) {
    if (kEscapeLetters[byte] != 0) {
      bytes[static_cast<unsigned char>(kEscapeLetters[byte])] = static_cast<char>(byte);
    }
  }
  return bytes;
}();

// The letter json_escape writes after a backslash for byte, or 0 if it writes byte unchanged.
constexpr char escape_letter(char byte) { return kEscapeLetters[static_cast<unsigned char>(byte)]; }

// The byte that a backslash followed by letter stands for, or 0 if that is none of json_escape's
// escapes.
constexpr char unescaped_byte(char letter) {
  return kUnescapedBytes[static_cast<unsigned char>(letter)];
}

// True iff json_escape would change text.
inline bool needs_escape(std::string_view text) {
  for (const char byte : text) {
    if (escape_letter(byte) != 0) {
      return true;
    }
  }
  return false;
}

// Writes each byte of the escape set as a backslash and its letter (\b \t \n \f \r \" \\); every
// other byte passes unchanged.
std::string json_escape(const std::string& text);

// The exact inverse of json_escape on its outputs: a backslash followed by an escape letter becomes
// that letter's byte; anything else, a lone trailing backslash included, stays. Turns a member name
// held by the parser back into the string that was written.
std::string json_unescape(std::string_view held);

}  // namespace vexle::typing::text::json
