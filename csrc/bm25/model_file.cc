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
#include <utility>
#include <vector>

#include "bm25/bm25.h"
#include "bm25/model_layout.h"
#include "bm25/order_key_sort.h"
#include "json/json.h"

namespace vexle::typing::text {
namespace {

// A stored count keeps the low 32 bits of the number read.
int32_t low_32_bits(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

[[noreturn]] void fail_to_open() {
  throw std::runtime_error("Failed to dump: Unable to open file");
}

[[noreturn]] void fail_to_write(int error) {
  throw std::runtime_error(std::string("Failed to dump: Unable to write file (") +
                           std::strerror(error) + ")");
}

// Writes all of content to fd, and with sync flushes it to the disk; returns 0 or the errno of the
// first failure.
int write_all(int fd, std::string_view content, bool sync) {
  for (size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n >= 0) {
      written += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return sync && ::fsync(fd) != 0 ? errno : 0;
}

// Closes fd; returns error, or the errno of the close if error is 0 and the close fails.
int close_after(int fd, int error) { return ::close(fd) != 0 && error == 0 ? errno : error; }

// Truncates and writes the file in place: for what is not a regular file (a device, a pipe), and
// where no new file can be made beside the old one.
void write_in_place(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail_to_open();
  }
  if (const int error = close_after(fd, write_all(fd, content, false)); error != 0) {
    fail_to_write(error);
  }
}

// A name beside target that no other dump of this process uses.
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> serial{0};
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside target, created with the permissions a new target would get (or the old
// target's). Where unnamed is asked and the file system allows it, the file has no name
// (temporary is left empty) until link_beside gives it one, so that a process killed while
// writing it leaves nothing behind; else it is created under a temporary name. Returns its
// descriptor, or -1 with errno set.
int create_beside(const std::string& target, std::string& temporary, const struct stat* old,
                  bool unnamed) {
  temporary.clear();
  int fd = -1;
  if (unnamed) {
    fd = ::open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // These three say that the kernel or the file system has no unnamed files.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return -1;
    }
  }
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporary_name(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      return -1;
    }
  }
  if (fd >= 0 && old != nullptr) {
    ::fchmod(fd, old->st_mode & 07777);
  }
  return fd;
}

// Gives the unnamed file fd a temporary name beside target, which rename then moves over the
// target: linkat cannot replace a file. Returns 0 with the name in temporary, or an errno.
int link_beside(int fd, const std::string& target, std::string& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(target);
    // Without /proc, the direct form, which only a process with CAP_DAC_READ_SEARCH may use.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0)) {
      return 0;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  const int error = errno;
  temporary.clear();
  return error;
}

// Syncs the directory of path, so that a rename into it outlives a crash of the system too. Best
// effort: some file systems cannot sync a directory, and the new file is in place either way.
void sync_directory(const std::string& path) {
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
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
  int fd = create_beside(target, temporary, exists ? &old : nullptr, true);
  if (fd < 0) {
    if (exists && ::access(target.c_str(), W_OK) == 0) {
      write_in_place(target, content);  // a writable file in a directory that is not
      return;
    }
    fail_to_open();
  }
  int error = write_all(fd, content, true);
  if (error == 0 && temporary.empty() && link_beside(fd, target, temporary) != 0) {
    // An unnamed file that this process cannot name: write a named one instead.
    ::close(fd);
    fd = create_beside(target, temporary, exists ? &old : nullptr, false);
    if (fd < 0) {
      fail_to_open();
    }
    error = write_all(fd, content, true);
  }
  error = close_after(fd, error);
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    if (!temporary.empty()) {
      ::unlink(temporary.c_str());
    }
    fail_to_write(error);
  }
  sync_directory(target);
}

// A token member with the order key of its name.
using KeyedMember = OrderKeyed<std::pair<std::string_view, int32_t>>;

// The members in name order.
TokenMembers sort_by_name(LargeVector<KeyedMember> keyed) {
  LargeVector<KeyedMember> buffer;
  sort_by_order_key(
      keyed, [](const auto& a, const auto& b) { return a.first < b.first; }, buffer);
  buffer = {};
  TokenMembers members;
  members.reserve(keyed.size());
  for (const KeyedMember& entry : keyed) {
    members.push_back(entry.value);
  }
  return members;
}

}  // namespace

// Token names are written in escaped form, so that a token of any bytes reads back as itself;
// a token without '"', '\\' or the escaped control bytes is written exactly as it is.
void BM25::dump(const std::string& path) const {
  LargeVector<KeyedMember> keyed;
  keyed.reserve(_doc_token_frequency.size());
  // The names that differ from their tokens; a deque keeps them where the views point.
  std::deque<std::string> escaped;
  _doc_token_frequency.for_each([&](std::string_view token, int32_t count) {
    std::string_view name = token;
    if (json::needs_escape(token)) {
      name = escaped.emplace_back(json::json_escape(std::string(token)));
    }
    keyed.push_back({order_key(name), {name, count}});
  });
  const TokenMembers members = sort_by_name(std::move(keyed));
  replace_file(path, model_text({_b, _doc_count, _doc_length_average, _k1}, members));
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
    layout.for_each_member(
        [&](std::string_view token, int32_t count) { _doc_token_frequency.set(token, count); });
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
