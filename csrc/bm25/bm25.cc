// The BM25 encoder: training merges per-document token counts into the corpus statistics, and the
// two encoders turn token lists into sparse vectors from them.
#include "bm25/bm25.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "bm25/order_key_sort.h"

namespace vexle::typing::text {
namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxLengthSum = std::numeric_limits<int64_t>::max();

// The decimal text of an integer token, as printf's "%lld" writes it.
class DecimalText {
 public:
  DecimalText() = default;
  explicit DecimalText(int64_t value) {
    _size =
        static_cast<size_t>(std::to_chars(_digits, _digits + sizeof(_digits), value).ptr - _digits);
  }
  operator std::string_view() const { return {_digits, _size}; }

 private:
  char _digits[20] = {};  // "-9223372036854775808"
  size_t _size = 0;
};

uint64_t hash_integer(int64_t value) {
  const uint64_t x = static_cast<uint64_t>(value) * 0x9e3779b97f4a7c15ULL;
  return x ^ (x >> 32);
}

// ln((N + 1) / (c + 0.5)) for a token counted c times, ln((N + 1) / 1.5) for one never seen. N + 1
// is taken in double: the same value as the 32-bit sum wherever that sum does not overflow.
double idf_of(int32_t doc_count, const int32_t* count) {
  const double documents = static_cast<double>(doc_count) + 1.0;
  return count == nullptr ? std::log(documents / 1.5)
                          : std::log(documents / (static_cast<double>(*count) + 0.5));
}

// The hash under which the statistics table keys an integer token: that of its decimal text.
uint64_t decimal_hash(int64_t token) { return hash_bytes(DecimalText(token)); }

// Puts the weights into the order of their keys: sorts (key, row) pairs, and orders the rows that
// share a key with less. Moving 16-byte pairs instead of the weights, and comparing numbers, keeps
// the sort cheap.
template <typename Key, typename Less>
void sort_weights(BM25::Weights& weights, Key key, Less less) {
  // weights hold at most one row per token, and lists at most 2^31 - 1 tokens
  std::vector<OrderKeyed<uint32_t>> keyed(weights.size());
  for (size_t row = 0; row < weights.size(); ++row) {
    keyed[row] = {key(weights[row]), static_cast<uint32_t>(row)};
  }
  std::vector<OrderKeyed<uint32_t>> buffer;
  sort_by_order_key(
      keyed, [&](uint32_t a, uint32_t b) { return less(weights[a], weights[b]); }, buffer);
  BM25::Weights sorted(weights.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    sorted[i] = weights[keyed[i].value];
  }
  weights.swap(sorted);
}

// Keys in unsigned byte order: the first eight bytes decide, the rest only between tokens that
// share them.
void sort_by_token(BM25::Weights& weights, const BM25::StringTokens& tokens) {
  sort_weights(
      weights, [&](const BM25::Weight& weight) { return order_key(tokens[weight.position]); },
      [&](const BM25::Weight& a, const BM25::Weight& b) {
        return tokens[a.position] < tokens[b.position];
      });
}

// Keys in numeric order: the sign bit flipped makes unsigned order that of the signed values, and
// distinct integers never share a key.
void sort_by_token(BM25::Weights& weights, const BM25::IntegerTokens& tokens) {
  sort_weights(
      weights,
      [&](const BM25::Weight& weight) {
        return static_cast<uint64_t>(tokens[weight.position]) ^ (uint64_t{1} << 63);
      },
      [&](const BM25::Weight& a, const BM25::Weight& b) {
        return tokens[a.position] < tokens[b.position];
      });
}

// The sparse vector of the tokens at the weights' positions.
template <typename Vector, typename Tokens>
Vector to_vector(const Tokens& tokens, const BM25::Weights& weights) {
  Vector vector;
  for (const BM25::Weight& weight : weights) {
    vector.emplace_hint(vector.end(), tokens[weight.position], weight.weight);
  }
  return vector;
}

}  // namespace

BM25::BM25(double b, double k1) : _b(b), _k1(k1) {}

void BM25::train(const StringTokens& tokens) {
  if (tokens.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  _train(tokens);
}

void BM25::train(const IntegerTokens& tokens) {
  if (tokens.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  _train(tokens);
}

void BM25::train(const std::vector<IntegerTokens>& documents) {
  if (documents.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  for (const IntegerTokens& tokens : documents) {
    _train(tokens);
  }
}

// Counts the distinct tokens of a list in the order of first occurrence, through an index of
// rows that is probed linearly. Each row keeps the hash that told its token apart.
template <typename Token, typename Hash>
BM25::TokenCounts BM25::_count_distinct(const std::vector<Token>& tokens, Hash hash) {
  if (tokens.size() > static_cast<size_t>(kMaxCount)) {
    throw std::runtime_error("a token list may hold at most 2147483647 tokens");
  }
  size_t capacity = 16;
  while (capacity < 2 * tokens.size()) {
    capacity *= 2;
  }
  const size_t mask = capacity - 1;
  std::vector<uint32_t> index(capacity, 0);  // 0 for empty, else 1 + the row in counts
  TokenCounts counts;
  counts.reserve(tokens.size());
  for (size_t position = 0; position < tokens.size(); ++position) {
    const uint64_t h = hash(tokens[position]);
    size_t slot = h & mask;
    for (; index[slot] != 0; slot = (slot + 1) & mask) {
      const TokenCount& row = counts[index[slot] - 1];
      if (row.hash == h && tokens[row.position] == tokens[position]) {
        break;
      }
    }
    if (index[slot] == 0) {
      counts.push_back({position, 0, h});
      index[slot] = static_cast<uint32_t>(counts.size());
    }
    ++counts[index[slot] - 1].count;
  }
  return counts;
}

// Strings are told apart by their bytes, integers by their value.
BM25::TokenCounts BM25::_distinct_tokens(const StringTokens& tokens) {
  return _count_distinct(tokens, hash_bytes);
}

BM25::TokenCounts BM25::_distinct_tokens(const IntegerTokens& tokens) {
  return _count_distinct(tokens, hash_integer);
}

BM25::TokenCounts BM25::_token_frequency(const StringTokens& tokens) {
  return _distinct_tokens(tokens);
}

// Integers are told apart by value, and only the distinct ones are turned into text to be hashed.
BM25::TokenCounts BM25::_token_frequency(const IntegerTokens& tokens) {
  TokenCounts counts = _distinct_tokens(tokens);
  for (TokenCount& row : counts) {
    row.hash = decimal_hash(tokens[row.position]);
  }
  return counts;
}

void BM25::_train(const StringTokens& tokens) { _train_step(tokens); }

void BM25::_train(const IntegerTokens& tokens) { _train_step(tokens); }

// Every check comes before the first change, so a refused document leaves the statistics as they
// were. Only a table whose largest count is close to the limit needs the document counted first
// and each of its tokens checked; otherwise each token goes straight into the table.
template <typename Tokens>
void BM25::_train_step(const Tokens& tokens) {
  if (tokens.empty()) {
    return;
  }
  const auto key = [&](size_t position) {
    if constexpr (std::is_same_v<Tokens, StringTokens>) {
      return tokens[position];
    } else {
      return DecimalText(tokens[position]);
    }
  };
  if (_doc_count == kMaxCount) {
    throw std::runtime_error("training would overflow the document count (2147483647)");
  }
  const size_t length = tokens.size();
  if (length > static_cast<size_t>(kMaxCount)) {
    throw std::runtime_error("a token list may hold at most 2147483647 tokens");
  }
  if (static_cast<int64_t>(length) > kMaxLengthSum - _doc_length_sum) {
    throw std::runtime_error("training would overflow the total document length");
  }
  if constexpr (std::is_same_v<Tokens, StringTokens>) {
    for (std::string_view token : tokens) {
      if (token.size() > TokenTable::kMaxKeyLength) {
        throw std::length_error("a token may hold at most 4294967295 bytes");
      }
    }
  }
  if (_doc_token_frequency.max_count() > kMaxCount - static_cast<int32_t>(length)) {
    const TokenCounts counts = _token_frequency(tokens);
    for (const TokenCount& row : counts) {
      const auto text = key(row.position);
      const int32_t* found = _doc_token_frequency.find(text, row.hash);
      if (found != nullptr && *found > kMaxCount - row.count) {
        throw std::runtime_error("training would overflow the frequency of token \"" +
                                 std::string(std::string_view(text)) + "\" (2147483647)");
      }
    }
    _doc_token_frequency.reserve_more(counts.size());
    for (const TokenCount& row : counts) {
      _doc_token_frequency.add(key(row.position), row.hash, row.count);
    }
  } else if (!_doc_token_frequency.misses_cache()) {
    for (size_t position = 0; position < length; ++position) {
      const auto text = key(position);
      _doc_token_frequency.add(text, hash_bytes(text), 1);
    }
  } else {
    // Tokens go in by chunks: the table's memory for every token of a chunk is requested before
    // the first of them is added, so that the waits for it overlap.
    constexpr size_t kChunk = 8;
    decltype(key(0)) texts[kChunk];
    uint64_t hashes[kChunk];
    for (size_t first = 0; first < length; first += kChunk) {
      const size_t count = std::min(kChunk, length - first);
      for (size_t i = 0; i < count; ++i) {
        texts[i] = key(first + i);
        hashes[i] = hash_bytes(texts[i]);
        _doc_token_frequency.prefetch(hashes[i]);
      }
      for (size_t i = 0; i < count; ++i) {
        _doc_token_frequency.add(texts[i], hashes[i], 1);
      }
    }
  }
  _doc_count += 1;
  _doc_length_sum += static_cast<int64_t>(length);
  _doc_length_average = static_cast<double>(_doc_length_sum) / static_cast<double>(_doc_count);
}

double BM25::idf(std::string_view token) const {
  return idf_of(_doc_count, _doc_token_frequency.find(token));
}

void BM25::_check_initialized() const {
  if (_doc_count == 0 || std::abs(_doc_length_average) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

// tf / (K + tf) for each distinct token, K from the document length.
template <typename Tokens>
BM25::Weights BM25::_document_weights(const Tokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  // Document weights need no statistics: tokens are only told apart, never looked up.
  const TokenCounts counts = _distinct_tokens(tokens);
  const double dl = static_cast<double>(tokens.size());
  const double K = ((dl / _doc_length_average) * _b + (1.0 - _b)) * _k1;
  Weights weights;
  weights.reserve(counts.size());
  for (const TokenCount& row : counts) {
    const double tf = static_cast<double>(row.count);
    weights.push_back({row.position, tf / (K + tf)});
  }
  sort_by_token(weights, tokens);
  return weights;
}

// Each distinct token's idf, divided by their signed sum taken in key order. A repeated token has
// the same idf as its first occurrence, so repeats change nothing.
template <typename Tokens>
BM25::Weights BM25::_query_weights(const Tokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  const TokenCounts counts = _token_frequency(tokens);
  Weights weights;
  weights.reserve(counts.size());
  if (_doc_token_frequency.misses_cache()) {
    for (const TokenCount& row : counts) {
      _doc_token_frequency.prefetch(row.hash);
    }
  }
  for (const TokenCount& row : counts) {
    const int32_t* count;
    if constexpr (std::is_same_v<Tokens, StringTokens>) {
      count = _doc_token_frequency.find(tokens[row.position], row.hash);
    } else {
      count = _doc_token_frequency.find(DecimalText(tokens[row.position]), row.hash);
    }
    weights.push_back({row.position, idf_of(_doc_count, count)});
  }
  sort_by_token(weights, tokens);
  double sum = 0.0;
  for (const Weight& weight : weights) {
    sum += weight.weight;
  }
  for (Weight& weight : weights) {
    weight.weight /= sum;
  }
  return weights;
}

BM25::Weights BM25::document_weights(const StringTokens& tokens) const {
  return _document_weights(tokens);
}

BM25::Weights BM25::document_weights(const IntegerTokens& tokens) const {
  return _document_weights(tokens);
}

BM25::Weights BM25::query_weights(const StringTokens& tokens) const {
  return _query_weights(tokens);
}

BM25::Weights BM25::query_weights(const IntegerTokens& tokens) const {
  return _query_weights(tokens);
}

BM25::StringVector BM25::encode_document(const StringTokens& tokens) const {
  return to_vector<StringVector>(tokens, document_weights(tokens));
}

BM25::IntegerVector BM25::encode_document(const IntegerTokens& tokens) const {
  return to_vector<IntegerVector>(tokens, document_weights(tokens));
}

BM25::StringVector BM25::encode_query(const StringTokens& tokens) const {
  return to_vector<StringVector>(tokens, query_weights(tokens));
}

BM25::IntegerVector BM25::encode_query(const IntegerTokens& tokens) const {
  return to_vector<IntegerVector>(tokens, query_weights(tokens));
}

}  // namespace vexle::typing::text
