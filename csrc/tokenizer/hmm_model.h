// cppjieba's HMM for words that no dictionary holds: its model with the emission probabilities in
// flat rows, and HMMSegment's cut of a run of characters, with the same arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tokenizer/rune_decoding.h"
#include "tokenizer/rune_table.h"

namespace vexle::typing::text {

// cppjieba's lowest weight, which stands for "impossible" in both of its routes.
constexpr double kMinDouble = -3.14e+100;

// The Viterbi back-pointers of a run, reused between runs: for each character and state, the
// state of the character before on the best route into that one.
struct ViterbiScratch {
  std::vector<uint8_t> from;  // 4 per character
};

// Immutable once built; cut may run on several threads at once.
class HmmModel {
 public:
  // The states B, E, M and S, in cppjieba's order.
  static constexpr int kStates = 4;
  // A weight for each state.
  using Row = std::array<double, kStates>;

  // Reads a model's text as checked and cleaned by JiebaDataFiles, as HMMModel::LoadModel reads
  // it.
  explicit HmmModel(std::string_view text);

  // Appends the end of each word that HMMSegment::Cut finds in runes [begin, end): a run of
  // letters and digits starting with a letter, a number (digits and dots), any other character
  // below 0x80 alone, and the Viterbi route's words between them.
  void cut(const Rune* runes, uint32_t begin, uint32_t end, std::vector<uint32_t>& ends,
           ViterbiScratch& scratch) const;

 private:
  // Appends the word ends of the Viterbi route over runes [begin, end), all from 0x80 on.
  void viterbi(const Rune* runes, uint32_t begin, uint32_t end, std::vector<uint32_t>& ends,
               ViterbiScratch& scratch) const;

  const Row& emission(Rune rune) const { return _emissions[_emission_rows.get(rune)]; }

  Row _start{};
  std::array<Row, kStates> _transition{};
  RuneTable<uint32_t> _emission_rows;  // row 0: kMinDouble in every state
  std::vector<Row> _emissions;
};

}  // namespace vexle::typing::text
