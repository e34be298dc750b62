// Registration entry of the Python class BM25.
#pragma once

#include <pybind11/pybind11.h>

namespace vexle::typing::text::pybind {

// Registers the class BM25 in the module.
void BindBM25(pybind11::module_& module);

}  // namespace vexle::typing::text::pybind
