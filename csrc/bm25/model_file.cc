// The BM25 model file: dump writes the statistics as JSON in the writer's fixed layout and
// replaces the file only once the new content is complete; load sets them from such a text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bm25/bm25.h"
#include "bm25/json.h"

namespace vexle::typing::text {
namespace {

[[noreturn]] void fail_to_open() {
  throw std::runtime_error("Failed to dump: Unable to open file");
}

[[noreturn]] void fail_to_write(int error) {
  throw std::runtime_error(std::string("Failed to dump: Unable to write file (") +
                           std::strerror(error) + ")");
}

// Writes all of content to fd and closes it; returns 0 or the errno of the first failure.
int write_and_close(int fd, std::string_view content, bool sync) {
  int error = 0;
  for (size_t written = 0; written < content.size() && error == 0;) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n >= 0) {
      written += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && sync && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

// Truncates and writes the file in place: for what is not a regular file (a device, a pipe), and
// where no new file can be made beside the old one.
void write_in_place(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail_to_open();
  }
  if (const int error = write_and_close(fd, content, false); error != 0) {
    fail_to_write(error);
  }
}

// A new file beside target, created with the permissions a new target would get (or the old
// target's); returns its descriptor, or -1 with errno set.
int create_beside(const std::string& target, std::string& temporary, const struct stat* old) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (old != nullptr) {
        ::fchmod(fd, old->st_mode & 07777);
      }
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

// Replaces the regular file at path (following a symbolic link to its target) with content, so
// that a failure at any point leaves the old file as it was: the new content is written and
// synced to a file beside it, which then takes the old one's name.
void replace_file(const std::string& path, std::string_view content) {
  struct stat old;
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    write_in_place(path, content);
    return;
  }
  std::string target = path;
  if (exists) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (resolved == nullptr) {
      fail_to_open();
    }
    target = resolved.get();
  }
  std::string temporary;
  const int fd = create_beside(target, temporary, exists ? &old : nullptr);
  if (fd < 0) {
    if (exists && ::access(target.c_str(), W_OK) == 0) {
      write_in_place(target, content);  // a writable file in a directory that is not
      return;
    }
    fail_to_open();
  }
  int error = write_and_close(fd, content, true);
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail_to_write(error);
  }
}

// The bytes that json_escape writes as a two-character escape.
constexpr std::string_view kEscapedBytes("\b\t\n\f\r\"\\", 7);

// A stored count keeps the low 32 bits of the number read.
int32_t low_32_bits(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The members of an object at depth 2 as the JSON writer lays them out: the pad, the name as held,
// " : " and the value, joined by ",\n".
constexpr std::string_view kMemberPad = "    \"";
constexpr std::string_view kMemberSeparator = ",\n";
// Where the token members go in the writer's text of the model with an empty token object, whose
// text is the opening line, an empty line and the closing line.
constexpr std::string_view kTokenObjectStart = "\"_doc_token_frequency\" : {\n";
constexpr std::string_view kTokenObjectEnd = "\n  },\n";

// The text of the model with the token members, sorted by name, written into its empty token
// object in the writer's layout: the same text as the writer gives for the whole document, without
// building an object of a member a token only to walk it once.
std::string with_members(const std::string& empty_model,
                         const std::vector<std::pair<std::string_view, int32_t>>& members) {
  const size_t at = empty_model.find(kTokenObjectStart) + kTokenObjectStart.size();
  size_t size = empty_model.size();
  for (const auto& member : members) {
    size += kMemberPad.size() + member.first.size() + 4 + 11 + kMemberSeparator.size();
  }
  std::string text;
  text.reserve(size);
  text.append(empty_model, 0, at);
  char digits[16];
  for (size_t i = 0; i < members.size(); ++i) {
    if (i != 0) {
      text += kMemberSeparator;
    }
    text += kMemberPad;
    text += members[i].first;
    text += "\" : ";
    text.append(digits, std::to_chars(digits, digits + sizeof(digits), members[i].second).ptr);
  }
  text.append(empty_model, at);
  return text;
}

// Recognises a text laid out exactly as dump writes it and finds its token members without
// building a document. Any other text (another layout, spacing or order, escapes that the writer
// does not make, names out of order, numbers that the writer does not write, trailing text) is
// not found(), and goes to the JSON reader whole; for a text that is found(), the reader's result
// on without_members() and the members read here give what the reader gives on the whole text.
class WrittenLayout {
 public:
  explicit WrittenLayout(std::string_view text) : _text(text) { _found = match(); }

  bool found() const { return _found; }
  size_t member_count() const { return _member_count; }
  // The text with an empty token object in place of the members.
  std::string without_members() const {
    std::string text(_text.substr(0, _members_begin));
    text.append(_text.substr(_members_end));
    return text;
  }
  // Calls store(token, count) for each member in name order, with the token unescaped.
  template <typename Store>
  void for_each_member(Store store) const {
    size_t at = _members_begin;
    for (size_t i = 0; i < _member_count; ++i) {
      std::string_view name;
      int64_t count = 0;
      bool escapes = false;
      at += kMemberPad.size();
      read_name(at, name, escapes);
      at += 4;  // "\" : "
      read_count(at, count);
      at += kMemberSeparator.size();
      store(escapes ? std::string_view(_unescaped = json::json_unescape(name)) : name, count);
    }
  }

 private:
  bool literal(size_t& at, std::string_view expected) const {
    if (_text.substr(at, expected.size()) != expected) {
      return false;
    }
    at += expected.size();
    return true;
  }
  bool digits(size_t& at, size_t most) const {
    const size_t start = at;
    while (at < _text.size() && at - start < most && _text[at] >= '0' && _text[at] <= '9') {
      ++at;
    }
    return at > start && (at == _text.size() || _text[at] < '0' || _text[at] > '9');
  }
  // -?[0-9]+(.[0-9]+)?, which the reader takes without an error line.
  bool number(size_t& at) const {
    literal(at, "-");
    if (!digits(at, SIZE_MAX)) {
      return false;
    }
    return !literal(at, ".") || digits(at, SIZE_MAX);
  }
  // A name as the writer writes it: no raw '"' or escaped control byte, each backslash starting
  // one of json_escape's escapes. Stops on the closing quote.
  bool read_name(size_t& at, std::string_view& name, bool& escapes) const {
    const size_t start = at;
    for (; at < _text.size(); ++at) {
      const char c = _text[at];
      if (c == '"') {
        name = _text.substr(start, at - start);
        return true;
      }
      if (c == '\\') {
        if (at + 1 == _text.size() ||
            kEscapeLetters.find(_text[at + 1]) == std::string_view::npos) {
          return false;
        }
        escapes = true;
        ++at;
      } else if (kEscapedBytes.find(c) != std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  // -?[0-9]{1,18}: converts without a range error.
  bool read_count(size_t& at, int64_t& count) const {
    const size_t start = at;
    literal(at, "-");
    if (!digits(at, 18)) {
      return false;
    }
    std::from_chars(_text.data() + start, _text.data() + at, count);
    return true;
  }
  bool member(size_t& at, std::string_view& name) const {
    int64_t count = 0;
    bool escapes = false;
    return literal(at, kMemberPad) && read_name(at, name, escapes) && literal(at, "\" : ") &&
           read_count(at, count);
  }
  bool match() {
    size_t at = 0;
    if (!(literal(at, "{\n  \"_b\" : ") && number(at) && literal(at, ",\n  \"_doc_count\" : ") &&
          number(at) && literal(at, ",\n  \"_doc_length_average\" : ") && number(at) &&
          literal(at, ",\n  ") && literal(at, kTokenObjectStart))) {
      return false;
    }
    _members_begin = at;
    if (_text.substr(at, kTokenObjectEnd.size()) != kTokenObjectEnd) {
      std::string_view previous;
      for (;; ++_member_count) {
        std::string_view name;
        if (!member(at, name) || (_member_count != 0 && !(previous < name))) {
          return false;
        }
        previous = name;
        if (!literal(at, kMemberSeparator)) {
          ++_member_count;
          break;
        }
      }
    }
    _members_end = at;
    return literal(at, kTokenObjectEnd) && literal(at, "  \"_k1\" : ") && number(at) &&
           literal(at, "\n}") && at == _text.size();
  }

  static constexpr std::string_view kEscapeLetters = "btnfr\"\\";

  std::string_view _text;
  bool _found = false;
  size_t _members_begin = 0;
  size_t _members_end = 0;
  size_t _member_count = 0;
  mutable std::string _unescaped;  // the last unescaped token, while store looks at it
};

}  // namespace

// Token names are written in escaped form, so that a token of any bytes reads back as itself;
// a token without '"', '\\' or the escaped control bytes is written exactly as it is.
void BM25::dump(const std::string& path) const {
  std::vector<std::pair<std::string_view, int32_t>> members;
  members.reserve(_doc_token_frequency.size());
  std::deque<std::string>
      escaped;  // the names that differ from their tokens; a deque keeps them put
  _doc_token_frequency.for_each([&](std::string_view token, int32_t count) {
    if (token.find_first_of(kEscapedBytes) == std::string_view::npos) {
      members.emplace_back(token, count);
    } else {
      members.emplace_back(escaped.emplace_back(json::json_escape(std::string(token))), count);
    }
  });
  std::sort(members.begin(), members.end());
  json::JSON document;
  document["_doc_token_frequency"] = json::Object();
  document["_doc_count"] = static_cast<int64_t>(_doc_count);
  document["_doc_length_average"] = _doc_length_average;
  document["_b"] = _b;
  document["_k1"] = _k1;
  replace_file(path, with_members(document.dump(1, "  "), members));
}

void BM25::load(std::string_view text) {
  if (text.empty()) {
    throw std::runtime_error("json data should not be empty");
  }
  const WrittenLayout layout(text);
  json::JSON document =
      json::JSON::Load(layout.found() ? layout.without_members() : std::string(text));
  bool ok = false;
  if (layout.found()) {
    _doc_token_frequency.reserve_more(layout.member_count());
    layout.for_each_member([&](std::string_view token, int64_t count) {
      _doc_token_frequency.set(token, low_32_bits(count));
    });
  } else {
    for (const auto& [name, value] : document["_doc_token_frequency"].object_members()) {
      _doc_token_frequency.set(json::json_unescape(name), low_32_bits(value.read_integer(ok)));
      if (!ok) {
        throw std::runtime_error("load doc_token_frequency failed");
      }
    }
  }
  _doc_count = low_32_bits(document["_doc_count"].read_integer(ok));
  _restore_length_sum();
  if (!ok) {
    throw std::runtime_error("load doc_count failed");
  }
  _doc_length_average = document["_doc_length_average"].read_float(ok);
  _restore_length_sum();
  if (!ok) {
    throw std::runtime_error("load doc_length_average failed");
  }
  _b = document["_b"].read_float(ok);
  if (!ok) {
    throw std::runtime_error("load b failed");
  }
  _k1 = document["_k1"].read_float(ok);
  if (!ok) {
    throw std::runtime_error("load k1 failed");
  }
}

// The file keeps the document count and the average length but not their running total; without
// it, training after a load would average new lengths over the loaded count. The total comes back
// to within the average's rounding, and to 0 where the two numbers cannot describe a corpus.
void BM25::_restore_length_sum() {
  const double total = static_cast<double>(_doc_count) * _doc_length_average;
  _doc_length_sum = total >= 0.0 && total < 0x1p62 ? std::llround(total) : 0;
}

}  // namespace vexle::typing::text
