// Helpers shared by the fuzz targets: property checks and a scratch model file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "bm25/bm25.h"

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

// Dumps the model to a scratch file of this process and returns the file's text. The scratch file
// lives in memory where the system offers it, since every dump syncs its file to disk.
inline std::string dumped(const vexle::typing::text::BM25& model) {
  static const std::string path = (std::filesystem::is_directory("/dev/shm")
                                       ? std::string("/dev/shm")
                                       : std::filesystem::temp_directory_path().string()) +
                                  "/pyvexle_fuzz." + std::to_string(::getpid()) + ".json";
  model.dump(path);
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return text;
}

}  // namespace fuzz_support
