// Builds cppjieba segmenters from checked data files and runs their two segmentation modes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"

namespace vexle::typing::text {

// Checks the five data files, then has cppjieba load them. cppjieba ends the process on files it
// cannot use (unopenable, malformed main dictionary or HMM model), so every such fault is found
// first and thrown as std::runtime_error naming the parameter, the file and, where it applies, the
// line. An empty user_dict_path loads no user dictionary; it may list several files separated by
// '|' or ';'. The other four paths are required.
std::shared_ptr<cppjieba::Jieba> make_jieba(const std::string& dict_path,
                                            const std::string& hmm_path,
                                            const std::string& user_dict_path,
                                            const std::string& idf_path,
                                            const std::string& stop_word_path);

// The words of the mixed segmenter (HMM on), in order. Safe to call from several threads on one
// segmenter: segmentation only reads what construction loaded.
std::vector<std::string> cut(const cppjieba::Jieba& jieba, const std::string& sentence);

// The words of the search-engine segmenter (HMM on), in order. Same thread rules as cut.
std::vector<std::string> cut_for_search(const cppjieba::Jieba& jieba, const std::string& sentence);

}  // namespace vexle::typing::text
