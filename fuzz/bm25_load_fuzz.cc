// Fuzz target for BM25::load followed by BM25::dump.
//
// Property: whatever the bytes, load ends without a crash, undefined behaviour or unbounded
// recursion, and throws nothing but std::runtime_error with one of its fixed messages,
// std::invalid_argument or std::out_of_range ("stol" or "stod"), or std::bad_alloc. Whatever state
// it leaves, dump writes it; unless that text holds a non-finite number (written as nan or inf,
// which the reader refuses), a fresh encoder loads it without error and dumps the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bm25/bm25.h"
#include "dumped_model.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::dumped;
using fuzz_support::parser_error_lines;
using fuzz_support::require;
using fuzz_support::require_conversion_message;
using vexle::typing::text::BM25;

bool has_non_finite(const std::string& text) {
  for (const char* word : {"\" : nan", "\" : -nan", "\" : inf", "\" : -inf"}) {
    if (text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> messages = {"json data should not be empty",
                                                 "load doc_token_frequency failed",
                                                 "load doc_count failed",
                                                 "load doc_length_average failed",
                                                 "load b failed",
                                                 "load k1 failed"};
  parser_error_lines().str("");
  const std::string text(reinterpret_cast<const char*>(data), size);
  BM25 model(0.75, 1.2);
  model.train(BM25::StringTokens{"held", "before", "held"});
  try {
    model.load(text);
  } catch (const std::runtime_error& error) {
    require(messages.count(error.what()) == 1, "unexpected error message");
  } catch (const std::logic_error& error) {
    // The parser's conversion errors (std::invalid_argument, std::out_of_range); any other
    // logic error fails the message check.
    require_conversion_message(error);
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const std::string written = dumped(model);
  if (has_non_finite(written)) {
    return 0;
  }
  BM25 restored(0.0, 0.0);
  restored.load(written);
  require(dumped(restored) == written, "a dumped model reads back to another model");
  return 0;
}
