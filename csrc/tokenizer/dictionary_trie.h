// The dictionary's words in a double-array trie over character codes: one step from a node to its
// child reads one slot, and a character that no word holds fails at its code.
#pragma once

#include <cstdint>
#include <vector>

#include "tokenizer/rune_decoding.h"
#include "tokenizer/rune_table.h"

namespace vexle::typing::text {

// A word for the trie: runes [offset, offset + length) of a pool, and its weight.
struct TrieWord {
  uint32_t offset;
  uint32_t length;
  double weight;
};

// Immutable once built; lookups may run on several threads at once.
class DictionaryTrie {
 public:
  using Node = uint32_t;
  static constexpr Node kRoot = 0;

  // Holds the words of a pool that are not empty, each with the weight of its last occurrence in
  // words (a later word replaces an earlier equal one, as in cppjieba's trie).
  DictionaryTrie(const std::vector<Rune>& pool, const std::vector<TrieWord>& words);

  // The code of a character: 0 for one that no word holds.
  uint32_t code(Rune rune) const { return _codes.get(rune); }

  // Moves node to its child by a character code and returns true, or returns false where the node
  // has no such child (always for code 0).
  bool step(Node& node, uint32_t code) const {
    const Node next = (_slots[node].base & kBaseMask) + code;
    if (_slots[next].check != node) {
      return false;
    }
    node = next;
    return true;
  }

  // Whether a word ends at the node, and its weight.
  bool has_word(Node node) const { return (_slots[node].base & kWordBit) != 0; }
  double weight(Node node) const { return _weights[node]; }

  // The node of the word of runes [begin, end), or false where it holds no word.
  bool find(const Rune* begin, const Rune* end, Node& node) const {
    node = kRoot;
    for (const Rune* rune = begin; rune != end; ++rune) {
      if (!step(node, code(*rune))) {
        return false;
      }
    }
    return begin != end && has_word(node);
  }

 private:
  static constexpr uint32_t kWordBit = uint32_t{1} << 31;
  static constexpr uint32_t kBaseMask = kWordBit - 1;
  static constexpr Node kNoParent = UINT32_MAX;

  // A node's children lie at base + code; check names a slot's parent (kNoParent when free).
  struct Slot {
    uint32_t base = 0;  // with kWordBit set where a word ends
    Node check = kNoParent;
  };

  RuneTable<uint32_t> _codes;
  std::vector<Slot> _slots;
  std::vector<double> _weights;  // by node, apart: a step reads only the slots
};

}  // namespace vexle::typing::text
