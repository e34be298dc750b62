// cppjieba's segmenters, handed each range of its pre-filter straight from one decoding of the
// sentence, with every word reported as its position.
#include "tokenizer/cppjieba_segmenter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "tokenizer/jieba_data_files.h"

namespace vexle::typing::text {
namespace {

// As JiebaSegmenter cuts over-long runs.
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
  if (sentence.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Jieba cannot segment a sentence of 4 GiB or more");
  }
  cppjieba::RuneStrArray runes;
  if (!cppjieba::DecodeUTF8RunesInString(sentence.data(), sentence.size(), runes)) {
    const cppjieba::PreFilter reports_failure(separators(), std::string(sentence));
    return {};
  }
  std::vector<WordSpan> spans;
  std::vector<cppjieba::WordRange> ranges;
  for (auto begin = runes.begin(); begin != runes.end();) {
    auto end = begin + 1;
    if (separators().count(begin->rune) == 0) {
      const auto limit = static_cast<size_t>(runes.end() - begin) > kMaxRunRunes
                             ? begin + kMaxRunRunes
                             : runes.end();
      while (end != limit && separators().count(end->rune) == 0) {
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

CppjiebaSegmenter::CppjiebaSegmenter(const std::string& dict_path, const std::string& hmm_path,
                                     const std::string& user_dict_path, const std::string& idf_path,
                                     const std::string& stop_word_path)
    : _jieba(load_checked(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path)),
      _mix_segment(_jieba.GetDictTrie(), _jieba.GetHMMModel()),
      _query_segment(_jieba.GetDictTrie(), _jieba.GetHMMModel()) {}

std::vector<WordSpan> CppjiebaSegmenter::cut(std::string_view sentence) const {
  return segment_spans(_mix_segment, sentence);
}

std::vector<WordSpan> CppjiebaSegmenter::cut_for_search(std::string_view sentence) const {
  return segment_spans(_query_segment, sentence);
}

}  // namespace vexle::typing::text
