// The Python class BM25 over the native encoder. Every call holds the interpreter lock, which is
// what serialises the use of an encoder.
#include "python/bind_bm25_impl.h"

#include <memory>

#include "bm25/bm25.h"
#include "python/token_conversions.h"

namespace py = pybind11;

namespace vexle::typing::text::pybind {
namespace {

void train_strings(BM25& model, const StringTokenList& tokens) {
  if (tokens.counts.empty()) {
    model.train(tokens.views);
  } else {
    model.train(tokens.views, tokens.counts);
  }
}

void train_integers(BM25& model, const IntegerTokenList& tokens) { model.train(tokens.values); }

StringWeights document_strings(const BM25& model, const StringTokenList& tokens) {
  return string_weights(tokens, tokens.counts.empty()
                                    ? model.document_weights(tokens.views)
                                    : model.document_weights(tokens.views, tokens.counts));
}

IntegerWeights document_integers(const BM25& model, const IntegerTokenList& tokens) {
  return integer_weights(tokens, model.document_weights(tokens.values));
}

// The repeats of a token object, which the list's views leave out, change no query weight.
StringWeights query_strings(const BM25& model, const StringTokenList& tokens) {
  return string_weights(tokens, model.query_weights(tokens.views));
}

IntegerWeights query_integers(const BM25& model, const IntegerTokenList& tokens) {
  return integer_weights(tokens, model.query_weights(tokens.values));
}

}  // namespace

void BindBM25Impl(py::module_& module) {
  py::class_<BM25, std::shared_ptr<BM25>>(module, "BM25")
      .def(py::init<double, double>(), py::arg("b") = 0.75, py::arg("k1") = 1.2)
      .def("train", &train_strings)
      .def("train", &train_integers)
      .def("load", &BM25::load)
      .def("dump", &BM25::dump)
      .def("encode_document", &document_strings)
      .def("encode_document", &document_integers)
      .def("encode_query", &query_strings)
      .def("encode_query", &query_integers);
}

}  // namespace vexle::typing::text::pybind
