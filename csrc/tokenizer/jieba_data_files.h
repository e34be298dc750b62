// cppjieba's data files, checked and prepared before cppjieba reads them: cppjieba ends the process
// on a file it cannot use, keeps a byte-order mark, the '\r' of CRLF line ends and tabs inside its
// words, where they can never match, and reads an empty field beside each surplus blank.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexle::typing::text {

// An open file descriptor, closed when its owner dies.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(other._fd) { other._fd = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor();

  int get() const { return _fd; }

 private:
  int _fd;
};

// The five data files as cppjieba should read them. A file that cppjieba would misread (a UTF-8
// byte-order mark, CRLF line ends; in a user dictionary, tabs or runs of blanks between the fields
// of a line, blanks at its start or end) is replaced by a cleaned copy in memory, named by a
// /proc/self/fd path that stays open as long as this object; every other file is passed on by its
// own path, unread by anything but the checks.
class JiebaDataFiles {
 public:
  // Finds every fault of the five files that would make cppjieba end the process (a file that
  // cannot be opened, a malformed main dictionary or HMM model, an over-long dictionary word) or
  // silently spoil a user word (a user dictionary line of more than 3 fields; in one of 3, a
  // frequency that does not start with a number from 0 to INT_MAX) and throws it as
  // std::runtime_error naming the parameter, the file and, where it applies, the line.
  // A dictionary or HMM model that is not UTF-8 is accepted, with one warning line on standard
  // error that names its first line that is not. An empty user_dict_path stands for none;
  // otherwise it lists files separated by '|' or ';'.
  JiebaDataFiles(const std::string& dict_path, const std::string& hmm_path,
                 const std::string& user_dict_path, const std::string& idf_path,
                 const std::string& stop_word_path);

  // The paths to hand cppjieba, in the order of its constructor; the user dictionary path is never
  // empty (cppjieba would load a file of its own for an empty one), and every file it lists has
  // its fields one space apart, with no blank at the start or end of a line.
  const std::string& dict_path() const { return _dict_path; }
  const std::string& hmm_path() const { return _hmm_path; }
  const std::string& user_dict_path() const { return _user_dict_path; }
  const std::string& idf_path() const { return _idf_path; }
  const std::string& stop_word_path() const { return _stop_word_path; }

  // The texts that cppjieba reads from dict_path, hmm_path and each file of user_dict_path, in
  // order (none for no user dictionary), cleaned.
  const std::string& dict_text() const { return _dict_text; }
  const std::string& hmm_text() const { return _hmm_text; }
  const std::vector<std::string>& user_dict_texts() const { return _user_dict_texts; }

 private:
  std::vector<FileDescriptor> _copies;  // the cleaned copies that the paths may name
  std::string _dict_text;
  std::string _hmm_text;
  std::vector<std::string> _user_dict_texts;
  std::string _dict_path;
  std::string _hmm_path;
  std::string _user_dict_path;
  std::string _idf_path;
  std::string _stop_word_path;
};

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

// Reads the next line that cppjieba's HMM model reader uses (trimmed, neither empty nor a comment)
// into line, counting the lines read in line_number; returns false at the end of the text.
bool next_model_line(SplitFields& lines, std::string& line, size_t& line_number);

}  // namespace vexle::typing::text
