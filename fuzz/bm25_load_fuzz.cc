// Fuzz target for BM25::load followed by BM25::dump.
//
// Property: whatever the bytes, load ends without a crash, undefined behaviour or unbounded
// recursion, and throws nothing but std::runtime_error with one of its fixed messages,
// std::invalid_argument or std::out_of_range ("stol" or "stod"), or std::bad_alloc. Whatever state
// it leaves, dump writes it; unless that text holds a non-finite number (written as nan or inf,
// which the reader refuses), a fresh encoder loads it without error and dumps the same text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bm25/bm25.h"

namespace {

using vexle::typing::text::BM25;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

void require_conversion_message(const std::exception& error) {
  const std::string message = error.what();
  require(message == "stol" || message == "stod", "unexpected conversion message");
}

// Keeps the parser's error lines off the terminal. Never destroyed: std::cerr points at it.
void silence_parser() {
  static std::ostringstream* const lines = [] {
    auto* stream = new std::ostringstream;
    std::cerr.rdbuf(stream->rdbuf());
    return stream;
  }();
  lines->str("");
}

// Dumps the model to a scratch file of this process and returns the file's text.
std::string dumped(const BM25& model) {
  static const std::string path = "/tmp/bm25_load_fuzz." + std::to_string(::getpid()) + ".json";
  model.dump(path);
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return text;
}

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
  static const std::set<std::string> messages = {
      "json data should not be empty", "load doc_token_frequency failed", "load doc_count failed",
      "load doc_length_average failed", "load b failed",  "load k1 failed"};
  silence_parser();
  const std::string text(reinterpret_cast<const char*>(data), size);
  BM25 model(0.75, 1.2);
  model.train(BM25::StringTokens{"held", "before", "held"});
  try {
    model.load(text);
  } catch (const std::runtime_error& error) {
    require(messages.count(error.what()) == 1, "unexpected error message");
  } catch (const std::invalid_argument& error) {
    require_conversion_message(error);
    return 0;
  } catch (const std::out_of_range& error) {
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
