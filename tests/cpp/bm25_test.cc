// Training state and the two encodings of the BM25 encoder.
#include "bm25/bm25.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bm25_example_model.h"
#include "bm25_inspector.h"

namespace vexle::typing::text {
namespace {

using Frequencies = std::map<std::string, int32_t>;
using Inspect = BM25Inspector;

// These tests train models and compare the exact counts, sums, averages and weights that result.
// Training cases read a model's private statistics through Inspect, mostly by way of ExpectState,
// and also use it to set counts near their limits, which ordinary training could not reach in
// reasonable time. Encoding cases mostly start from TrainedModel(), whose state is 2 documents, 5
// tokens in total and the frequencies a=2, b=2, c=1, so their expected numbers follow from N=2 and
// an average length of 2.5. Cases that refuse input check the error first and then that the
// statistics stayed as they were.
constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// Expects the runtime error with exactly this message.
template <typename Call>
void ExpectRuntimeError(Call call, const std::string& message) {
  try {
    call();
    // Reached only when the call returned normally. An exception of a type not derived from
    // std::runtime_error is not caught here and leaves the helper.
    ADD_FAILURE() << "expected std::runtime_error \"" << message << "\"";
  } catch (const std::runtime_error& error) {
    // The message is a std::string, so this compares text and not pointers; the whole message has
    // to match, not a part of it.
    EXPECT_EQ(error.what(), message);
  }
}

// Compares the complete state. The frequency table is compared as a whole map, so a token left
// behind by a refused or partial update fails just as a wrong count does. The average alone is
// given a few units of rounding tolerance.
void ExpectState(const BM25& model, int32_t count, int64_t length_sum, double average,
                 const Frequencies& frequencies) {
  EXPECT_EQ(Inspect::doc_count(model), count);
  EXPECT_EQ(Inspect::doc_length_sum(model), length_sum);
  EXPECT_DOUBLE_EQ(Inspect::doc_length_average(model), average);
  EXPECT_EQ(Inspect::frequencies(model), frequencies);
}

// Training

TEST(BM25Training, FreshModelHoldsNothing) {
  BM25 model(0.5, 2.0);
  EXPECT_EQ(Inspect::b(model), 0.5);
  EXPECT_EQ(Inspect::k1(model), 2.0);
  ExpectState(model, 0, 0, 0.0, {});
}

// The average is the total length over the number of documents, repeats included: 3/1, then
// (3+2)/2 = 2.5, then (5+1000)/3 = 335. Frequencies count occurrences, not documents containing
// the token, so "a" is 2 after one document.
TEST(BM25Training, CountsOccurrencesAndAveragesTotals) {
  BM25 model(0.75, 1.2);
  model.train(BM25::StringTokens{"a", "b", "a"});
  ExpectState(model, 1, 3, 3.0, {{"a", 2}, {"b", 1}});
  model.train(BM25::StringTokens{"b", "c"});
  ExpectState(model, 2, 5, 2.5, {{"a", 2}, {"b", 2}, {"c", 1}});
  model.train(BM25::StringTokens(1000, "x"));
  ExpectState(model, 3, 1005, 335.0, {{"a", 2}, {"b", 2}, {"c", 1}, {"x", 1000}});
}

TEST(BM25Training, BatchSkipsEmptyDocuments) {
  BM25 model(0.75, 1.2);
  // The empty document in the middle adds nothing to the document count either: 4 tokens over 2
  // documents average 2.0, where counting it would give 4/3.
  model.train(std::vector<BM25::IntegerTokens>{{1, 2, 2}, {}, {3}});
  ExpectState(model, 2, 4, 2.0, {{"1", 1}, {"2", 2}, {"3", 1}});
}

TEST(BM25Training, IntegerTokensShareTheTableUnderTheirDecimalText) {
  BM25 model(0.75, 1.2);
  model.train(BM25::StringTokens{"42"});
  // The integer 42 adds to the entry made by the string "42", giving 2. The smallest int64_t is
  // included because its magnitude has no positive int64_t counterpart, so formatting it by
  // negating first would overflow.
  model.train(BM25::IntegerTokens{42, -7, 0, std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max()});
  ExpectState(
      model, 2, 6, 3.0,
      {{"42", 2}, {"-7", 1}, {"0", 1}, {"-9223372036854775808", 1}, {"9223372036854775807", 1}});
}

// Tables of this size no longer fit the cache, and tokens go in by chunks of hashes looked up
// ahead: every count must still land where a plain count puts it, for both kinds of token.
TEST(BM25Training, LargeVocabulariesCountEveryToken) {
  BM25 model(0.75, 1.2);
  Frequencies expected;
  int64_t length_sum = 0;
  for (int32_t document = 0; document < 60; ++document) {
    BM25::StringTokens words;
    BM25::IntegerTokens numbers;
    std::vector<std::string> texts;  // the views in words point here
    for (int32_t i = 0; i < 5003; ++i) {
      // Each document repeats some tokens of its own and shares others with earlier ones.
      const int64_t value = (int64_t{document} * 4099 + i * i) % 180001;
      texts.push_back("w" + std::to_string(value));
      // The factor spreads the integers well past 32 bits, and the offset makes the one for value
      // 0 negative (-7). None of their decimal texts can match a string token, since those begin
      // with "w".
      numbers.push_back(value * 1000003 - 7);
    }
    // The views are taken only once texts is complete: growing the vector moves its strings, and a
    // short string's characters may move with it, which would leave earlier views dangling.
    for (const std::string& text : texts) {
      words.push_back(text);
      ++expected[text];
    }
    for (int64_t value : numbers) {
      ++expected[std::to_string(value)];
    }
    // The words and the numbers are trained as two separate documents, hence 120 documents after
    // 60 rounds.
    model.train(words);
    model.train(numbers);
    length_sum += static_cast<int64_t>(words.size() + numbers.size());
  }
  // Fatal if it fails, since with a smaller vocabulary the checks below would no longer exercise a
  // table of the intended size.
  ASSERT_GT(expected.size(), size_t{1} << 17);  // more entries than a cache-sized table has slots
  ExpectState(model, 120, length_sum, static_cast<double>(length_sum) / 120.0, expected);
  // Documents 0 and 1 begin with these.
  const auto query = model.encode_query(BM25::StringTokens{"w4099", "w0", "never"});
  // The idf is log((N + 1) / (frequency + 0.5)). With N = 120 the numerator is 121, and the unseen
  // "never" takes frequency 1, hence 1.5.
  const double idf_never = std::log(121.0 / 1.5);
  const double idf_0 = std::log(121.0 / (expected.at("w0") + 0.5));
  const double idf_4099 = std::log(121.0 / (expected.at("w4099") + 0.5));
  // Floating-point addition depends on order, and the comparison below is exact, so adding these
  // in another order could fail on the last bit.
  const double sum = idf_never + idf_0 + idf_4099;  // in key order, as the encoder sums
  EXPECT_EQ(query,
            (BM25::StringVector{
                {"never", idf_never / sum}, {"w0", idf_0 / sum}, {"w4099", idf_4099 / sum}}));
}

// Tokens given with their counts train as the list that repeats them, equal tokens given twice
// included, on a new model (the document longer than the table) and on a trained one.
TEST(BM25Training, CountedTokensTrainAsTheirRepeatedList) {
  // The lengths are sums of counts: 2+1+3+1 = 7, then 5, then 1+1+1+2 = 5, together 17. In the
  // first document the two entries of "a" add 2 and 3, and the third document adds 1 more, giving
  // 6.
  const std::vector<std::pair<BM25::StringTokens, std::vector<uint32_t>>> documents = {
      {{"a", "b", "a", "c"}, {2, 1, 3, 1}},
      {{"b"}, {5}},
      {{"d", "a", "e", "d"}, {1, 1, 1, 2}},
  };
  BM25 counted(0.75, 1.2);
  BM25 listed(0.75, 1.2);
  for (const auto& [tokens, counts] : documents) {
    counted.train(tokens, counts);
    BM25::StringTokens list;
    for (size_t i = 0; i < tokens.size(); ++i) {
      // Inserts counts[i] copies of the token, so equal tokens given twice stay apart in the list,
      // just as they do in the counted form.
      list.insert(list.end(), counts[i], tokens[i]);
    }
    listed.train(list);
  }
  ExpectState(counted, 3, 17, 17.0 / 3.0, {{"a", 6}, {"b", 6}, {"c", 1}, {"d", 3}, {"e", 1}});
  ExpectState(listed, 3, 17, 17.0 / 3.0, Inspect::frequencies(counted));
}

TEST(BM25Training, CountedTokensAreCheckedBeforeAnythingChanges) {
  BM25 model = TrainedModel();
  // There must be one count for each token, and no count may be zero. An empty document is refused
  // with the same runtime error as in uncounted training.
  EXPECT_THROW(model.train(BM25::StringTokens{"a", "b"}, {1}), std::invalid_argument);
  EXPECT_THROW(model.train(BM25::StringTokens{"a", "b"}, {1, 0}), std::invalid_argument);
  ExpectRuntimeError([&] { model.train(BM25::StringTokens{}, {}); },
                     "trainning tokens_vec should not be empty");
  // Two entries of one token that together would pass the limit.
  Inspect::set_frequency(model, "a", kMaxCount - 3);
  ExpectRuntimeError(
      [&] {
        // Either entry of "a" alone would fit in the 3 left below the limit, but 2 + 2 = 4 does
        // not, so the check has to add up equal tokens. "b" stands between them and must keep its
        // count of 2.
        model.train(BM25::StringTokens{"a", "b", "a"}, {2, 1, 2});
      },
      "training would overflow the frequency of token \"a\" (2147483647)");
  ExpectState(model, 2, 5, 2.5, {{"a", kMaxCount - 3}, {"b", 2}, {"c", 1}});
}

TEST(BM25Training, EmptyInputIsRefusedAndChangesNothing) {
  BM25 model = TrainedModel();
  const std::string message = "trainning tokens_vec should not be empty";
  ExpectRuntimeError([&] { model.train(BM25::StringTokens{}); }, message);
  ExpectRuntimeError([&] { model.train(BM25::IntegerTokens{}); }, message);
  // A batch without any documents is refused like an empty document.
  ExpectRuntimeError([&] { model.train(std::vector<BM25::IntegerTokens>{}); }, message);
  ExpectState(model, 2, 5, 2.5, {{"a", 2}, {"b", 2}, {"c", 1}});
}

// A document that would push a count past INT32_MAX is refused whole, before anything changes.
TEST(BM25Training, RefusesDocumentsThatWouldOverflowACount) {
  BM25 model = TrainedModel();
  Inspect::set_frequency(model, "a", kMaxCount - 1);
  ExpectRuntimeError(
      [&] {
        // One "a" would still fit and the second would not. "new" comes first in the list and must
        // not be in the table afterwards, so the overflow has to be found before any token is
        // added.
        model.train(BM25::StringTokens{"new", "a", "a"});
      },
      "training would overflow the frequency of token \"a\" (2147483647)");
  ExpectState(model, 2, 5, 2.5, {{"a", kMaxCount - 1}, {"b", 2}, {"c", 1}});

  model.train(BM25::StringTokens{"a"});  // reaching the limit itself is fine
  EXPECT_EQ(Inspect::frequencies(model).at("a"), kMaxCount);

  // The count is set under the text "-5" and the overflow is then triggered by the integer -5, so
  // the check uses the shared table and the message names the token by its decimal text.
  Inspect::set_frequency(model, "-5", kMaxCount);
  ExpectRuntimeError([&] { model.train(BM25::IntegerTokens{-5}); },
                     "training would overflow the frequency of token \"-5\" (2147483647)");
}

TEST(BM25Training, RefusesDocumentsThatWouldOverflowTheDocumentCount) {
  BM25 model = TrainedModel();
  // The frequency of "d" is nowhere near its limit, so the document count alone causes the
  // refusal, and "d" must not have been added by then.
  Inspect::set_doc_count(model, kMaxCount);
  ExpectRuntimeError([&] { model.train(BM25::StringTokens{"d"}); },
                     "training would overflow the document count (2147483647)");
  EXPECT_EQ(Inspect::doc_count(model), kMaxCount);
  EXPECT_EQ(Inspect::frequencies(model).count("d"), 0u);
}

// Encoding

TEST(BM25Encoding, IdfUsesTotalOccurrencesAndTreatsUnseenTokensAsSeenOnce) {
  // With N = 2 the numerator is 3. "a" occurs twice, giving log(3/2.5); "c" occurs once, giving
  // log(3/1.5) = log 2, and the unseen "z" gets the same value.
  const BM25 model = TrainedModel();
  EXPECT_DOUBLE_EQ(model.idf("a"), std::log(3.0 / 2.5));
  EXPECT_DOUBLE_EQ(model.idf("c"), std::log(2.0));
  EXPECT_DOUBLE_EQ(model.idf("z"), std::log(2.0));
}

TEST(BM25Encoding, DocumentWeightsSaturateAndNormaliseByLength) {
  const BM25 model = TrainedModel();
  const auto weights = model.encode_document(BM25::StringTokens{"a", "a", "d"});
  // The length is 3 against an average of 2.5, so K = (1.2 * 0.75 + 0.25) * 1.2 = 1.38. A token
  // occurring n times weighs n / (K + n): 2/3.38 for "a" and 1/2.38 for "d". "d" was never
  // trained, and no idf enters a document weight.
  const double K = ((3.0 / 2.5) * 0.75 + 0.25) * 1.2;
  EXPECT_EQ(weights, (BM25::StringVector{{"a", 2.0 / (K + 2.0)}, {"d", 1.0 / (K + 1.0)}}));
}

TEST(BM25Encoding, QueryWeightsAreIdfsNormalisedToSumOne) {
  const BM25 model = TrainedModel();
  // "a" is given twice but its idf enters the sum once: repeats in a query do not change the
  // weights.
  const auto weights = model.encode_query(BM25::StringTokens{"a", "c", "a", "z"});
  const double sum = std::log(1.2) + std::log(2.0) + std::log(2.0);
  EXPECT_EQ(weights, (BM25::StringVector{{"a", std::log(1.2) / sum},
                                         {"c", std::log(2.0) / sum},
                                         {"z", std::log(2.0) / sum}}));
}

TEST(BM25Encoding, NegativeIdfsKeepTheirSignUnderASignedSum) {
  BM25 model(0.75, 1.2);
  // With one document, idf("x") = log(2/2.5), about -0.223, and idf("y") = log(2/1.5), about
  // 0.288. Their sum is about 0.0645, so the weights are -3.458 and 4.458: they add up to 1 but do
  // not lie between 0 and 1. "x" alone is divided by itself, and the signs cancel to 1.0.
  model.train(BM25::StringTokens{"x", "x", "y"});
  const auto weights = model.encode_query(BM25::StringTokens{"x", "y"});
  EXPECT_NEAR(weights.at("x"), -3.458, 1e-3);
  EXPECT_NEAR(weights.at("y"), 4.458, 1e-3);
  EXPECT_EQ(model.encode_query(BM25::StringTokens{"x"}), (BM25::StringVector{{"x", 1.0}}));
}

TEST(BM25Encoding, IntegerTokensKeepIntegerKeysAndLookUpTheirText) {
  BM25 model(0.75, 1.2);
  model.train(std::vector<BM25::IntegerTokens>{{1, 2, 2}, {}, {3}});
  const double sum = std::log(2.0) + std::log(1.2);
  EXPECT_EQ(model.encode_query(BM25::IntegerTokens{2, -7, 2}),
            (BM25::IntegerVector{{-7, std::log(2.0) / sum}, {2, std::log(1.2) / sum}}));
  // The length is 3 against an average of 2, so K = (1.5 * 0.75 + 0.25) * 1.2 = 1.65. Keys come in
  // numeric order, with -1 before 5.
  EXPECT_EQ(model.encode_document(BM25::IntegerTokens{5, -1, 5}),
            (BM25::IntegerVector{{-1, 1.0 / 2.65}, {5, 2.0 / 3.65}}));

  BM25 shared(0.75, 1.2);
  shared.train(BM25::StringTokens{"42", "42", "x"});
  // Exact equality holds although the key orders differ (7 before 42, but "42" before "7"),
  // because adding two numbers gives the same result either way round.
  EXPECT_EQ(shared.encode_query(BM25::IntegerTokens{42, 7}).at(42),
            shared.encode_query(BM25::StringTokens{"42", "7"}).at("42"));
}

// Where char is signed, the byte 0xc3 is negative and a plain char comparison would put it before
// "B"; unsigned order puts it last.
TEST(BM25Encoding, StringKeysAreInUnsignedByteOrder) {
  const BM25 model = TrainedModel();
  std::vector<std::string> keys;
  for (const auto& entry :
       model.encode_document(BM25::StringTokens{"\xc3\xa9", "z", "ab", "a", "B"})) {
    keys.push_back(entry.first);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "z", "\xc3\xa9"}));
}

// The weights by position, which the Python dicts are built from, must already be in key order:
// tokens that share their first eight bytes, or differ only by trailing zero bytes, included.
TEST(BM25Encoding, WeightsByPositionComeInKeyOrder) {
  const BM25 model = TrainedModel();
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes, which a conversion from a plain literal would cut off,
  // turning "a\0" into "a". "abcdefghA" occurs twice, so ten tokens give nine weights, and the
  // empty string counts as a token of its own.
  const BM25::StringTokens words{"abcdefghZ"sv, "abcdefgh"sv,  "b"sv,    "a\0"sv,
                                 "abcdefghA"sv, "a"sv,         "\xff"sv, "abcdefghA"sv,
                                 ""sv,          "abcdefgh\0"sv};
  const std::vector<std::string_view> word_order{""sv,          "a"sv,          "a\0"sv,
                                                 "abcdefgh"sv,  "abcdefgh\0"sv, "abcdefghA"sv,
                                                 "abcdefghZ"sv, "b"sv,          "\xff"sv};
  const BM25::IntegerTokens numbers{
      5, -3, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, -3, -1};
  const BM25::IntegerTokens number_order{std::numeric_limits<int64_t>::min(), -3, -1, 0, 5,
                                         std::numeric_limits<int64_t>::max()};
  for (const auto& weights : {model.document_weights(words), model.query_weights(words)}) {
    std::vector<std::string_view> order;
    for (const BM25::Weight& weight : weights) {
      // A weight names its token by index into the input list, so that list has to be kept to read
      // the result.
      order.push_back(words[weight.position]);
    }
    EXPECT_EQ(order, word_order);
  }
  for (const auto& weights : {model.document_weights(numbers), model.query_weights(numbers)}) {
    BM25::IntegerTokens order;
    for (const BM25::Weight& weight : weights) {
      order.push_back(numbers[weight.position]);
    }
    EXPECT_EQ(order, number_order);
  }
}

// Tokens given with their counts encode as the list that repeats them: the length is the sum of
// the counts, equal tokens given twice add up, and each weight is given at the token's first entry.
TEST(BM25Encoding, CountedTokensEncodeAsTheirRepeatedList) {
  const BM25 model = TrainedModel();
  const BM25::StringTokens tokens{"d", "a", "b", "a"};
  const std::vector<uint32_t> counts{2, 1, 4, 3};
  // The length is 2+1+4+3 = 10, so K = (10/2.5 * 0.75 + 0.25) * 1.2 = 3.9. "a" adds 1 and 3 to
  // reach 4, giving 4/7.9, the same as "b", and "d" gets 2/5.9.
  const auto weights = model.document_weights(tokens, counts);
  const auto listed =
      model.encode_document(BM25::StringTokens{"d", "d", "a", "b", "b", "b", "b", "a", "a", "a"});
  BM25::StringVector counted;
  std::vector<size_t> positions;
  for (const BM25::Weight& weight : weights) {
    // emplace ignores a key that is already there, so a token returned twice would not show in
    // this map; the list of positions, compared as a whole, reveals it.
    counted.emplace(tokens[weight.position], weight.weight);
    positions.push_back(weight.position);
  }
  EXPECT_EQ(counted, listed);
  EXPECT_EQ(positions, (std::vector<size_t>{1, 2, 0}));  // a, b, d in key order

  EXPECT_THROW(model.document_weights(tokens, {1, 1, 1}), std::invalid_argument);
  EXPECT_THROW(model.document_weights(tokens, {1, 0, 1, 1}), std::invalid_argument);
  // Unlike training, encoding accepts an empty document and returns no weights.
  EXPECT_TRUE(model.document_weights(BM25::StringTokens{}, {}).empty());
}

TEST(BM25Encoding, ParameterExtremes) {
  // With k1 = 0, K is 0 and every weight is n/n = 1, whatever the count and even for the untrained
  // "q".
  BM25 flat(0.75, 0.0);
  flat.train(BM25::StringTokens{"a", "b"});
  for (const auto& entry : flat.encode_document(BM25::StringTokens{"a", "a", "q"})) {
    EXPECT_EQ(entry.second, 1.0) << entry.first;
  }
  // With b = 0 the length drops out and K is just k1, so 50 occurrences weigh 50/(1.2 + 50),
  // although the document is 25 times the average length.
  BM25 no_length(0.0, 1.2);
  no_length.train(BM25::StringTokens{"a", "b"});
  EXPECT_DOUBLE_EQ(no_length.encode_document(BM25::StringTokens(50, "a")).at("a"), 50.0 / 51.2);
}

TEST(BM25Encoding, UntrainedModelEncodesOnlyEmptyInput) {
  // Before training the average length is 0, so the length ratio has no meaning. Empty input still
  // returns empty results, while a non-empty one throws for both kinds of token and both
  // encodings.
  const BM25 model(0.75, 1.2);
  EXPECT_TRUE(model.encode_document(BM25::StringTokens{}).empty());
  EXPECT_TRUE(model.encode_query(BM25::IntegerTokens{}).empty());
  const std::string message = "BM25 has not been initialized";
  ExpectRuntimeError([&] { model.encode_document(BM25::StringTokens{"a"}); }, message);
  ExpectRuntimeError([&] { model.encode_document(BM25::IntegerTokens{1}); }, message);
  ExpectRuntimeError([&] { model.encode_query(BM25::StringTokens{"a"}); }, message);
  ExpectRuntimeError([&] { model.encode_query(BM25::IntegerTokens{1}); }, message);
}

// Both tokens are unseen, so a lookup that inserted missing entries would show up here as extra
// frequencies.
TEST(BM25Encoding, EncodingChangesNoStatistics) {
  const BM25 model = TrainedModel();
  model.encode_document(BM25::StringTokens{"new"});
  model.encode_query(BM25::IntegerTokens{99});
  ExpectState(model, 2, 5, 2.5, {{"a", 2}, {"b", 2}, {"c", 1}});
}

}  // namespace
}  // namespace vexle::typing::text
