// The BM25 sparse encoder: corpus statistics, incremental training, document and query encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bm25/token_table.h"
#include "common/distinct_index.h"

namespace vexle::typing::text {

// Keeps only corpus statistics: the document count, the average document length and, per token,
// its total number of occurrences. String and integer tokens share one table; an integer token is
// keyed by its decimal text, so the string "42" and the integer 42 are one entry.
//
// Not thread-safe: a training step changes several members in sequence. Concurrent calls of the
// const members are fine; anything else must be serialised by the caller.
class BM25 {
 public:
  // Views of the caller's token bytes; they must stay valid for the duration of a call.
  using StringTokens = std::vector<std::string_view>;
  using IntegerTokens = std::vector<int64_t>;
  // Sparse vectors: one entry per distinct token, string keys in unsigned byte order.
  using StringVector = std::map<std::string, double, std::less<>>;
  using IntegerVector = std::map<int64_t, double>;
  // A sparse vector by position: for each distinct token of the encoded list, the position of
  // its first occurrence there and its weight, in the key order of the sparse vectors above.
  struct Weight {
    size_t position;
    double weight;
  };
  using Weights = std::vector<Weight>;

  // Stores b and k1 as given; they are not validated.
  BM25(double b, double k1);

  // Trains one document. Throws std::runtime_error on an empty list, and refuses (before anything
  // changes) a document that would push the document count or a token count past INT32_MAX.
  void train(const StringTokens& tokens);
  void train(const IntegerTokens& tokens);
  // Trains one document given as tokens that occur counts[i] times each: the same as training a
  // list that holds each token that many times, in any order. A token may be given more than once.
  // For callers that find the repeats of a list cheaply, by object identity, before reading its
  // bytes. Throws std::invalid_argument when the sizes differ or a count is 0, else as train.
  void train(const StringTokens& tokens, const std::vector<uint32_t>& counts);
  // Trains each inner list as one document, in order; empty inner lists are skipped. Throws on an
  // empty batch. Documents trained before a failing one stay trained.
  void train(const std::vector<IntegerTokens>& documents);

  // ln((N + 1) / (c(t) + 0.5)), with c(t) taken as 1 for a token never trained.
  double idf(std::string_view token) const;

  // Saturated, length-normalised term frequencies: tf / (K + tf). Empty input gives an empty
  // vector; otherwise throws std::runtime_error while the model is not trained.
  StringVector encode_document(const StringTokens& tokens) const;
  IntegerVector encode_document(const IntegerTokens& tokens) const;

  // Each distinct token's idf, divided by the sum of them. Same empty-input and untrained rules.
  StringVector encode_query(const StringTokens& tokens) const;
  IntegerVector encode_query(const IntegerTokens& tokens) const;

  // The same two encodings by position, for callers that hold the tokens themselves.
  Weights document_weights(const StringTokens& tokens) const;
  Weights document_weights(const IntegerTokens& tokens) const;
  // The document encoding of tokens that occur counts[i] times each, as train takes them: the
  // weights of the list that holds each token that many times, by position in tokens. Throws
  // std::invalid_argument when the sizes differ or a count is 0, else as document_weights.
  Weights document_weights(const StringTokens& tokens, const std::vector<uint32_t>& counts) const;
  Weights query_weights(const StringTokens& tokens) const;
  Weights query_weights(const IntegerTokens& tokens) const;

  // Writes the statistics to the model file at path: a JSON object of "_b", "_doc_count",
  // "_doc_length_average", "_doc_token_frequency" and "_k1" in a fixed layout. The file is
  // replaced only once the new content is complete on disk. Throws std::runtime_error
  // "Failed to dump: Unable to open file" when the file cannot be created, and another
  // "Failed to dump: ..." error when it cannot be written.
  void dump(const std::string& path) const;
  // Sets the statistics from the JSON text of a model file (the content, not a path): token counts
  // are merged into the table, the four numbers overwritten. Throws std::runtime_error on a member
  // that is missing or of the wrong kind, leaving what was stored before it; number conversion
  // errors of the parser (std::invalid_argument, std::out_of_range) change nothing.
  void load(std::string_view text);

 private:
  friend struct BM25Inspector;  // read and seed the statistics from tests

  // The token count table of a list: a row per distinct token in the order of first occurrence,
  // with the position of that occurrence, the number of occurrences and the hash that told the
  // token apart (of its bytes for a string, of its value for an integer). The rows live in the
  // calling thread's scratch memory, which the table trims when it ends: one table at a time.
  class TokenCounts {
   public:
    explicit TokenCounts(DistinctIndex& index) : _index(index) {}
    TokenCounts(const TokenCounts&) = delete;
    TokenCounts& operator=(const TokenCounts&) = delete;
    ~TokenCounts();
    const std::vector<DistinctIndex::Row>& rows() const { return _index.rows(); }

   private:
    DistinctIndex& _index;
  };

  // The counts of a list whose tokens occur once each.
  struct Once {
    uint32_t operator[](size_t) const { return 1; }
  };
  // One training step: checks every limit, adds the tokens, updates the averages. Token i occurs
  // counts[i] times in the document. An empty list changes nothing.
  template <typename Tokens, typename Counts = Once>
  void _train(const Tokens& tokens, const Counts& counts = {});
  // Refuses, before anything changes, a document of length tokens that would push a count or the
  // total length past its limit.
  template <typename Tokens, typename Counts>
  void _check_limits(const Tokens& tokens, const Counts& counts, size_t length) const;
  void _check_initialized() const;
  void _restore_length_sum();
  template <typename Tokens, typename Counts = Once>
  Weights _document_weights(const Tokens& tokens, const Counts& counts = {}) const;
  template <typename Tokens>
  Weights _query_weights(const Tokens& tokens) const;
  template <typename Tokens, typename Counts = Once>
  static TokenCounts _token_frequency(const Tokens& tokens, const Counts& counts = {});

  double _b;
  double _k1;
  int32_t _doc_count = 0;
  int64_t _doc_length_sum = 0;
  double _doc_length_average = 0.0;
  TokenTable _doc_token_frequency;
};

}  // namespace vexle::typing::text
