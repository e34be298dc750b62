// Segmenter construction from checked data files: every file fault is an exception naming the file,
// never cppjieba's process abort.
#include "tokenizer/jieba_segmenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vexle::typing::text {
namespace {

namespace fs = std::filesystem;

const std::string kDictDir = CPPJIEBA_DICT_DIR;

// A valid HMM model in cppjieba's format: start row, 4 transition rows, 4 emission rows.
constexpr const char* kModel =
    "# start\n-0.26 -3.14e+100 -3.14e+100 -1.46\n"
    "-3.14e+100 -0.51 -0.91 -3.14e+100\n-0.58 -3.14e+100 -3.14e+100 -0.80\n"
    "-3.14e+100 -0.33 -1.26 -3.14e+100\n-0.72 -3.14e+100 -3.14e+100 -0.66\n"
    "\xe5\x8c\x97:-5.1,\xe4\xba\xac:-6.2\n\xe4\xba\xac:-4.3\n\xe5\x8c\x97:-7.1\n\xe5\x8c\x97:-3.1,\xe4\xba\xac:-3.2\n";

// Small data files in a scratch directory; each test may overwrite one of them.
class SegmenterFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "segmenter-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_valid_files();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_valid_files() const {
    write("dict", "\xe5\x8c\x97\xe4\xba\xac 100 ns\n\xe5\x8c\x97 10 n\n\xe4\xba\xac 10 n \n");
    write("hmm", kModel);
    write("user", "\xe5\x8c\x97\xe4\xba\xac\xe5\xb8\x82\n\n\xe5\xb8\x82 n\nabc 3 n\n");
    write("idf", "\xe5\x8c\x97\xe4\xba\xac 9.5\n");
    write("stop", "\xe7\x9a\x84\n");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  // The text with every "{dir}" replaced by the scratch directory.
  std::string expand(std::string text) const {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
      text.replace(at, 5, dir_.string());
    }
    return text;
  }
  std::shared_ptr<cppjieba::Jieba> build(const std::string& user_dict_path) const {
    return make_jieba(path("dict"), path("hmm"), user_dict_path, path("idf"), path("stop"));
  }

  fs::path dir_;
};

TEST_F(SegmenterFiles, LoadsValidFilesWithAndWithoutUserDictionaries) {
  const std::string sentence = "\xe5\x8c\x97\xe4\xba\xac\xe5\xb8\x82";  // 北京市
  EXPECT_EQ(cut(*build(""), sentence),
            (std::vector<std::string>{"\xe5\x8c\x97\xe4\xba\xac", "\xe5\xb8\x82"}));
  write("user2", "");
  EXPECT_EQ(cut(*build(path("user") + "|" + path("user2")), sentence),
            std::vector<std::string>{sentence});
  EXPECT_EQ(cut(*build(path("user2") + ";" + path("user")), sentence),
            std::vector<std::string>{sentence});
  EXPECT_TRUE(cut(*build(""), "").empty());
  EXPECT_TRUE(cut_for_search(*build(""), "").empty());
}

// Each case overwrites at most one file, passes the five paths and expects the message naming it.
TEST_F(SegmenterFiles, RefusesWhatCppjiebaWouldAbortOn) {
  struct Case {
    const char* name;
    const char* file;  // the file to overwrite with content, or nullptr
    const char* content;
    const char* paths[5];  // dict, hmm, user dictionaries, idf, stop words
    const char* message;
  };
  const Case cases[] = {
      {"missing dict", nullptr, nullptr, {"{dir}/nope", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba dict_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty dict path", nullptr, nullptr, {"", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba dict_path is empty"},
      {"dict is a directory", nullptr, nullptr, {"{dir}", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba dict_path \"{dir}\": not a regular file"},
      {"empty dict", "dict", "", {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba dict_path \"{dir}/dict\": holds no words"},
      {"blank dict line", "dict", "a 1 n\n\nb 1 n\n",
       {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba dict_path \"{dir}/dict\" line 2: expected 3 fields \"word frequency tag\", found 0"},
      {"short dict line", "dict", "a 1 n\nb 1\n",
       {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba dict_path \"{dir}/dict\" line 2: expected 3 fields \"word frequency tag\", found 2"},
      {"missing hmm", nullptr, nullptr, {"{dir}/dict", "{dir}/nope", "", "{dir}/idf", "{dir}/stop"},
       "Jieba hmm_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty hmm", "hmm", "# only a comment\n",
       {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba hmm_path \"{dir}/hmm\": ends before its 5 probability rows and 4 emission rows"},
      {"short hmm row", "hmm", "1 2 3 4\n1 2 3\n",
       {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba hmm_path \"{dir}/hmm\" line 2: expected 4 probabilities, found 3"},
      {"bad emission", "hmm", "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\nab:1\n",
       {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}/stop"},
       "Jieba hmm_path \"{dir}/hmm\" line 6: expected \"character:probability\" pairs, found "
       "\"ab:1\""},
      {"missing user dict", nullptr, nullptr,
       {"{dir}/dict", "{dir}/hmm", "{dir}/user|{dir}/nope", "{dir}/idf", "{dir}/stop"},
       "Jieba user_dict_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty user dict item", nullptr, nullptr,
       {"{dir}/dict", "{dir}/hmm", "{dir}/user||{dir}/user", "{dir}/idf", "{dir}/stop"},
       "Jieba user_dict_path \"{dir}/user||{dir}/user\": empty file name in the list"},
      {"wide user dict line", "user", "a 1 n x\n",
       {"{dir}/dict", "{dir}/hmm", "{dir}/user", "{dir}/idf", "{dir}/stop"},
       "Jieba user_dict_path \"{dir}/user\" line 1: expected 1 to 3 fields \"word [frequency] "
       "[tag]\", found 4"},
      {"missing idf", nullptr, nullptr, {"{dir}/dict", "{dir}/hmm", "", "{dir}/nope", "{dir}/stop"},
       "Jieba idf_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty idf path", nullptr, nullptr, {"{dir}/dict", "{dir}/hmm", "", "", "{dir}/stop"},
       "Jieba idf_path is empty"},
      {"stop words are a directory", nullptr, nullptr,
       {"{dir}/dict", "{dir}/hmm", "", "{dir}/idf", "{dir}"},
       "Jieba stop_word_path \"{dir}\": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_valid_files();
    if (c.file != nullptr) {
      write(c.file, c.content);
    }
    try {
      make_jieba(expand(c.paths[0]), expand(c.paths[1]), expand(c.paths[2]), expand(c.paths[3]),
                 expand(c.paths[4]));
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), expand(c.message));
    }
  }
}

// A word that long can never match, and cppjieba's recursive trie teardown would run as deep.
TEST_F(SegmenterFiles, RefusesOverlongWords) {
  std::string word;
  for (int i = 0; i < 513; ++i) {
    word += "\xe5\x8c\x97";
  }
  write("dict", "a 1 n\n" + word + " 1 n\n");
  EXPECT_THROW(build(""), std::runtime_error);
  write("dict", "a 1 n\n" + word.substr(3) + " 1 n\n");
  write("user", word + "\n");
  try {
    build(path("user"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "Jieba user_dict_path \"" + path("user") +
                                "\" line 1: word longer than 512 characters");
  }
}

TEST(Segmenter, StandardDictionariesSegmentInBothModes) {
  const auto jieba = make_jieba(kDictDir + "/jieba.dict.utf8", kDictDir + "/hmm_model.utf8",
                                kDictDir + "/user.dict.utf8", kDictDir + "/idf.utf8",
                                kDictDir + "/stop_words.utf8");
  // 我来到北京清华大学
  EXPECT_EQ(cut(*jieba, "\xe6\x88\x91\xe6\x9d\xa5\xe5\x88\xb0\xe5\x8c\x97\xe4\xba\xac\xe6\xb8\x85"
                        "\xe5\x8d\x8e\xe5\xa4\xa7\xe5\xad\xa6"),
            (std::vector<std::string>{"\xe6\x88\x91", "\xe6\x9d\xa5\xe5\x88\xb0",
                                      "\xe5\x8c\x97\xe4\xba\xac",
                                      "\xe6\xb8\x85\xe5\x8d\x8e\xe5\xa4\xa7\xe5\xad\xa6"}));
  // 清华大学 in search mode adds its parts before the whole word.
  EXPECT_EQ(cut_for_search(*jieba, "\xe6\xb8\x85\xe5\x8d\x8e\xe5\xa4\xa7\xe5\xad\xa6"),
            (std::vector<std::string>{"\xe6\xb8\x85\xe5\x8d\x8e", "\xe5\x8d\x8e\xe5\xa4\xa7",
                                      "\xe5\xa4\xa7\xe5\xad\xa6",
                                      "\xe6\xb8\x85\xe5\x8d\x8e\xe5\xa4\xa7\xe5\xad\xa6"}));
}

}  // namespace
}  // namespace vexle::typing::text
