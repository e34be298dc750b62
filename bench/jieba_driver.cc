// Benchmark driver that calls cppjieba's facade directly: the upper limit for the Python binding.
//
//   jieba_driver DICT_DIR CORPUS       serves timing requests, one a line on stdin:
//                                      "cut|cut_for_search THREADS PASSES" -> "SECONDS BYTES WORDS"
//   jieba_driver --construct DICT_DIR  builds one segmenter -> "SECONDS RSS_GROWTH_BYTES"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cppjieba/Jieba.hpp"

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

// Each thread segments every line PASSES times, a fresh word vector per call.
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

int serve(const std::string& dict_dir, const std::string& corpus) {
  const auto jieba = make_segmenter(dict_dir);
  const std::vector<std::string> lines = read_lines(corpus);
  size_t corpus_bytes = 0;
  for (const std::string& line : lines) {
    corpus_bytes += line.size();
  }
  std::string request;
  while (std::getline(std::cin, request)) {
    std::istringstream fields(request);
    std::string mode;
    int threads = 0;
    int passes = 0;
    if (!(fields >> mode >> threads >> passes) || (mode != "cut" && mode != "cut_for_search") ||
        threads < 1 || passes < 1) {
      std::cerr << "jieba_driver: bad request \"" << request << "\"\n";
      return 2;
    }
    std::vector<size_t> words(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back(segment, std::cref(*jieba), std::cref(lines), mode == "cut_for_search",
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
    std::printf("%.6f %zu %zu\n", seconds, corpus_bytes * static_cast<size_t>(passes * threads),
                total_words);
    std::fflush(stdout);
  }
  return 0;
}

int construct(const std::string& dict_dir) {
  const long before = resident_bytes();
  const auto start = Clock::now();
  const auto jieba = make_segmenter(dict_dir);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.6f %ld\n", seconds, resident_bytes() - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--construct") {
    return construct(argv[2]);
  }
  if (argc == 3) {
    return serve(argv[1], argv[2]);
  }
  std::cerr << "usage: jieba_driver DICT_DIR CORPUS | jieba_driver --construct DICT_DIR\n";
  return 2;
}
