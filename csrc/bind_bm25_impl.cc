// The Python class BM25 over the native encoder. Every call holds the interpreter lock, which is
// what serialises the use of an encoder.
#include "bind_bm25_impl.h"

#include <pybind11/stl.h>

#include <memory>

#include "bm25/bm25.h"
#include "token_casters.h"

namespace py = pybind11;

namespace vexle::typing::text::pybind {

void BindBM25Impl(py::module_& module) {
  using StringTokens = BM25::StringTokens;
  using IntegerTokens = BM25::IntegerTokens;
  py::class_<BM25, std::shared_ptr<BM25>>(module, "BM25")
      .def(py::init<double, double>(), py::arg("b") = 0.75, py::arg("k1") = 1.2)
      .def("train", py::overload_cast<const StringTokens&>(&BM25::train))
      .def("train", py::overload_cast<const IntegerTokens&>(&BM25::train))
      .def("load", &BM25::load)
      .def("dump", &BM25::dump)
      .def("encode_document",
           py::overload_cast<const StringTokens&>(&BM25::encode_document, py::const_))
      .def("encode_document",
           py::overload_cast<const IntegerTokens&>(&BM25::encode_document, py::const_))
      .def("encode_query", py::overload_cast<const StringTokens&>(&BM25::encode_query, py::const_))
      .def("encode_query",
           py::overload_cast<const IntegerTokens&>(&BM25::encode_query, py::const_));
}

}  // namespace vexle::typing::text::pybind
