// cppjieba's own segmenters behind JiebaSegmenter's interface: the oracle that tests, fuzz targets
// and the benchmark driver hold JiebaSegmenter's words against. The module does not link it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "tokenizer/jieba_segmenter.h"

namespace vexle::typing::text {

// cppjieba's facade Jieba over the same checked and cleaned data files as JiebaSegmenter, with its
// mixed and search-engine segmenters. cut and cut_for_search may run on several threads at once.
class CppjiebaSegmenter {
 public:
  CppjiebaSegmenter(const std::string& dict_path, const std::string& hmm_path,
                    const std::string& user_dict_path, const std::string& idf_path,
                    const std::string& stop_word_path);
  CppjiebaSegmenter(const CppjiebaSegmenter&) = delete;
  CppjiebaSegmenter& operator=(const CppjiebaSegmenter&) = delete;

  // The words of MixSegment::Cut and QuerySegment::Cut (HMM on) as spans, with the pieces and rules
  // of JiebaSegmenter's cut and cut_for_search: a run of more than 65536 characters without a
  // separator goes to cppjieba in pieces of that many, and a sentence that cppjieba cannot decode
  // has no words (cppjieba logs it).
  std::vector<WordSpan> cut(std::string_view sentence) const;
  std::vector<WordSpan> cut_for_search(std::string_view sentence) const;

  const cppjieba::Jieba& facade() const { return _jieba; }

 private:
  cppjieba::Jieba _jieba;  // first: the segmenters below read its dictionary trie and HMM model
  cppjieba::MixSegment _mix_segment;
  cppjieba::QuerySegment _query_segment;
};

}  // namespace vexle::typing::text
