// The parts of the segmenter's core, each against the cppjieba code that it computes anew: the
// lenient UTF-8 decoder, the double-array trie, the dictionaries' weights and the HMM's cut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tokenizer/cppjieba_headers.h"
#include "tokenizer/dictionary_trie.h"
#include "tokenizer/hmm_model.h"
#include "tokenizer/jieba_data_files.h"
#include "tokenizer/jieba_dictionary.h"
#include "tokenizer/rune_decoding.h"

namespace vexle::typing::text {
namespace {

namespace fs = std::filesystem;

const std::string kDictDir = CPPJIEBA_DICT_DIR;

// Every lead byte, with continuation bytes and ASCII after it, cut at every length.
TEST(RuneDecoding, DecodesEveryLeadByteAsCppjieba) {
  for (int lead = 0; lead < 256; ++lead) {
    for (const char* tail : {"\x80\xbf\x80", "\xbf\x80\x81", "abc", "\xff\xff\xff"}) {
      const std::string bytes = std::string(1, static_cast<char>(lead)) + tail;
      for (size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(testing::Message() << "lead " << lead << " size " << size);
        const cppjieba::RuneStrLite expected = cppjieba::DecodeUTF8ToRune(bytes.data(), size);
        const DecodedRune decoded = decode_rune(bytes.data(), size);
        EXPECT_EQ(decoded.length, expected.len);
        if (expected.len != 0) {
          EXPECT_EQ(decoded.rune, expected.rune);
          EXPECT_LT(decoded.rune, kRuneLimit);
        }
      }
    }
  }
  std::vector<Rune> runes;
  std::vector<uint32_t> offsets;
  ASSERT_TRUE(decode_runes("a\xe5\x8c\x97\xc3", runes, offsets) == false);
  EXPECT_TRUE(runes.empty() && offsets.empty());
  ASSERT_TRUE(decode_runes("a\xe5\x8c\x97\xc3\xa9", runes, offsets));
  EXPECT_EQ(runes, (std::vector<Rune>{'a', 0x5317, 0xe9}));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1, 4, 6}));
}

// Random words over a small alphabet of characters far apart, against a map: every substring of
// random texts is found exactly when it is a word, with the weight of its last occurrence.
TEST(DictionaryTrie, FindsExactlyTheWordsWithTheirLastWeights) {
  const Rune alphabet[] = {'a', 'b', 0x4e00, 0x4e01, 0x9fa5, 0x1f600, 0x10ffff, 0x1fffff};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> letter(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<size_t> length(0, 6);
  std::vector<Rune> pool;
  std::vector<TrieWord> words;
  std::map<std::vector<Rune>, double> expected;
  for (int i = 0; i < 3000; ++i) {
    std::vector<Rune> word(length(random));
    for (Rune& rune : word) {
      rune = alphabet[letter(random)];
    }
    words.push_back(
        {static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(word.size()), i * 0.5});
    pool.insert(pool.end(), word.begin(), word.end());
    if (!word.empty()) {
      expected[word] = i * 0.5;
    }
  }
  const DictionaryTrie trie(pool, words);
  EXPECT_EQ(trie.code(0x4e02), 0u);
  for (int i = 0; i < 300; ++i) {
    std::vector<Rune> text(12);
    for (Rune& rune : text) {
      rune = i % 10 == 0 ? 'c' : alphabet[letter(random)];
    }
    for (size_t begin = 0; begin <= text.size(); ++begin) {
      for (size_t end = begin; end <= text.size(); ++end) {
        const std::vector<Rune> word(text.begin() + begin, text.begin() + end);
        DictionaryTrie::Node node;
        const bool found = trie.find(word.data(), word.data() + word.size(), node);
        const auto entry = expected.find(word);
        ASSERT_EQ(found, entry != expected.end());
        if (found) {
          EXPECT_EQ(trie.weight(node), entry->second);
        }
      }
    }
  }
}

// A file in a scratch directory that goes away with the test.
class ScratchFiles : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) const {
    const std::string path = (_dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  const ScratchDir _dir{"core"};
};

using JiebaDictionaryTest = ScratchFiles;

// Each case is a main dictionary and user dictionaries; every word of them, and each of their
// characters, must weigh in our dictionary what it weighs in cppjieba's DictTrie (bit for bit), and
// the smallest weight and the single-character user words must agree.
TEST_F(JiebaDictionaryTest, WeighsEveryWordAsDictTrie) {
  struct Case {
    const char* name;
    std::string dict;
    std::vector<std::string> users;
  };
  const Case cases[] = {
      {"main words only", "北京 100 ns\n北 10 n\n京 20 n\n大学 5 n", {}},
      {"duplicates: the last wins, all count", "北京 100 ns\n北 10 n\n北京 3 ns\n京 1 n\n", {}},
      {"zero and odd frequencies", "北京 0 ns\n北 1e3 n\n京 abc n\n学 -0 n\n大 7 n\n", {}},
      {"an undecodable word takes the frequency before it",
       "北 10 n\n\xf8\x80 77 n\n京 20 n\nx\xe5 5 n\n大 1 n\n",
       {}},
      {"user words with and without frequencies",
       "北京 100 ns\n北 10 n\n京 20 n\n大 3 n\n学 4 n\n",
       {"北京市\n大学 n\n京 3 n\n学 0 x\n新词 99999999999 n\n \n市\n",
        "北京 1 n\n大学\n\xf8 9 n\n"}},
      {"single user characters of any script", "北 10 n\n京 20 n\n", {"a\n，\n😀 n\n北 2 n\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user_paths;
    for (size_t i = 0; i < c.users.size(); ++i) {
      user_paths += (i == 0 ? "" : ";") + write("user" + std::to_string(i), c.users[i]);
    }
    testing::internal::CaptureStderr();
    const cppjieba::DictTrie expected(write("dict", c.dict), user_paths);
    const JiebaDictionary dictionary(c.dict, c.users);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dictionary.min_weight(), expected.GetMinWeight());
    std::string all = c.dict;
    for (const std::string& user : c.users) {
      all += "\n" + user;
    }
    SplitFields lines(all, '\n');
    for (std::string_view line; lines.next(line);) {
      SplitFields fields(line, ' ');
      std::string_view word;
      if (!fields.next(word)) {
        continue;
      }
      const cppjieba::Unicode runes = cppjieba::DecodeUTF8RunesInString(std::string(word));
      for (size_t length = 1; length <= runes.size(); ++length) {
        SCOPED_TRACE(std::string(line));
        cppjieba::RuneStrArray rune_strs;
        cppjieba::DecodeUTF8RunesInString(std::string(word), rune_strs);
        const cppjieba::DictUnit* unit =
            expected.Find(rune_strs.begin(), rune_strs.begin() + static_cast<long>(length));
        DictionaryTrie::Node node;
        const std::vector<Rune> ours(runes.begin(), runes.begin() + static_cast<long>(length));
        ASSERT_EQ(dictionary.trie().find(ours.data(), ours.data() + ours.size(), node),
                  unit != nullptr);
        if (unit != nullptr) {
          const double weight = dictionary.trie().weight(node);
          EXPECT_EQ(std::memcmp(&unit->weight, &weight, sizeof weight), 0)
              << unit->weight << " " << weight;
        }
        if (length == 1) {
          EXPECT_EQ(dictionary.is_user_single_word(runes[0]),
                    expected.IsUserDictSingleChineseWord(runes[0]));
        }
      }
    }
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Random runs of characters (frequent and rare Chinese ones, letters, digits, dots and other
// ASCII) give HMMSegment's words, on the standard model and on one whose emissions repeat
// characters (the last probability wins).
TEST_F(JiebaDictionaryTest, HmmCutsAsHmmSegment) {
  const std::string model = read_file(kDictDir + "/hmm_model.utf8");
  const std::string pieces[] = {"的", "我", "们", "北", "京", "鿋", "龘", "😀",  "é",  "a",  "Z",
                                "7",  "0",  ".",  "-",  "_",  "\r", "〇", "，", "中", "国", "人"};
  std::mt19937 random(3);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> length(1, 30);
  std::string repeated = model;
  repeated.replace(repeated.find("\xe7\x9a\x84:"), 0, "\xe7\x9a\x84:-0.5,");
  for (const std::string& text : {model, repeated}) {
    const HmmModel ours(text);
    const cppjieba::HMMModel theirs_model(write("model", text));
    const cppjieba::HMMSegment theirs(&theirs_model);
    ViterbiScratch scratch;
    for (int i = 0; i < 2000; ++i) {
      std::string sentence;
      for (size_t n = length(random); n > 0; --n) {
        sentence += pieces[piece(random)];
      }
      SCOPED_TRACE(sentence);
      cppjieba::RuneStrArray rune_strs;
      cppjieba::DecodeUTF8RunesInString(sentence, rune_strs);
      std::vector<cppjieba::WordRange> expected;
      theirs.Cut(rune_strs.begin(), rune_strs.end(), expected);
      const std::vector<Rune> runes = decode_runes(sentence);
      std::vector<uint32_t> ends;
      ours.cut(runes.data(), 0, static_cast<uint32_t>(runes.size()), ends, scratch);
      std::vector<uint32_t> expected_ends;
      for (const cppjieba::WordRange& range : expected) {
        expected_ends.push_back(static_cast<uint32_t>(range.right - rune_strs.begin() + 1));
      }
      ASSERT_EQ(ends, expected_ends);
    }
  }
}

}  // namespace
}  // namespace vexle::typing::text
