// Conversions of token lists and weight dicts between Python and the encoder, in one place.
//
// Token lists are any Python sequence except a str, bytes or bytearray object itself (pybind11's
// stock list caster would read a bytearray as a sequence of integers). Weight dicts are built in
// the encoder's key order, so that their keys iterate in ascending order.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bm25/bm25.h"
#include "python/ended_thread.h"

namespace vexle::typing::text::pybind {

// Memory for the UTF-8 of str tokens: blocks that never move once made, so that views into them
// stay valid for the arena's life. Not thread-safe.
class TextArena {
 public:
  // Room for at least size bytes that no view points into yet; commit(end) then keeps the bytes
  // written up to end, and the next room starts there.
  char* room(size_t size);
  void commit(char* end) { _free = end; }

 private:
  std::vector<std::unique_ptr<char[]>> _blocks;
  char* _free = nullptr;  // the unused part of the last block: [_free, _end)
  char* _end = nullptr;
};

// The list or tuple that holds a token list's items (PySequence_Fast), as a strong reference that
// a thread without the interpreter lock leaves to the interpreter instead of releasing.
// Rationale: Python code can run inside a conversion (an __index__ or __int__ method, a finalizer
// that a garbage collection calls). While the interpreter finalizes, CPython 3.9 ends a thread
// that tries to take the lock back there (a daemon thread) with pthread_exit, which unwinds the
// thread's C++ frames without the lock. Released then, a tuple made for the call would be freed
// under the finalizing thread's feet; the interpreter leaves the references of that thread's own
// frames the same way.
class TokenItems {
 public:
  TokenItems() = default;
  explicit TokenItems(PyObject* items) : _items(items) {}  // takes over the reference
  TokenItems(TokenItems&& other) noexcept : _items(std::exchange(other._items, nullptr)) {}
  TokenItems& operator=(TokenItems&& other) noexcept {
    std::swap(_items, other._items);
    return *this;
  }
  TokenItems(const TokenItems&) = delete;
  TokenItems& operator=(const TokenItems&) = delete;
  ~TokenItems() {
    if (_items != nullptr && PyGILState_Check()) {
      Py_DECREF(_items);
    }
  }

  explicit operator bool() const { return _items != nullptr; }
  PyObject* ptr() const { return _items; }

 private:
  PyObject* _items = nullptr;
};

// Python -> C++: a sequence of str, bytes or bytearray tokens as views of their bytes (the UTF-8
// encoding of a str). A token object that occurs again (Jieba.cut returns the equal words of a
// call as one str) is counted at its first occurrence instead of converted again: views then holds
// the first occurrences, objects their token objects and counts the occurrences of each. Where no
// object repeats, counts and objects are empty and view i is that of item i.
// Rationale: views, not copies. An ASCII str is its own UTF-8, other strs are encoded into an
// arena, bytes and bytearray are viewed in place; items pins the sequence's items for as long as
// the list lives, which is the whole call, and no Python code runs meanwhile. A repeat found by
// identity costs no UTF-8 and no hashing. Objects are looked up a chunk at a time; a short list,
// and a list whose objects seldom repeat after its first chunks, go as they are.
struct StringTokenList {
  BM25::StringTokens views;
  std::vector<uint32_t> counts;
  std::vector<PyObject*> objects;
  TokenItems items;
  TextArena arena;  // the UTF-8 of the str tokens that need encoding
};

// Python -> C++: a sequence of integers, each converted as pybind11 converts an int64 (int, bool,
// objects with __index__; with conversions enabled, anything that converts through __int__).
struct IntegerTokenList {
  BM25::IntegerTokens values;
  TokenItems items;
};

// C++ -> Python: the weights of a string-token encoding as a dict from str to float. An exact str
// token is its own key; a str subclass, bytes or bytearray token is decoded (strict UTF-8).
struct StringWeights {
  pybind11::dict dict;
};
StringWeights string_weights(const StringTokenList& tokens, const BM25::Weights& weights);

// C++ -> Python: the weights of an integer-token encoding as a dict from int to float. An exact
// int token is its own key; other integers (bool, objects with __index__) get a new int.
struct IntegerWeights {
  pybind11::dict dict;
};
IntegerWeights integer_weights(const IntegerTokenList& tokens, const BM25::Weights& weights);

// The loaders behind the casters below; false when the object does not convert.
bool load_string_tokens(pybind11::handle source, StringTokenList& tokens);
bool load_integer_tokens(pybind11::handle source, bool convert, IntegerTokenList& tokens);

}  // namespace vexle::typing::text::pybind

namespace pybind11::detail {

template <>
struct type_caster<vexle::typing::text::pybind::StringTokenList> {
  PYBIND11_TYPE_CASTER(vexle::typing::text::pybind::StringTokenList, const_name("List[str]"));
  bool load(handle source, bool) {
    return vexle::typing::text::pybind::load_string_tokens(source, value);
  }
};

template <>
struct type_caster<vexle::typing::text::pybind::IntegerTokenList> {
  PYBIND11_TYPE_CASTER(vexle::typing::text::pybind::IntegerTokenList, const_name("List[int]"));
  bool load(handle source, bool convert) {
    // Python code runs in the conversion of integers that are not ints (__index__).
    return vexle::typing::text::pybind::unless_thread_ended(
        [&] { return vexle::typing::text::pybind::load_integer_tokens(source, convert, value); });
  }
};

template <>
struct type_caster<vexle::typing::text::pybind::StringWeights> {
  PYBIND11_TYPE_CASTER(vexle::typing::text::pybind::StringWeights, const_name("Dict[str, float]"));
  static handle cast(vexle::typing::text::pybind::StringWeights weights, return_value_policy,
                     handle) {
    return weights.dict.release();
  }
};

template <>
struct type_caster<vexle::typing::text::pybind::IntegerWeights> {
  PYBIND11_TYPE_CASTER(vexle::typing::text::pybind::IntegerWeights, const_name("Dict[int, float]"));
  static handle cast(vexle::typing::text::pybind::IntegerWeights weights, return_value_policy,
                     handle) {
    return weights.dict.release();
  }
};

}  // namespace pybind11::detail
