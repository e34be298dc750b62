// The Python class Jieba over the native segmenter.
#pragma once

#include <pybind11/pybind11.h>

namespace vexle::typing::text::pybind {

// Registers Jieba with its constructor, cut and cut_for_search.
void BindJieba(pybind11::module_& module);

}  // namespace vexle::typing::text::pybind
