// The Python class Jieba: a JiebaSegmenter built from five data files, whose cut and
// cut_for_search turn a sentence into the list of its words. Segmentation runs without the
// interpreter lock: the sentence is converted before it is released, and the word list is built
// after it is taken back.
#include "python/bind_jieba.h"

#include <memory>
#include <string>

#include "python/ended_thread.h"
#include "python/sentence_casters.h"
#include "tokenizer/jieba_segmenter.h"

namespace py = pybind11;

namespace vexle::typing::text::pybind {
namespace {

// The words of the sentence by segmenter.*method, found without the interpreter lock; the lock is
// held again when it returns or throws.
// Rationale: the lock is released and taken back with PyEval_SaveThread and PyEval_RestoreThread
// in this plain frame, not by a guard's destructor, which is noexcept: while the interpreter
// finalizes, CPython 3.9 ends a thread that tries to take the lock back (a daemon thread) with
// pthread_exit's unwinding, which out of a destructor ends the process in std::terminate. Here the
// thread stops for good instead (unless_thread_ended).
SentenceCut words_without_lock(const JiebaSegmenter& segmenter, SentenceWords::Method method,
                               const Sentence& sentence) {
  SentenceCut cut{sentence, {}};
  PyThreadState* const thread = PyEval_SaveThread();
  const auto take_lock_back = [thread] { PyEval_RestoreThread(thread); };
  try {
    cut.words = SentenceWords(segmenter, method, sentence.utf8, sentence.code_points);
  } catch (...) {
    unless_thread_ended(take_lock_back);
    throw;
  }
  unless_thread_ended(take_lock_back);
  return cut;
}

SentenceCut cut(const JiebaSegmenter& segmenter, const Sentence& sentence) {
  return words_without_lock(segmenter, &JiebaSegmenter::cut, sentence);
}

SentenceCut cut_for_search(const JiebaSegmenter& segmenter, const Sentence& sentence) {
  return words_without_lock(segmenter, &JiebaSegmenter::cut_for_search, sentence);
}

}  // namespace

void BindJieba(py::module_& module) {
  using Path = const std::string&;
  py::class_<JiebaSegmenter, std::shared_ptr<JiebaSegmenter>>(module, "Jieba")
      .def(py::init<Path, Path, Path, Path, Path>(), py::arg("dict_path"), py::arg("hmm_path"),
           py::arg("user_dict_path"), py::arg("idf_path"), py::arg("stop_word_path"))
      .def("cut", &cut, py::arg("sentence"))
      .def("cut_for_search", &cut_for_search, py::arg("sentence"));
}

}  // namespace vexle::typing::text::pybind
