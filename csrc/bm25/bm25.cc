// The BM25 encoder: training merges per-document token counts into the corpus statistics, and the
// two encoders turn token lists into sparse vectors from them.
#include "bm25/bm25.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "bm25/json.h"

namespace vexle::typing::text {
namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxLengthSum = std::numeric_limits<int64_t>::max();

// The decimal text of an integer token, as printf's "%lld" writes it.
class DecimalText {
 public:
  explicit DecimalText(int64_t value) {
    _size = static_cast<size_t>(std::to_chars(_digits, _digits + sizeof(_digits), value).ptr - _digits);
  }
  operator std::string_view() const { return {_digits, _size}; }

 private:
  char _digits[20];  // "-9223372036854775808"
  size_t _size;
};

template <typename Token>
std::unordered_map<Token, int32_t> count_tokens(const std::vector<Token>& tokens) {
  if (tokens.size() > static_cast<size_t>(kMaxCount)) {
    throw std::runtime_error("a token list may hold at most 2147483647 tokens");
  }
  std::unordered_map<Token, int32_t> counts;
  counts.reserve(tokens.size());
  for (const Token& token : tokens) {
    ++counts[token];
  }
  return counts;
}

// tf / (K + tf) for each distinct token, K from the document length.
template <typename Vector, typename Counts>
Vector document_weights(const Counts& counts, size_t length, double b, double k1, double average) {
  const double dl = static_cast<double>(length);
  const double K = ((dl / average) * b + (1.0 - b)) * k1;
  Vector weights;
  for (const auto& [token, count] : counts) {
    const double tf = static_cast<double>(count);
    weights.emplace(token, tf / (K + tf));
  }
  return weights;
}

// Divides every weight by the signed sum of all of them, summed in key order.
template <typename Vector>
void normalise(Vector& weights) {
  double sum = 0.0;
  for (const auto& entry : weights) {
    sum += entry.second;
  }
  for (auto& entry : weights) {
    entry.second /= sum;
  }
}

// Model files

[[noreturn]] void fail_to_open() { throw std::runtime_error("Failed to dump: Unable to open file"); }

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

}  // namespace

BM25::BM25(double b, double k1) : _b(b), _k1(k1) {}

void BM25::train(const StringTokens& tokens) {
  if (tokens.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  _train(tokens);
}

void BM25::train(const IntegerTokens& tokens) {
  if (tokens.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  _train(tokens);
}

void BM25::train(const std::vector<IntegerTokens>& documents) {
  if (documents.empty()) {
    throw std::runtime_error("trainning tokens_vec should not be empty");
  }
  for (const IntegerTokens& tokens : documents) {
    _train(tokens);
  }
}

std::unordered_map<std::string_view, int32_t> BM25::_token_frequency(const StringTokens& tokens) {
  return count_tokens(tokens);
}

std::unordered_map<int64_t, int32_t> BM25::_token_frequency(const IntegerTokens& tokens) {
  return count_tokens(tokens);
}

void BM25::_train(const StringTokens& tokens) {
  if (tokens.empty()) {
    return;
  }
  _merge(_token_frequency(tokens), tokens.size(), [](std::string_view token) { return token; });
}

void BM25::_train(const IntegerTokens& tokens) {
  if (tokens.empty()) {
    return;
  }
  _merge(_token_frequency(tokens), tokens.size(), [](int64_t token) { return DecimalText(token); });
}

template <typename Counts, typename KeyText>
void BM25::_merge(const Counts& counts, size_t length, KeyText key_text) {
  if (_doc_count == kMaxCount) {
    throw std::runtime_error("training would overflow the document count (2147483647)");
  }
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(kMaxLengthSum - _doc_length_sum)) {
    throw std::runtime_error("training would overflow the total document length");
  }
  // Every token is looked up before any count changes, so a document that would push a count
  // past its limit is refused whole and the statistics stay consistent.
  std::vector<int32_t*> entries;
  entries.reserve(counts.size());
  std::string key;
  for (const auto& [token, count] : counts) {
    const auto text = key_text(token);
    key.assign(std::string_view(text));
    const auto found = _doc_token_frequency.find(key);
    int32_t* entry = found == _doc_token_frequency.end() ? nullptr : &found->second;
    if (entry != nullptr && *entry > kMaxCount - count) {
      throw std::runtime_error("training would overflow the frequency of token \"" + key +
                               "\" (2147483647)");
    }
    entries.push_back(entry);
  }
  auto entry = entries.begin();
  for (const auto& [token, count] : counts) {
    if (*entry != nullptr) {
      **entry += count;
    } else {
      const auto text = key_text(token);
      _doc_token_frequency.emplace(std::string(std::string_view(text)), count);
    }
    ++entry;
  }
  _doc_count += 1;
  _doc_length_sum += static_cast<int64_t>(length);
  _doc_length_average = static_cast<double>(_doc_length_sum) / static_cast<double>(_doc_count);
}

double BM25::idf(std::string_view token) const {
  // N + 1 in double: the same value as the 32-bit sum wherever that sum does not overflow.
  const double documents = static_cast<double>(_doc_count) + 1.0;
  const auto found = _doc_token_frequency.find(std::string(token));
  if (found == _doc_token_frequency.end()) {
    return std::log(documents / 1.5);
  }
  return std::log(documents / (static_cast<double>(found->second) + 0.5));
}

void BM25::_check_initialized() const {
  if (_doc_count == 0 || std::abs(_doc_length_average) < 1e-9) {
    throw std::runtime_error("BM25 has not been initialized");
  }
}

BM25::StringVector BM25::encode_document(const StringTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  return document_weights<StringVector>(_token_frequency(tokens), tokens.size(), _b, _k1,
                                        _doc_length_average);
}

BM25::IntegerVector BM25::encode_document(const IntegerTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  return document_weights<IntegerVector>(_token_frequency(tokens), tokens.size(), _b, _k1,
                                         _doc_length_average);
}

// A token's weight is its idf; a repeat only replaces a weight that is still (near) zero.
BM25::StringVector BM25::encode_query(const StringTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  StringVector weights;
  for (std::string_view token : tokens) {
    const auto found = weights.find(token);
    if (found == weights.end()) {
      weights.emplace(std::string(token), idf(token));
    } else if (std::abs(found->second) < 1e-9) {
      found->second = idf(token);
    }
  }
  normalise(weights);
  return weights;
}

BM25::IntegerVector BM25::encode_query(const IntegerTokens& tokens) const {
  if (tokens.empty()) {
    return {};
  }
  _check_initialized();
  IntegerVector weights;
  for (int64_t token : tokens) {
    const auto found = weights.find(token);
    if (found == weights.end()) {
      weights.emplace(token, idf(DecimalText(token)));
    } else if (std::abs(found->second) < 1e-9) {
      found->second = idf(DecimalText(token));
    }
  }
  normalise(weights);
  return weights;
}

// Token names are written in escaped form, so that a token of any bytes reads back as itself;
// a token without '"', '\\' or the escaped control bytes is written exactly as it is.
void BM25::dump(const std::string& path) const {
  // Names in order let the object grow at its end instead of searching for each one.
  std::vector<std::pair<std::string, int64_t>> entries;
  entries.reserve(_doc_token_frequency.size());
  for (const auto& [token, count] : _doc_token_frequency) {
    entries.emplace_back(json::json_escape(token), count);
  }
  std::sort(entries.begin(), entries.end());
  json::JSON document;
  json::JSON& frequencies = document["_doc_token_frequency"];
  frequencies = json::Object();
  for (const auto& [name, count] : entries) {
    frequencies[name] = count;
  }
  entries = {};
  document["_doc_count"] = static_cast<int64_t>(_doc_count);
  document["_doc_length_average"] = _doc_length_average;
  document["_b"] = _b;
  document["_k1"] = _k1;
  replace_file(path, document.dump(1, "  "));
}

void BM25::load(const std::string& text) {
  if (text.empty()) {
    throw std::runtime_error("json data should not be empty");
  }
  json::JSON document = json::JSON::Load(text);
  bool ok = false;
  const json::JSON& frequencies = document["_doc_token_frequency"];
  for (const auto& [name, value] : frequencies.object_members()) {
    // The low 32 bits, as the count is stored.
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(value.read_integer(ok)));
    _doc_token_frequency[json::json_unescape(name)] = count;
    if (!ok) {
      throw std::runtime_error("load doc_token_frequency failed");
    }
  }
  _doc_count = static_cast<int32_t>(static_cast<uint32_t>(document["_doc_count"].read_integer(ok)));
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
