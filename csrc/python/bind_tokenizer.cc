// Registration entry of the segmenter classes.
#include "python/bind_tokenizer.h"

#include "python/bind_jieba.h"

namespace vexle::typing::text::pybind {

void BindTokenizder(pybind11::module_& module) { BindJieba(module); }

}  // namespace vexle::typing::text::pybind
