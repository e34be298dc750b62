// The module entry: checks the interpreter, creates the module pyvexle and registers its classes.
#include <pybind11/pybind11.h>

#include "python/bind_bm25.h"
#include "python/bind_tokenizer.h"

namespace vexle::typing::pybind {

// Filled anew by each run of the entry point; single-phase initialisation, process-global state.
pybind11::module_::module_def pyvexle_module_def;

}  // namespace vexle::typing::pybind

// Rationale: PYBIND11_MODULE's body, written out so that the entry owns the new module: the macro
// creates it through create_extension_module, whose reference a failed import would leak.
extern "C" PYBIND11_EXPORT PyObject* PyInit_pyvexle() {
  PYBIND11_CHECK_PYTHON_VERSION
  PYBIND11_ENSURE_INTERNALS_READY
  auto* def = new (&vexle::typing::pybind::pyvexle_module_def)
      PyModuleDef{/* m_base */ PyModuleDef_HEAD_INIT,
                  /* m_name */ "pyvexle",
                  /* m_doc */ nullptr,
                  /* m_size */ -1,
                  /* m_methods */ nullptr,
                  /* m_slots */ nullptr,
                  /* m_traverse */ nullptr,
                  /* m_clear */ nullptr,
                  /* m_free */ nullptr};
  // Owns the new module: a failed registration releases it, so the import leaves nothing behind.
  auto module =
      pybind11::reinterpret_steal<pybind11::module_>(PyModule_Create2(def, PYTHON_API_VERSION));
  if (!module) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_ImportError, "pyvexle: the interpreter could not create the module");
    }
    return nullptr;
  }
  try {
    vexle::typing::text::pybind::BindBM25(module);
    vexle::typing::text::pybind::BindTokenizder(module);
    return module.release().ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}
