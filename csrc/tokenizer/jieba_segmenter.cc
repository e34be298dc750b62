// Segmentation as cppjieba's MixSegment and QuerySegment do it, over flat data: the sentence is
// decoded once into a buffer of the thread and split at the pre-filter's separators; each piece
// gets its maximum-probability route through the dictionary trie, its runs of single characters
// are cut again by the HMM, and for search the dictionary's 2- and 3-character sub-words are added.
#include "tokenizer/jieba_segmenter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/distinct_index.h"
#include "common/hash_bytes.h"
#include "tokenizer/cppjieba_headers.h"
#include "tokenizer/jieba_data_files.h"

namespace vexle::typing::text {
namespace {

// A run of more than this many characters without a separator is segmented in pieces of this
// many, so that memory stays bounded whatever the sentence (cppjieba itself would hold some 350
// bytes per character of the run). Text that has a separator at least this often gets exactly the
// words that cppjieba finds in it whole.
constexpr size_t kMaxRunRunes = size_t{1} << 16;

// The longest word that cppjieba's trie looks up (Trie::Find's max_word_len).
constexpr size_t kMaxWordRunes = 512;

// cppjieba's separators (SPECIAL_SEPARATORS): space, tab, newline, '，' and '。'. Each is a word
// of its own.
bool is_separator(Rune rune) {
  return rune < 0x80 ? rune == ' ' || rune == '\t' || rune == '\n'
                     : rune == 0xff0c || rune == 0x3002;
}

// A thread's buffers, reused from call to call; a call that grew one past kKeptBytes frees it.
struct Scratch {
  static constexpr size_t kKeptBytes = size_t{1} << 20;

  std::vector<Rune> runes;        // the sentence's characters
  std::vector<uint32_t> offsets;  // the byte offset of each, then the sentence's size
  std::vector<uint32_t> codes;    // the trie code of each character of a piece
  std::vector<double> route_weights;
  std::vector<uint32_t> route_ends;  // where the route's word from each character ends
  std::vector<uint32_t> word_ends;   // the piece's words, as the end of each
  ViterbiScratch viterbi;

  void release_if_large() {
    release(runes);
    release(offsets);
    release(codes);
    release(route_weights);
    release(route_ends);
    release(word_ends);
    release(viterbi.from);
  }

 private:
  template <typename T>
  static void release(std::vector<T>& buffer) {
    if (buffer.capacity() * sizeof(T) > kKeptBytes) {
      std::vector<T>().swap(buffer);
    }
  }
};

Scratch& scratch() {
  thread_local Scratch buffers;
  return buffers;
}

// MPSegment's route over the characters of a piece, from its codes: for each character from the
// last to the first, the best of the words that start there (the character alone, at the
// dictionary's weight or the smallest one, then each longer word, shortest first), each weighing
// its own weight plus the best weight from its end. Sums, comparisons and ties are CalcDP's: the
// first word to beat the best so far wins, and none beats kMinDouble alone.
void find_route(const DictionaryTrie& trie, double min_weight, Scratch& scratch) {
  const size_t size = scratch.codes.size();
  const uint32_t* codes = scratch.codes.data();
  scratch.route_weights.resize(size + 1);
  scratch.route_ends.resize(size);
  double* weights = scratch.route_weights.data();
  // cppjieba adds nothing for a word that ends the piece; adding 0.0 changes no sum but the sign
  // of a zero, which no comparison sees.
  weights[size] = 0.0;
  for (size_t i = size; i-- > 0;) {
    DictionaryTrie::Node node = DictionaryTrie::kRoot;
    const bool known = trie.step(node, codes[i]);
    double best = kMinDouble;
    size_t best_end = i + 1;
    const double alone =
        weights[i + 1] + (known && trie.has_word(node) ? trie.weight(node) : min_weight);
    if (alone > best) {
      best = alone;
    }
    if (known) {
      const size_t limit = std::min(size, i + kMaxWordRunes);
      for (size_t end = i + 2; end <= limit && trie.step(node, codes[end - 1]); ++end) {
        if (trie.has_word(node)) {
          const double weight = weights[end] + trie.weight(node);
          if (weight > best) {
            best = weight;
            best_end = end;
          }
        }
      }
    }
    weights[i] = best;
    scratch.route_ends[i] = static_cast<uint32_t>(best_end);
  }
}

// Whether the n characters from codes form a dictionary word.
bool is_word(const DictionaryTrie& trie, const uint32_t* codes, size_t n) {
  DictionaryTrie::Node node = DictionaryTrie::kRoot;
  for (size_t i = 0; i < n; ++i) {
    if (!trie.step(node, codes[i])) {
      return false;
    }
  }
  return trie.has_word(node);
}

// The span of runes [begin, end) of the sentence.
WordSpan span_of(const Scratch& scratch, size_t begin, size_t end) {
  const uint32_t* offsets = scratch.offsets.data();
  return {offsets[begin], offsets[end] - offsets[begin], static_cast<uint32_t>(begin),
          static_cast<uint32_t>(end - begin)};
}

}  // namespace

JiebaSegmenter::JiebaSegmenter(const std::string& dict_path, const std::string& hmm_path,
                               const std::string& user_dict_path, const std::string& idf_path,
                               const std::string& stop_word_path)
    : JiebaSegmenter(
          JiebaDataFiles(dict_path, hmm_path, user_dict_path, idf_path, stop_word_path)) {}

JiebaSegmenter::JiebaSegmenter(const JiebaDataFiles& files)
    : _dictionary(files.dict_text(), files.user_dict_texts()), _hmm(files.hmm_text()) {}

std::vector<WordSpan> JiebaSegmenter::cut(std::string_view sentence) const {
  return segment(sentence, false);
}

std::vector<WordSpan> JiebaSegmenter::cut_for_search(std::string_view sentence) const {
  return segment(sentence, true);
}

std::vector<WordSpan> JiebaSegmenter::segment(std::string_view sentence, bool for_search) const {
  // cppjieba keeps offsets in 32 bits.
  if (sentence.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Jieba cannot segment a sentence of 4 GiB or more");
  }
  Scratch& buffers = scratch();
  if (!decode_runes(sentence, buffers.runes, buffers.offsets)) {
    buffers.release_if_large();
    // The facade finds no words, and logs this line; its text stays cppjieba's, which users grep
    // for.
    XLOG(ERROR) << "UTF-8 decode failed for input sentence";
    return {};
  }
  const DictionaryTrie& trie = _dictionary.trie();
  const Rune* runes = buffers.runes.data();
  const size_t size = buffers.runes.size();
  std::vector<WordSpan> spans;
  spans.reserve(size / 2 + 1);
  for (size_t begin = 0; begin < size;) {
    if (is_separator(runes[begin])) {
      spans.push_back(span_of(buffers, begin, begin + 1));
      ++begin;
      continue;
    }
    const size_t limit = std::min(size, begin + kMaxRunRunes);
    size_t end = begin + 1;
    while (end != limit && !is_separator(runes[end])) {
      ++end;
    }
    // MixSegment: the route's words of several characters and the user dictionary's words of one
    // stay; each run of other single characters goes to the HMM.
    buffers.codes.resize(end - begin);
    for (size_t i = begin; i < end; ++i) {
      buffers.codes[i - begin] = trie.code(runes[i]);
    }
    find_route(trie, _dictionary.min_weight(), buffers);
    buffers.word_ends.clear();
    const uint32_t* route_ends = buffers.route_ends.data();
    const auto single = [&](size_t i) {
      return route_ends[i] == i + 1 && !_dictionary.is_user_single_word(runes[begin + i]);
    };
    for (size_t i = 0; i < end - begin;) {
      if (!single(i)) {
        buffers.word_ends.push_back(static_cast<uint32_t>(begin + route_ends[i]));
        i = route_ends[i];
        continue;
      }
      size_t run_end = i + 1;
      while (run_end < end - begin && single(run_end)) {
        ++run_end;
      }
      _hmm.cut(runes, static_cast<uint32_t>(begin + i), static_cast<uint32_t>(begin + run_end),
               buffers.word_ends, buffers.viterbi);
      i = run_end;
    }
    // QuerySegment: before each word of more than 2 (3) characters, its 2-character (3-character)
    // sub-words that the dictionary holds, in order.
    size_t word_begin = begin;
    for (const uint32_t word_end : buffers.word_ends) {
      if (for_search) {
        const size_t length = word_end - word_begin;
        const uint32_t* codes = buffers.codes.data() + (word_begin - begin);
        for (size_t n = 2; n <= 3; ++n) {
          for (size_t i = 0; length > n && i + n <= length; ++i) {
            if (is_word(trie, codes + i, n)) {
              spans.push_back(span_of(buffers, word_begin + i, word_begin + i + n));
            }
          }
        }
      }
      spans.push_back(span_of(buffers, word_begin, word_end));
      word_begin = word_end;
    }
    begin = end;
  }
  buffers.release_if_large();
  return spans;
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
