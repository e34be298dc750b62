// The text of a model as dump writes it, for the fuzz targets of the model file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bm25/bm25.h"

namespace fuzz_support {

// Dumps the model to a scratch file of this process and returns the file's text. The scratch file
// lives in memory where the system offers it, since every dump syncs its file to disk.
inline std::string dumped(const vexle::typing::text::BM25& model) {
  static const std::string path = (std::filesystem::is_directory("/dev/shm")
                                       ? std::string("/dev/shm")
                                       : std::filesystem::temp_directory_path().string()) +
                                  "/pyvexle_fuzz." + std::to_string(::getpid()) + ".json";
  model.dump(path);
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return text;
}

}  // namespace fuzz_support
