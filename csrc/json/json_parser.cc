// The lenient recursive-descent JSON parser.
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "json/json.h"

namespace vexle::typing::text::json {

namespace {

// Arrays and objects nested deeper than this stop the parse. Far above any model file (two
// levels), and shallow enough for every recursion over a parsed value (reading, copying, writing,
// destroying) to fit a 512 KiB thread stack: a level costs about 250 bytes of stack optimised,
// 1 KiB unoptimised and 1.5 KiB optimised under AddressSanitizer (only an unoptimised
// AddressSanitizer build, at 3 KiB a level, needs 768 KiB).
constexpr int kMaxDepth = 256;
constexpr std::string_view kTooDeep = "ERROR: Parse: Nesting deeper than 256 levels, found '";

// Where the readers are in the nesting. stopped is set when the depth limit was hit: every reader
// then returns at once with what it has, and no further error line is written.
struct Nesting {
  int depth = 0;
  bool stopped = false;
};

// The character at index; the end of the text and anything past it read as NUL.
unsigned char at(std::string_view text, uint64_t index) {
  return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
}

// The six characters of isspace in the "C" locale.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ends_number(unsigned char c) { return is_space(c) || c == ',' || c == ']' || c == '}'; }

void skip_space(std::string_view text, uint64_t& cursor) {
  while (is_space(at(text, cursor))) {
    ++cursor;
  }
}

// One error line: the message (ending in an opening quote), the characters shown, "'\n". Written
// with one call so that lines of concurrent parses do not mix. Out of line, like the leaf readers.
[[gnu::noinline, gnu::cold]] void report(std::string_view message, std::string_view shown) {
  std::string line;
  line.reserve(message.size() + shown.size() + 2);
  line += message;
  line += shown;
  line += "'\n";
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
}

[[gnu::noinline, gnu::cold]] void report_char(std::string_view message, unsigned char shown) {
  const char byte = static_cast<char>(shown);
  report(message, std::string_view(&byte, 1));
}

// At most count characters from index, fewer at the end of the text.
std::string_view characters(std::string_view text, uint64_t index, size_t count) {
  if (index >= text.size()) {
    return {};
  }
  return text.substr(index, count);
}

JSON parse_next(std::string_view text, uint64_t& cursor, Nesting& nesting);

// The readers of strings, numbers and literals are kept out of line (noinline), so that their
// locals stay out of the frames that recurse once per nesting level.

// The cursor is on the opening quote. \u escapes are kept as their six characters. Text that ends
// inside the string, an escape included, yields the bytes collected before that escape.
[[gnu::noinline]] JSON parse_string(std::string_view text, uint64_t& cursor) {
  constexpr std::string_view kUnterminated = "ERROR: String: Expected closing '\"', found '";
  const uint64_t size = text.size();
  std::string bytes;
  ++cursor;
  while (true) {
    uint64_t run = cursor;
    while (run < size && text[run] != '"' && text[run] != '\\') {
      ++run;
    }
    bytes.append(text.data() + cursor, run - cursor);
    cursor = run;
    if (cursor >= size || (text[cursor] == '\\' && cursor + 1 == size)) {
      cursor = size;
      report_char(kUnterminated, 0);
      return JSON(std::move(bytes));
    }
    if (text[cursor] == '"') {
      ++cursor;
      return JSON(std::move(bytes));
    }
    const char letter = text[cursor + 1];
    if (letter == 'u') {
      for (uint64_t digit = cursor + 2; digit < cursor + 6; ++digit) {
        if (digit == size) {
          cursor = size;
          report_char(kUnterminated, 0);
          return JSON(std::move(bytes));
        }
        if (!is_hex(at(text, digit))) {
          report_char("ERROR: String: Expected hex character in unicode escape, found '",
                      at(text, digit));
          cursor += 1;
          return JSON(std::string());
        }
      }
      bytes.append(text.data() + cursor, 6);
      cursor += 6;
      continue;
    }
    // Every escape that the writer makes, and "\/"; any other letter leaves a lone backslash.
    if (const char byte = letter == '/' ? '/' : unescaped_byte(letter); byte != 0) {
      bytes += byte;
    } else {
      bytes += '\\';
    }
    cursor += 2;
  }
}

// Locale-independent strtod: the "C" locale's decimal point whatever the process has set.
double c_strtod(const char* begin, char** end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t());
  return strtod_l(begin, end, c_locale);
}

// strtod on the longest leading part of the digits, '-' and '.' of a number.
double to_double(std::string_view digits) {
  const std::string terminated(digits);
  char* end = nullptr;
  errno = 0;
  const double value = c_strtod(terminated.c_str(), &end);
  if (end == terminated.c_str()) {
    throw std::invalid_argument("stod");
  }
  if (errno == ERANGE) {
    throw std::out_of_range("stod");
  }
  return value;
}

// strtol in base 10 on the longest leading part; the text holds no space or '+', so
// std::from_chars accepts exactly what strtol would.
int64_t to_integer(std::string_view digits) {
  int64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (result.ec == std::errc::invalid_argument) {
    throw std::invalid_argument("stol");
  }
  if (result.ec == std::errc::result_out_of_range) {
    throw std::out_of_range("stol");
  }
  return value;
}

// The cursor is on a digit or '-'. The power of ten is applied by one multiplication.
[[gnu::noinline]] JSON parse_number(std::string_view text, uint64_t& cursor) {
  const uint64_t start = cursor;
  bool floating = false;
  for (unsigned char c = at(text, cursor); is_digit(c) || c == '-' || c == '.';
       c = at(text, ++cursor)) {
    floating = floating || c == '.';
  }
  const std::string_view digits = text.substr(start, cursor - start);
  const unsigned char t = at(text, cursor++);
  bool has_exponent = false;
  std::string_view exponent_digits;
  if (t == 'e' || t == 'E') {
    has_exponent = true;
    const unsigned char sign = at(text, cursor);
    if (sign == '+') {
      ++cursor;  // passed over
    }
    const uint64_t exponent_start = cursor;
    if (sign == '-') {
      ++cursor;  // kept in the exponent text
    }
    while (is_digit(at(text, cursor))) {
      ++cursor;
    }
    exponent_digits = text.substr(exponent_start, cursor - exponent_start);
    const unsigned char u = at(text, cursor++);
    if (!ends_number(u)) {
      report_char("ERROR: Number: Expected a number for exponent, found '", u);
      return JSON();
    }
  } else if (!ends_number(t)) {
    report_char("ERROR: Number: unexpected character '", t);
    return JSON();
  }
  --cursor;
  const int64_t exponent = has_exponent ? to_integer(exponent_digits) : 0;
  const double scale = std::pow(10.0, static_cast<double>(exponent));
  if (floating) {
    return JSON(to_double(digits) * scale);
  }
  if (has_exponent) {
    return JSON(static_cast<double>(to_integer(digits)) * scale);
  }
  return JSON(to_integer(digits));
}

// true, false or null; a word cut off by the end of the text does not match.
[[gnu::noinline]] JSON parse_literal(std::string_view text, uint64_t& cursor) {
  const std::string_view rest = characters(text, cursor, 5);
  if (at(text, cursor) == 'n') {
    if (rest.substr(0, 4) == "null") {
      cursor += 4;
      return JSON();
    }
    report("ERROR: Null: Expected 'null', found '", rest.substr(0, 4));
    return JSON();
  }
  if (rest.substr(0, 4) == "true") {
    cursor += 4;
    return JSON(true);
  }
  if (rest == "false") {
    cursor += 5;
    return JSON(false);
  }
  report("ERROR: Bool: Expected 'true' or 'false', found '", rest);
  return JSON();
}

// The cursor is on '{'. Member names are held in escaped form; the last duplicate wins.
JSON parse_object(std::string_view text, uint64_t& cursor, Nesting& nesting) {
  JSON object = Object();
  ++cursor;
  skip_space(text, cursor);
  if (at(text, cursor) == '}') {
    ++cursor;
    return object;
  }
  while (true) {
    const JSON name = parse_next(text, cursor, nesting);
    if (nesting.stopped) {
      return object;
    }
    skip_space(text, cursor);
    if (at(text, cursor) != ':') {
      report_char("Error: Object: Expected colon, found '", at(text, cursor));
      return object;
    }
    ++cursor;
    skip_space(text, cursor);
    JSON value = parse_next(text, cursor, nesting);
    object[name.escaped_text()] = std::move(value);
    if (nesting.stopped) {
      return object;
    }
    skip_space(text, cursor);
    const unsigned char c = at(text, cursor);
    if (c == ',') {
      ++cursor;
    } else if (c == '}') {
      ++cursor;
      return object;
    } else {
      report_char("ERROR: Object: Expected comma, found '", c);
      return object;
    }
  }
}

// The cursor is on '['. A missing separator drops the elements read so far.
JSON parse_array(std::string_view text, uint64_t& cursor, Nesting& nesting) {
  JSON array = Array();
  ++cursor;
  skip_space(text, cursor);
  if (at(text, cursor) == ']') {
    ++cursor;
    return array;
  }
  for (size_t index = 0;; ++index) {
    array[index] = parse_next(text, cursor, nesting);
    if (nesting.stopped) {
      return array;
    }
    skip_space(text, cursor);
    const unsigned char c = at(text, cursor);
    if (c == ',') {
      ++cursor;
    } else if (c == ']') {
      ++cursor;
      return array;
    } else {
      report_char("ERROR: Array: Expected ',' or ']', found '", c);
      return Array();
    }
  }
}

// Reads an array or object one level down, or stops the parse if that is too deep.
JSON parse_nested(std::string_view text, uint64_t& cursor, Nesting& nesting) {
  const unsigned char c = at(text, cursor);
  if (nesting.depth == kMaxDepth) {
    report_char(kTooDeep, c);
    nesting.stopped = true;
    return JSON();
  }
  ++nesting.depth;
  JSON value = c == '[' ? parse_array(text, cursor, nesting) : parse_object(text, cursor, nesting);
  --nesting.depth;
  return value;
}

JSON parse_next(std::string_view text, uint64_t& cursor, Nesting& nesting) {
  skip_space(text, cursor);
  const unsigned char c = at(text, cursor);
  if (c == '"') {
    return parse_string(text, cursor);
  }
  if (c == '[' || c == '{') {
    return parse_nested(text, cursor, nesting);
  }
  if (c == 't' || c == 'f' || c == 'n') {
    return parse_literal(text, cursor);
  }
  if (is_digit(c) || c == '-') {
    return parse_number(text, cursor);
  }
  report_char("ERROR: Parse: Unknown starting character '", c);
  return JSON();
}

}  // namespace

JSON JSON::Load(const std::string& text) {
  uint64_t cursor = 0;
  Nesting nesting;
  return parse_next(text, cursor, nesting);
}

}  // namespace vexle::typing::text::json
