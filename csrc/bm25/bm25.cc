// The BM25 encoder: training merges per-document token counts into the corpus statistics, and the
// two encoders turn token lists into sparse vectors from them.
#include "bm25/bm25.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "bm25/order_key_sort.h"

namespace vexle::typing::text {
namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxLengthSum = std::numeric_limits<int64_t>::max();

// A training step requests the bytes of each token this many tokens before it hashes them. Token
// objects that lie scattered over the heap, as in a process that has run a while, would each keep
// the hashing waiting for a miss: 10,000 to 100,000 such tokens trained 14 to 18% slower.
constexpr size_t kKeysAhead = 32;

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

// What tells tokens apart in a list: strings by their bytes, integers by their value.
uint64_t distinct_hash(std::string_view token) { return hash_bytes(token); }
uint64_t distinct_hash(int64_t token) {
  const uint64_t x = static_cast<uint64_t>(token) * 0x9e3779b97f4a7c15ULL;
  return x ^ (x >> 32);
}

// The statistics table's key of a token: its bytes, or its decimal text.
std::string_view table_key(std::string_view token) { return token; }
DecimalText table_key(int64_t token) { return DecimalText(token); }

// The table's key of a token with its hash.
std::pair<std::string_view, HashedBytes> hashed_table_key(std::string_view token) {
  return {token, hash_with_first_word(token)};
}
std::pair<DecimalText, HashedBytes> hashed_table_key(int64_t token) {
  const DecimalText text(token);
  return {text, hash_with_first_word(text)};
}

// The same, given the hash that told the token apart in its list: that hash for a string, that of
// its decimal text for an integer.
std::pair<std::string_view, uint64_t> hashed_table_key(std::string_view token, uint64_t hash) {
  return {token, hash};
}
std::pair<DecimalText, uint64_t> hashed_table_key(int64_t token, uint64_t) {
  const DecimalText text(token);
  return {text, hash_bytes(text)};
}

// Starts loading the bytes of a token; an integer has its own.
void prefetch_key(std::string_view token) { __builtin_prefetch(token.data()); }
void prefetch_key(int64_t) {}

// The order key of a token: its first eight bytes, or its value with the sign bit flipped, which
// makes unsigned order that of the signed values (distinct integers never share a key).
uint64_t sort_key(std::string_view token) { return order_key(token); }
uint64_t sort_key(int64_t token) { return static_cast<uint64_t>(token) ^ (uint64_t{1} << 63); }

// The list of a train call, refused when it is empty.
template <typename List>
const List& non_empty(const List& list) {
  if (list.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  return list;
}

void check_list_length(size_t length) {
  if (length > static_cast<size_t>(kMaxCount)) {
    throw std::runtime_error("a token list may hold at most 2147483647 tokens");
  }
}

// The counts that go with a list of tokens: one for each, none of them 0.
void check_counts(size_t tokens, const std::vector<uint32_t>& counts) {
  if (counts.size() != tokens) {
    throw std::invalid_argument("a count is needed for each token");
  }
  if (std::find(counts.begin(), counts.end(), 0u) != counts.end()) {
    throw std::invalid_argument("a token count must be at least 1");
  }
}

// The length of a list whose token i occurs counts[i] times.
template <typename Tokens, typename Counts>
size_t list_length(const Tokens& tokens, const Counts& counts) {
  if constexpr (std::is_same_v<Counts, std::vector<uint32_t>>) {
    // At most 2^31 counts of at most 2^32 each: the sum fits.
    return std::accumulate(counts.begin(), counts.end(), size_t{0});
  } else {
    return tokens.size();
  }
}

// ln((N + 1) / (c + 0.5)) for a token counted c times, ln((N + 1) / 1.5) for one never seen. N + 1
// is taken in double: the same value as the 32-bit sum wherever that sum does not overflow.
double idf_of(int32_t doc_count, const int32_t* count) {
  const double documents = static_cast<double>(doc_count) + 1.0;
  return count == nullptr ? std::log(documents / 1.5)
                          : std::log(documents / (static_cast<double>(*count) + 0.5));
}

// Memory that the calls of one thread reuse, so that a call allocates (and faults in) nothing that
// the call before it had already. The encoder's const members may run side by side, so it belongs
// to the thread. A token count table trims it when it ends: what one long list made it hold is
// handed back then.
struct Scratch {
  DistinctIndex index;
  std::vector<OrderKeyed<uint32_t>> order;   // the rows of a count table in key order
  std::vector<OrderKeyed<uint32_t>> buffer;  // for the sort of long lists
};
constexpr size_t kKeptScratchBytes = size_t{4} << 20;

// Out of line: inlined, the compiler may recompute the thread-local address (a call of
// __tls_get_addr in a shared library) for every token instead of keeping it.
[[gnu::noinline]] Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

template <typename T>
void trim(std::vector<T>& vector) {
  if (vector.capacity() * sizeof(T) > kKeptScratchBytes) {
    vector = {};
  }
}

// The distinct tokens of a list, given by their count rows, in the key order of the sparse
// vectors: (order key, row) pairs, in the thread's scratch.
template <typename Tokens>
const std::vector<OrderKeyed<uint32_t>>& key_order(const Tokens& tokens,
                                                   const std::vector<DistinctIndex::Row>& rows) {
  Scratch& scratch = thread_scratch();
  scratch.order.resize(rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
    scratch.order[row] = {sort_key(tokens[rows[row].position]), static_cast<uint32_t>(row)};
  }
  sort_by_order_key(
      scratch.order,
      [&](uint32_t a, uint32_t b) { return tokens[rows[a].position] < tokens[rows[b].position]; },
      scratch.buffer);
  return scratch.order;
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

BM25::TokenCounts::~TokenCounts() {
  Scratch& scratch = thread_scratch();
  scratch.index.trim(kKeptScratchBytes);
  trim(scratch.order);
  trim(scratch.buffer);
}

void BM25::train(const StringTokens& tokens) { _train(non_empty(tokens)); }

void BM25::train(const StringTokens& tokens, const std::vector<uint32_t>& counts) {
  check_counts(tokens.size(), counts);
  _train(non_empty(tokens), counts);
}

void BM25::train(const IntegerTokens& tokens) { _train(non_empty(tokens)); }

void BM25::train(const std::vector<IntegerTokens>& documents) {
  for (const IntegerTokens& tokens : non_empty(documents)) {
    _train(tokens);
  }
}

template <typename Tokens, typename Counts>
BM25::TokenCounts BM25::_token_frequency(const Tokens& tokens, const Counts& counts) {
  check_list_length(tokens.size());
  DistinctIndex& index = thread_scratch().index;
  index.start(tokens.size());
  for (size_t position = 0; position < tokens.size(); ++position) {
    index.add(
        position, distinct_hash(tokens[position]),
        [&](size_t other) { return tokens[other] == tokens[position]; }, counts[position]);
  }
  return TokenCounts(index);
}

// Every check comes before the first change, so a refused document leaves the statistics as they
// were.
template <typename Tokens, typename Counts>
void BM25::_train(const Tokens& tokens, const Counts& counts) {
  if (tokens.empty()) {
    return;
  }
  check_list_length(tokens.size());
  const size_t length = list_length(tokens, counts);
  _check_limits(tokens, counts, length);
  if (tokens.size() <= _doc_token_frequency.size()) {
    _doc_token_frequency.add_all(
        tokens.size(),
        [&](size_t position) {
          if (position + kKeysAhead < tokens.size()) {
            prefetch_key(tokens[position + kKeysAhead]);
          }
          return hashed_table_key(tokens[position]);
        },
        [&](size_t position) { return static_cast<int32_t>(counts[position]); });
  } else {
    // A document longer than the table, as the first ones of a new model are: its distinct tokens
    // are counted first and added once each, into room made for all of them, so that the table
    // grows at most once in the call instead of doubling its way up and rehashing at each step.
    // Room for tokens that the table already holds is wasted, one doubling at most.
    const TokenCounts token_counts = _token_frequency(tokens, counts);
    const std::vector<DistinctIndex::Row>& rows = token_counts.rows();
    _doc_token_frequency.reserve_more(rows.size());
    _doc_token_frequency.add_all(
        rows.size(),
        [&](size_t row) { return hashed_table_key(tokens[rows[row].position], rows[row].hash); },
        [&](size_t row) { return static_cast<int32_t>(rows[row].count); });
  }
  _doc_count += 1;
  _doc_length_sum += static_cast<int64_t>(length);
  _doc_length_average = static_cast<double>(_doc_length_sum) / static_cast<double>(_doc_count);
}

// Only a table whose largest count is close to the limit needs the document counted and each of
// its tokens checked.
template <typename Tokens, typename Counts>
void BM25::_check_limits(const Tokens& tokens, const Counts& counts, size_t length) const {
  if (_doc_count == kMaxCount) {
    throw std::runtime_error("training would overflow the document count (2147483647)");
  }
  check_list_length(length);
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
  if (_doc_token_frequency.max_count() <= kMaxCount - static_cast<int32_t>(length)) {
    return;
  }
  const TokenCounts token_counts = _token_frequency(tokens, counts);
  for (const DistinctIndex::Row& row : token_counts.rows()) {
    const auto key = table_key(tokens[row.position]);
    const int32_t* found = _doc_token_frequency.find(key);
    if (found != nullptr && *found > kMaxCount - static_cast<int32_t>(row.count)) {
      throw std::runtime_error("training would overflow the frequency of token \"" +
                               std::string(std::string_view(key)) + "\" (2147483647)");
    }
  }
}

double BM25::idf(std::string_view token) const {
  return idf_of(_doc_count, _doc_token_frequency.find(token));
}

void BM25::_check_initialized() const {
  if (_doc_count == 0 || std::abs(_doc_length_average) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

// tf / (K + tf) for each distinct token, K from the document length. Document weights need no
// statistics: tokens are only told apart, never looked up.
template <typename Tokens, typename Counts>
BM25::Weights BM25::_document_weights(const Tokens& tokens, const Counts& counts) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  check_list_length(tokens.size());
  const size_t length = list_length(tokens, counts);
  check_list_length(length);
  const TokenCounts token_counts = _token_frequency(tokens, counts);
  const std::vector<DistinctIndex::Row>& rows = token_counts.rows();
  const double dl = static_cast<double>(length);
  const double K = ((dl / _doc_length_average) * _b + (1.0 - _b)) * _k1;
  Weights weights;
  weights.reserve(rows.size());
  for (const OrderKeyed<uint32_t>& ordered : key_order(tokens, rows)) {
    const DistinctIndex::Row& row = rows[ordered.value];
    const double tf = static_cast<double>(row.count);
    weights.push_back({row.position, tf / (K + tf)});
  }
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
  const std::vector<DistinctIndex::Row>& rows = counts.rows();
  const std::vector<OrderKeyed<uint32_t>>& order = key_order(tokens, rows);
  Weights weights(rows.size());
  _doc_token_frequency.find_all(
      order.size(),
      [&](size_t i) {
        const DistinctIndex::Row& row = rows[order[i].value];
        return hashed_table_key(tokens[row.position], row.hash);
      },
      [&](size_t i, const int32_t* count) {
        weights[i] = {rows[order[i].value].position, idf_of(_doc_count, count)};
      });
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

BM25::Weights BM25::document_weights(const StringTokens& tokens,
                                     const std::vector<uint32_t>& counts) const {
  check_counts(tokens.size(), counts);
  return _document_weights(tokens, counts);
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
