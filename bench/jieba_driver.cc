// Benchmark driver that calls cppjieba's facade directly: the upper limit for the Python binding.
// It also times the part of a Jieba call that the binding runs without the interpreter lock.
//
//   jieba_driver DICT_DIR NOVEL POEM_LINES QUERIES
//                                      serves timing requests, one a line on stdin, each answered
//                                      with a line of JSON:
//     "cut|cut_for_search novel|poem-lines|queries THREADS PASSES"
//         -> {"seconds", "calls", "bytes", "words"}
//     "unlocked cut|cut_for_search line|long CALLS" -> {"seconds", "calls", "bytes", "words"}
//         (a sentence of the novel)
//   jieba_driver --construct DICT_DIR  builds one segmenter -> {"seconds", "rss_growth_bytes"}
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tokenizer/cppjieba_headers.h"
#include "tokenizer/jieba_segmenter.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<cppjieba::Jieba> make_segmenter(const std::string& dict_dir) {
  return std::make_unique<cppjieba::Jieba>(
      dict_dir + "/jieba.dict.utf8", dict_dir + "/hmm_model.utf8", dict_dir + "/user.dict.utf8",
      dict_dir + "/idf.utf8", dict_dir + "/stop_words.utf8");
}

long resident_bytes() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The corpus's non-empty lines, split at '\n' only, as the Python side splits them.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// A text to segment one line a call: its non-empty lines and their bytes.
struct Shape {
  std::vector<std::string> lines;
  size_t bytes = 0;
};

Shape read_shape(const std::string& path) {
  Shape shape{read_lines(path)};
  for (const std::string& line : shape.lines) {
    shape.bytes += line.size();
  }
  return shape;
}

// Each thread segments every line PASSES times, a fresh word vector per call: the words as the
// facade returns them, decoded, segmented and copied into strings.
void segment(const cppjieba::Jieba& jieba, const std::vector<std::string>& lines, bool for_search,
             int passes, size_t* words) {
  size_t count = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const std::string& line : lines) {
      std::vector<std::string> result;
      if (for_search) {
        jieba.CutForSearch(line, result, true);
      } else {
        jieba.Cut(line, result, true);
      }
      count += result.size();
    }
  }
  *words = count;
}

// The two sentences of bench/corpus.py's sentences(): the middle line, and the first longest.
std::string pick_sentence(const std::vector<std::string>& lines, const std::string& name) {
  if (name == "line") {
    return lines[lines.size() / 2];
  }
  return *std::max_element(
      lines.begin(), lines.end(),
      [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
}

// A sentence as CPython holds a str of it: its code points at the narrowest width that holds them
// all, one byte a character for ASCII.
class StrCharacters {
 public:
  explicit StrCharacters(const std::string& utf8) {
    cppjieba::Unicode runes;
    cppjieba::DecodeUTF8RunesInString(utf8, runes);
    const uint32_t max = runes.empty() ? 0 : *std::max_element(runes.begin(), runes.end());
    _ascii = max < 0x80;
    const size_t width = max < 0x100 ? 1 : max < 0x10000 ? 2 : 4;
    _bytes.resize(runes.size() * width);
    for (size_t i = 0; i < runes.size(); ++i) {
      std::memcpy(&_bytes[i * width], &runes[i], width);  // little-endian: the low bytes
    }
    _code_points = {_bytes.data(), runes.size(), static_cast<int>(width)};
  }
  // What the binding segments: the characters themselves when they are ASCII, else no bytes and
  // the code points, which it encodes.
  std::string_view utf8() const {
    return _ascii ? std::string_view(_bytes.data(), _bytes.size()) : std::string_view();
  }
  vexle::typing::text::CodePoints code_points() const { return _code_points; }

 private:
  std::string _bytes;
  vexle::typing::text::CodePoints _code_points;
  bool _ascii = true;
};

// What the binding's cut and cut_for_search do while the interpreter lock is released, on a str
// of the sentence: encode it to UTF-8, segment it into spans, find the first equal word of each
// and the largest character of each distinct word, CALLS times.
std::string time_unlocked(const vexle::typing::text::JiebaSegmenter& segmenter,
                          const std::string& method, const std::string& sentence, int calls) {
  using vexle::typing::text::JiebaSegmenter;
  using vexle::typing::text::SentenceWords;
  const StrCharacters characters(sentence);
  const SentenceWords::Method segment =
      method == "cut" ? &JiebaSegmenter::cut : &JiebaSegmenter::cut_for_search;
  size_t words = 0;
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call) {
    words +=
        SentenceWords(segmenter, segment, characters.utf8(), characters.code_points()).words.size();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char answer[160];
  std::snprintf(answer, sizeof answer,
                "{\"seconds\": %.9f, \"calls\": %d, \"bytes\": %zu, \"words\": %zu}", seconds,
                calls, sentence.size(), words);
  return answer;
}

std::string time_threads(const cppjieba::Jieba& jieba, const Shape& shape, const std::string& mode,
                         int threads, int passes) {
  const std::vector<std::string>& lines = shape.lines;
  std::vector<size_t> words(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(segment, std::cref(jieba), std::cref(lines), mode == "cut_for_search",
                         passes, &words[static_cast<size_t>(t)]);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  size_t total_words = 0;
  for (size_t count : words) {
    total_words += count;
  }
  const auto runs = static_cast<size_t>(passes) * static_cast<size_t>(threads);
  char answer[160];
  std::snprintf(answer, sizeof answer,
                "{\"seconds\": %.9f, \"calls\": %zu, \"bytes\": %zu, \"words\": %zu}", seconds,
                lines.size() * runs, shape.bytes * runs, total_words);
  return answer;
}

int serve(const std::string& dict_dir, const std::map<std::string, Shape>& shapes) {
  const auto jieba = make_segmenter(dict_dir);
  // Built on the first request that needs it: it loads the dictionaries a second time.
  std::unique_ptr<vexle::typing::text::JiebaSegmenter> segmenter;
  const std::vector<std::string>& novel = shapes.at("novel").lines;
  std::string request;
  while (std::getline(std::cin, request)) {
    std::istringstream fields(request);
    std::string mode;
    std::string method;
    std::string sentence;
    std::string shape;
    int threads = 0;
    int passes = 0;
    int calls = 0;
    std::string answer;
    fields >> mode;
    if (mode == "unlocked" && fields >> method >> sentence >> calls &&
        (method == "cut" || method == "cut_for_search") &&
        (sentence == "line" || sentence == "long") && calls >= 1) {
      if (!segmenter) {
        segmenter = std::make_unique<vexle::typing::text::JiebaSegmenter>(
            dict_dir + "/jieba.dict.utf8", dict_dir + "/hmm_model.utf8",
            dict_dir + "/user.dict.utf8", dict_dir + "/idf.utf8", dict_dir + "/stop_words.utf8");
      }
      answer = time_unlocked(*segmenter, method, pick_sentence(novel, sentence), calls);
    } else if ((mode == "cut" || mode == "cut_for_search") &&
               fields >> shape >> threads >> passes && shapes.count(shape) == 1 && threads >= 1 &&
               passes >= 1) {
      answer = time_threads(*jieba, shapes.at(shape), mode, threads, passes);
    } else {
      std::cerr << "jieba_driver: bad request \"" << request << "\"\n";
      return 2;
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int construct(const std::string& dict_dir) {
  const long before = resident_bytes();
  const auto start = Clock::now();
  const auto jieba = make_segmenter(dict_dir);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"seconds\": %.9f, \"rss_growth_bytes\": %ld}\n", seconds,
              resident_bytes() - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--construct") {
    return construct(argv[2]);
  }
  if (argc == 5) {
    return serve(argv[1], {{"novel", read_shape(argv[2])},
                           {"poem-lines", read_shape(argv[3])},
                           {"queries", read_shape(argv[4])}});
  }
  std::cerr << "usage: jieba_driver DICT_DIR NOVEL POEM_LINES QUERIES | jieba_driver --construct "
               "DICT_DIR\n";
  return 2;
}
