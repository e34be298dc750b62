// The BM25 encoder: training merges per-document token counts into the corpus statistics, and the
// two encoders turn token lists into sparse vectors from them.
#include "bm25/bm25.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vexle::typing::text {
namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxLengthSum = std::numeric_limits<int64_t>::max();

// The decimal text of an integer token, as printf's "%lld" writes it.
class DecimalText {
 public:
  explicit DecimalText(int64_t value) {
    _size = static_cast<size_t>(std::to_chars(_digits, _digits + sizeof(_digits), value).ptr - _digits);
  }
  operator std::string_view() const { return {_digits, _size}; }

 private:
  char _digits[20];  // "-9223372036854775808"
  size_t _size;
};

template <typename Token>
std::unordered_map<Token, int32_t> count_tokens(const std::vector<Token>& tokens) {
  if (tokens.size() > static_cast<size_t>(kMaxCount)) {
    throw std::runtime_error("a token list may hold at most 2147483647 tokens");
  }
  std::unordered_map<Token, int32_t> counts;
  counts.reserve(tokens.size());
  for (const Token& token : tokens) {
    ++counts[token];
  }
  return counts;
}

// tf / (K + tf) for each distinct token, K from the document length.
template <typename Vector, typename Counts>
Vector document_weights(const Counts& counts, size_t length, double b, double k1, double average) {
  const double dl = static_cast<double>(length);
  const double K = ((dl / average) * b + (1.0 - b)) * k1;
  Vector weights;
  for (const auto& [token, count] : counts) {
    const double tf = static_cast<double>(count);
    weights.emplace(token, tf / (K + tf));
  }
  return weights;
}

// Divides every weight by the signed sum of all of them, summed in key order.
template <typename Vector>
void normalise(Vector& weights) {
  double sum = 0.0;
  for (const auto& entry : weights) {
    sum += entry.second;
  }
  for (auto& entry : weights) {
    entry.second /= sum;
  }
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

std::unordered_map<std::string_view, int32_t> BM25::_token_frequency(const StringTokens& tokens) {
  return count_tokens(tokens);
}

std::unordered_map<int64_t, int32_t> BM25::_token_frequency(const IntegerTokens& tokens) {
  return count_tokens(tokens);
}

void BM25::_train(const StringTokens& tokens) {
  if (tokens.empty()) {
    return;
  }
  _merge(_token_frequency(tokens), tokens.size(), [](std::string_view token) { return token; });
}

void BM25::_train(const IntegerTokens& tokens) {
  if (tokens.empty()) {
    return;
  }
  _merge(_token_frequency(tokens), tokens.size(), [](int64_t token) { return DecimalText(token); });
}

template <typename Counts, typename KeyText>
void BM25::_merge(const Counts& counts, size_t length, KeyText key_text) {
  if (_doc_count == kMaxCount) {
    throw std::runtime_error("training would overflow the document count (2147483647)");
  }
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(kMaxLengthSum - _doc_length_sum)) {
    throw std::runtime_error("training would overflow the total document length");
  }
  // Every token is looked up before any count changes, so a document that would push a count
  // past its limit is refused whole and the statistics stay consistent.
  std::vector<int32_t*> entries;
  entries.reserve(counts.size());
  std::string key;
  for (const auto& [token, count] : counts) {
    const auto text = key_text(token);
    key.assign(std::string_view(text));
    const auto found = _doc_token_frequency.find(key);
    int32_t* entry = found == _doc_token_frequency.end() ? nullptr : &found->second;
    if (entry != nullptr && *entry > kMaxCount - count) {
      throw std::runtime_error("training would overflow the frequency of token \"" + key +
                               "\" (2147483647)");
    }
    entries.push_back(entry);
  }
  auto entry = entries.begin();
  for (const auto& [token, count] : counts) {
    if (*entry != nullptr) {
      **entry += count;
    } else {
      const auto text = key_text(token);
      _doc_token_frequency.emplace(std::string(std::string_view(text)), count);
    }
    ++entry;
  }
  _doc_count += 1;
  _doc_length_sum += static_cast<int64_t>(length);
  _doc_length_average = static_cast<double>(_doc_length_sum) / static_cast<double>(_doc_count);
}

double BM25::idf(std::string_view token) const {
  // N + 1 in double: the same value as the 32-bit sum wherever that sum does not overflow.
  const double documents = static_cast<double>(_doc_count) + 1.0;
  const auto found = _doc_token_frequency.find(std::string(token));
  if (found == _doc_token_frequency.end()) {
    return std::log(documents / 1.5);
  }
  return std::log(documents / (static_cast<double>(found->second) + 0.5));
}

void BM25::_check_initialized() const {
  if (_doc_count == 0 || std::abs(_doc_length_average) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

BM25::StringVector BM25::encode_document(const StringTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  return document_weights<StringVector>(_token_frequency(tokens), tokens.size(), _b, _k1,
                                        _doc_length_average);
}

BM25::IntegerVector BM25::encode_document(const IntegerTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  return document_weights<IntegerVector>(_token_frequency(tokens), tokens.size(), _b, _k1,
                                         _doc_length_average);
}

// A token's weight is its idf; a repeat only replaces a weight that is still (near) zero.
BM25::StringVector BM25::encode_query(const StringTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  StringVector weights;
  for (std::string_view token : tokens) {
    const auto found = weights.find(token);
    if (found == weights.end()) {
      weights.emplace(std::string(token), idf(token));
    } else if (std::abs(found->second) < 1e-9) {
      found->second = idf(token);
    }
  }
  normalise(weights);
  return weights;
}

BM25::IntegerVector BM25::encode_query(const IntegerTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  IntegerVector weights;
  for (int64_t token : tokens) {
    const auto found = weights.find(token);
    if (found == weights.end()) {
      weights.emplace(token, idf(DecimalText(token)));
    } else if (std::abs(found->second) < 1e-9) {
      found->second = idf(DecimalText(token));
    }
  }
  normalise(weights);
  return weights;
}

}  // namespace vexle::typing::text
