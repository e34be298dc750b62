// cppjieba's DictTrie, step by step: main dictionary frequencies become log(frequency / total)
// weights, user words weigh the median main weight unless they give a frequency, and the trie
// takes the words in that order, a later word replacing an earlier equal one.
#include "tokenizer/jieba_dictionary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tokenizer/cppjieba_headers.h"
#include "tokenizer/jieba_data_files.h"

namespace vexle::typing::text {
namespace {

// The words in the order that cppjieba adds them, their runes in one pool.
class WordList {
 public:
  // Adds the word with the weight and returns true, or logs it as cppjieba does where it does not
  // decode and returns false (cppjieba then adds an empty word, which its trie skips).
  bool add(std::string_view word, double weight) {
    const auto offset = static_cast<uint32_t>(pool.size());
    for (size_t at = 0; at < word.size();) {
      const DecodedRune decoded = decode_rune(word.data() + at, word.size() - at);
      if (decoded.length == 0) {
        pool.resize(offset);
        // The text of cppjieba's line, which users grep for.
        XLOG(ERROR) << "UTF-8 decode failed for dict word: " << word;
        return false;
      }
      pool.push_back(decoded.rune);
      at += decoded.length;
    }
    words.push_back({offset, static_cast<uint32_t>(pool.size() - offset), weight});
    return true;
  }

  std::vector<Rune> pool;
  std::vector<TrieWord> words;
};

// The number that atof reads from a field.
double field_atof(std::string_view field, std::string& buffer) {
  buffer.assign(field);
  return std::atof(buffer.c_str());
}

// The number that atoi reads from a field, as glibc reads it.
int field_atoi(std::string_view field, std::string& buffer) {
  buffer.assign(field);
  return static_cast<int>(std::strtol(buffer.c_str(), nullptr, 10));
}

// The weight of a word: the log of its frequency's share of the main dictionary's total.
double weight_of(double frequency, double total) { return std::log(frequency / total); }

struct MainWeights {
  double total;
  double min;
  double median;
};

// Reads "word frequency tag" lines, adding each word with its frequency for now; returns the
// frequencies, including those that cppjieba counts for words that fail to decode: they keep the
// frequency of the line before, and on the first line one that cppjieba never sets, taken as 0.
std::vector<double> read_main_dictionary(std::string_view text, WordList& list) {
  std::vector<double> frequencies;
  std::string buffer;
  SplitFields lines(text, '\n');
  for (std::string_view line; lines.next(line);) {
    SplitFields fields(line, ' ');
    std::string_view word;
    std::string_view frequency;
    fields.next(word);
    fields.next(frequency);
    const double value = field_atof(frequency, buffer);
    const double before = frequencies.empty() ? 0.0 : frequencies.back();
    frequencies.push_back(list.add(word, value) ? value : before);
  }
  return frequencies;
}

// Turns the main words' frequencies into weights as DictTrie::CalculateWeight does, and finds the
// total, the smallest and the median weight as DictTrie::SetStaticWordWeights does: the same
// additions in the same order, and the same sort.
MainWeights weigh_main_words(std::vector<double> frequencies, WordList& list) {
  double total = 0.0;
  for (const double frequency : frequencies) {
    total += frequency;
  }
  for (TrieWord& word : list.words) {
    word.weight = weight_of(word.weight, total);
  }
  for (double& frequency : frequencies) {
    frequency = weight_of(frequency, total);
  }
  std::sort(frequencies.begin(), frequencies.end());
  return {total, frequencies.front(), frequencies[frequencies.size() / 2]};
}

// Reads "word [frequency] [tag]" lines, skipping empty ones, as DictTrie::InserUserDictNode does;
// marks the words of one character.
void read_user_dictionary(std::string_view text, const MainWeights& main, WordList& list,
                          RuneTable<bool>& single_words) {
  std::string buffer;
  SplitFields lines(text, '\n');
  for (std::string_view line; lines.next(line);) {
    if (line.empty()) {
      continue;
    }
    std::string_view fields[3];
    size_t count = 0;
    SplitFields split(line, ' ');
    while (count < 3 && split.next(fields[count])) {
      ++count;
    }
    double weight = main.median;
    if (count == 3) {
      weight = weight_of(field_atoi(fields[1], buffer), main.total);
    }
    if (count != 0 && list.add(fields[0], weight) && list.words.back().length == 1) {
      single_words.set(list.pool.back(), true);
    }
  }
}

// The trie's words, with the smallest main weight and the single-character user words.
DictionaryTrie load(std::string_view dict_text, const std::vector<std::string>& user_dict_texts,
                    double& min_weight, RuneTable<bool>& single_words) {
  WordList list;
  const MainWeights main = weigh_main_words(read_main_dictionary(dict_text, list), list);
  min_weight = main.min;
  for (const std::string& text : user_dict_texts) {
    read_user_dictionary(text, main, list, single_words);
  }
  return DictionaryTrie(list.pool, list.words);
}

}  // namespace

JiebaDictionary::JiebaDictionary(std::string_view dict_text,
                                 const std::vector<std::string>& user_dict_texts)
    : _trie(load(dict_text, user_dict_texts, _min_weight, _user_single_words)) {}

}  // namespace vexle::typing::text
