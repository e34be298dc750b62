// Test access to the encoder's statistics: reads them, and seeds states that training alone would
// take billions of tokens to reach.
#pragma once

#include <map>
#include <string>

#include "bm25/bm25.h"

namespace vexle::typing::text {

struct BM25Inspector {
  static double b(const BM25& model) { return model._b; }
  static double k1(const BM25& model) { return model._k1; }
  static int32_t doc_count(const BM25& model) { return model._doc_count; }
  static int64_t doc_length_sum(const BM25& model) { return model._doc_length_sum; }
  static double doc_length_average(const BM25& model) { return model._doc_length_average; }
  // The token table, ordered so that tests can compare it as a whole.
  static std::map<std::string, int32_t> frequencies(const BM25& model) {
    std::map<std::string, int32_t> table;
    model._doc_token_frequency.for_each(
        [&](std::string_view token, int32_t count) { table.emplace(token, count); });
    return table;
  }

  static void set_doc_count(BM25& model, int32_t count) { model._doc_count = count; }
  static void set_frequency(BM25& model, const std::string& token, int32_t count) {
    model._doc_token_frequency.set(token, count);
  }
};

}  // namespace vexle::typing::text
