// Building the double array: codes by frequency (frequent characters get small codes, so that the
// busy nodes pack densely), the words sorted by their codes, then each node placed at the first
// base where all its children find free slots, level by level: the nodes of two characters, which
// nearly every character of a sentence steps into, lie together near the start.
#include "tokenizer/dictionary_trie.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace vexle::typing::text {
namespace {

// The slots in use, with the search for a base where a node's children all find free slots.
class UsedSlots {
 public:
  bool used(size_t slot) const {
    return slot / 64 < _bits.size() && (_bits[slot / 64] >> (slot % 64) & 1) != 0;
  }
  void use(size_t slot) {
    if (slot / 64 >= _bits.size()) {
      _bits.resize(slot / 64 + 1 + _bits.size() / 2, 0);
    }
    _bits[slot / 64] |= uint64_t{1} << (slot % 64);
  }

  // A base at which every child code (ascending, not empty) finds a free slot. The search starts
  // where earlier searches found the slots nearly all used, so that the slots before, which few
  // nodes still fit, are not tried again for every node.
  size_t find_base(const std::vector<uint32_t>& codes) {
    size_t tried = 0;
    for (size_t slot = std::max<size_t>(_search_start, codes[0]);; ++slot, ++tried) {
      slot = next_free(slot);
      const size_t base = slot - codes[0];
      if (std::all_of(codes.begin() + 1, codes.end(),
                      [&](uint32_t code) { return !used(base + code); })) {
        if (tried > kMaxTries) {
          _search_start = slot;
        }
        return base;
      }
    }
  }

 private:
  static constexpr size_t kMaxTries = 64;

  // The first free slot at or after slot.
  size_t next_free(size_t slot) const {
    for (size_t word = slot / 64; word < _bits.size(); ++word) {
      uint64_t free = ~_bits[word];
      if (word == slot / 64) {
        free &= ~uint64_t{0} << (slot % 64);
      }
      if (free != 0) {
        return word * 64 + static_cast<size_t>(__builtin_ctzll(free));
      }
    }
    return std::max(slot, _bits.size() * 64);
  }

  std::vector<uint64_t> _bits;
  size_t _search_start = 0;
};

}  // namespace

DictionaryTrie::DictionaryTrie(const std::vector<Rune>& pool, const std::vector<TrieWord>& words) {
  // Codes by descending frequency, then by character.
  std::vector<uint32_t> counts(kRuneLimit, 0);
  for (const TrieWord& word : words) {
    for (uint32_t i = 0; i < word.length; ++i) {
      ++counts[pool[word.offset + i]];
    }
  }
  std::vector<Rune> runes;
  for (Rune rune = 0; rune < kRuneLimit; ++rune) {
    if (counts[rune] != 0) {
      runes.push_back(rune);
    }
  }
  std::stable_sort(runes.begin(), runes.end(),
                   [&counts](Rune a, Rune b) { return counts[a] > counts[b]; });
  for (size_t i = 0; i < runes.size(); ++i) {
    _codes.set(runes[i], static_cast<uint32_t>(i + 1));
  }
  const auto code_count = static_cast<uint32_t>(runes.size());

  // The words as codes, sorted; of equal words only the last added stays.
  std::vector<uint32_t> codes(pool.size());
  for (const TrieWord& word : words) {
    for (uint32_t i = 0; i < word.length; ++i) {
      codes[word.offset + i] = _codes.get(pool[word.offset + i]);
    }
  }
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < words.size(); ++i) {
    if (words[i].length != 0) {
      order.push_back(i);
    }
  }
  const auto word_codes = [&](uint32_t i) {
    const uint32_t* begin = codes.data() + words[i].offset;
    return std::pair(begin, begin + words[i].length);
  };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto [a_begin, a_end] = word_codes(a);
    const auto [b_begin, b_end] = word_codes(b);
    const auto [a_at, b_at] = std::mismatch(a_begin, a_end, b_begin, b_end);
    if (a_at != a_end && b_at != b_end) {
      return *a_at < *b_at;
    }
    if (a_at != a_end || b_at != b_end) {
      return a_at == a_end;  // a proper prefix first
    }
    return a < b;
  });
  std::vector<uint32_t> sorted;
  for (size_t i = 0; i < order.size(); ++i) {
    const bool replaced = i + 1 < order.size() &&
                          words[order[i]].length == words[order[i + 1]].length &&
                          std::equal(word_codes(order[i]).first, word_codes(order[i]).second,
                                     word_codes(order[i + 1]).first);
    if (!replaced) {
      sorted.push_back(order[i]);
    }
  }

  // Nodes placed breadth first: each stands for the sorted words [begin, end), which share their
  // first depth codes.
  struct Pending {
    Node node;
    uint32_t begin;
    uint32_t end;
    uint32_t depth;
  };
  UsedSlots used;
  used.use(kRoot);
  _slots.resize(1);
  std::vector<Pending> pending{{kRoot, 0, static_cast<uint32_t>(sorted.size()), 0}};
  std::vector<uint32_t> child_codes;
  size_t max_base = 0;
  const auto code_at = [&](uint32_t i, uint32_t depth) {
    return codes[words[sorted[i]].offset + depth];
  };
  std::vector<std::pair<Node, double>> node_weights;
  for (size_t next = 0; next < pending.size(); ++next) {
    Pending at = pending[next];
    if (at.begin < at.end && words[sorted[at.begin]].length == at.depth) {
      _slots[at.node].base |= kWordBit;
      node_weights.emplace_back(at.node, words[sorted[at.begin]].weight);
      ++at.begin;
    }
    if (at.begin == at.end) {
      continue;
    }
    child_codes.clear();
    const size_t first_child = pending.size();
    for (uint32_t i = at.begin; i < at.end;) {
      const uint32_t code = code_at(i, at.depth);
      uint32_t next = i + 1;
      while (next < at.end && code_at(next, at.depth) == code) {
        ++next;
      }
      child_codes.push_back(code);
      pending.push_back({0, i, next, at.depth + 1});
      i = next;
    }
    const size_t base = used.find_base(child_codes);
    if (base + code_count >= kBaseMask) {
      throw std::length_error("dictionary too large for its trie");
    }
    max_base = std::max(max_base, base);
    _slots[at.node].base |= static_cast<uint32_t>(base);
    if (_slots.size() <= base + child_codes.back()) {
      _slots.resize(std::max(base + child_codes.back() + 1, _slots.size() + _slots.size() / 2));
    }
    for (size_t c = 0; c < child_codes.size(); ++c) {
      const auto child = static_cast<Node>(base + child_codes[c]);
      used.use(child);
      _slots[child].check = at.node;
      pending[first_child + c].node = child;
    }
  }
  // Every base plus every code stays inside the array.
  _slots.resize(max_base + code_count + 1);
  _slots.shrink_to_fit();
  _weights.resize(_slots.size());
  for (const auto& [node, weight] : node_weights) {
    _weights[node] = weight;
  }
}

}  // namespace vexle::typing::text
