// Checks that stand between bad data files and cppjieba's fatal log (which aborts). A file is read
// whole, then split into lines and fields as cppjieba splits them, but as views instead of copies.
#include "tokenizer/jieba_data_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/HMMModel.hpp"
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
    place.fail(std::string("cannot open: ") +
               (errno != 0 ? std::strerror(errno) : "unknown error"));
  }
  return in;
}

// The whole content of a data file, opened as open_data_file opens it.
std::string read_data_file(const Place& place) {
  std::ifstream in = open_data_file(place);
  std::string content;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk), in.gcount() > 0) {
    content.append(chunk, static_cast<size_t>(in.gcount()));
  }
  return content;
}

// The number of characters that cppjieba decodes from the text, or npos where it fails to decode.
size_t count_runes(std::string_view text) {
  size_t runes = 0;
  for (size_t offset = 0; offset < text.size(); ++runes) {
    const size_t length =
        cppjieba::DecodeUTF8ToRune(text.data() + offset, text.size() - offset).len;
    if (length == 0) {
      return std::string::npos;
    }
    offset += length;
  }
  return runes;
}

// A word that cppjieba cannot decode is skipped by cppjieba itself, whatever its length.
void check_word_length(const Place& place, std::string_view word, size_t line) {
  if (word.size() <= kMaxWordRunes) {
    return;
  }
  const size_t runes = count_runes(word);
  if (runes != std::string::npos && runes > kMaxWordRunes) {
    place.fail("word longer than " + std::to_string(kMaxWordRunes) + " characters", line);
  }
}

// The number of fields cppjieba splits a line into at the separators, and the first of them.
struct Fields {
  size_t count = 0;
  std::string_view first;
};

Fields split_fields(std::string_view line, char separator) {
  Fields fields;
  SplitFields split(line, separator);
  for (std::string_view field; split.next(field); ++fields.count) {
    if (fields.count == 0) {
      fields.first = field;
    }
  }
  return fields;
}

// Calls check(line, line_number) for each line of the data file, as cppjieba reads its lines, and
// returns the number of lines.
template <typename Check>
size_t check_each_line(const Place& place, Check check) {
  const std::string content = read_data_file(place);
  SplitFields lines(content, '\n');
  size_t line_number = 0;
  for (std::string_view line; lines.next(line);) {
    check(line, ++line_number);
  }
  return line_number;
}

// Every line must split into "word frequency tag"; cppjieba aborts on any other line and on an
// empty dictionary.
void check_main_dictionary(const std::string& path) {
  const Place place{"dict_path", path};
  const size_t lines = check_each_line(place, [&place](std::string_view line, size_t line_number) {
    const Fields fields = split_fields(line, ' ');
    if (fields.count != cppjieba::DICT_COLUMN_NUM) {
      place.fail("expected 3 fields \"word frequency tag\", found " + std::to_string(fields.count),
                 line_number);
    }
    check_word_length(place, fields.first, line_number);
  });
  if (lines == 0) {
    place.fail("holds no words");
  }
}

// Reads the next line that cppjieba's model reader would use: trimmed, neither empty nor a comment.
bool next_model_line(SplitFields& lines, std::string& line, size_t& line_number) {
  for (std::string_view text; lines.next(text);) {
    ++line_number;
    line.assign(text);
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
  const std::string content = read_data_file(place);
  SplitFields lines(content, '\n');
  std::string line;
  size_t line_number = 0;
  for (int row = 0; row < 1 + cppjieba::HMMModel::STATUS_SUM; ++row) {
    if (!next_model_line(lines, line, line_number)) {
      place.fail("ends before its 5 probability rows and 4 emission rows");
    }
    const size_t count = split_fields(line, ' ').count;
    if (count != cppjieba::HMMModel::STATUS_SUM) {
      place.fail("expected 4 probabilities, found " + std::to_string(count), line_number);
    }
  }
  for (int row = 0; row < cppjieba::HMMModel::STATUS_SUM; ++row) {
    if (!next_model_line(lines, line, line_number)) {
      place.fail("ends before its 5 probability rows and 4 emission rows");
    }
    SplitFields pairs(line, ',');
    for (std::string_view field; pairs.next(field);) {
      const Fields pair = split_fields(field, ':');
      if (pair.count != 2 || count_runes(pair.first) != 1) {
        place.fail("expected \"character:probability\" pairs, found \"" + std::string(field) + "\"",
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
    check_each_line(place, [&place](std::string_view line, size_t line_number) {
      if (line.empty()) {
        return;
      }
      const Fields fields = split_fields(line, ' ');
      if (fields.count > 3) {
        place.fail("expected 1 to 3 fields \"word [frequency] [tag]\", found " +
                       std::to_string(fields.count),
                   line_number);
      }
      check_word_length(place, fields.first, line_number);
    });
  }
}

}  // namespace

void check_data_files(const std::string& dict_path, const std::string& hmm_path,
                      const std::string& user_dict_path, const std::string& idf_path,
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
}

}  // namespace vexle::typing::text
