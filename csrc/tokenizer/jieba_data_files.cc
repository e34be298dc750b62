// Checks that stand between bad data files and cppjieba's fatal log (which aborts), and the cleaned
// copies of files that cppjieba would misread. A file is read whole, cleaned where it must be, then
// split into lines and fields as cppjieba splits them, but as views instead of copies.
#include "tokenizer/jieba_data_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "common/utf8.h"
#include "tokenizer/cppjieba_headers.h"

namespace vexle::typing::text {
namespace {

// Longer dictionary words can never match (cppjieba looks words up to this length only), and a
// very long one would make cppjieba's recursive trie teardown overflow the stack.
constexpr size_t kMaxWordRunes = cppjieba::MAX_WORD_LENGTH;

// The file that stands for "no user dictionary": cppjieba would load a file of its own for an empty
// user dictionary path.
const std::string kNoUserDictionary = "/dev/null";

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// Where a file fault is reported: the parameter, the path and the line (0 for the whole file).
struct Place {
  const char* parameter;
  const std::string& path;

  std::string name(size_t line = 0) const {
    std::string name = std::string("Jieba ") + parameter + " \"" + path + "\"";
    if (line != 0) {
      name += " line " + std::to_string(line);
    }
    return name;
  }

  [[noreturn]] void fail(const std::string& problem, size_t line = 0) const {
    throw std::runtime_error(name(line) + ": " + problem);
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

// Removes what cppjieba would take into a word or a tag: a UTF-8 byte-order mark at the start and
// the '\r's at the end of each line (a '\r' elsewhere stays). Where blanks separate fields, makes
// each run of spaces and tabs between two fields the one space that cppjieba splits at, and drops
// the blanks at the start and end of a line: cppjieba would read the empty field beside each
// surplus blank as a word, a frequency or a tag. Returns whether the text changed.
bool clean(std::string& text, bool blanks_separate_fields) {
  const bool mark = text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
  if (!mark && !blanks_separate_fields && text.find('\r') == std::string::npos) {
    return false;
  }
  // Every tab there is either turned into a space or dropped.
  const bool tabs = blanks_separate_fields && text.find('\t') != std::string::npos;
  const auto is_blank = [blanks_separate_fields](char byte) {
    return blanks_separate_fields && (byte == ' ' || byte == '\t');
  };
  size_t out = 0;
  size_t line_start = 0;
  bool separator = false;  // blanks after a field, written only if another field follows
  const auto end_line = [&] {
    // The space before a trailing '\r' was written as a separator.
    while (out > line_start && (text[out - 1] == '\r' || is_blank(text[out - 1]))) {
      --out;
    }
    separator = false;
  };
  for (size_t in = mark ? kByteOrderMark.size() : 0; in < text.size(); ++in) {
    const char byte = text[in];
    if (is_blank(byte)) {
      separator = out > line_start;
      continue;
    }
    if (byte == '\n') {
      end_line();
      text[out++] = byte;
      line_start = out;
      continue;
    }
    if (separator) {
      text[out++] = ' ';
      separator = false;
    }
    text[out++] = byte;
  }
  end_line();
  const bool changed = mark || tabs || out != text.size();
  text.resize(out);
  return changed;
}

// The field in double quotes for an error message, with each byte that is not part of a
// well-formed UTF-8 character written as \xNN: Python could not decode a message that held it.
std::string quoted(std::string_view field) {
  std::string text = "\"";
  for (size_t bad; (bad = find_non_utf8(field)) != std::string::npos;) {
    char escaped[sizeof "\\xff"];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(field[bad]));
    text.append(field.substr(0, bad)).append(escaped);
    field.remove_prefix(bad + 1);
  }
  return text.append(field) + "\"";
}

// cppjieba decodes any bytes into some characters, so a file in another encoding (GBK, UTF-16)
// loads without complaint and its lines match nothing: say so, on cppjieba's own log.
void warn_unless_utf8(const Place& place, std::string_view text, const char* contents) {
  const size_t offset = find_non_utf8(text);
  if (offset == std::string::npos) {
    return;
  }
  const auto line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
  XLOG(WARNING) << place.name(line) << " is not UTF-8, so its " << contents
                << " will never match: save the file as UTF-8";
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

// The number of fields cppjieba splits a line into at the separators, and the first two of them.
struct Fields {
  size_t count = 0;
  std::string_view first;
  std::string_view second;
};

Fields split_fields(std::string_view line, char separator) {
  Fields fields;
  SplitFields split(line, separator);
  for (std::string_view field; split.next(field); ++fields.count) {
    if (fields.count == 0) {
      fields.first = field;
    } else if (fields.count == 1) {
      fields.second = field;
    }
  }
  return fields;
}

// Calls check(line, line_number) for each line of the text, as cppjieba reads the lines of a file,
// and returns the number of lines.
template <typename Check>
size_t check_each_line(std::string_view text, Check check) {
  SplitFields lines(text, '\n');
  size_t line_number = 0;
  for (std::string_view line; lines.next(line);) {
    check(line, ++line_number);
  }
  return line_number;
}

// Every line must split into "word frequency tag"; cppjieba aborts on any other line and on an
// empty dictionary.
void check_main_dictionary(const Place& place, std::string_view text) {
  const size_t lines = check_each_line(text, [&place](std::string_view line, size_t line_number) {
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

// The model is one line of 4 start probabilities, 4 lines of 4 transition probabilities and 4 lines
// of "character:probability" pairs separated by commas; cppjieba aborts on anything less.
void check_hmm_model(const Place& place, std::string_view text) {
  SplitFields lines(text, '\n');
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
        place.fail("expected \"character:probability\" pairs, found " + quoted(field), line_number);
      }
    }
  }
}

// Whether cppjieba's atoi reads from the field a frequency that cppjieba can weigh: the number that
// the field starts with, any text after it ignored. A frequency of 0 weighs minus infinity, so its
// entry never wins, which takes a word out of the main dictionary; a field without a number would
// read as 0 too. A negative frequency would weigh NaN, and one beyond int is undefined for atoi.
bool reads_as_frequency(std::string_view field) {
  const std::string text(field);
  char* end = nullptr;
  errno = 0;
  const long frequency = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && errno == 0 && frequency >= 0 &&
         frequency <= std::numeric_limits<int>::max();
}

// cppjieba accepts 1 to 3 fields a line ("word", "word tag" or "word frequency tag") and skips
// empty lines; other lines would add an entry whose weight is never set.
void check_user_dictionary(const Place& place, std::string_view text) {
  check_each_line(text, [&place](std::string_view line, size_t line_number) {
    if (line.empty()) {
      return;
    }
    const Fields fields = split_fields(line, ' ');
    if (fields.count > 3) {
      place.fail("expected 1 to 3 fields \"word [frequency] [tag]\", found " +
                     std::to_string(fields.count),
                 line_number);
    }
    if (fields.count == 3 && !reads_as_frequency(fields.second)) {
      place.fail("expected a frequency from 0 to " +
                     std::to_string(std::numeric_limits<int>::max()) + ", found " +
                     quoted(fields.second),
                 line_number);
    }
    check_word_length(place, fields.first, line_number);
  });
}

// How cppjieba reads one kind of data file.
struct Format {
  bool blanks_separate_fields;
  const char* contents;  // what its lines hold that sentences are matched against
  void (*check)(const Place& place, std::string_view text);
};

constexpr Format kMainDictionary{false, "words", check_main_dictionary};
constexpr Format kHmmModel{false, "characters", check_hmm_model};
// cppjieba splits a user dictionary line at spaces only, but every sentence at tabs as well.
constexpr Format kUserDictionary{true, "words", check_user_dictionary};

std::string fd_path(const FileDescriptor& file) {
  return "/proc/self/fd/" + std::to_string(file.get());
}

// A new unnamed file in memory that holds the text and can be opened by its fd_path.
FileDescriptor memory_copy(const Place& place, std::string_view text) {
  FileDescriptor file(memfd_create("jieba-data-file", MFD_CLOEXEC));
  if (file.get() < 0) {
    place.fail(std::string("cannot make a cleaned copy: ") + std::strerror(errno));
  }
  for (size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      place.fail(std::string("cannot write a cleaned copy: ") + std::strerror(errno));
    }
    written += static_cast<size_t>(count);
  }
  // cppjieba aborts on a path that it cannot open, as it would without /proc.
  const FileDescriptor reopened(::open(fd_path(file).c_str(), O_RDONLY | O_CLOEXEC));
  if (reopened.get() < 0) {
    place.fail("cannot open its cleaned copy " + fd_path(file) + ": " + std::strerror(errno));
  }
  return file;
}

// Reads and checks one data file as cppjieba will read it into text, and returns the path that
// cppjieba should read it from: its own, or that of a cleaned copy, which is added to copies.
std::string prepare(const Place& place, const Format& format, std::vector<FileDescriptor>& copies,
                    std::string& text) {
  text = read_data_file(place);
  const bool cleaned = clean(text, format.blanks_separate_fields);
  warn_unless_utf8(place, text, format.contents);
  format.check(place, text);
  if (!cleaned) {
    return place.path;
  }
  copies.push_back(memory_copy(place, text));
  return fd_path(copies.back());
}

// The user dictionary list, each file prepared; "no user dictionary" for an empty list.
std::string prepare_user_dictionaries(const std::string& paths, std::vector<FileDescriptor>& copies,
                                      std::vector<std::string>& texts) {
  if (paths.empty()) {
    if (!std::ifstream(kNoUserDictionary).is_open()) {
      throw std::runtime_error("Jieba needs " + kNoUserDictionary + " to load no user dictionary");
    }
    return kNoUserDictionary;
  }
  std::string prepared;
  for (const std::string& path : limonp::Split(paths, "|;")) {
    if (path.empty()) {
      throw std::runtime_error("Jieba user_dict_path \"" + paths +
                               "\": empty file name in the list");
    }
    prepared += prepared.empty() ? "" : "|";
    prepared += prepare({"user_dict_path", path}, kUserDictionary, copies, texts.emplace_back());
  }
  return prepared;
}

// A file that cppjieba's keyword extractor reads, which no segmentation uses.
const std::string& check_opens(const Place& place) {
  open_data_file(place);
  return place.path;
}

}  // namespace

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

FileDescriptor::~FileDescriptor() {
  if (_fd >= 0) {
    ::close(_fd);
  }
}

JiebaDataFiles::JiebaDataFiles(const std::string& dict_path, const std::string& hmm_path,
                               const std::string& user_dict_path, const std::string& idf_path,
                               const std::string& stop_word_path)
    : _dict_path(prepare({"dict_path", dict_path}, kMainDictionary, _copies, _dict_text)),
      _hmm_path(prepare({"hmm_path", hmm_path}, kHmmModel, _copies, _hmm_text)),
      _user_dict_path(prepare_user_dictionaries(user_dict_path, _copies, _user_dict_texts)),
      _idf_path(check_opens({"idf_path", idf_path})),
      _stop_word_path(check_opens({"stop_word_path", stop_word_path})) {}

}  // namespace vexle::typing::text
