// Helpers shared by the fuzz targets: property checks and the parser's error lines kept aside.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>

namespace fuzz_support {

// Stops the run, as a crash the fuzzer keeps, when a property does not hold.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

// Number conversion errors of the JSON parser carry one of two messages.
inline void require_conversion_message(const std::exception& error) {
  const std::string_view message = error.what();
  require(message == "stol" || message == "stod", "conversion error message");
}

// The JSON parser's error lines, kept away from the terminal. Never destroyed: std::cerr points at
// its buffer until the process ends.
inline std::ostringstream& parser_error_lines() {
  static std::ostringstream* const lines = [] {
    auto* stream = new std::ostringstream;
    std::cerr.rdbuf(stream->rdbuf());
    return stream;
  }();
  return *lines;
}

}  // namespace fuzz_support
