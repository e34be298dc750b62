// The Python class Jieba over cppjieba. Segmentation runs without the interpreter lock: the
// arguments are converted before it is released, and the word list is built after it is taken back.
#include "python/bind_jieba.h"

#include <memory>
#include <string>
#include <string_view>

#include "python/sentence_casters.h"
#include "tokenizer/jieba_segmenter.h"

namespace py = pybind11;

namespace vexle::typing::text::pybind {
namespace {

// Both run without the interpreter lock.
SentenceCut cut(const JiebaSegmenter& segmenter, const Sentence& sentence) {
  return {sentence,
          SentenceWords(segmenter, &JiebaSegmenter::cut, sentence.utf8, sentence.code_points)};
}

SentenceCut cut_for_search(const JiebaSegmenter& segmenter, const Sentence& sentence) {
  return {sentence, SentenceWords(segmenter, &JiebaSegmenter::cut_for_search, sentence.utf8,
                                  sentence.code_points)};
}

}  // namespace

void BindJieba(py::module_& module) {
  using Path = const std::string&;
  py::class_<JiebaSegmenter, std::shared_ptr<JiebaSegmenter>>(module, "Jieba")
      .def(py::init<Path, Path, Path, Path, Path>(), py::arg("dict_path"), py::arg("hmm_path"),
           py::arg("user_dict_path"), py::arg("idf_path"), py::arg("stop_word_path"))
      .def("cut", &cut, py::arg("sentence"), py::call_guard<py::gil_scoped_release>())
      .def("cut_for_search", &cut_for_search, py::arg("sentence"),
           py::call_guard<py::gil_scoped_release>());
}

}  // namespace vexle::typing::text::pybind
