// The Python class Jieba: JiebaSegmenter's words of a sentence, as a list of str.
#pragma once

#include <pybind11/pybind11.h>

namespace vexle::typing::text::pybind {

// Registers Jieba with its constructor, cut and cut_for_search.
void BindJieba(pybind11::module_& module);

}  // namespace vexle::typing::text::pybind
