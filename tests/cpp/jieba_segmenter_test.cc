// The segmenter: construction from checked data files (every file fault is an exception naming the
// file, never cppjieba's process abort; files that cppjieba would misread reach it cleaned), and
// words that are exactly those of cppjieba's facade.
#include "tokenizer/jieba_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cppjieba_oracle.h"
#include "scratch_dir.h"
#include "tokenizer/jieba_data_files.h"

namespace vexle::typing::text {
namespace {

namespace fs = std::filesystem;

const std::string kDictDir = CPPJIEBA_DICT_DIR;

// A valid HMM model in cppjieba's format: start row, 4 transition rows, 4 emission rows.
constexpr const char* kModel =
    "# start\n-0.26 -3.14e+100 -3.14e+100 -1.46\n"
    "-3.14e+100 -0.51 -0.91 -3.14e+100\n-0.58 -3.14e+100 -3.14e+100 -0.80\n"
    "-3.14e+100 -0.33 -1.26 -3.14e+100\n-0.72 -3.14e+100 -3.14e+100 -0.66\n"
    "北:-5.1,京:-6.2\n京:-4.3\n北:-7.1\n北:-3.1,"
    "京:-3.2\n";

// The five paths of the constructor, in order.
enum Parameter { kDict, kHmm, kUser, kIdf, kStop };

// Small data files in a scratch directory; each test may overwrite one of them.
class SegmenterFiles : public testing::Test {
 protected:
  void SetUp() override { write_valid_files(); }

  void write_valid_files() const {
    write("dict", "北京 100 ns\n北 10 n\n京 10 n \n");
    write("hmm", kModel);
    write("user", "北京市\n\n市 n\nabc 3 n\n");
    write("idf", "北京 9.5\n");
    write("stop", "的\n");
  }
  std::string path(const std::string& name) const { return (_dir / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  // The text with every "{dir}" replaced by the scratch directory.
  std::string expand(std::string text) const {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
      text.replace(at, 5, _dir.string());
    }
    return text;
  }
  // The five paths of the valid files, with the user dictionaries given.
  std::vector<std::string> paths(const std::string& user_dict_path) const {
    return {path("dict"), path("hmm"), user_dict_path, path("idf"), path("stop")};
  }
  std::unique_ptr<JiebaSegmenter> build(const std::string& user_dict_path) const {
    return std::make_unique<JiebaSegmenter>(path("dict"), path("hmm"), user_dict_path, path("idf"),
                                            path("stop"));
  }

  const ScratchDir _scratch{"segmenter"};
  const fs::path& _dir = _scratch.path();
};

TEST_F(SegmenterFiles, LoadsValidFilesWithAndWithoutUserDictionaries) {
  const std::string sentence = "北京市";
  EXPECT_EQ(words_of(sentence, build("")->cut(sentence)), (std::vector<std::string>{"北京", "市"}));
  write("user2", "");
  EXPECT_EQ(words_of(sentence, build(path("user") + "|" + path("user2"))->cut(sentence)),
            std::vector<std::string>{sentence});
  EXPECT_EQ(words_of(sentence, build(path("user2") + ";" + path("user"))->cut(sentence)),
            std::vector<std::string>{sentence});
  EXPECT_TRUE(build("")->cut("").empty());
  EXPECT_TRUE(build("")->cut_for_search("").empty());
}

// Each case changes one of the five paths, writes the content (if any) to the file it names and
// expects the message naming it.
TEST_F(SegmenterFiles, RefusesWhatCppjiebaWouldAbortOn) {
  struct Case {
    const char* name;
    Parameter parameter;
    const char* path;
    const char* content;  // or nullptr to leave the file as it is
    const char* message;
  };
  const Case cases[] = {
      {"missing dict", kDict, "{dir}/nope", nullptr,
       "Jieba dict_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty dict path", kDict, "", nullptr, "Jieba dict_path is empty"},
      {"dict is a directory", kDict, "{dir}", nullptr,
       "Jieba dict_path \"{dir}\": not a regular file"},
      {"empty dict", kDict, "{dir}/dict", "", "Jieba dict_path \"{dir}/dict\": holds no words"},
      {"dict of a byte-order mark only", kDict, "{dir}/dict", "\xef\xbb\xbf",
       "Jieba dict_path \"{dir}/dict\": holds no words"},
      {"blank dict line", kDict, "{dir}/dict", "a 1 n\n\nb 1 n\n",
       "Jieba dict_path \"{dir}/dict\" line 2: expected 3 fields \"word frequency tag\", found 0"},
      {"blank CRLF dict line", kDict, "{dir}/dict", "a 1 n\r\n\r\nb 1 n\r\n",
       "Jieba dict_path \"{dir}/dict\" line 2: expected 3 fields \"word frequency tag\", found 0"},
      {"short dict line", kDict, "{dir}/dict", "a 1 n\nb 1\n",
       "Jieba dict_path \"{dir}/dict\" line 2: expected 3 fields \"word frequency tag\", found 2"},
      {"tabs in a dict line", kDict, "{dir}/dict", "a 1 n\nb\t1\tn\n",
       "Jieba dict_path \"{dir}/dict\" line 2: expected 3 fields \"word frequency tag\", found 1"},
      {"missing hmm", kHmm, "{dir}/nope", nullptr,
       "Jieba hmm_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty hmm", kHmm, "{dir}/hmm", "# only a comment\n",
       "Jieba hmm_path \"{dir}/hmm\": ends before its 5 probability rows and 4 emission rows"},
      {"short hmm row", kHmm, "{dir}/hmm", "1 2 3 4\n1 2 3\n",
       "Jieba hmm_path \"{dir}/hmm\" line 2: expected 4 probabilities, found 3"},
      {"bad emission", kHmm, "{dir}/hmm", "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\nab:1\n",
       "Jieba hmm_path \"{dir}/hmm\" line 6: expected \"character:probability\" pairs, found "
       "\"ab:1\""},
      {"emission not in UTF-8", kHmm, "{dir}/hmm",
       "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n\xff\xe5\x8c\xe5\x8c\x97:1\n",
       "Jieba hmm_path \"{dir}/hmm\" line 6: expected \"character:probability\" pairs, found "
       "\"\\xff\\xe5\\x8c\xe5\x8c\x97:1\""},
      {"missing user dict", kUser, "{dir}/user|{dir}/nope", nullptr,
       "Jieba user_dict_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty user dict item", kUser, "{dir}/user||{dir}/user", nullptr,
       "Jieba user_dict_path \"{dir}/user||{dir}/user\": empty file name in the list"},
      {"wide user dict line", kUser, "{dir}/user", "a 1 n x\n",
       "Jieba user_dict_path \"{dir}/user\" line 1: expected 1 to 3 fields \"word [frequency] "
       "[tag]\", found 4"},
      {"wide user dict line of tabs", kUser, "{dir}/user",
       "\xef\xbb\xbf"
       "b\r\na\t1\tn\tx\r\n",
       "Jieba user_dict_path \"{dir}/user\" line 2: expected 1 to 3 fields \"word [frequency] "
       "[tag]\", found 4"},
      {"user dict frequency not in UTF-8", kUser, "{dir}/user", "a \xe5\x8c\x97\xff n\n",
       "Jieba user_dict_path \"{dir}/user\" line 1: expected a frequency from 0 to 2147483647, "
       "found \"\xe5\x8c\x97\\xff\""},
      {"missing idf", kIdf, "{dir}/nope", nullptr,
       "Jieba idf_path \"{dir}/nope\": cannot open: No such file or directory"},
      {"empty idf path", kIdf, "", nullptr, "Jieba idf_path is empty"},
      {"stop words are a directory", kStop, "{dir}", nullptr,
       "Jieba stop_word_path \"{dir}\": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_valid_files();
    std::vector<std::string> paths = this->paths("");
    paths[c.parameter] = expand(c.path);
    if (c.content != nullptr) {
      std::ofstream(paths[c.parameter], std::ios::binary) << c.content;
    }
    try {
      JiebaSegmenter(paths[0], paths[1], paths[2], paths[3], paths[4]);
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
    word += "北";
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

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string with_crlf(std::string_view text) {
  std::string crlf;
  for (const char byte : text) {
    crlf += byte == '\n' ? "\r\n" : std::string(1, byte);
  }
  return crlf;
}

// What cppjieba would keep in a word or tag (a byte-order mark at the start, '\r' at line ends,
// tabs and runs of blanks between user dictionary fields or around them) makes a cleaned copy in
// memory; any other file is passed on by its own path.
TEST_F(SegmenterFiles, HandsCppjiebaCleanFilesAsTheyAreAndCleanedCopiesOfOthers) {
  const std::string mark = "\xef\xbb\xbf";
  struct Case {
    const char* name;
    Parameter parameter;
    std::string content;
    const char* cleaned;  // or nullptr for a file passed on as it is
  };
  const Case cases[] = {
      {"clean dict", kDict, "a 1 n\nb 2 n", nullptr},
      {"dict with a '\\r' inside a line", kDict, "a\rb 1 n\n", nullptr},
      {"dict with a mark after the start", kDict, "a 1 n\n" + mark + "b 1 n\n", nullptr},
      {"dict with a tab in a tag", kDict, "a 1 n\t\n", nullptr},
      {"dict with a mark", kDict, mark + "a 1 n\n", "a 1 n\n"},
      {"CRLF dict", kDict, "a 1 n\r\nb 2 n\r\n", "a 1 n\nb 2 n\n"},
      {"CRLF dict without a last LF", kDict, "a 1 n\r\nb 2 n\r", "a 1 n\nb 2 n"},
      {"dict lines ending in several '\\r's", kDict, "a 1 n\r\r\nb 2 n\r\r", "a 1 n\nb 2 n"},
      {"CRLF dict with a '\\r' inside a line", kDict, "a\rb 1 n\r\n", "a\rb 1 n\n"},
      {"clean hmm", kHmm, kModel, nullptr},
      {"hmm with a tab", kHmm, std::string(kModel) + "#\ta comment\n", nullptr},
      {"hmm with a mark and CRLF", kHmm, mark + with_crlf(kModel), kModel},
      {"clean user dict", kUser, "a\n\nb n\nc 3 n\n", nullptr},
      {"user dict of every frequency that cppjieba reads", kUser,
       "a 0 n\nb +7 n\nc 2147483647 n\nd 3.5 n\ne 5x n\nf -0 n\n", nullptr},
      {"user dict with tabs", kUser, "a\t3\tn\nb\tn\nc\t\n", "a 3 n\nb n\nc\n"},
      {"user dict with runs of blanks", kUser, "a  3\t\tn\n \tb \t n\t\n\t \n\nc\n",
       "a 3 n\nb n\n\n\nc\n"},
      {"user dict with a blank at a line end", kUser, "a 3 n \nb\n", "a 3 n\nb\n"},
      {"user dict with blanks and CRLF", kUser, "a \t\r\nb\r \n \r\n", "a\nb\n\n"},
      {"user dict with a mark, CRLF and tabs", kUser, mark + "a\r\n\r\nb\tn\r\n", "a\n\nb n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_valid_files();
    std::vector<std::string> paths = this->paths(path("user"));
    std::ofstream(paths[c.parameter], std::ios::binary) << c.content;
    const JiebaDataFiles files(paths[0], paths[1], paths[2], paths[3], paths[4]);
    const std::string handed[] = {files.dict_path(), files.hmm_path(), files.user_dict_path()};
    if (c.cleaned == nullptr) {
      EXPECT_EQ(handed[c.parameter], paths[c.parameter]);
    } else {
      EXPECT_EQ(handed[c.parameter].rfind("/proc/self/fd/", 0), 0u) << handed[c.parameter];
      EXPECT_EQ(content_of(handed[c.parameter]), c.cleaned);
    }
    EXPECT_EQ(files.idf_path(), paths[kIdf]);
    EXPECT_EQ(files.stop_word_path(), paths[kStop]);
  }
}

// The copies stay open until cppjieba has read them, and not a moment longer: neither after the
// segmenter is built, nor after a fault in a later file.
TEST_F(SegmenterFiles, ClosesItsCleanedCopies) {
  const auto open_files = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  write("dict", "\xef\xbb\xbf" + content_of(path("dict")));
  const std::string word = "京市";  // from the copy only
  write("user2", word + "\r\n");
  const std::string users = path("user") + ";" + path("user2");
  const auto before = open_files();
  {
    const std::vector<std::string> paths = this->paths(users);
    const JiebaDataFiles files(paths[0], paths[1], paths[2], paths[3], paths[4]);
    EXPECT_EQ(open_files(), before + 2);
    EXPECT_EQ(files.user_dict_path().rfind(path("user") + "|/proc/self/fd/", 0), 0u)
        << files.user_dict_path();
    EXPECT_EQ(content_of(files.user_dict_path().substr(path("user").size() + 1)), word + "\n");
  }
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(words_of(word, build(users)->cut(word)), std::vector<std::string>{word});
  EXPECT_EQ(open_files(), before);
  EXPECT_THROW(JiebaSegmenter(path("dict"), path("hmm"), users, path("idf"), path("nope")),
               std::runtime_error);
  EXPECT_EQ(open_files(), before);
}

std::string repeat(std::string_view unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) {
    text += unit;
  }
  return text;
}

std::string novel_text() {
  std::ifstream in(CPPJIEBA_NOVEL, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a text, split at '\n' only.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The text without cppjieba's separators: runs of real words far longer than a piece.
std::string without_separators(const std::string& text) {
  std::string run;
  cppjieba::RuneStrArray runes;
  cppjieba::DecodeUTF8RunesInString(text, runes);
  const cppjieba::Unicode separators =
      cppjieba::DecodeUTF8RunesInString(cppjieba::SPECIAL_SEPARATORS);
  for (const cppjieba::RuneStr& rune : runes) {
    if (std::find(separators.begin(), separators.end(), rune.rune) == separators.end()) {
      run.append(text, rune.offset, rune.len);
    }
  }
  return run;
}

// Both modes of the segmenter mark exactly the oracle's words, with spans that fit the sentence.
void expect_oracle_words(const JiebaSegmenter& segmenter, const CppjiebaOracle& oracle,
                         const std::string& sentence) {
  for (const bool for_search : {false, true}) {
    SCOPED_TRACE(for_search ? "cut_for_search" : "cut");
    const std::vector<WordSpan> spans =
        for_search ? segmenter.cut_for_search(sentence) : segmenter.cut(sentence);
    EXPECT_EQ(words_of(sentence, spans), oracle.words(sentence, for_search));
    EXPECT_EQ(span_fault(sentence, spans, !for_search), "");
  }
}

// The five paths of the standard dictionaries, with the user dictionaries given.
std::vector<std::string> standard_paths(const std::string& user_dict_path) {
  return {kDictDir + "/jieba.dict.utf8", kDictDir + "/hmm_model.utf8", user_dict_path,
          kDictDir + "/idf.utf8", kDictDir + "/stop_words.utf8"};
}

// The segmenter and, beside it, cppjieba's facade over the standard dictionaries: the oracle.
class Segmenters : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<std::string> p = standard_paths(kDictDir + "/user.dict.utf8");
    _segmenter = std::make_unique<JiebaSegmenter>(p[0], p[1], p[2], p[3], p[4]);
    _oracle = std::make_unique<CppjiebaOracle>(p[0], p[1], p[2], p[3], p[4]);
  }
  static void TearDownTestSuite() {
    _segmenter.reset();
    _oracle.reset();
  }

  static void expect_facade_words(const std::string& sentence) {
    expect_oracle_words(*_segmenter, *_oracle, sentence);
  }

  static inline std::unique_ptr<JiebaSegmenter> _segmenter;
  static inline std::unique_ptr<CppjiebaOracle> _oracle;
};

TEST_F(Segmenters, SegmentKnownSentences) {
  const std::string sentence = "我来到北京清华大学";
  EXPECT_EQ(words_of(sentence, _segmenter->cut(sentence)),
            (std::vector<std::string>{"我", "来到", "北京", "清华大学"}));
  // 清华大学 in search mode adds its parts before the whole word.
  const std::string university = sentence.substr(15);
  EXPECT_EQ(words_of(university, _segmenter->cut_for_search(university)),
            (std::vector<std::string>{"清华", "华大", "大学", "清华大学"}));
}

TEST_F(Segmenters, NovelGivesTheFacadeWords) {
  const std::string novel = novel_text();
  ASSERT_GT(novel.size(), 100000u);
  expect_facade_words(novel);
  for (const std::string& line : lines_of(novel)) {
    expect_facade_words(line);
  }
}

// Every line of a real corpus of 311,855 poems, in traditional script, which the dictionaries know
// less well than the novel's: most of its words come from the HMM. The lines are dealt out to
// kPoetryShards tests, which CTest runs side by side.
constexpr int kPoetryShards = 4;

class PoetryShards : public Segmenters, public testing::WithParamInterface<int> {};

TEST_P(PoetryShards, PoetryCorpusGivesTheFacadeWords) {
  const std::string path = POETRY_CORPUS;
  if (path.empty()) {
    GTEST_SKIP() << "no poetry corpus: configure with -DPOETRY_CORPUS=poems.txt, as "
                    "scripts/setup.sh does";
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  size_t count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    if (count % kPoetryShards == static_cast<size_t>(GetParam())) {
      SCOPED_TRACE("line " + std::to_string(count + 1));
      expect_facade_words(line);
      if (HasFailure()) {
        return;  // one line's difference tells it all; the rest would repeat it
      }
    }
  }
  EXPECT_GE(count, 300000u);
}

INSTANTIATE_TEST_SUITE_P(Lines, PoetryShards, testing::Range(0, kPoetryShards));

TEST_F(Segmenters, TrickyInputsGiveTheFacadeWords) {
  using namespace std::string_literals;
  const std::string bei = "北";  // a word of its own
  struct Case {
    const char* name;
    std::string sentence;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only separators", " \t\n，。  "},
      {"NUL bytes", "a\0b\0\0北京\0"s},
      {"4-byte characters", repeat("𠀀𝄞😀", 100)},
      {"mixed ASCII and CJK", "他说 Python 3.9 很好用！ok\n\t第二行"},
      {"run one short of a piece", repeat(bei, kRunPiece - 1)},
      {"run of one piece", repeat(bei, kRunPiece)},
      {"run one over a piece", repeat(bei, kRunPiece + 1)},
      {"run of two pieces and more", repeat(bei, 2 * kRunPiece + 5)},
      {"the novel without separators, pieces that cut through words",
       without_separators(novel_text())},
      {"long runs between separators",
       repeat(bei, kRunPiece + 1) + "，" + repeat("ab1", 30000) + " " + repeat(bei, 9)},
      {"long run of 4-byte characters", repeat("😀", kRunPiece + 7)},
      {"lenient decoding",
       "\x80"
       "abc \xc0\x80 \xed\xa0\x80"},
      {"lenient decoding in a long run", repeat(bei, 40000) + "\x80" + repeat("x", 70000)},
      {"truncated character", "abc\xe5\x8c"},
      {"undecodable lead byte", "\xe5\x8c\x97\xf8\x88\x80\x80\x80"},
      {"undecodable in a long run", repeat(bei, kRunPiece + 3) + "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();  // cppjieba logs the undecodable sentences
    expect_facade_words(c.sentence);
    testing::internal::GetCapturedStderr();
  }
}

// Sentences of random pieces: characters of 1 to 4 bytes, separators, and stray bytes.
TEST_F(Segmenters, RandomInputsGiveTheFacadeWords) {
  const std::string pieces[] = {"a",  "Z",  "7",  " ",  "\t", "\n", "\0",   "，",   "。",  "é",
                                "北", "京", "大", "学", "我", "😀",  "\x80", "\xe5", "\xff"};
  std::mt19937 random(5);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> length(0, 40);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3000; ++i) {
    std::string sentence;
    for (size_t n = length(random); n > 0; --n) {
      sentence += pieces[piece(random)];
    }
    SCOPED_TRACE(testing::PrintToString(sentence));
    expect_facade_words(sentence);
  }
  testing::internal::GetCapturedStderr();
}

// User dictionaries over the standard main dictionary: new words, of one character too (which the
// HMM then leaves alone), words of the main dictionary weighed anew, cppjieba's forms of a line
// (word, word and tag, word, frequency and tag, where a frequency of 0 bars the word), and lists of
// files, in which a later line of a word wins. Each gives the oracle's words on every line of the
// novel and on the novel as runs past a piece.
TEST_F(SegmenterFiles, UserDictionariesGiveTheFacadeWords) {
  const std::string novel = novel_text();
  const std::vector<std::string> lines = lines_of(novel);
  const std::string runs = without_separators(novel);
  // A user dictionary of `length` characters from the `from`-th, of every `stride`-th line long
  // enough, each word followed by the next of the endings (its other fields and line end).
  const auto user_lines = [&](size_t from, size_t length, size_t stride,
                              const std::vector<std::string>& endings) {
    std::string text;
    size_t word = 0;
    for (size_t line = 0; line < lines.size(); line += stride) {
      cppjieba::RuneStrArray runes;
      if (cppjieba::DecodeUTF8RunesInString(lines[line], runes) && runes.size() >= from + length) {
        const auto first = runes.begin() + from;
        const auto last = first + length - 1;
        text += lines[line].substr(first->offset, last->offset + last->len - first->offset) +
                endings[word++ % endings.size()];
      }
    }
    return text;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name and content
    const char* user_dict_path;
  };
  const Case cases[] = {
      {"new words, with a tag or none",
       {{"user", user_lines(2, 3, 53, {"\n", " n\n", " nz\n"}) +
                     user_lines(5, 1, 211, {"\n", " v\n"}) + "Python3\nC++ n\n"}},
       "{dir}/user"},
      {"frequencies, of new words and of the main dictionary's",
       {{"user", user_lines(0, 2, 31, {" 1 n\n", " 3 nz\n", " 100000 n\n", " 0 n\n"}) +
                     user_lines(4, 1, 307, {" 2 n\n", " 80000 v\n"})}},
       "{dir}/user"},
      {"a list of files, in both separators, with a mark, CRLF and tabs",
       {{"a", user_lines(1, 2, 41, {" 5 n\n"})},
        {"b", "\xef\xbb\xbf" + with_crlf(user_lines(1, 2, 41, {" 50000 n\n"}))},
        {"c", user_lines(3, 4, 61, {"\tn\n", "\t9\tnz\n"})}},
       "{dir}/a|{dir}/b;{dir}/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, content] : c.files) {
      write(name, content);
    }
    const std::vector<std::string> p = standard_paths(expand(c.user_dict_path));
    const JiebaSegmenter segmenter(p[0], p[1], p[2], p[3], p[4]);
    const CppjiebaOracle oracle(p[0], p[1], p[2], p[3], p[4]);
    expect_oracle_words(segmenter, oracle, runs);
    for (const std::string& line : lines) {
      expect_oracle_words(segmenter, oracle, line);
    }
  }
}

// Checked against a map from bytes to first index: the novel's words in both modes, and numbers
// that make the table grow many times, each number a prefix of others and repeated.
TEST_F(Segmenters, FirstEqualWordsAreFoundByTheirBytes) {
  const auto expect_first_equal = [](const std::string& sentence,
                                     const std::vector<WordSpan>& spans) {
    std::map<std::string, uint32_t> first;
    std::vector<uint32_t> expected;
    const std::vector<std::string> words = words_of(sentence, spans);
    for (uint32_t i = 0; i < words.size(); ++i) {
      expected.push_back(first.try_emplace(words[i], i).first->second);
    }
    EXPECT_EQ(first_equal_words(sentence, spans), expected);
  };
  const std::string novel = novel_text();
  expect_first_equal(novel, _segmenter->cut(novel));
  expect_first_equal(novel, _segmenter->cut_for_search(novel));
  expect_first_equal("", {});
  std::string numbers;
  std::vector<WordSpan> spans;
  for (uint32_t i = 0; i < 150000; ++i) {
    const std::string number = std::to_string(i % 70000);
    spans.push_back(
        {static_cast<uint32_t>(numbers.size()), static_cast<uint32_t>(number.size()), 0, 0});
    numbers += number;
  }
  expect_first_equal(numbers, spans);
}

// A sentence given as the code points of a str (2 and 4 bytes wide) gives the words of its UTF-8,
// with the largest code point of each distinct word.
TEST_F(Segmenters, SentenceWordsOfCodePointsAreThoseOfTheirUtf8) {
  const std::u32string text = U"我来到北京清华大学，北京😀 ok é北京";
  const std::string utf8 = "我来到北京清华大学，北京😀 ok é北京";
  const std::vector<uint32_t> wide(text.begin(), text.end());
  std::vector<uint16_t> narrow;
  for (const char32_t c : U"我来到北京清华大学，北京 ok é北京") {
    if (c != 0) {
      narrow.push_back(static_cast<uint16_t>(c));
    }
  }
  const std::string narrow_utf8 = "我来到北京清华大学，北京 ok é北京";
  for (const auto method : {&JiebaSegmenter::cut, &JiebaSegmenter::cut_for_search}) {
    for (const auto& [code_points, bytes] :
         {std::pair{CodePoints{wide.data(), wide.size(), 4}, utf8},
          std::pair{CodePoints{narrow.data(), narrow.size(), 2}, narrow_utf8}}) {
      const SentenceWords from_utf8(*_segmenter, method, bytes, {});
      const SentenceWords from_code_points(*_segmenter, method, {}, code_points);
      const std::vector<WordSpan> expected = ((*_segmenter).*method)(bytes);
      ASSERT_EQ(words_of(bytes, from_code_points.words), words_of(bytes, expected));
      EXPECT_EQ(from_code_points.first_equal, first_equal_words(bytes, expected));
      EXPECT_EQ(from_utf8.first_equal, from_code_points.first_equal);
      EXPECT_TRUE(from_utf8.max_code_points.empty());
      for (size_t i = 0; i < expected.size(); ++i) {
        if (from_code_points.first_equal[i] == i) {
          EXPECT_EQ(from_code_points.max_code_points[i],
                    max_code_point(code_points, expected[i].rune_offset, expected[i].rune_length));
        }
      }
    }
  }
}

// The log line of an undecodable sentence, from its level on (it starts with the time and the
// place in the source that logs it).
TEST_F(Segmenters, UndecodableSentenceIsLoggedAsByTheFacade) {
  const std::string sentence = "abc\xf8";
  const auto logged = [](const auto& segment) {
    testing::internal::CaptureStderr();
    segment();
    std::istringstream line(testing::internal::GetCapturedStderr());
    std::string date, clock, place;
    line >> date >> clock >> place;
    return std::string(std::istreambuf_iterator<char>(line), {});
  };
  std::vector<std::string> facade_words;
  const std::string ours = logged([&] { EXPECT_TRUE(_segmenter->cut(sentence).empty()); });
  EXPECT_EQ(ours, logged([&] { _oracle->facade().Cut(sentence, facade_words, true); }));
  EXPECT_NE(ours.find("UTF-8 decode failed"), std::string::npos);
  EXPECT_EQ(logged([&] { EXPECT_TRUE(_segmenter->cut_for_search(sentence).empty()); }), ours);
}

}  // namespace
}  // namespace vexle::typing::text
