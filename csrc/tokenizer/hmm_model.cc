// HMMModel::LoadModel and HMMSegment::Cut over flat tables. The Viterbi route is found from its
// definition; what decides it among equal or rounded weights (the order of each sum, the strict
// comparison, the state that a route comes from when none counts, the tie at the end) is as in
// HMMSegment::Viterbi, so that every route is the one it finds.
#include "tokenizer/hmm_model.h"

#include <algorithm>
#include <cstddef>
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
HmmModel::Row probabilities(const std::string& line) {
  HmmModel::Row row{};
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

// The best route into a state at a character: its weight and the state it comes from.
struct Step {
  double weight;
  uint8_t from;
};

// The best route into state at a character, from the best routes into each state at the character
// before (routes) and the weight of state emitting the character: each route is extended by the
// transition's weight, then by the emission's, in that order (so that the sums round alike), and
// the first route of the greatest weight wins. A route counts only above kMinDouble; when none
// does, the state is reached from E.
Step best_step(const HmmModel::Row& routes,
               const std::array<HmmModel::Row, HmmModel::kStates>& transition, int state,
               double emission) {
  Step best{kMinDouble, kE};
  for (int from = 0; from < HmmModel::kStates; ++from) {
    const double weight = routes[from] + transition[from][state] + emission;
    if (weight > best.weight) {
      best = {weight, static_cast<uint8_t>(from)};
    }
  }
  return best;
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

void HmmModel::viterbi(const Rune* runes, uint32_t begin, uint32_t end, std::vector<uint32_t>& ends,
                       ViterbiScratch& scratch) const {
  const size_t size = end - begin;
  scratch.from.resize(size * kStates);
  uint8_t* from = scratch.from.data();
  // The weight of the best route over the characters so far that ends in each state: the start
  // weight plus the emission's at the first character, then one step at each character after it.
  Row routes;
  const Row& first = emission(runes[begin]);
  for (int state = 0; state < kStates; ++state) {
    routes[state] = _start[state] + first[state];
  }
  for (size_t x = 1; x < size; ++x) {
    const Row& emitted = emission(runes[begin + x]);
    Row next;
    for (int state = 0; state < kStates; ++state) {
      const Step step = best_step(routes, _transition, state, emitted[state]);
      next[state] = step.weight;
      from[x * kStates + state] = step.from;
    }
    routes = next;
  }
  // The route ends in E or S, in E when both weigh the same. A word ends after each character in E
  // or S: read back from the last character, the ends come last first.
  uint8_t state = routes[kE] >= routes[kS] ? kE : kS;
  const size_t first_end = ends.size();
  for (size_t x = size; x-- > 0;) {
    if (state == kE || state == kS) {
      ends.push_back(static_cast<uint32_t>(begin + x + 1));
    }
    if (x > 0) {
      state = from[x * kStates + state];
    }
  }
  std::reverse(ends.begin() + static_cast<std::ptrdiff_t>(first_end), ends.end());
}

}  // namespace vexle::typing::text
