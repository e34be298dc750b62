// HMMModel::LoadModel and HMMSegment::Cut over flat tables. The Viterbi sums, comparisons and
// tie-breaks are HMMSegment::Viterbi's, term by term, so that every route is the one it finds.
#include "tokenizer/hmm_model.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tokenizer/jieba_data_files.h"

namespace vexle::typing::text {
namespace {

// The numbering is load-bearing: it indexes the model's rows and columns, and E and S must stay
// the two odd values, since viterbi finds word ends by parity.
enum State { kB = 0, kE = 1, kM = 2, kS = 3 };

// The next line of the model, which JiebaDataFiles has checked.
std::string model_line(SplitFields& lines) {
  std::string line;
  size_t line_number = 0;
  if (!next_model_line(lines, line, line_number)) {
    throw std::logic_error("HmmModel: the model ends early");
  }
  return line;
}

// The number that atof reads from a field.
double field_atof(std::string_view field) { return std::atof(std::string(field).c_str()); }

// A row of kStates numbers separated by spaces.
std::array<double, HmmModel::kStates> probabilities(const std::string& line) {
  std::array<double, HmmModel::kStates> row{};
  SplitFields fields(line, ' ');
  std::string_view field;
  for (double& probability : row) {
    if (!fields.next(field)) {
      throw std::logic_error("HmmModel: a short row");
    }
    probability = field_atof(field);
  }
  return row;
}

bool is_letter(Rune rune) { return ('a' <= rune && rune <= 'z') || ('A' <= rune && rune <= 'Z'); }
bool is_digit(Rune rune) { return '0' <= rune && rune <= '9'; }

}  // namespace

// Row 0 is made first because _emission_rows gives 0 for a character without a row, so emission
// can index without a check.
HmmModel::HmmModel(std::string_view text) : _emissions(1) {
  _emissions[0].fill(kMinDouble);
  SplitFields lines(text, '\n');
  _start = probabilities(model_line(lines));
  for (Row& row : _transition) {
    // Text rows are the state a step leaves and columns the state it enters, as
    // _transition[from][y] reads them.
    row = probabilities(model_line(lines));
  }
  for (int state = 0; state < kStates; ++state) {
    const std::string line = model_line(lines);
    SplitFields pairs(line, ',');
    for (std::string_view pair; pairs.next(pair);) {
      SplitFields fields(pair, ':');
      std::string_view character;
      std::string_view probability;
      fields.next(character);
      fields.next(probability);
      const Rune rune = decode_rune(character.data(), character.size()).rune;
      uint32_t row = _emission_rows.get(rune);
      // A character already met under an earlier state keeps its row; states whose line lacks it
      // stay at kMinDouble.
      if (row == 0) {
        row = static_cast<uint32_t>(_emissions.size());
        _emissions.emplace_back().fill(kMinDouble);
        _emission_rows.set(rune, row);
      }
      _emissions[row][state] = field_atof(probability);
    }
  }
}

void HmmModel::cut(const Rune* runes, uint32_t begin, uint32_t end, std::vector<uint32_t>& ends,
                   ViterbiScratch& scratch) const {
  uint32_t left = begin;
  for (uint32_t right = begin; right != end;) {
    if (runes[right] >= 0x80) {
      ++right;
      continue;
    }
    // The pending run goes first, so that ends stay ascending.
    if (left != right) {
      viterbi(runes, left, right, ends, scratch);
    }
    left = right++;
    if (is_letter(runes[left])) {
      while (right != end && (is_letter(runes[right]) || is_digit(runes[right]))) {
        ++right;
      }
    } else if (is_digit(runes[left])) {
      while (right != end && (is_digit(runes[right]) || runes[right] == '.')) {
        ++right;
      }
    }
    ends.push_back(right);
    left = right;
  }
  if (left != end) {
    viterbi(runes, left, end, ends, scratch);
  }
}

// The range must not be empty, which both calls in cut ensure: the first character and the last
// row are read unconditionally.
void HmmModel::viterbi(const Rune* runes, uint32_t begin, uint32_t end, std::vector<uint32_t>& ends,
                       ViterbiScratch& scratch) const {
  const size_t size = end - begin;
  scratch.weights.resize(size * kStates);
  scratch.paths.resize(size * kStates);
  scratch.states.resize(size);
  double* weights = scratch.weights.data();
  uint8_t* paths = scratch.paths.data();
  const Row& first = emission(runes[begin]);
  for (int y = 0; y < kStates; ++y) {
    weights[y] = _start[y] + first[y];
  }
  for (size_t x = 1; x < size; ++x) {
    const Row& row = emission(runes[begin + x]);
    const double* before = weights + (x - 1) * kStates;
    for (int y = 0; y < kStates; ++y) {
      double best = kMinDouble;
      // E stands when no sum exceeds kMinDouble, as after a character without emissions: adding
      // ordinary log probabilities to -3.14e+100 leaves it unchanged, so the strict comparison
      // fails.
      uint8_t path = kE;
      const double emit = row[y];
      for (int from = 0; from < kStates; ++from) {
        const double weight = before[from] + _transition[from][y] + emit;
        // On a tie the lowest-numbered state wins.
        if (weight > best) {
          best = weight;
          path = static_cast<uint8_t>(from);
        }
      }
      weights[x * kStates + y] = best;
      paths[x * kStates + y] = path;
    }
  }
  const double* last = weights + (size - 1) * kStates;
  // Only E or S may close a run, so its last word always ends at end; E wins a tie.
  uint8_t state = last[kE] >= last[kS] ? kE : kS;
  for (size_t x = size; x-- > 0;) {
    scratch.states[x] = state;
    // At x = 0 this reads a path never set for this run, but the loop ends before the state is
    // used.
    state = paths[x * kStates + state];
  }
  // A word ends at every E and S.
  for (size_t x = 0; x < size; ++x) {
    if (scratch.states[x] % 2 != 0) {
      // With begin 10 and states B, E, S, the ends are 12 and 13.
      ends.push_back(static_cast<uint32_t>(begin + x + 1));
    }
  }
}

}  // namespace vexle::typing::text
