// Segmentation straight from the caller's bytes: the sentence is decoded once and split into ranges
// as cppjieba's pre-filter splits it, cppjieba's own segmenters cut each range, and every word
// comes back as its position instead of a copy.
#include "tokenizer/jieba_segmenter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "common/distinct_index.h"
#include "common/hash_bytes.h"
#include "tokenizer/jieba_data_files.h"

namespace vexle::typing::text {
namespace {

// cppjieba segments each run of characters between its separators on its own and holds some 350
// bytes per character of the run while it does; a longer run is segmented in pieces of this many
// characters, so that memory stays bounded whatever the sentence. Text that has a separator at
// least this often is segmented exactly as cppjieba segments it whole.
constexpr size_t kMaxRunRunes = size_t{1} << 16;

// The separators of cppjieba's segmenters, which the facade never changes.
const std::unordered_set<cppjieba::Rune>& separators() {
  static const std::unordered_set<cppjieba::Rune> runes = [] {
    cppjieba::RuneStrArray decoded;
    cppjieba::DecodeUTF8RunesInString(cppjieba::SPECIAL_SEPARATORS, decoded);
    std::unordered_set<cppjieba::Rune> set;
    for (const cppjieba::RuneStr& rune : decoded) {
      set.insert(rune.rune);
    }
    return set;
  }();
  return runes;
}

// The same runes in a list that a scan tests: five compares cost less than the set's hashing, which
// took 3% of the time of segmenting a novel.
class SeparatorList {
 public:
  SeparatorList() : _runes(separators().begin(), separators().end()) {}
  bool contains(cppjieba::Rune rune) const {
    return std::find(_runes.begin(), _runes.end(), rune) != _runes.end();
  }

 private:
  std::vector<cppjieba::Rune> _runes;
};

const SeparatorList& separator_list() {
  static const SeparatorList list;
  return list;
}

// Checks and prepares the files, then loads them; the prepared files stay open until cppjieba has
// read them. The facade is returned as a prvalue, so it is built in place and never copied or
// moved: its own segmenters point into it.
cppjieba::Jieba load_checked(const std::string& dict_path, const std::string& hmm_path,
                             const std::string& user_dict_path, const std::string& idf_path,
                             const std::string& stop_word_path) {
  const JiebaDataFiles files(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path);
  return cppjieba::Jieba(files.dict_path(), files.hmm_path(), files.user_dict_path(),
                         files.idf_path(), files.stop_word_path());
}

// What segment's Cut(const string&, vector<Word>&, bool) does, without its copies: decodes the
// sentence, has segment cut each range of the pre-filter (a separator alone, or a run between
// separators, in pieces of at most kMaxRunRunes characters) and reports each word as a span.
template <typename Segment>
std::vector<WordSpan> segment_spans(const Segment& segment, std::string_view sentence) {
  // cppjieba keeps offsets in 32 bits.
  if (sentence.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Jieba cannot segment a sentence of 4 GiB or more");
  }
  cppjieba::RuneStrArray runes;
  if (!cppjieba::DecodeUTF8RunesInString(sentence.data(), sentence.size(), runes)) {
    // cppjieba's pre-filter writes the facade's log line about it; the facade finds no words.
    const cppjieba::PreFilter reports_failure(separators(), std::string(sentence));
    return {};
  }
  const SeparatorList& separator_runes = separator_list();
  std::vector<WordSpan> spans;
  std::vector<cppjieba::WordRange> ranges;
  for (auto begin = runes.begin(); begin != runes.end();) {
    auto end = begin + 1;
    if (!separator_runes.contains(begin->rune)) {
      const auto limit = static_cast<size_t>(runes.end() - begin) > kMaxRunRunes
                             ? begin + kMaxRunRunes
                             : runes.end();
      while (end != limit && !separator_runes.contains(end->rune)) {
        ++end;
      }
    }
    segment.Cut(begin, end, ranges, true);
    for (const cppjieba::WordRange& range : ranges) {
      spans.push_back(
          {range.left->offset, range.right->offset + range.right->len - range.left->offset,
           range.left->unicode_offset,
           range.right->unicode_offset + range.right->unicode_length - range.left->unicode_offset});
    }
    ranges.clear();
    begin = end;
  }
  return spans;
}

}  // namespace

JiebaSegmenter::JiebaSegmenter(const std::string& dict_path, const std::string& hmm_path,
                               const std::string& user_dict_path, const std::string& idf_path,
                               const std::string& stop_word_path)
    : _jieba(load_checked(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path)),
      _mix_segment(_jieba.GetDictTrie(), _jieba.GetHMMModel()),
      _query_segment(_jieba.GetDictTrie(), _jieba.GetHMMModel()) {}

std::vector<WordSpan> JiebaSegmenter::cut(std::string_view sentence) const {
  return segment_spans(_mix_segment, sentence);
}

std::vector<WordSpan> JiebaSegmenter::cut_for_search(std::string_view sentence) const {
  return segment_spans(_query_segment, sentence);
}

std::vector<uint32_t> first_equal_words(std::string_view sentence,
                                        const std::vector<WordSpan>& words) {
  if (words.size() >= std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("first_equal_words: too many words for 32-bit indices");
  }
  const auto bytes = [&](size_t word) {
    return sentence.substr(words[word].byte_offset, words[word].byte_length);
  };
  DistinctIndex index;
  index.start(words.size());
  std::vector<uint32_t> first(words.size());
  for (size_t word = 0; word < words.size(); ++word) {
    const std::string_view text = bytes(word);
    first[word] =
        index.add(word, hash_bytes(text), [&](size_t other) { return bytes(other) == text; })
            .position;
  }
  return first;
}

namespace {

// A thread's buffer for the UTF-8 of its sentences, kept between calls so that a call does not
// allocate and fault in fresh memory for it, unless one sentence made it large.
class EncodingBuffer {
 public:
  std::string_view encode(CodePoints text) {
    encode_utf8(text, _bytes);
    return _bytes;
  }
  void release_if_large() {
    if (_bytes.capacity() > kKeptBytes) {
      std::string().swap(_bytes);
    }
  }

 private:
  static constexpr size_t kKeptBytes = size_t{1} << 20;
  std::string _bytes;
};

EncodingBuffer& encoding_buffer() {
  thread_local EncodingBuffer buffer;
  return buffer;
}

}  // namespace

SentenceWords::SentenceWords(const JiebaSegmenter& segmenter, Method method, std::string_view utf8,
                             CodePoints code_points) {
  const bool encoded = utf8.data() == nullptr;
  if (encoded) {
    utf8 = encoding_buffer().encode(code_points);
  }
  words = (segmenter.*method)(utf8);
  first_equal = first_equal_words(utf8, words);
  if (encoded) {
    encoding_buffer().release_if_large();
    max_code_points.resize(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      if (first_equal[i] == i) {
        max_code_points[i] =
            max_code_point(code_points, words[i].rune_offset, words[i].rune_length);
      }
    }
  }
}

}  // namespace vexle::typing::text
