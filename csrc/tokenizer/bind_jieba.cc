// The Python class Jieba over cppjieba. Segmentation runs without the interpreter lock: the
// arguments are converted before it is released, and the word list is built after it is taken back.
#include "tokenizer/bind_jieba.h"

#include <pybind11/stl.h>

#include <memory>

#include "tokenizer/jieba_segmenter.h"

namespace py = pybind11;

namespace vexle::typing::text::pybind {

void BindJieba(py::module_& module) {
  py::class_<cppjieba::Jieba, std::shared_ptr<cppjieba::Jieba>>(module, "Jieba")
      .def(py::init(&make_jieba), py::arg("dict_path"), py::arg("hmm_path"),
           py::arg("user_dict_path"), py::arg("idf_path"), py::arg("stop_word_path"))
      .def("cut", &cut, py::arg("sentence"), py::call_guard<py::gil_scoped_release>())
      .def("cut_for_search", &cut_for_search, py::arg("sentence"),
           py::call_guard<py::gil_scoped_release>());
}

}  // namespace vexle::typing::text::pybind
