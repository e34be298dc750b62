// Fuzz target for JSON::Load.
//
// Property: whatever the bytes, Load ends without a crash, undefined behaviour or unbounded
// recursion, and throws nothing but std::invalid_argument or std::out_of_range with the message
// "stol" or "stod", or std::bad_alloc. Writing the value it returns and reading that text back
// writes no error line and gives the same text, unless the value holds a non-finite float (which
// is written as nan or inf, text the reader refuses).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json/json.h"

namespace {

using fuzz_support::parser_error_lines;
using fuzz_support::require;
using fuzz_support::require_conversion_message;
using vexle::typing::text::json::JSON;

// True iff the writer's text holds nan or inf outside of quoted strings.
bool has_non_finite(std::string_view text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (text.substr(i, 3) == "nan" || text.substr(i, 3) == "inf") {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ostringstream& errors = parser_error_lines();
  errors.str("");
  const std::string text(reinterpret_cast<const char*>(data), size);
  JSON value;
  try {
    value = JSON::Load(text);
  } catch (const std::logic_error& error) {
    // The parser's conversion errors (std::invalid_argument, std::out_of_range); any other
    // logic error fails the message check.
    require_conversion_message(error);
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const std::string written = value.dump(1, "  ");
  if (has_non_finite(written)) {
    return 0;
  }
  // A bare number needs a character after it to end it.
  errors.str("");
  const std::string rewritten = JSON::Load(written + "\n").dump(1, "  ");
  require(errors.str().empty(), "reading the written text wrote an error line");
  require(rewritten == written, "the written text reads back to another value");
  return 0;
}
