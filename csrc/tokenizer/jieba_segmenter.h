// cppjieba's segmentation, computed over flat tables from checked data files, reporting words as
// positions in the sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/code_points.h"
#include "tokenizer/hmm_model.h"
#include "tokenizer/jieba_dictionary.h"

namespace vexle::typing::text {

// Where a word lies in its sentence: in the sentence's bytes, and in the characters that cppjieba
// decodes from them (the code points, for valid UTF-8).
struct WordSpan {
  uint32_t byte_offset;
  uint32_t byte_length;
  uint32_t rune_offset;
  uint32_t rune_length;
};

class JiebaDataFiles;

// The words of cppjieba's facade Jieba, loaded from five data files, in its mixed and search-engine
// modes: the same dictionaries, routes and HMM, over structures made for lookups. Nothing changes
// after construction: cut and cut_for_search may run on several threads at once.
class JiebaSegmenter {
 public:
  // Checks the five data files (JiebaDataFiles: a fault throws std::runtime_error naming the file),
  // then reads the dictionaries and the HMM model as cppjieba reads them, cleaned where they need
  // it. An empty user_dict_path loads no user dictionary. The IDF table and the stop words, which
  // only cppjieba's keyword extractor reads, need only open.
  JiebaSegmenter(const std::string& dict_path, const std::string& hmm_path,
                 const std::string& user_dict_path, const std::string& idf_path,
                 const std::string& stop_word_path);
  JiebaSegmenter(const JiebaSegmenter&) = delete;
  JiebaSegmenter& operator=(const JiebaSegmenter&) = delete;

  // The words of the mixed segmenter (HMM on), in order: the words of cppjieba's Jieba::Cut,
  // except that a run of more than 65536 characters without a separator is segmented in pieces of
  // that many. A sentence that cppjieba cannot decode has no words (cppjieba logs it). Throws
  // std::runtime_error for a sentence of 4 GiB or more.
  std::vector<WordSpan> cut(std::string_view sentence) const;

  // The words of the search-engine segmenter (HMM on), in order: those of Jieba::CutForSearch, with
  // the same pieces and rules as cut.
  std::vector<WordSpan> cut_for_search(std::string_view sentence) const;

 private:
  explicit JiebaSegmenter(const JiebaDataFiles& files);

  std::vector<WordSpan> segment(std::string_view sentence, bool for_search) const;

  JiebaDictionary _dictionary;
  HmmModel _hmm;
};

// For each word, the index of the first word with the same bytes in the sentence: its own index
// for a first occurrence. Throws std::length_error for 2^32 - 1 words or more.
std::vector<uint32_t> first_equal_words(std::string_view sentence,
                                        const std::vector<WordSpan>& words);

// The words of a sentence as the binding hands them over: spans of the sentence, for each word the
// index of its first equal word, and, for a sentence given as code points, the largest code point
// of each distinct word.
// Rationale: all of it is found here, where the binding runs without the interpreter lock, so that
// building the word list under the lock only copies characters. Equal words share one str there:
// each repeat costs a reference instead of a new str, both while the list is built and when it is
// freed, which are the parts of a call that hold the lock.
struct SentenceWords {
  using Method = std::vector<WordSpan> (JiebaSegmenter::*)(std::string_view) const;

  SentenceWords() = default;
  // Segments the sentence with segmenter.*method: its UTF-8 bytes, or when utf8 has no data its
  // code points (a str that is not ASCII), which are encoded first in a buffer of the thread.
  SentenceWords(const JiebaSegmenter& segmenter, Method method, std::string_view utf8,
                CodePoints code_points);

  std::vector<WordSpan> words;
  std::vector<uint32_t> first_equal;
  // For a sentence given as code points, the largest code point of each distinct word (by the
  // index of its first occurrence); empty otherwise.
  std::vector<uint32_t> max_code_points;
};

}  // namespace vexle::typing::text
