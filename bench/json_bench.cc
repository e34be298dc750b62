// Benchmarks of the JSON writer and parser on a model-like document of a million token counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "json/json.h"

namespace {

using vexle::typing::text::json::JSON;
using vexle::typing::text::json::Object;

constexpr int kTokens = 1000000;

// Tokens of 1 to 4 units, each an ASCII letter or a three-byte UTF-8 character, like segmented
// mixed text.
JSON model_document() {
  std::mt19937_64 random(42);
  JSON document;
  JSON& frequency = document["_doc_token_frequency"] = Object();
  std::string token;
  for (int i = 0; i < kTokens; ++i) {
    token.clear();
    for (uint64_t units = 1 + random() % 4; units > 0; --units) {
      const uint64_t pick = random();
      if (pick % 3 == 0) {
        token += static_cast<char>('a' + pick / 3 % 26);
      } else {
        const uint32_t code = 0x4E00 + static_cast<uint32_t>(pick / 3 % 0x5000);
        token += static_cast<char>(0xE0 | (code >> 12));
        token += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        token += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    token += std::to_string(i);  // distinct names: exactly kTokens members
    frequency[token] = static_cast<int64_t>(1 + random() % 100000);
  }
  document["_b"] = 0.75;
  document["_k1"] = 1.2;
  document["_doc_count"] = static_cast<int64_t>(kTokens / 10);
  document["_doc_length_average"] = 123.456;
  return document;
}

const JSON& document() {
  static const JSON value = model_document();
  return value;
}

const std::string& text() {
  static const std::string value = document().dump(1, "  ");
  return value;
}

// The document as built above, members set in random order, as from a hash table.
void BM_WriteModel(benchmark::State& state) {
  text();  // the document and its text are built before the timing starts
  for (auto _ : state) {
    std::string written = document().dump(1, "  ");
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_WriteModel)->Unit(benchmark::kMillisecond);

// The same document as the parser builds it, members set in name order: the walk over the
// members meets them in the order they were allocated.
void BM_WriteParsedModel(benchmark::State& state) {
  const JSON parsed = JSON::Load(text());
  for (auto _ : state) {
    std::string written = parsed.dump(1, "  ");
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_WriteParsedModel)->Unit(benchmark::kMillisecond);

void BM_ParseModel(benchmark::State& state) {
  text();
  for (auto _ : state) {
    JSON parsed = JSON::Load(text());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_ParseModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
