// The main and user dictionaries read as cppjieba's DictTrie reads them: the same words, weights
// and single-character user words, held in a DictionaryTrie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/dictionary_trie.h"
#include "tokenizer/rune_table.h"

namespace vexle::typing::text {

// Immutable once built; lookups may run on several threads at once.
class JiebaDictionary {
 public:
  // Reads the text of a main dictionary and of each user dictionary, in order, as checked and
  // cleaned by JiebaDataFiles. A word that cppjieba cannot decode is logged as cppjieba logs it.
  JiebaDictionary(std::string_view dict_text, const std::vector<std::string>& user_dict_texts);

  const DictionaryTrie& trie() const { return _trie; }

  // The weight of a character that is no word: the smallest weight of the main dictionary.
  double min_weight() const { return _min_weight; }

  // Whether a user dictionary holds the character as a word of its own.
  bool is_user_single_word(Rune rune) const { return _user_single_words.get(rune); }

 private:
  double _min_weight;
  RuneTable<bool> _user_single_words;
  DictionaryTrie _trie;
};

}  // namespace vexle::typing::text
