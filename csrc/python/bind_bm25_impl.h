// The Python class BM25 over the native encoder.
#pragma once

#include <pybind11/pybind11.h>

namespace vexle::typing::text::pybind {

// Registers BM25 with its constructor and methods; string-token overloads come before integer ones,
// so an empty list reaches the string overload.
void BindBM25Impl(pybind11::module_& module);

}  // namespace vexle::typing::text::pybind
