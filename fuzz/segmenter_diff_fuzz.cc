// Differential fuzz target for JiebaSegmenter against cppjieba's own facade.
//
// Property: for any text, JiebaSegmenter::cut gives exactly the words of cppjieba::Jieba::Cut (HMM
// on) and cut_for_search those of CutForSearch, both loaded from the standard dictionaries, byte
// for byte and in order (the facade handed a run of more than 65,536 characters without a
// separator in pieces of that many, as the segmenter cuts such runs; text that cppjieba cannot
// decode has no words in either). Every span lies inside the text on character boundaries, with
// character offsets that match its bytes, and those of cut follow one another over the whole text.
// Each input is checked as three texts: its bytes as they are (mostly not UTF-8, so decoding and
// its leniencies), its bytes with those outside well-formed UTF-8 characters dropped (so a
// mutated seed stays the text it was), and its bytes read as characters of a small alphabet of
// frequent Chinese characters, separators, ASCII and wider characters (so that random bytes make
// sentences full of dictionary words, unknown characters for the HMM, and their boundaries).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "cppjieba_oracle.h"
#include "fuzz_support.h"
#include "tokenizer/jieba_segmenter.h"

namespace {

using fuzz_support::require;
using vexle::typing::text::CppjiebaOracle;
using vexle::typing::text::find_non_utf8;
using vexle::typing::text::JiebaSegmenter;
using vexle::typing::text::span_fault;
using vexle::typing::text::words_of;
using vexle::typing::text::WordSpan;

const std::string kDictDir = CPPJIEBA_DICT_DIR;

// The five data files, in the order of both constructors.
struct Segmenters {
  Segmenters()
      : segmenter(kDictDir + "/jieba.dict.utf8", kDictDir + "/hmm_model.utf8",
                  kDictDir + "/user.dict.utf8", kDictDir + "/idf.utf8",
                  kDictDir + "/stop_words.utf8"),
        oracle(kDictDir + "/jieba.dict.utf8", kDictDir + "/hmm_model.utf8",
               kDictDir + "/user.dict.utf8", kDictDir + "/idf.utf8",
               kDictDir + "/stop_words.utf8") {}
  JiebaSegmenter segmenter;
  CppjiebaOracle oracle;
};

// The text with every byte that does not belong to a well-formed UTF-8 character left out.
std::string well_formed(std::string_view bytes) {
  std::string text;
  for (size_t bad; (bad = find_non_utf8(bytes)) != std::string::npos;) {
    text.append(bytes.substr(0, bad));
    bytes.remove_prefix(bad + 1);
  }
  text.append(bytes);
  return text;
}

// The characters that bytes stand for in the third text, one a byte (modulo their count): the
// separators, ASCII, a '\r' and a NUL, full-width punctuation, characters of 2 and 4 bytes, rare
// ones that the dictionary lacks, and frequent Chinese characters, from which most of the
// dictionary's short words are made.
const std::vector<std::string>& alphabet() {
  static const std::vector<std::string> characters = [] {
    std::vector<std::string> list = {
        " ",  "\t", "\n", "，", "。", "a", "Z",  "7",  ".",  "-", "\r", std::string(1, '\0'),
        "、", "！", "“",  "”",  "é",  "😀", "𠀀", "〇", "鿋", "龘"};
    const std::string frequent =
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下"
        "过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都"
        "两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重"
        "新"
        "线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已"
        "通"
        "并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将"
        "组"
        "见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热"
        "领"
        "七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带"
        "安"
        "场身车例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步"
        "群"
        "广石记需段研界拉林律叫且究观越织装影算低持音众书布复容儿须际商非验连断深难近矿千周委素技备"
        "半"
        "办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值号率族维划选标写存候毛亲快效斯院"
        "查";
    cppjieba::RuneStrArray runes;
    cppjieba::DecodeUTF8RunesInString(frequent, runes);
    for (const cppjieba::RuneStr& rune : runes) {
      list.push_back(frequent.substr(rune.offset, rune.len));
    }
    return list;
  }();
  return characters;
}

std::string alphabet_text(std::string_view bytes) {
  const std::vector<std::string>& characters = alphabet();
  std::string text;
  for (const char byte : bytes) {
    text += characters[static_cast<unsigned char>(byte) % characters.size()];
  }
  return text;
}

void check(const Segmenters& segmenters, const std::string& text) {
  for (const bool for_search : {false, true}) {
    const std::vector<WordSpan> spans =
        for_search ? segmenters.segmenter.cut_for_search(text) : segmenters.segmenter.cut(text);
    require(words_of(text, spans) == segmenters.oracle.words(text, for_search),
            for_search ? "cut_for_search gives other words than CutForSearch"
                       : "cut gives other words than Cut");
    require(span_fault(text, spans, !for_search).empty(), "spans that do not fit the text");
  }
}

// Both load the dictionaries, which takes seconds under the sanitizers: once, before the first
// input.
const Segmenters& segmenters() {
  static const Segmenters loaded;
  return loaded;
}

}  // namespace

// Called by libFuzzer before any input, outside the time limit of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  segmenters();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // cppjieba logs every text that it cannot decode: the lines go to a buffer, emptied each time.
  fuzz_support::parser_error_lines().str("");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(segmenters(), std::string(bytes));
  check(segmenters(), well_formed(bytes));
  check(segmenters(), alphabet_text(bytes));
  return 0;
}
