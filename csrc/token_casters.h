// Conversions of token lists between Python and the core, in one place.
//
// Both casters take any Python sequence except a str, bytes or bytearray object itself: pybind11's
// stock list caster would read a bytearray as a sequence of integers and train its bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace pybind11::detail {

inline bool is_token_sequence(handle src) {
  return PySequence_Check(src.ptr()) && !PyUnicode_Check(src.ptr()) && !PyBytes_Check(src.ptr()) &&
         !PyByteArray_Check(src.ptr());
}

// The sequence's items, pinned as a list or tuple for as long as the holder lives.
inline object pinned_items(handle src) {
  object items = reinterpret_steal<object>(PySequence_Fast(src.ptr(), "a sequence of tokens"));
  if (!items) {
    PyErr_Clear();
  }
  return items;
}

// Python -> C++: a sequence of str, bytes or bytearray objects as views of their bytes (the UTF-8
// encoding of a str). A str without a UTF-8 encoding (a lone surrogate) does not convert.
// Rationale: views instead of copies. A str caches its UTF-8 in itself, and the caster pins the
// items for its own lifetime, which is the whole call; no Python code runs meanwhile.
template <>
struct type_caster<std::vector<std::string_view>> {
  PYBIND11_TYPE_CASTER(std::vector<std::string_view>, const_name("List[str]"));

  bool load(handle src, bool) {
    if (!is_token_sequence(src)) {
      return false;
    }
    object items = pinned_items(src);
    if (!items) {
      return false;
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    value.clear();
    value.reserve(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* token = item[i];
      if (PyUnicode_Check(token)) {
        Py_ssize_t length = 0;
        const char* data = PyUnicode_AsUTF8AndSize(token, &length);
        if (data == nullptr) {
          PyErr_Clear();
          return false;
        }
        value.emplace_back(data, static_cast<size_t>(length));
      } else if (PyBytes_Check(token)) {
        value.emplace_back(PyBytes_AS_STRING(token), static_cast<size_t>(PyBytes_GET_SIZE(token)));
      } else if (PyByteArray_Check(token)) {
        value.emplace_back(PyByteArray_AS_STRING(token),
                           static_cast<size_t>(PyByteArray_GET_SIZE(token)));
      } else {
        return false;
      }
    }
    _items = std::move(items);
    return true;
  }

 private:
  object _items;
};

// Python -> C++: a sequence of integers, each converted by pybind11's own int64 caster (int, bool,
// objects with __index__; with conversions enabled, anything that converts through __int__).
template <>
struct type_caster<std::vector<int64_t>> {
  PYBIND11_TYPE_CASTER(std::vector<int64_t>, const_name("List[int]"));

  bool load(handle src, bool convert) {
    if (!is_token_sequence(src)) {
      return false;
    }
    object items = pinned_items(src);
    if (!items) {
      return false;
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    value.clear();
    value.reserve(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      make_caster<int64_t> token;
      if (!token.load(item[i], convert)) {
        return false;
      }
      value.push_back(cast_op<int64_t>(token));
    }
    return true;
  }
};

}  // namespace pybind11::detail
