// File checks that stand between bad data files and cppjieba's fatal log (which aborts), and the
// two segmentation calls.
#include "tokenizer/jieba_segmenter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "limonp/StringUtil.hpp"

namespace vexle::typing::text {
namespace {

// Longer dictionary words can never match (cppjieba looks words up to this length only), and a
// very long one would make cppjieba's recursive trie teardown overflow the stack.
constexpr size_t kMaxWordRunes = cppjieba::MAX_WORD_LENGTH;

// Where a file fault is reported: the parameter, the path and the line (0 for the whole file).
struct Place {
  const char* parameter;
  const std::string& path;

  [[noreturn]] void fail(const std::string& problem, size_t line = 0) const {
    std::string message = std::string("Jieba ") + parameter + " \"" + path + "\"";
    if (line != 0) {
      message += " line " + std::to_string(line);
    }
    throw std::runtime_error(message + ": " + problem);
  }
};

// Opens a data file the way cppjieba will, after making sure that it is a regular file: a
// directory opens but reads as empty, and a pipe could not be read twice.
std::ifstream open_data_file(const Place& place) {
  if (place.path.empty()) {
    throw std::runtime_error(std::string("Jieba ") + place.parameter + " is empty");
  }
  std::error_code error;
  const auto status = std::filesystem::status(place.path, error);
  if (error) {
    place.fail("cannot open: " + error.message());
  }
  if (!std::filesystem::is_regular_file(status)) {
    place.fail("not a regular file");
  }
  errno = 0;
  std::ifstream in(place.path.c_str());
  if (!in.is_open()) {
    place.fail(std::string("cannot open: ") + (errno != 0 ? std::strerror(errno) : "unknown error"));
  }
  return in;
}

// The number of characters that cppjieba decodes from the text, or npos where it fails to decode.
size_t count_runes(const std::string& text) {
  size_t runes = 0;
  for (size_t offset = 0; offset < text.size(); ++runes) {
    const size_t length = cppjieba::DecodeUTF8ToRune(text.data() + offset, text.size() - offset).len;
    if (length == 0) {
      return std::string::npos;
    }
    offset += length;
  }
  return runes;
}

// A word that cppjieba cannot decode is skipped by cppjieba itself, whatever its length.
void check_word_length(const Place& place, const std::string& word, size_t line) {
  if (word.size() <= kMaxWordRunes) {
    return;
  }
  const size_t runes = count_runes(word);
  if (runes != std::string::npos && runes > kMaxWordRunes) {
    place.fail("word longer than " + std::to_string(kMaxWordRunes) + " characters", line);
  }
}

// Every line must split into "word frequency tag"; cppjieba aborts on any other line and on an
// empty dictionary.
void check_main_dictionary(const std::string& path) {
  const Place place{"dict_path", path};
  std::ifstream in = open_data_file(place);
  std::string line;
  std::vector<std::string> fields;
  size_t line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    limonp::Split(line, fields, " ");
    if (fields.size() != cppjieba::DICT_COLUMN_NUM) {
      place.fail("expected 3 fields \"word frequency tag\", found " + std::to_string(fields.size()),
                 line_number);
    }
    check_word_length(place, fields[0], line_number);
  }
  if (line_number == 0) {
    place.fail("holds no words");
  }
}

// Reads the next line that cppjieba's model reader would use: trimmed, neither empty nor a comment.
bool next_model_line(std::ifstream& in, std::string& line, size_t& line_number) {
  while (std::getline(in, line)) {
    ++line_number;
    limonp::Trim(line);
    if (!line.empty() && !limonp::StartsWith(line, "#")) {
      return true;
    }
  }
  return false;
}

// The model is one line of 4 start probabilities, 4 lines of 4 transition probabilities and 4 lines
// of "character:probability" pairs separated by commas; cppjieba aborts on anything less.
void check_hmm_model(const std::string& path) {
  const Place place{"hmm_path", path};
  std::ifstream in = open_data_file(place);
  std::string line;
  std::vector<std::string> fields;
  std::vector<std::string> pair;
  size_t line_number = 0;
  for (int row = 0; row < 1 + cppjieba::HMMModel::STATUS_SUM; ++row) {
    if (!next_model_line(in, line, line_number)) {
      place.fail("ends before its 5 probability rows and 4 emission rows");
    }
    limonp::Split(line, fields, " ");
    if (fields.size() != cppjieba::HMMModel::STATUS_SUM) {
      place.fail("expected 4 probabilities, found " + std::to_string(fields.size()), line_number);
    }
  }
  for (int row = 0; row < cppjieba::HMMModel::STATUS_SUM; ++row) {
    if (!next_model_line(in, line, line_number)) {
      place.fail("ends before its 5 probability rows and 4 emission rows");
    }
    limonp::Split(line, fields, ",");
    for (const std::string& field : fields) {
      limonp::Split(field, pair, ":");
      if (pair.size() != 2 || count_runes(pair[0]) != 1) {
        place.fail("expected \"character:probability\" pairs, found \"" + field + "\"",
                   line_number);
      }
    }
  }
}

// cppjieba accepts 1 to 3 fields a line ("word [frequency] [tag]") and skips empty lines; other
// lines would add an entry whose weight is never set.
void check_user_dictionaries(const std::string& paths) {
  for (const std::string& path : limonp::Split(paths, "|;")) {
    if (path.empty()) {
      throw std::runtime_error("Jieba user_dict_path \"" + paths +
                               "\": empty file name in the list");
    }
    const Place place{"user_dict_path", path};
    std::ifstream in = open_data_file(place);
    std::string line;
    std::vector<std::string> fields;
    size_t line_number = 0;
    while (std::getline(in, line)) {
      ++line_number;
      if (line.empty()) {
        continue;
      }
      limonp::Split(line, fields, " ");
      if (fields.size() > 3) {
        place.fail("expected 1 to 3 fields \"word [frequency] [tag]\", found " +
                       std::to_string(fields.size()),
                   line_number);
      }
      check_word_length(place, fields[0], line_number);
    }
  }
}

// cppjieba substitutes a file of its own for an empty user dictionary path; an empty file keeps the
// user dictionary empty instead.
const std::string kNoUserDictionary = "/dev/null";

void check_sentence(const std::string& sentence) {
  // cppjieba keeps byte offsets in 32 bits.
  if (sentence.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Jieba cannot segment a sentence of 4 GiB or more");
  }
}

// cppjieba segments each run of characters between its separators on its own and holds some 350
// bytes per character of the run while it does; a longer run is segmented in pieces of this many
// characters, so that memory stays bounded whatever the sentence. Text that has a separator at
// least this often is segmented exactly as cppjieba segments it whole.
constexpr size_t kMaxRunRunes = size_t{1} << 16;

bool is_separator(cppjieba::Rune rune) {
  static const std::unordered_set<cppjieba::Rune> separators = [] {
    std::unordered_set<cppjieba::Rune> runes;
    const std::string text = cppjieba::SPECIAL_SEPARATORS;
    for (size_t offset = 0; offset < text.size();) {
      const auto decoded = cppjieba::DecodeUTF8ToRune(text.data() + offset, text.size() - offset);
      runes.insert(decoded.rune);
      offset += decoded.len;
    }
    return runes;
  }();
  return separators.count(rune) != 0;
}

// Runs segment (cppjieba's Cut or CutForSearch) over the sentence, in pieces where it has runs
// longer than kMaxRunRunes.
template <typename Segment>
std::vector<std::string> segment_bounded(const std::string& sentence, Segment segment) {
  check_sentence(sentence);
  std::vector<std::string> words;
  std::vector<size_t> cuts;  // piece boundaries inside over-long runs
  if (sentence.size() > kMaxRunRunes) {
    size_t run = 0;
    for (size_t offset = 0; offset < sentence.size();) {
      const auto decoded =
          cppjieba::DecodeUTF8ToRune(sentence.data() + offset, sentence.size() - offset);
      if (decoded.len == 0) {
        cuts.clear();  // undecodable: cppjieba reports it for the sentence as a whole
        break;
      }
      if (is_separator(decoded.rune)) {
        run = 0;
      } else if (++run > kMaxRunRunes) {
        cuts.push_back(offset);
        run = 1;
      }
      offset += decoded.len;
    }
  }
  if (cuts.empty()) {
    segment(sentence, words);
    return words;
  }
  cuts.push_back(sentence.size());
  std::vector<std::string> piece_words;
  size_t begin = 0;
  for (const size_t end : cuts) {
    segment(sentence.substr(begin, end - begin), piece_words);
    words.insert(words.end(), std::make_move_iterator(piece_words.begin()),
                 std::make_move_iterator(piece_words.end()));
    piece_words.clear();
    begin = end;
  }
  return words;
}

}  // namespace

std::shared_ptr<cppjieba::Jieba> make_jieba(const std::string& dict_path,
                                            const std::string& hmm_path,
                                            const std::string& user_dict_path,
                                            const std::string& idf_path,
                                            const std::string& stop_word_path) {
  check_main_dictionary(dict_path);
  check_hmm_model(hmm_path);
  if (!user_dict_path.empty()) {
    check_user_dictionaries(user_dict_path);
  } else if (!std::ifstream(kNoUserDictionary).is_open()) {
    throw std::runtime_error("Jieba needs " + kNoUserDictionary + " to load no user dictionary");
  }
  open_data_file({"idf_path", idf_path});
  open_data_file({"stop_word_path", stop_word_path});
  return std::make_shared<cppjieba::Jieba>(
      dict_path, hmm_path, user_dict_path.empty() ? kNoUserDictionary : user_dict_path, idf_path,
      stop_word_path);
}

std::vector<std::string> cut(const cppjieba::Jieba& jieba, const std::string& sentence) {
  return segment_bounded(sentence, [&](const std::string& text, std::vector<std::string>& words) {
    jieba.Cut(text, words, true);
  });
}

std::vector<std::string> cut_for_search(const cppjieba::Jieba& jieba, const std::string& sentence) {
  return segment_bounded(sentence, [&](const std::string& text, std::vector<std::string>& words) {
    jieba.CutForSearch(text, words, true);
  });
}

}  // namespace vexle::typing::text
