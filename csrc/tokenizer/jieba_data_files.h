// Checks of cppjieba's data files, made before cppjieba reads them: cppjieba ends the process on a
// file it cannot use, these checks throw instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexle::typing::text {

// The file that stands for "no user dictionary": cppjieba would load a file of its own for an empty
// user dictionary path.
inline const std::string kNoUserDictionary = "/dev/null";

// Finds every fault of the five data files that would make cppjieba end the process (a file that
// cannot be opened, a malformed main dictionary or HMM model, an over-long dictionary word) and
// throws it as std::runtime_error naming the parameter, the file and, where it applies, the line.
// An empty user_dict_path stands for none; otherwise it lists files separated by '|' or ';'.
void check_data_files(const std::string& dict_path, const std::string& hmm_path,
                      const std::string& user_dict_path, const std::string& idf_path,
                      const std::string& stop_word_path);

// The fields that limonp::Split(text, fields, std::string(1, separator)) makes, as views, one
// after the other: an empty text has none, and a separator at its very end opens none. At '\n',
// they are the lines that std::getline reads from a file of that text.
class SplitFields {
 public:
  SplitFields(std::string_view text, char separator) : _text(text), _separator(separator) {}

  // Sets field to the next field and returns true, or returns false after the last one.
  bool next(std::string_view& field) {
    if (_start >= _text.size()) {
      return false;
    }
    const size_t end = std::min(_text.find(_separator, _start), _text.size());
    field = _text.substr(_start, end - _start);
    _start = end + 1;
    return true;
  }

 private:
  std::string_view _text;
  char _separator;
  size_t _start = 0;
};

}  // namespace vexle::typing::text
