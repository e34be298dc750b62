// Registration entry of the Python class BM25.
#include "python/bind_bm25.h"

#include "python/bind_bm25_impl.h"

namespace vexle::typing::text::pybind {

void BindBM25(pybind11::module_& module) { BindBM25Impl(module); }

}  // namespace vexle::typing::text::pybind
