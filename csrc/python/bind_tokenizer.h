// Registration entry of the segmenter classes.
#pragma once

#include <pybind11/pybind11.h>

namespace vexle::typing::text::pybind {

// Registers the class Jieba in the module.
void BindTokenizder(pybind11::module_& module);

}  // namespace vexle::typing::text::pybind
