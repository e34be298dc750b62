// What a thread does when the finalizing interpreter ends it inside one of the module's calls.
#ifndef VEXLE_PYTHON_ENDED_THREAD_H_
#define VEXLE_PYTHON_ENDED_THREAD_H_

#include <pybind11/pybind11.h>
#include <unistd.h>

namespace vexle::typing::text::pybind {

// Returns call(). If the interpreter ends the thread inside it, the thread stops there for good
// instead; the process is about to exit, and every other exception passes on.
// Rationale: while it finalizes, CPython 3.9 ends a thread that tries to take the interpreter lock
// back (a daemon thread) with pthread_exit, whose forced unwinding a catch (...) receives like any
// exception. Unwound further, it would reach pybind11's dispatcher, whose handler works on Python
// objects without the lock; with LLVM's C++ runtime (the manylinux wheel) that crashes the process.
// Such a thread holds no lock here, while any exception of the module's own leaves with the lock
// held (PyGILState_Check tells them apart). CPython 3.14 parks such threads the same way.
template <typename Call>
decltype(auto) unless_thread_ended(Call&& call) {
  try {
    return call();
  } catch (...) {
    if (!PyGILState_Check()) {
      for (;;) {
        pause();
      }
    }
    throw;
  }
}

}  // namespace vexle::typing::text::pybind

#endif  // VEXLE_PYTHON_ENDED_THREAD_H_
