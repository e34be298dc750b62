// cppjieba's own segmentation, the reference that JiebaSegmenter's words are checked against
// whatever core computes them: its facade's Cut and CutForSearch, on the same data files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/cppjieba_headers.h"
#include "tokenizer/jieba_data_files.h"
#include "tokenizer/jieba_segmenter.h"

namespace vexle::typing::text {

// The longest run of characters without a separator that the segmenter hands its core whole (in
// characters): a longer run is segmented in pieces of this many.
constexpr size_t kRunPiece = 65536;

// cppjieba's facade over the data files as JiebaSegmenter reads them (checked, and cleaned where
// they need it), asked for the words of a sentence the way the segmenter promises them.
class CppjiebaOracle {
 public:
  CppjiebaOracle(const std::string& dict_path, const std::string& hmm_path,
                 const std::string& user_dict_path, const std::string& idf_path,
                 const std::string& stop_word_path)
      : _files(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path),
        _jieba(_files.dict_path(), _files.hmm_path(), _files.user_dict_path(), _files.idf_path(),
               _files.stop_word_path()) {}

  const cppjieba::Jieba& facade() const { return _jieba; }

  // The words of the facade's Cut (or CutForSearch), HMM on, where every run of more than
  // kRunPiece characters without a separator is handed to it in pieces of kRunPiece characters.
  // An undecodable sentence has none (the facade logs it).
  std::vector<std::string> words(const std::string& sentence, bool for_search) const {
    static const cppjieba::Unicode separators =
        cppjieba::DecodeUTF8RunesInString(cppjieba::SPECIAL_SEPARATORS);
    std::vector<std::string> words;
    std::vector<std::string> piece_words;
    size_t begin = 0;
    const auto segment_piece = [&](size_t end) {
      const std::string piece = sentence.substr(begin, end - begin);
      if (for_search) {
        _jieba.CutForSearch(piece, piece_words, true);
      } else {
        _jieba.Cut(piece, piece_words, true);
      }
      words.insert(words.end(), piece_words.begin(), piece_words.end());
      begin = end;
    };
    cppjieba::RuneStrArray runes;
    if (cppjieba::DecodeUTF8RunesInString(sentence, runes)) {
      size_t run = 0;
      for (const cppjieba::RuneStr& rune : runes) {
        if (std::find(separators.begin(), separators.end(), rune.rune) != separators.end()) {
          run = 0;
        } else if (++run > kRunPiece) {
          segment_piece(rune.offset);
          run = 1;
        }
      }
    }
    segment_piece(sentence.size());
    return words;
  }

 private:
  JiebaDataFiles _files;  // the cleaned copies stay open while the facade reads them
  cppjieba::Jieba _jieba;
};

// The words that the spans mark in the sentence.
inline std::vector<std::string> words_of(std::string_view sentence,
                                         const std::vector<WordSpan>& spans) {
  std::vector<std::string> words;
  for (const WordSpan& span : spans) {
    words.emplace_back(sentence.substr(span.byte_offset, span.byte_length));
  }
  return words;
}

// Returns "" when the spans fit the sentence, else what is wrong with the first that does not:
// every span lies inside it, begins and ends where a character that cppjieba decodes begins (or at
// the end), with the character offsets of those places; spans that cover (those of cut) follow one
// another from the start to the end of a sentence that cppjieba decodes.
inline std::string span_fault(std::string_view sentence, const std::vector<WordSpan>& spans,
                              bool cover) {
  constexpr size_t kNoCharacter = std::string::npos;
  std::vector<size_t> rune_at(sentence.size() + 1, kNoCharacter);  // by byte offset
  cppjieba::RuneStrArray runes;
  const bool decoded = cppjieba::DecodeUTF8RunesInString(sentence.data(), sentence.size(), runes);
  if (decoded) {
    for (const cppjieba::RuneStr& rune : runes) {
      rune_at[rune.offset] = rune.unicode_offset;
    }
    rune_at[sentence.size()] = runes.size();
  }
  size_t covered = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const WordSpan& span = spans[i];
    const std::string which = "span " + std::to_string(i) + ": ";
    const size_t end = size_t{span.byte_offset} + span.byte_length;
    if (end > sentence.size()) {
      return which + "ends past the sentence";
    }
    if (rune_at[span.byte_offset] != span.rune_offset ||
        rune_at[end] != size_t{span.rune_offset} + span.rune_length) {
      return which + "character offsets do not match its bytes";
    }
    if (cover && span.byte_offset != covered) {
      return which + "does not begin where the one before ends";
    }
    covered = end;
  }
  if (cover && decoded && covered != sentence.size()) {
    return "the spans end before the sentence";
  }
  return "";
}

}  // namespace vexle::typing::text
