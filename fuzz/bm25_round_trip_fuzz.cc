// Fuzz target for the model file round trip.
//
// Property: for any sequence of training documents (string tokens of any bytes, integer tokens of
// any value), dumping the encoder, loading the file into a fresh encoder and dumping that gives
// the same file; the two encoders give the same query weights, and document weights that differ
// only by the average length's rounding to six decimals.
//
// Input: records, each a tag byte and its payload. Tag % 4 == 0 ends a document (its string
// tokens and its integer tokens are trained as two documents); 1 adds an integer token from the
// next 8 bytes; 2 and 3 add a string token of n bytes, n given by the next byte.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bm25/bm25.h"
#include "dumped_model.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::dumped;
using fuzz_support::require;
using vexle::typing::text::BM25;

struct Documents {
  std::vector<std::vector<std::string>> strings;
  std::vector<BM25::IntegerTokens> integers;
};

Documents decode(const uint8_t* data, size_t size) {
  Documents documents;
  std::vector<std::string> strings;
  BM25::IntegerTokens integers;
  const auto end_document = [&] {
    if (!strings.empty()) {
      documents.strings.push_back(std::move(strings));
      strings.clear();
    }
    if (!integers.empty()) {
      documents.integers.push_back(std::move(integers));
      integers.clear();
    }
  };
  for (size_t i = 0; i < size;) {
    const uint8_t tag = data[i++] % 4;
    if (tag == 0) {
      end_document();
    } else if (tag == 1) {
      uint64_t bits = 0;
      const size_t n = std::min<size_t>(8, size - i);
      std::memcpy(&bits, data + i, n);
      i += n;
      integers.push_back(static_cast<int64_t>(bits));
    } else if (i < size) {
      const size_t length = data[i++];
      const size_t n = std::min(length, size - i);
      strings.emplace_back(reinterpret_cast<const char*>(data + i), n);
      i += n;
    }
  }
  end_document();
  return documents;
}

BM25::StringTokens views(const std::vector<std::string>& tokens) {
  return BM25::StringTokens(tokens.begin(), tokens.end());
}

bool same_or_both_nan(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <typename Vector>
void require_same_queries(const Vector& a, const Vector& b) {
  require(a.size() == b.size(), "query vectors of different sizes");
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    require(x->first == y->first && same_or_both_nan(x->second, y->second), "query weights");
  }
}

template <typename Vector>
void require_close_documents(const Vector& a, const Vector& b) {
  require(a.size() == b.size(), "document vectors of different sizes");
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    require(x->first == y->first, "document keys");
    require(std::abs(x->second - y->second) <= 1e-6 * std::max(1.0, std::abs(x->second)),
            "document weights");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Documents documents = decode(data, size);
  BM25 original(0.75, 1.2);
  for (const auto& tokens : documents.strings) {
    original.train(views(tokens));
  }
  for (const auto& tokens : documents.integers) {
    original.train(tokens);
  }
  const std::string text = dumped(original);
  BM25 restored(0.0, 0.0);
  restored.load(text);
  require(dumped(restored) == text, "the reloaded model dumps another file");
  if (documents.strings.empty() && documents.integers.empty()) {
    return 0;
  }
  for (const auto& tokens : documents.strings) {
    require_same_queries(original.encode_query(views(tokens)),
                         restored.encode_query(views(tokens)));
    require_close_documents(original.encode_document(views(tokens)),
                            restored.encode_document(views(tokens)));
  }
  for (const auto& tokens : documents.integers) {
    require_same_queries(original.encode_query(tokens), restored.encode_query(tokens));
    require_close_documents(original.encode_document(tokens), restored.encode_document(tokens));
  }
  return 0;
}
